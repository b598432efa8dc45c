#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class DispatchQueue;

// A stream of file-system change reports: batches of folder paths, each the folder that holds a
// change (an entry created, deleted, renamed or given new attributes inside it). A change of a
// watched folder itself (its own attributes, its removal or move) reports the folder's parent.
// Only folders handed to watchDirectory() are watched.
class FileEventStream
{
public:
    using Handler = std::function<void(const QStringList &paths)>;

    virtual ~FileEventStream() = default;

    // Starts delivering batches to `handler`. Gives none when the stream runs (also when it was
    // running already; the first handler stays), or the system's error text.
    virtual std::optional<QString> start(Handler handler) = 0;

    // Watches one folder. May block on a dead network mount (it looks the path up), so it is
    // never called on the main thread. A path already watched is ignored.
    virtual void watchDirectory(const QString &path) = 0;
};

// The real stream over inotify. A reader thread of its own waits on the inotify descriptor;
// changes collect for `latency` seconds after the first one (through the Scheduler, so a burst
// becomes one batch) and the batch, without duplicates and in the order first seen, is handed to
// the handler on `queue`. When the kernel's limit of watches is reached, that is said once in
// the debug log and the folders beyond it go unwatched.
class InotifyStream final : public FileEventStream
{
public:
    // The system call that adds a watch; replaceable so tests can play the kernel's limit.
    using AddWatch = std::function<int(int fd, const QByteArray &path, quint32 mask)>;

    explicit InotifyStream(DispatchQueue &queue, double latency = 0.7, AddWatch addWatch = {});
    ~InotifyStream() override;
    InotifyStream(const InotifyStream &) = delete;
    InotifyStream &operator=(const InotifyStream &) = delete;

    std::optional<QString> start(Handler handler) override;
    void watchDirectory(const QString &path) override;

    // Number of folders watched now.
    int watchCount() const;
    // True once an add failed because the kernel's limit of watches was reached.
    bool watchLimitReached() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

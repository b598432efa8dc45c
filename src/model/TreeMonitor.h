#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DispatchQueue;
class FileEventStream;

// Keeps the folders shown in the tree current: one stream of file-system changes, filtered through
// MonitorPathIndex on the serial queue "treeMonitor", and a refresh on the main thread of every
// drawn item whose folder changed. The program's assembly owns the one the program starts (once;
// it is never stopped).
//
// The stream watches exactly the folders of the index: each folder the tree draws is handed to the
// stream on the "treeMonitor" queue (adding a watch looks the path up, which can hang on a dead
// mount, so it never happens on the main thread).
class TreeMonitor
{
public:
    using StreamFactory = std::function<std::unique_ptr<FileEventStream>(DispatchQueue &queue)>;
    using RefreshAction = std::function<void(const QString &itemId)>;

    // A monitor whose stream `factory` makes (the real one: inotify with a latency of 0.7 s).
    explicit TreeMonitor(StreamFactory factory = {});
    ~TreeMonitor();
    TreeMonitor(const TreeMonitor &) = delete;
    TreeMonitor &operator=(const TreeMonitor &) = delete;

    // Main thread. None when the stream runs (also when it ran already), else the error text.
    // The folders registered before are watched from then on, and handled as changed once (they
    // may have changed before the watch was in place).
    std::optional<QString> start();
    bool isRunning() const { return bool(m_stream); }

    // The stream's batches, on the monitor's queue: keeps each drawn folder once (a trailing "/"
    // dropped) and hands those that still exist to refreshChangedVisibleItems on the main thread.
    void handleFSEvents(const QStringList &eventPaths);
    // Main thread: refreshes every drawn item (drawnItemURLs) whose URL is one of `urls`, under
    // each id it was drawn with. A folder that no drawn item shows has its loaded nodes marked
    // refreshWhenDrawn instead.
    void refreshChangedVisibleItems(const QList<QUrl> &urls);

    DispatchQueue &queue() const { return *m_queue; }

    // What a refresh does: refreshItem on the shared tree's roots with updateOutlines (tests
    // replace it to count).
    void setRefreshAction(RefreshAction action) { m_refresh = std::move(action); }

private:
    DispatchQueue *m_queue;
    StreamFactory m_factory;
    RefreshAction m_refresh;
    std::shared_ptr<FileEventStream> m_stream;
    // Work queued elsewhere holds this weakly, so a monitor that is gone (tests) is not touched.
    std::shared_ptr<TreeMonitor *> m_self;
};

#pragma once

#include "ProcessWide.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

// The folders the tree has drawn since launch, which the change monitor watches and whose changes
// it passes on. Any thread. The program never removes a folder. The program's assembly installs
// the one it uses, a test its own; a process that installs none uses none()'s, kept until the
// process ends.
class MonitorPathIndex : public ProcessWide<MonitorPathIndex>
{
public:
    static MonitorPathIndex &none();

    MonitorPathIndex() = default;
    // Waits for the folders handed to addDirectoriesLater() to be registered.
    ~MonitorPathIndex();
    MonitorPathIndex(const MonitorPathIndex &) = delete;
    MonitorPathIndex &operator=(const MonitorPathIndex &) = delete;

    // Registers the folder's path (one trailing "/" dropped unless the path is "/"), then hands it
    // to the watch handler (outside the lock), also when it was registered before: a folder
    // removed and made again must be watched again, and the stream ignores folders it watches.
    void addDirectory(const QUrl &url);
    // Registers the folders as addDirectory() does, in order and after those handed over before,
    // on a worker thread: the set grows with every folder drawn since launch, and now and then
    // growing it takes time in proportion to its size, which the main thread does not wait for.
    void addDirectoriesLater(QList<QUrl> urls);

    // Whether changes of this folder count (the path without a trailing "/").
    bool containsExact(const QString &path) const;
    // Every registered path (tests, diagnostics).
    QSet<QString> dirs() const;

    // Called with each path that addDirectory() registers (the change monitor installs it).
    void setWatchHandler(std::function<void(const QString &path)> handler);

    // The path an URL registers under.
    static QString indexPath(const QUrl &url);

private:
    mutable QMutex m_lock; // guards the sets and the handler; never held across a call out
    // No operation adds to it; kept because the filter was designed with it and it costs nothing.
    QSet<QString> m_folders;
    // The registered folders: what containsExact() asks and dirs() lists.
    QSet<QString> m_dirs;
    std::function<void(const QString &)> m_watchHandler;
};

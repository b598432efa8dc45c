#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

// The folders the tree has drawn since launch, which the change monitor watches and whose changes
// it passes on. One shared instance; any thread. The program never removes a folder.
class MonitorPathIndex
{
public:
    static MonitorPathIndex &shared();

    MonitorPathIndex() = default;
    MonitorPathIndex(const MonitorPathIndex &) = delete;
    MonitorPathIndex &operator=(const MonitorPathIndex &) = delete;

    // Registers the folder's path (one trailing "/" dropped unless the path is "/"), then hands it
    // to the watch handler (outside the lock), also when it was registered before: a folder
    // removed and made again must be watched again, and the stream ignores folders it watches.
    void addDirectory(const QUrl &url);

    // Whether changes of this folder count (the path without a trailing "/").
    bool containsExact(const QString &path) const;
    // Every registered path (tests, diagnostics).
    QSet<QString> dirs() const;

    // Called with each path that addDirectory() registers (the change monitor installs it).
    void setWatchHandler(std::function<void(const QString &path)> handler);

    // The path an URL registers under.
    static QString indexPath(const QUrl &url);

    // Tests: forgets the folders registered so far; the watch handler stays with its monitor.
    static void resetSharedForTesting();

private:
    mutable QMutex m_lock; // guards the sets and the handler; never held across a call out
    QSet<QString> m_exact;
    // No operation adds to it; kept because the filter was designed with it and it costs nothing.
    QSet<QString> m_folders;
    QSet<QString> m_dirs;
    std::function<void(const QString &)> m_watchHandler;
};

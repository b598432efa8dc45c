#include "MonitorPathIndex.h"

#include "Dispatch.h"

namespace {

// Where addDirectoriesLater() registers: one queue, so that folders handed over are registered
// in the order they were.
DispatchQueue &registrations() { return DispatchQueue::serial(QStringLiteral("monitorPathIndex")); }

} // namespace

MonitorPathIndex::~MonitorPathIndex()
{
    registrations().sync([] {});
}

MonitorPathIndex &MonitorPathIndex::none()
{
    static MonitorPathIndex *index = new MonitorPathIndex; // kept for the life of the process
    return *index;
}

QString MonitorPathIndex::indexPath(const QUrl &url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

void MonitorPathIndex::addDirectory(const QUrl &url)
{
    const QString path = indexPath(url);
    if (path.isEmpty())
        return;
    std::function<void(const QString &)> handler;
    {
        QMutexLocker locker(&m_lock);
        m_dirs.insert(path);
        handler = m_watchHandler;
    }
    // Only folders of the file system can be watched; a remote location's path means nothing here.
    if (handler && (url.isLocalFile() || url.scheme().isEmpty()))
        handler(path);
}

void MonitorPathIndex::addDirectoriesLater(QList<QUrl> urls)
{
    if (urls.isEmpty())
        return;
    registrations().async([this, urls = std::move(urls)] {
        for (const QUrl &url : urls)
            addDirectory(url);
    });
}

bool MonitorPathIndex::containsExact(const QString &path) const
{
    QMutexLocker locker(&m_lock);
    return m_dirs.contains(path);
}

QSet<QString> MonitorPathIndex::dirs() const
{
    QMutexLocker locker(&m_lock);
    return m_dirs;
}

void MonitorPathIndex::setWatchHandler(std::function<void(const QString &path)> handler)
{
    QMutexLocker locker(&m_lock);
    m_watchHandler = std::move(handler);
}

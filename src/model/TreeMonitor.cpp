#include "TreeMonitor.h"

#include "DirItemLoading.h"
#include "DirTree.h"
#include "Dispatch.h"
#include "FileSystem.h"
#include "InotifyStream.h"
#include "ModuleGlobals.h"
#include "MonitorPathIndex.h"

#include <QDir>
#include <QSet>

#include <utility>

namespace {

QString comparablePath(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

} // namespace

TreeMonitor::TreeMonitor(StreamFactory factory)
    : m_queue(&DispatchQueue::serial(QStringLiteral("treeMonitor")))
    , m_factory(std::move(factory))
    , m_self(std::make_shared<TreeMonitor *>(this))
{
    if (!m_factory) {
        m_factory = [](DispatchQueue &queue) -> std::unique_ptr<FileEventStream> {
            return std::make_unique<InotifyStream>(queue, 0.7);
        };
    }
    m_refresh = [](const QString &itemId) { refreshItem(sharedDirTree().allData, itemId, true); };
}

TreeMonitor::~TreeMonitor()
{
    if (m_stream)
        MonitorPathIndex::current().setWatchHandler({});
    // Batches the queue takes up from here on find the monitor gone; one it is handling now may
    // still read it, so wait for that one before the members go.
    m_self.reset();
    m_queue->sync([] {});
}

std::optional<QString> TreeMonitor::start()
{
    if (m_stream)
        return std::nullopt;
    std::shared_ptr<FileEventStream> stream = m_factory(*m_queue);
    if (!stream)
        return QStringLiteral("no file-system event stream");
    std::weak_ptr<TreeMonitor *> self = m_self;
    if (auto error = stream->start([self](const QStringList &paths) {
            if (const auto monitor = self.lock())
                (*monitor)->handleFSEvents(paths);
        }))
        return error;
    m_stream = std::move(stream);

    // From now on every folder the tree draws is watched; so are those drawn before.
    std::weak_ptr<FileEventStream> watched = m_stream;
    DispatchQueue *queue = m_queue;
    MonitorPathIndex &index = MonitorPathIndex::current();
    index.setWatchHandler([watched, queue](const QString &path) {
        queue->async([watched, path] {
            if (const auto stream = watched.lock())
                stream->watchDirectory(path);
        });
    });
    const QSet<QString> drawnBefore = index.dirs();
    m_queue->async([watched, drawnBefore, self] {
        if (const auto stream = watched.lock()) {
            for (const QString &path : drawnBefore)
                stream->watchDirectory(path);
        }
        // Nothing watched these folders until now: what changed in them meanwhile was not seen.
        if (const auto monitor = self.lock())
            (*monitor)->handleFSEvents(QStringList(drawnBefore.cbegin(), drawnBefore.cend()));
    });
    return std::nullopt;
}

void TreeMonitor::handleFSEvents(const QStringList &eventPaths)
{
    QSet<QString> seen;
    QList<QUrl> changed;
    const MonitorPathIndex &index = MonitorPathIndex::current();
    for (QString path : eventPaths) {
        if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        if (!index.containsExact(path))
            continue;
        // A deleted folder is not refreshed. Asked here rather than on the main thread, since
        // the question can hang on a dead mount.
        if (!FileSystem::exists(path))
            continue;
        changed.append(QUrl::fromLocalFile(path == QLatin1String("/") ? path : path + QLatin1Char('/')));
    }
    if (changed.isEmpty())
        return;
    std::weak_ptr<TreeMonitor *> self = m_self;
    Dispatch::main([self, changed] {
        if (const auto monitor = self.lock())
            (*monitor)->refreshChangedVisibleItems(changed);
    });
}

void TreeMonitor::refreshChangedVisibleItems(const QList<QUrl> &urls)
{
    const QHash<QString, QUrl> drawn = drawnItemURLs(); // a copy: a refresh may draw rows
    for (const QUrl &url : urls) {
        const QString changed = comparablePath(url);
        // A folder that could not be read may be readable now: a section root or a link's target
        // has no drawn parent whose listing would find that out.
        for (const DirItemPtr &node : itemsWithPath(sharedDirTree().allData, changed)) {
            if (node->isForbidden())
                retryForbiddenNode(node);
        }
        bool shown = false;
        for (auto it = drawn.cbegin(); it != drawn.cend(); ++it) {
            if (comparablePath(it.value()) == changed) {
                shown = true;
                m_refresh(it.key());
            }
        }
        if (shown)
            continue;
        // No row shows the folder now (the views that drew it are gone), yet its loaded nodes stay
        // and a new view shows their children: they are read again when a row of them is drawn.
        for (const DirItemPtr &node : itemsWithPath(sharedDirTree().allData, changed)) {
            if (node->populated())
                node->refreshWhenDrawn = true;
        }
    }
}

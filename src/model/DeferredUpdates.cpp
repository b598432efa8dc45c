/*
 * Settles two kinds of provisional node values off the main thread and applies them back on it in
 * batches: extended-attribute reads (tags, color tags, label, custom icon) and subfolder probes. A
 * node queued for an attribute read joins a main-queue batch that hands its items to
 * drainPendingXattrReads, which starts one pool task per read; the last task to finish posts every
 * result together to applyXattrResults. Each subfolder probe posts its own result, and
 * queueExpandabilityResult gathers those into a second batch for applyExpandabilityResults. Both
 * apply functions update the nodes first, then touch only the rows whose visible state changed in
 * each live outline view.
 */
#include "DeferredUpdates.h"

#include "DirItemLoading.h"
#include "DirTree.h"
#include "DirectoryReading.h"
#include "Dispatch.h"
#include "MainInbox.h"
#include "MainQueueBatch.h"
#include "WorkerPool.h"

#include <QSet>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Built on the main thread, so the pool task reads only these copies and never the node's fields.
struct XattrRequest
{
    DirItemPtr item;
    QUrl url;
    std::optional<qint64> labelNumber;
    bool wantsDeferredIcon = false;
};

using XattrPair = QPair<DirItemPtr, DirItem::XattrValues>;

// One batch of reads running on the probe pool: each read is a task of its own; the last one to
// finish hands the whole batch to the main thread in one call.
struct XattrBatch
{
    std::mutex lock;
    QList<XattrPair> finished; // in the order the reads finish
    // Set once before any task starts; each task takes exactly one off.
    std::atomic<int> remaining{0};
};

void startXattrReads(QList<XattrRequest> requests)
{
    auto batch = std::make_shared<XattrBatch>();
    batch->remaining = int(requests.size());
    for (XattrRequest &request : requests) {
        // The shared pointer keeps the batch alive until the last task is done with it.
        probePool().start([batch, request = std::move(request)]() mutable {
            const DirItem::XattrValues values =
                readXattrValues(request.url, request.labelNumber, request.wantsDeferredIcon);
            {
                std::lock_guard<std::mutex> locker(batch->lock);
                batch->finished.append({std::move(request.item), values});
            }
            // fetch_sub returns the value before the decrement. With 3 requests the tasks see 3, 2
            // and 1, and only the one seeing 1 posts. Each task appends before it decrements, so
            // that task finds every result in the list.
            if (batch->remaining.fetch_sub(1) == 1) {
                QList<XattrPair> results;
                {
                    std::lock_guard<std::mutex> locker(batch->lock);
                    results = std::exchange(batch->finished, {});
                }
                MainInbox::postToMain([results = std::move(results)] { applyXattrResults(results); });
            }
        });
    }
}

void drainPendingXattrReads(QList<DirItemPtr> items)
{
    QList<XattrRequest> requests;
    for (const DirItemPtr &item : items) {
        // Skipping nodes whose read is no longer pending also drops a node queued twice whose
        // first read has already been applied.
        if (!item || !item->xattrsPending)
            continue;
        XattrRequest request;
        request.item = item;
        QString path = item->path;
        // Folders get a trailing slash so the URL is a directory URL; an archive keeps its file
        // path.
        if (!item->isArchive && !path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        request.url = QUrl::fromLocalFile(path);
        request.labelNumber = item->labelNumber;
        request.wantsDeferredIcon = item->wantsDeferredIcon;
        requests.append(std::move(request));
    }
    // An empty batch starts no tasks, so remaining is never set to zero with nothing to decrement
    // it.
    if (!requests.isEmpty())
        startXattrReads(std::move(requests));
}

MainQueueBatch<DirItemPtr> &xattrBatch()
{
    // Created on first use, then shared by every later call.
    static MainQueueBatch<DirItemPtr> batch(&drainPendingXattrReads);
    return batch;
}

MainQueueBatch<ExpandabilityResult> &expandabilityBatch()
{
    static MainQueueBatch<ExpandabilityResult> batch(
        [](QList<ExpandabilityResult> results) { applyExpandabilityResults(results); });
    return batch;
}

bool xattrsChangeTheRow(const DirItem &item, const DirItem::XattrValues &values)
{
    // The icon counts only for nodes whose read looked for one; other nodes keep whatever icon
    // they were given.
    return item.tags != values.tags || item.colorTagNumbers() != values.colorTagNumbers
        || item.labelNumber != values.labelNumber || (item.wantsDeferredIcon && item.customIcon != values.customIcon);
}

} // namespace

void DirItem::queueDeferredXattrRead() { xattrBatch().append(shared_from_this()); }

qsizetype pendingXattrReadCount() { return xattrBatch().pendingCount(); }

bool isXattrDrainScheduled() { return xattrBatch().isDrainScheduled(); }

void applyXattrResults(const QList<XattrPair> &results)
{
    QList<DirItemPtr> redraw;
    for (const auto &[item, values] : results) {
        // If a node appears twice in the results, only the first entry is applied, because that
        // entry clears xattrsPending.
        if (!item || !item->xattrsPending)
            continue;
        item->xattrsPending = false;
        const bool changed = xattrsChangeTheRow(*item, values);
        item->tags = values.tags;
        item->setColorTags(values.colorTags);
        item->setColorTagNumbers(values.colorTagNumbers);
        item->labelNumber = values.labelNumber;
        // A missing icon clears a customized one only when this read looked for an icon.
        if (values.customIcon) {
            item->customIcon = values.customIcon;
            item->isIconCustomized = values.isIconCustomized;
        } else if (item->wantsDeferredIcon && item->isIconCustomized) {
            item->customIcon.reset();
            item->isIconCustomized = false;
        }
        if (changed)
            redraw.append(item);
    }
    if (redraw.isEmpty())
        return;
    for (const TreeViewServicePtr &controller : sharedDirTree().liveOutlineViewControllers()) {
        // The offset is taken before the reloads, then restored on a later main-queue turn. The
        // weak reference skips a view closed in between.
        const double offset = controller->verticalScrollOffset();
        for (const DirItemPtr &item : std::as_const(redraw))
            controller->reloadOutlineItem(item, false);
        const Weak<TreeViewService> box(controller);
        Dispatch::main([box, offset] {
            if (const TreeViewServicePtr alive = box.get())
                alive->restoreScrollOffset(offset);
        });
    }
}

void probePendingExpandability(const QList<PendingExpandability> &pending)
{
    for (const PendingExpandability &pair : pending) {
        // One task per child; batching happens on the main thread, where each posted result joins
        // expandabilityBatch.
        probePool().start([item = pair.item, url = pair.url]() mutable {
            const SubfolderProbe probe = hasSubfolders(url);
            MainInbox::postToMain([item = std::move(item), probe] {
                Q_ASSERT(DispatchQueue::main().isCurrent());
                queueExpandabilityResult(item, probe.hasSubDirs, probe.error);
            });
        });
    }
}

void queueExpandabilityResult(const DirItemPtr &item, bool hasSubDirs, bool error)
{
    expandabilityBatch().append({item, hasSubDirs, error});
}

void applyExpandabilityResults(const QList<ExpandabilityResult> &results)
{
    QList<DirItemPtr> touched;
    QSet<const DirItem *> parentsToReload;
    QList<DirItemPtr> parents;
    for (const ExpandabilityResult &result : results) {
        const DirItemPtr &item = result.item;
        if (!item)
            continue;
        const DirItem::Expandability settled = item->settleExpandability(result.hasSubDirs, result.error);
        // NotPending means an earlier result already settled this node; Dropped and Kept still
        // need their disclosure redrawn.
        if (settled == DirItem::Expandability::NotPending)
            continue;
        touched.append(item);
        if (settled != DirItem::Expandability::Leaf)
            continue;
        // A node that turned into a leaf lost its children, so its parent's row is reloaded. The
        // set removes duplicate parents, and the list holds strong references in first-seen order.
        if (const DirItemPtr parent = item->parent.lock()) {
            if (!parentsToReload.contains(parent.get())) {
                parentsToReload.insert(parent.get());
                parents.append(parent);
            }
        }
    }
    if (touched.isEmpty())
        return;
    // The disclosure of rows whose parent is reloaded anyway is redrawn by that reload.
    QList<const DirItem *> redraw;
    for (const DirItemPtr &item : std::as_const(touched)) {
        const DirItemPtr parent = item->parent.lock();
        // Items with no live parent, or whose parent is not being reloaded, get a disclosure
        // update of their own.
        if (!parent || !parentsToReload.contains(parent.get()))
            redraw.append(item.get());
    }
    for (const TreeViewServicePtr &controller : sharedDirTree().liveOutlineViewControllers()) {
        for (const DirItem *item : std::as_const(redraw))
            controller->updateDisclosure(item);
        for (const DirItemPtr &parent : std::as_const(parents))
            controller->reloadItem(parent);
    }
}

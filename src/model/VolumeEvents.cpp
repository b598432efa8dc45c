/*
 * Turns mount-table changes into updates of the shared directory tree's volume roots. A
 * MountWatcher started by start() hands batches to handleMountChanges, which keeps the changes
 * that concern user-visible volumes or existing roots and passes them to the mount, unmount and
 * rename handlers. A mount is read by readMountedVolume, off the main thread unless the reads are
 * set to OnCallingThread. Its MountOutcome is then applied on the main thread, which adds a root,
 * schedules a retry or only refreshes. The handlers share sharedDirTree()'s allData roots and its
 * prefixes map, and queued work reaches this object only through weak copies of m_self.
 */
#include "VolumeEvents.h"

#include "ConnectedShare.h"
#include "DebugLog.h"
#include "DirTree.h"
#include "Dispatch.h"
#include "Identifiers.h"
#include "MountWatcher.h"
#include "Preferences.h"
#include "Scheduler.h"
#include "SectionIds.h"
#include "States.h"
#include "VolumeFacts.h"

#include <QDir>

#include <utility>

namespace {

bool sameVolumePath(const QUrl &a, const QUrl &b)
{
    const QString pa = standardizedPath(a);
    // An empty path matches nothing, so two URLs without a path never count as the same volume.
    return !pa.isEmpty() && pa == standardizedPath(b);
}

// A mount a user could see: worth a notification. Containers and the like mount and unmount
// virtual and bind mounts all the time; they would only make the tree reload for nothing.
bool isUserVolume(const MountEntry &entry)
{
    // The same browsable rule that volumeResourceValues computes, applied here to the raw entry
    // without a table lookup.
    const bool browsable = !entry.isVirtual && !entry.isBind
        && (entry.mountPoint == QLatin1String("/") || entry.isNetwork
            || entry.mountOptions.contains(QLatin1String("x-gvfs-show")));
    return browsable || passesVolumePathTest(entry.mountPoint);
}

} // namespace

// What the reading of a newly mounted volume found.
struct VolumeEvents::MountOutcome
{
    enum Kind {
        Retry,  // not ready (a failed read, a dead root, a root that does not answer): try again
        Finish, // not to be shown: reload the outlines and Favorites
        Hidden, // a hidden share: only Favorites are refreshed
        Ignore, // the notification lacks what a step needs
        Add,    // a new root
    };
    // node is set only for Add; debugText is logged by applyMountOutcome when non-empty.
    Kind kind = Finish;
    QString debugText;
    DirItemPtr node;
};

VolumeEvents &VolumeEvents::none()
{
    static VolumeEvents *none = new VolumeEvents; // kept while the process runs, as its watcher
    return *none;
}

// m_self holds only a raw pointer to this object; when the object is destroyed, m_self goes with
// it, so every weak copy held by queued reads, retries or the watcher callback then fails to lock
// and drops its work.
VolumeEvents::VolumeEvents(VolumeReads reads)
    : m_reads(reads)
    , m_self(std::make_shared<VolumeEvents *>(this))
{
}

VolumeEvents::~VolumeEvents() = default;

const QList<double> &VolumeEvents::mountRetryDelays()
{
    static const QList<double> delays{2, 4, 8, 15, 15, 15, 15, 15, 15, 15};
    return delays;
}

void VolumeEvents::start()
{
    // If watcher->start() failed earlier, m_watcher is still null, so a later call tries again.
    if (m_watcher)
        return;
    std::weak_ptr<VolumeEvents *> self = m_self;
    // The callback holds a weak pointer rather than this, so a watcher callback after destruction
    // does nothing.
    auto watcher = std::make_unique<MountWatcher>([self](const QList<MountChange> &changes) {
        if (const auto events = self.lock())
            (*events)->handleMountChanges(changes);
    });
    if (!watcher->start())
        return;
    m_watcher = std::move(watcher);
}

void VolumeEvents::handleMountChanges(const QList<MountChange> &changes)
{
    for (const MountChange &change : changes) {
        const QUrl url = volumeDirectoryURL(change.entry.mountPoint);
        switch (change.kind) {
        case MountChange::Mounted:
            if (isUserVolume(change.entry))
                handleVolumeMounted({url, change.entry.name, std::nullopt}, 0);
            break;
        case MountChange::Unmounted: {
            bool isRoot = false;
            // A change that matches an existing root is forwarded even if the entry would not pass
            // isUserVolume, so a root shown earlier is still removed.
            for (const DirItemPtr &root : std::as_const(sharedDirTree().allData))
                isRoot = isRoot || sameVolumePath(root->destinationUrl(), url);
            if (isRoot || isUserVolume(change.entry))
                handleVolumeUnmounted({url, change.entry.name, std::nullopt});
            break;
        }
        case MountChange::Renamed:
            // A rename is forwarded when either the new or the previous entry qualifies, which
            // covers a volume that becomes visible or stops being visible.
            if (isUserVolume(change.entry) || isUserVolume(*change.previous))
                handleVolumeRenamed({url, change.entry.name, volumeDirectoryURL(change.previous->mountPoint)});
            break;
        }
    }
}

// --- mount

void VolumeEvents::handleVolumeMounted(const VolumeNotification &notification, int attempt)
{
    if (!notification.volumeURL)
        return;
    std::weak_ptr<VolumeEvents *> self = m_self;
    // With OnCallingThread the read and its application happen synchronously, before this call
    // returns.
    if (m_reads == VolumeReads::OnCallingThread) {
        applyMountOutcome(notification, attempt, readMountedVolume(notification));
        return;
    }
    // The reads may hang on a network share: off the main thread, the result comes back.
    DispatchQueue::global(QoS::Utility).async([self, notification, attempt] {
        MountOutcome outcome = readMountedVolume(notification);
        // The outcome is moved into the main-thread block; if this object died meanwhile, the lock
        // fails and the outcome is dropped.
        Dispatch::main([self, notification, attempt, outcome = std::move(outcome)]() mutable {
            if (const auto alive = self.lock())
                (*alive)->applyMountOutcome(notification, attempt, std::move(outcome));
        });
    });
}

// Steps run in a fixed order: table facts, a dead-mount probe for network volumes, the shown test,
// readability, the name, node construction, then a second locality read. Each early exit picks the
// outcome kind.
VolumeEvents::MountOutcome VolumeEvents::readMountedVolume(const VolumeNotification &notification)
{
    const QUrl url = *notification.volumeURL;
    const QString path = standardizedPath(url);
    const QString failure = QStringLiteral("DirItem.onVolumeMounted: ");
    auto retry = [&](const QString &text) { return MountOutcome{MountOutcome::Retry, text, nullptr}; };

    const std::optional<VolumeResourceValues> values = volumeResourceValues(url);
    if (!values)
        return retry(failure + QStringLiteral("no volume is mounted at ") + path);
    const bool shown = isShownVolume(*values);

    // Comparing the optional with false holds only when isLocal is known and false; an unknown
    // locality skips the probe, just as value_or(true) below treats it as local.
    if (values->isLocal == false) {
        switch (probeVolumeRoot(path, 2.0)) {
        case MountProbeResult::Dead:
            return retry(QStringLiteral("DirItem.onVolumeMounted: skipping dead mount ") + path);
        case MountProbeResult::TimedOut:
            // A root that does not answer is not read now: that would hang on a hard-mounted
            // share. It is tried again later.
            return retry(QStringLiteral("DirItem.onVolumeMounted: no answer from ") + path);
        case MountProbeResult::Answered: break;
        }
    }
    if (!shown)
        return {MountOutcome::Finish, {}, nullptr};
    // An unreadable volume gets no node and is never retried.
    if (!isVolumeReadable(path, values->isLocal.value_or(true)))
        return {MountOutcome::Finish, {}, nullptr};
    // The name is checked only after the volume proves shown and readable, so a nameless
    // notification of a hidden volume still reloads the outlines.
    if (!notification.localizedName)
        return {MountOutcome::Ignore, {}, nullptr};

    DirItemInit init;
    init.path = path;
    init.prefix = volumeIdPrefix(url);
    init.name = *notification.localizedName;
    init.children = QList<DirItemPtr>();
    init.isFolder = true;
    init.parentIsInTrash = false;
    DirItemPtr node = DirItem::make(init);

    // The locality is read again: the volume may have changed while the node was made.
    const std::optional<VolumeResourceValues> again = volumeResourceValues(url);
    if (!again)
        return retry(failure + QStringLiteral("no volume is mounted at ") + path);
    // A network volume starts in the nd section; classifyMountedVolume may reclassify the node,
    // and when it returns true the share is hidden and no node is kept.
    if (again->isLocal == false) {
        node->customIcon = QStringLiteral("externaldrive.connected.to.line.below");
        node->nodeType = SectionId::nd;
        if (classifyMountedVolume(*node, url)) {
            return {MountOutcome::Hidden,
                    QStringLiteral("DirItem.onVolumeMounted: ") + path
                        + QStringLiteral(" is a hidden share, not adding it"),
                    nullptr};
        }
    } else {
        // A local volume goes to hd when isInternal is true, and to ed when it is false or
        // unknown.
        classifyVolumeNode(*node, true, again->isInternal, false);
    }
    return {MountOutcome::Add, {}, node};
}

void VolumeEvents::applyMountOutcome(const VolumeNotification &notification, int attempt, MountOutcome outcome)
{
    // Retry and Hidden outcomes carry a debug text; Finish, Ignore and Add carry none.
    if (!outcome.debugText.isEmpty())
        TN_DEBUG(outcome.debugText);
    DirTree &tree = sharedDirTree();
    switch (outcome.kind) {
    case MountOutcome::Ignore: return;
    // A retry still reloads the outlines and Favorites, so the tree reflects the volume's current
    // state while the next attempt waits.
    case MountOutcome::Retry:
        scheduleMountRetry(notification, *notification.volumeURL, attempt);
        finish();
        return;
    case MountOutcome::Finish: finish(); return;
    // A hidden share changes only Favorites; the outlines are not reloaded.
    case MountOutcome::Hidden: tree.refreshFavorites(); return;
    case MountOutcome::Add: break;
    }

    const QUrl url = *notification.volumeURL;
    const DirItemPtr node = outcome.node;
    // While the volume was read it may have become a root already (a start-up build, a recheck).
    for (const DirItemPtr &root : std::as_const(tree.allData)) {
        if (sameVolumePath(root->destinationUrl(), url)) {
            finish();
            return;
        }
    }
    qsizetype placed = -1;
    // A node with a remount URL takes the place of the root whose path equals that URL's string,
    // keeping its position in the outline; otherwise it is appended at the end.
    if (node->remountUrl()) {
        const QString remount = node->remountUrl()->toString();
        for (qsizetype i = 0; i < tree.allData.size(); ++i) {
            if (tree.allData[i]->path == remount) {
                tree.allData[i] = node;
                placed = i;
                break;
            }
        }
    }
    if (placed < 0)
        tree.allData.append(node);
    // The prefix is claimed before the views reload, so they see the node's final prefix even if
    // claimVolumePrefix had to change it.
    claimVolumePrefix(tree, node, url);
    for (const TreeViewServicePtr &controller : tree.liveOutlineViewControllers())
        controller->reloadRoots(tree.allData);
    finish();
}

void VolumeEvents::scheduleMountRetry(const VolumeNotification &notification, const QUrl &volumeURL, int attempt)
{
    const QString path = standardizedPath(volumeURL);
    const QList<double> &delays = mountRetryDelays();
    // With ten delays, attempts 0 to 9 schedule a retry and attempt 10 gives up. For example,
    // attempt 3 waits delays[3] = 15 s and runs as attempt 4.
    if (attempt >= delays.size()) {
        TN_DEBUG(QStringLiteral("DirItem.onVolumeMounted: giving up on ") + path + QStringLiteral(" after ")
                 + QString::number(attempt) + QStringLiteral(" retries"));
        return;
    }
    const double delay = delays.at(attempt);
    TN_DEBUG(QStringLiteral("DirItem.onVolumeMounted: ") + path + QStringLiteral(" not live yet, retry ")
             + QString::number(attempt + 1) + QStringLiteral(" in ") + QString::number(qint64(delay))
             + QStringLiteral(" s"));
    std::weak_ptr<VolumeEvents *> self = m_self;
    Scheduler::main().after(delay, [self, notification, volumeURL, attempt] {
        const auto events = self.lock();
        if (!events)
            return;
        // Each retry first checks that the path is still a mount point and not yet a root, so a
        // volume that left or was added by another route is not read again.
        if (!isMountPoint(standardizedPath(volumeURL)))
            return; // the volume went away
        for (const DirItemPtr &root : std::as_const(sharedDirTree().allData)) {
            if (root->path == standardizedPath(volumeURL))
                return;
        }
        (*events)->handleVolumeMounted(notification, attempt + 1);
    });
}

// --- unmount

void VolumeEvents::handleVolumeUnmounted(const VolumeNotification &notification)
{
    if (!notification.volumeURL)
        return;
    const QUrl url = *notification.volumeURL;
    DirTree &tree = sharedDirTree();
    QStringList prefixesOfRemoved;
    // The loop walks backwards so that removeAt does not shift entries not yet visited, and it
    // removes every root of the volume, not just the first.
    for (qsizetype i = tree.allData.size() - 1; i >= 0; --i) {
        if (sameVolumePath(tree.allData[i]->destinationUrl(), url)) {
            prefixesOfRemoved.append(tree.allData[i]->prefix);
            tree.allData.removeAt(i);
        }
    }
    // The URL's own prefix and each removed root's prefix are both released, since
    // claimVolumePrefix may have given a root a different prefix. Each release erases only an
    // entry that still names this URL.
    releaseVolumePrefix(tree, volumeIdPrefix(url), url);
    for (const QString &prefix : std::as_const(prefixesOfRemoved))
        releaseVolumePrefix(tree, prefix, url);
    for (const TreeViewServicePtr &controller : tree.liveOutlineViewControllers())
        controller->reloadAll(true);
    tree.refreshFavorites();
}

// --- rename

void VolumeEvents::handleVolumeRenamed(const VolumeNotification &notification)
{
    if (!notification.oldURL)
        return;
    const QUrl oldURL = *notification.oldURL;
    DirTree &tree = sharedDirTree();
    qsizetype index = -1;
    // Iterating backwards leaves index at the lowest matching position, so the renamed root
    // returns where the first old root was; with no match it goes at the end.
    for (qsizetype i = tree.allData.size() - 1; i >= 0; --i) {
        if (sameVolumePath(tree.allData[i]->destinationUrl(), oldURL)) {
            index = i;
            tree.allData.removeAt(i);
        }
    }
    if (index < 0)
        index = tree.allData.size();
    // The old roots are already removed here, so a rename without a new URL only drops them.
    if (!notification.volumeURL)
        return;
    const QUrl newURL = *notification.volumeURL;

    // Every outline whose current folder lay inside the old volume path follows it to the new one.
    auto followCurrentFolders = [&] {
        const QString oldPath = standardizedPath(oldURL);
        const QList<TreeViewServicePtr> controllers = tree.liveOutlineViewControllers();
        // An empty path or "/" would prefix every folder, so no outline is redirected in those
        // cases.
        if (oldPath.isEmpty() || oldPath == QLatin1String("/"))
            return;
        const QString newPath = standardizedPath(newURL);
        for (const TreeViewServicePtr &controller : controllers) {
            States *states = controller->global();
            if (!states || !states->currDir())
                continue;
            const QString current = standardizedPath(states->currDir()->destinationUrl());
            // The added "/" keeps a sibling such as "/media/u/AB" from matching "/media/u/A". For
            // example, "/media/u/A/docs" becomes "/media/u/B" + "/docs".
            if (current == oldPath || current.startsWith(oldPath + QLatin1Char('/')))
                states->setReplacePath(newPath + current.mid(oldPath.size()));
        }
    };

    const std::optional<VolumeResourceValues> values = volumeResourceValues(newURL);
    if (!values) {
        TN_DEBUG(QStringLiteral("DirItem.onVolumeRenamed: no volume is mounted at ") + standardizedPath(newURL));
        finish();
        followCurrentFolders();
        return;
    }
    if (!isShownVolume(*values)) {
        finish();
        followCurrentFolders();
        return;
    }
    if (!notification.localizedName)
        return;
    DirItemInit init;
    init.path = values->path;
    // The renamed root gets an empty prefix, so claimVolumePrefix would make no entry for it and
    // its identifiers rest on its path.
    init.prefix = QString(); // as the volume's other renamed roots: the identifier is the path
    init.name = *notification.localizedName;
    init.children = QList<DirItemPtr>();
    init.isFolder = true;
    init.parentIsInTrash = false;
    DirItemPtr node = DirItem::make(init);
    bool hidden = false;
    if (values->isLocal == false) {
        node->customIcon = QStringLiteral("externaldrive.connected.to.line.below");
        node->nodeType = SectionId::nd;
        hidden = classifyMountedVolume(*node, newURL);
    } else {
        classifyVolumeNode(*node, true, values->isInternal, false);
    }
    if (!hidden)
        tree.allData.insert(qMin(index, tree.allData.size()), node);
    for (const TreeViewServicePtr &controller : tree.liveOutlineViewControllers())
        controller->reloadRoots(tree.allData);
    finish();
    // Current folders are redirected after the outlines reload, through setReplacePath on each
    // view's States.
    followCurrentFolders();
}

void VolumeEvents::finish()
{
    DirTree &tree = sharedDirTree();
    // The outlines are rebuilt in the user's stored section order, then Favorites are refreshed.
    tree.reloadOutlines(sectionOrderIds());
    tree.refreshFavorites();
}

// --- helpers

QString claimVolumePrefix(DirTree &tree, const DirItemPtr &node, const QUrl &volumeURL)
{
    QString prefix = node->prefix;
    if (prefix.isEmpty())
        return prefix;
    // A key counts as taken only when its entry names a different URL and a root other than this
    // node still has that prefix at that URL; an entry left by a volume that is no longer a root
    // counts as free and is overwritten below.
    auto belongsToOtherRoot = [&](const QString &key) {
        const auto it = tree.prefixes.constFind(key);
        if (it == tree.prefixes.cend() || sameVolumePath(it.value(), volumeURL))
            return false;
        for (const DirItemPtr &root : std::as_const(tree.allData)) {
            if (root != node && root->prefix == key && sameVolumePath(root->destinationUrl(), it.value()))
                return true;
        }
        return false;
    };
    if (belongsToOtherRoot(prefix)) {
        const QString taken = prefix;
        const qint64 hash = stableURLHash(volumeURL);
        // Candidates are drawn from the URL's stable hash plus 1, 2, 3, and so on, until one is
        // free, so the same collision yields the same replacement prefix on each run.
        for (qint64 step = 1; belongsToOtherRoot(prefix); ++step)
            prefix = volumeIdPrefixForHash(hash + step);
        TN_DEBUG(QStringLiteral("DirItem.onVolumeMounted: the prefix ") + taken + QStringLiteral(" of ")
                 + standardizedPath(volumeURL) + QStringLiteral(" belongs to ")
                 + standardizedPath(tree.prefixes.value(taken)) + QStringLiteral("; using ") + prefix);
        node->prefix = prefix;
        // The node's cached identifiers were built from the old prefix, so they are cleared.
        node->clearIdCaches();
    }
    tree.prefixes.insert(prefix, node->destinationUrl());
    return prefix;
}

void releaseVolumePrefix(DirTree &tree, const QString &prefix, const QUrl &volumeURL)
{
    if (prefix.isEmpty())
        return;
    const auto it = tree.prefixes.find(prefix);
    if (it != tree.prefixes.end() && sameVolumePath(it.value(), volumeURL))
        tree.prefixes.erase(it);
}

// isWebDAV is read only for a non-local volume: WebDAV goes to remote with the network icon, any
// other network volume goes to nd.
void classifyVolumeNode(DirItem &node, bool isLocal, std::optional<bool> isInternal, bool isWebDAV)
{
    if (!isLocal) {
        node.customIcon =
            isWebDAV ? QStringLiteral("network") : QStringLiteral("externaldrive.connected.to.line.below");
        node.nodeType = isWebDAV ? SectionId::remote : SectionId::nd;
    } else if (isInternal.value_or(false)) {
        node.customIcon = QStringLiteral("internaldrive");
        node.nodeType = SectionId::hd;
    } else {
        node.customIcon = QStringLiteral("externaldrive");
        node.nodeType = SectionId::ed;
    }
}

QStringList sectionOrderIds()
{
    QStringList ids;
    for (const TreeOrderItem2 &item : Preferences::shared().treeOrderSetting.value())
        ids.append(item.id);
    return ids;
}

/*
 * Keeps the tree's network-share roots in step with the mounted volumes. A change to netHistory is
 * moved to the main thread and debounced. refreshHiddenShares then rechecks every mounted volume,
 * on the calling thread or a utility worker depending on m_reads. applyHiddenShares edits the
 * roots and the prefix table on the main thread and reloads the views. Late callbacks reach the
 * watch only through the weak m_self, which dies with it.
 */
#include "HiddenSharesWatch.h"

#include "CompanionRoots.h"
#include "ConnectedShare.h"
#include "DebugLog.h"
#include "DirTree.h"
#include "Dispatch.h"
#include "Identifiers.h"
#include "PathLiveness.h"
#include "SectionIds.h"
#include "SettingsTable.h"
#include "UserDefaults.h"
#include "VolumeEvents.h"
#include "VolumeFacts.h"

#include <utility>

namespace {

// Formats paths for the log: a and b give ["a", "b"]; no paths give [].
QString quotedList(const QStringList &paths)
{
    QStringList quoted;
    for (const QString &path : paths)
        quoted.append(QLatin1Char('"') + path + QLatin1Char('"'));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// m_self holds only this pointer; queued blocks hold it weakly, so once the watch is destroyed
// their lock() fails and they do nothing.
HiddenSharesWatch::HiddenSharesWatch(VolumeReads reads)
    : m_reads(reads)
    , m_self(std::make_shared<HiddenSharesWatch *>(this))
{
}

HiddenSharesWatch::~HiddenSharesWatch()
{
    // The observer and the pending timer capture this directly, so both are taken back here.
    if (m_store)
        m_store->removeObserver(m_observerId);
    m_pending.cancel();
}

void HiddenSharesWatch::observeNetHistory(UserDefaults *store)
{
    // Only the first call installs an observer; a null store means the standard one.
    if (m_store)
        return;
    m_store = store ? store : &UserDefaults::standard();
    m_observerId = m_store->observe(Settings::netHistory.key(), [this](const QString &) { netHistoryChanged(); });
}

void HiddenSharesWatch::netHistoryChanged()
{
    std::weak_ptr<HiddenSharesWatch *> self = m_self;
    Dispatch::main([self] {
        if (const auto watch = self.lock())
            (*watch)->scheduleHiddenSharesRefresh();
    });
}

void HiddenSharesWatch::scheduleHiddenSharesRefresh()
{
    // Each change cancels the pending timer, so a burst of changes gives one refresh half a second
    // after the last.
    if (m_pending.isValid())
        m_pending.cancel();
    m_pending = Scheduler::main().after(0.5, [this] { refreshHiddenShares(); });
}

void HiddenSharesWatch::refreshHiddenShares()
{
    QSet<QString> shown;
    for (const DirItemPtr &root : std::as_const(sharedDirTree().allData)) {
        // Paths of the roots now shown as network sections (nd or remote).
        if (root->nodeType == SectionId::nd || root->nodeType == SectionId::remote)
            shown.insert(standardizedPath(root->destinationUrl()));
    }
    if (m_reads == VolumeReads::OnCallingThread) {
        const Recheck recheck = recheckNetworkMounts(shown);
        if (!recheck.hide.isEmpty() || !recheck.show.isEmpty())
            applyHiddenShares(recheck);
        return;
    }
    std::weak_ptr<HiddenSharesWatch *> self = m_self;
    // Only a non-empty result goes back to the main thread.
    DispatchQueue::global(QoS::Utility).async([self, shown] {
        Recheck recheck = recheckNetworkMounts(shown);
        if (recheck.hide.isEmpty() && recheck.show.isEmpty())
            return;
        Dispatch::main([self, recheck = std::move(recheck)] {
            if (const auto watch = self.lock())
                (*watch)->applyHiddenShares(recheck);
        });
    });
}

HiddenSharesWatch::Recheck HiddenSharesWatch::recheckNetworkMounts(const QSet<QString> &shownNetworkPaths)
{
    Recheck recheck;
    for (const QUrl &url : mountedVolumeURLs()) {
        const std::optional<VolumeResourceValues> values = volumeResourceValues(url);
        // Only volumes whose isLocal compares equal to false and whose path is still live are
        // rechecked.
        if (!values || values->isLocal != false)
            continue;
        if (!isPathLive(values->path))
            continue;
        // A shown volume that is now a hidden share is hidden; an unshown one is shown when
        // companionVolumeNode gives it a node.
        if (shownNetworkPaths.contains(standardizedPath(url))) {
            if (isHiddenShare(url))
                recheck.hide.append(url);
        } else if (const DirItemPtr node = companionVolumeNode(url)) {
            recheck.show.append({url, node});
        }
    }
    return recheck;
}

void HiddenSharesWatch::applyHiddenShares(const Recheck &recheck)
{
    DirTree &tree = sharedDirTree();
    QStringList hiddenPaths;
    for (const QUrl &url : recheck.hide) {
        const QString path = standardizedPath(url);
        hiddenPaths.append(path);
        // Walks backwards so removeAt does not shift roots not yet visited; every root with that
        // path goes.
        for (qsizetype i = tree.allData.size() - 1; i >= 0; --i) {
            if (standardizedPath(tree.allData[i]->destinationUrl()) == path) {
                releaseVolumePrefix(tree, tree.allData[i]->prefix, url);
                tree.allData.removeAt(i);
            }
        }
        releaseVolumePrefix(tree, volumeIdPrefix(url), url);
    }
    QStringList shownPaths;
    for (const auto &[url, node] : recheck.show) {
        const QString path = standardizedPath(url);
        shownPaths.append(path);
        // A volume some root already shows is skipped, so repeated rechecks add no duplicates.
        bool present = false;
        for (const DirItemPtr &root : std::as_const(tree.allData))
            present = present || standardizedPath(root->destinationUrl()) == path;
        if (present)
            continue;
        tree.allData.append(node);
        claimVolumePrefix(tree, node, url);
    }
    TN_DEBUG(QStringLiteral("Companion: shares hidden ") + quotedList(hiddenPaths) + QStringLiteral(", shown ")
             + quotedList(shownPaths));
    tree.reloadOutlines(sectionOrderIds());
}

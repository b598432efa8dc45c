#pragma once

#include "DirItem.h"
#include "ProcessWide.h"
#include "VolumeFacts.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DirTree;
class MountWatcher;
struct MountChange;

// What a volume notification carries. A handler that needs an entry that is absent ignores the
// notification from that step on.
struct VolumeNotification
{
    std::optional<QUrl> volumeURL;
    std::optional<QString> localizedName;
    std::optional<QUrl> oldURL; // renames only
};

// The shared tree's answer to volumes that come, go or change their name while the program runs:
// a mounted volume gets a root in its section (internal drive, external drive, network share or
// WebDAV remote), possibly after retries while it is not ready; an unmounted volume's roots go; a
// renamed volume's roots are replaced. After each event the tree views are reloaded and the
// Favorites section is refreshed. Main thread.
//
// The notifications come from the process's mount table: a MountWatcher reports its changes,
// and those that concern a volume a user could see become notifications.
//
// Reading a newly mounted volume (its facts, the dead-mount probe, its readability, building its
// node) runs on the utility queue and the result is applied on the main thread, so a network
// share that hangs never blocks the main thread; a probe that times out retries later.
//
// The program's assembly installs the one the program starts; a test installs its own. A process
// that installs none uses none()'s, made on first use and kept until the process ends. Ending
// one stops it: its pending retries and reads find it gone.
class VolumeEvents : public ProcessWide<VolumeEvents>
{
public:
    static VolumeEvents &none();

    explicit VolumeEvents(VolumeReads reads = VolumeReads::OffMainThread);
    ~VolumeEvents();
    VolumeEvents(const VolumeEvents &) = delete;
    VolumeEvents &operator=(const VolumeEvents &) = delete;

    // Starts following the mount table (once; later calls do nothing). Main thread.
    void start();
    bool isStarted() const { return bool(m_watcher); }

    // The changes of the mount table as notifications (the watcher calls it).
    void handleMountChanges(const QList<MountChange> &changes);

    void handleVolumeMounted(const VolumeNotification &notification, int attempt);
    void scheduleMountRetry(const VolumeNotification &notification, const QUrl &volumeURL, int attempt);
    void handleVolumeUnmounted(const VolumeNotification &notification);
    void handleVolumeRenamed(const VolumeNotification &notification);

    // 2, 4, 8, then 15 seconds seven times: a volume is tried at most 11 times.
    static const QList<double> &mountRetryDelays();

private:
    struct MountOutcome;
    // The reading itself: touches nothing of this object (it runs on another thread).
    static MountOutcome readMountedVolume(const VolumeNotification &notification);
    void applyMountOutcome(const VolumeNotification &notification, int attempt, MountOutcome outcome);
    void finish();

    const VolumeReads m_reads;
    std::unique_ptr<MountWatcher> m_watcher;
    std::shared_ptr<VolumeEvents *> m_self; // held weakly by queued work and retry blocks
};

// --- volume roots and their identifier prefixes (main thread) ---

// Gives a new volume root its entry in `prefixes`: the key is the node's prefix (volumeIdPrefix of
// the URL). When that key already belongs to another volume that is still a root (two URLs whose
// hashes share the low 32 bits), the newcomer gets the next free prefix instead (its node's
// prefix changes before it enters the tree), so both keep working; this is said in the debug log.
// An empty prefix (the root "/") gets no entry. Returns the prefix used.
QString claimVolumePrefix(DirTree &tree, const DirItemPtr &node, const QUrl &volumeURL);

// Removes the entry of a volume that went: the key `prefix`, and only while it still names this
// volume, so that a volume sharing the hash keeps its own entry.
void releaseVolumePrefix(DirTree &tree, const QString &prefix, const QUrl &volumeURL);

// The section a volume's node belongs to, from whether it is local, internal and WebDAV; sets the
// node's nodeType and customIcon.
void classifyVolumeNode(DirItem &node, bool isLocal, std::optional<bool> isInternal, bool isWebDAV);

// The ids of the section order ("treeOrderByType2"), in stored order.
QStringList sectionOrderIds();

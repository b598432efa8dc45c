#pragma once

#include "MountTable.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

// One difference between two mount tables.
//  - Mounted: `entry` is new.
//  - Unmounted: `entry` is gone.
//  - Renamed: the same file system (same device and root) now has another mount point or
//    another name; `previous` is how it was, `entry` how it is.
struct MountChange
{
    enum Kind { Mounted, Unmounted, Renamed };
    Kind kind = Mounted;
    MountEntry entry;
    std::optional<MountEntry> previous;
};

// The changes from `before` to `after`, in this order: renames, unmounts, mounts (each in table
// order). Entries are told apart by device, root and mount point; a device and root that moved to
// another mount point is a rename. Mount ids are ignored, so a table read twice gives no change.
QList<MountChange> diffMountTables(const MountTable &before, const MountTable &after);

// Watches the mount table of this process: the kernel flags /proc/self/mountinfo (POLLPRI) when
// a file system is mounted, unmounted or moved. A thread of its own waits for that, without any
// polling loop, takes the table again from MountTable::current() (so the change is parsed once
// for the watcher and every other reader) and hands the differences to the main thread.
class MountWatcher
{
public:
    using Handler = std::function<void(const QList<MountChange> &changes)>;

    // `handler` runs on the main thread with each non-empty set of changes.
    explicit MountWatcher(Handler handler);
    ~MountWatcher();
    MountWatcher(const MountWatcher &) = delete;
    MountWatcher &operator=(const MountWatcher &) = delete;

    // Reads the table once and starts waiting. False when /proc/self/mountinfo cannot be opened
    // (the tree then changes with volumes only at the next start).
    bool start();
    bool isRunning() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

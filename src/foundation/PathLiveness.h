#pragma once

#include "VolumeRoots.h" // volumeRootOfPath: the one answer to "which volume holds this path"

#include <QString>

#include <optional>

// Whether the file system of `path` answers an existence check within `limitSeconds` (whatever
// the answer: a missing path on a responsive volume answers). Runs the check on a thread of its
// own; at most one check per path is in flight, later callers wait for that one.
bool probePath(const QString &path, double limitSeconds);

// False when the volume holding `path` does not answer: its root failed a probe less than 120
// seconds ago (Scheduler::main()'s clock), or a 2-second probe of the root (the installed
// VolumeChecks) fails now. True at once for paths outside mounted volumes and cloud-storage
// folders. Any thread; may block up to 2 seconds.
bool isPathLive(const QString &path);
// The same for a path whose volume root (volumeRootOfPath) is `root`.
bool isVolumeRootLive(const std::optional<QString> &root);

// Whether the volume of `path` takes extended attributes. Decided once per volume root (paths
// without a root share one answer), by the first path asked; a failed query counts as support.
// Remembered with the failures above, for as long as the same VolumeChecks are installed.
bool volumeSupportsExtendedAttributes(const QString &path);

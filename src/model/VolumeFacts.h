#pragma once

#include "VolumeProbe.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// What the volume handling reads of a mounted volume, taken from the process's mount table
// (MountTable::current()), never from the volume itself, so that a dead network mount cannot hang
// the reading.
struct VolumeResourceValues
{
    QString path;                    // the mount point
    std::optional<QString> name;     // the label, else the mount folder's name
    std::optional<bool> isBrowsable; // a volume a user browses (see volumeResourceValues)
    std::optional<bool> isLocal;     // not a network file system
    std::optional<bool> isInternal;  // not removable; network volumes are not internal
    std::optional<QString> typeName; // "webdav" for WebDAV volumes, else the file-system type
};

// The values of the volume mounted at exactly the URL's path (GVFS share folders count as
// volumes); none when no volume is mounted there, which the callers treat as a failed read.
// Browsable: a file system with storage of its own (not virtual, not a bind of a folder) that is
// the system's root, a network share, or marked "x-gvfs-show" in its mount options. Any thread.
std::optional<VolumeResourceValues> volumeResourceValues(const QUrl &volumeURL);

// The mount points of the current table, in table order, each once, as directory URLs, followed by
// the share folders of the desktop's virtual file system (GVFS), which are volumes of their own.
// Hidden and virtual mounts are included: the callers decide what to show. The GVFS folder is
// listed under a 2-second limit (a daemon that does not answer lists nothing).
QList<QUrl> mountedVolumeURLs();

// Whether a file system of the current table is mounted at exactly `path` (no listing).
bool isMountPoint(const QString &path);

// The rule that admits a volume that is not browsable: its path is the root of a volume in one of
// the places where volumes are mounted for the user (volumeRootOfPath gives the path itself:
// "/media/<user>/<name>", "/run/media/<user>/<name>", "/mnt/<name>", "/Volumes/<name>", a GVFS
// share folder) and its name does not begin with ".".
bool passesVolumePathTest(const QString &path);

// Shown: browsable, or passing the path test.
bool isShownVolume(const VolumeResourceValues &values);

// The directory URL of a volume's path ("/" stays "file:///").
QUrl volumeDirectoryURL(const QString &path);
// The path of a URL in the form the volume handling compares (clean, no trailing "/").
QString standardizedPath(const QUrl &url);

// Where the volume handling reads a volume, which may hang on a network share: on the utility
// queue, the result handed back to the main thread; or at once on the calling thread, for a
// caller whose time runs on a virtual clock alone.
enum class VolumeReads { OffMainThread, OnCallingThread };

// probeMountRoot through the installed VolumeChecks (any thread).
MountProbeResult probeVolumeRoot(const QString &path, double limitSeconds);

// Whether the volume's root may be read by this user (access), through the installed
// VolumeChecks. For a network volume the check runs under the same kind of time limit, and a
// root that does not answer counts as unreadable.
bool isVolumeReadable(const QString &path, bool isLocal, double limitSeconds = 2.0);

#pragma once

#include <QString>

#include <optional>

// The root of the mounted volume or cloud-storage provider folder that holds `path`, found from
// the text alone (no file-system access), or nothing for a path on the system's own disk.
//
// Recognised places, first match wins:
//   /Volumes/<name>                     kept so that paths written in that form still work
//   /media/<user>/<name>                removable disks mounted by the desktop
//   /run/media/<user>/<name>            the same on distributions that mount under /run
//   /mnt/<name>                         volumes mounted by hand
//   /run/user/<uid>/gvfs/<name>         network shares of the desktop's virtual file system
//   .../Library/CloudStorage/<name>     a cloud-storage provider's folder, anywhere in the path
// Empty components ("//") are skipped, so /Volumes//Disk/x has the root /Volumes/Disk. The
// place itself without a volume name (/Volumes/, /mnt, /media/ann) has no root. Comparisons are
// case-sensitive. This is the one answer to "which volume holds this path" for every caller.
std::optional<QString> volumeRootOfPath(const QString &path);
// The same for `path`, an entry of the folder whose path (no trailing "/") is its first
// `folderLength` characters, followed by "/" and the entry's name, when the folder's root is
// known: the entry is on its folder's volume, and otherwise only its own part of the text is
// searched for the cloud-storage place, so that the cost does not grow with the folder's depth.
std::optional<QString> volumeRootOfEntry(const QString &path, qsizetype folderLength,
                                         const std::optional<QString> &folderRoot);

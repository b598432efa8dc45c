#pragma once

#include "FileResult.h"
#include "FileSystem.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

// One child found by listChildren.
struct URLResolution
{
    QUrl url;                            // where the tree finds the child (for a symbolic link: its resolved target);
                                         // folders in directory form (trailing "/")
    QUrl oldUrl;                         // where the child was listed (the link itself, or the merged entry)
    bool isResolved = false;             // url names another path than oldUrl
    std::optional<std::uint64_t> fileID; // inode number of the listed entry

    bool operator==(const URLResolution &) const = default;
};
// Listings grow by the ten thousand: moved as bytes when the list grows.
Q_DECLARE_TYPEINFO(URLResolution, Q_RELOCATABLE_TYPE);

// One entry of a bulk read. Types: 8 regular file, 4 directory, 10 symbolic link, 0 other.
struct BulkDirectoryEntry
{
    QString name;
    std::int32_t type = 0;
    std::uint64_t fileID = 0;
};

// The children the tree shows of `folder` (a directory URL, with trailing "/"; any other URL
// lists nothing): folders, archive files, and symbolic links that lead to either (listed under
// their resolved target, once per target; links into a volume that does not answer are left
// out). "/", the trash and, while "containersInICloud" is on, "/Applications",
// "/Applications/Utilities" and the cloud-drive root are listed with their merges. Fails with the
// errno of the folder when it cannot be read. Entries whose names are not valid UTF-8 are left
// out: no path of this program could name them. Blocking; never on the main thread.
FileResult<QList<URLResolution>> listChildren(const QUrl &folder);

// Hands out parts of a listing while the folder is still being read: `onPart(first, entries)`
// is called on the calling thread with the entries read so far, of which those from `first` on
// are new (copy them out: the list goes on growing). Parts come in listing order and cover a
// prefix of the result; large plain folders only. The result holds every entry, the parts' too.
using ListingPartHandler = std::function<void(qsizetype first, const QList<URLResolution> &entries)>;
FileResult<QList<URLResolution>> listChildren(const QUrl &folder, const ListingPartHandler &onPart);
// The same with the folder at `folder`'s path already open as `opened`: a plain folder is read
// through it, so the kernel does not walk its whole path again.
FileResult<QList<URLResolution>> listChildren(const QUrl &folder, const FileSystem::Folder &opened,
                                              const ListingPartHandler &onPart = {});
// The same for the folder at `folderPath` (absolute; a trailing "/" is optional), read through
// `opened` when that is the folder at this path, open: what listChildren of the folder's
// directory URL gives, without making the URL and reading its path back, which costs much in a
// deep folder.
FileResult<QList<URLResolution>> listChildrenOfPath(const QString &folderPath, const FileSystem::Folder *opened);

// One child of a listing by path, with its path as the tree writes paths. An entry not reached
// through a link (entry.isResolved false) is listed without URLs: its url and oldUrl, both the
// file URL of `path` (a directory URL when isDirectory), are left empty and made by url() when
// asked. In a deep folder making them costs more than the listing.
struct ListedChildPath
{
    URLResolution entry;
    QString path;             // the path of url(), no trailing "/" (except "/" itself)
    bool isDirectory = false; // url() is a directory URL
    bool isEntry = false;     // path is the listed folder's path, "/" and the name of this entry

    QUrl url() const;
    // The child listChildren gave as `resolution` (its URLs kept).
    static ListedChildPath of(const URLResolution &resolution);
};
Q_DECLARE_TYPEINFO(ListedChildPath, Q_RELOCATABLE_TYPE);

// What listChildrenOfPath gives, in the same order, each child with its path and the plain
// entries without URLs.
FileResult<QList<ListedChildPath>> listChildPathsOfPath(const QString &folderPath, const FileSystem::Folder *opened);

struct SubfolderProbe
{
    bool hasSubDirs = false; // at least one child the tree would show
    bool error = false;      // the folder could not be opened
};
// Whether `folder` (a directory URL) has anything the tree would show; stops at the first find.
// Blocking; never on the main thread.
SubfolderProbe hasSubfolders(const QUrl &folder);
// The same for `folder`, the entry `name` of the open folder `parent`, opened from there.
SubfolderProbe hasSubfolders(const QUrl &folder, const FileSystem::Folder &parent, const QByteArray &name);
// The same for the folder at `folderPath` (absolute, no trailing "/"), the entry `name` of
// `parent`, without a URL.
SubfolderProbe hasSubfolders(const QString &folderPath, const FileSystem::Folder &parent, const QByteArray &name);

// Every entry of `path` (names, types and inode numbers without a stat each), or nothing when the
// folder cannot be read. Names that are not valid UTF-8 are left out.
std::optional<QList<BulkDirectoryEntry>> bulkReadDirectory(const QString &path);

// The absolute, lexically normalised target of the symbolic link at `linkPath` (only the link
// itself is read; ".." and "." are resolved as text). Nothing when the link cannot be read, its
// target is empty or not valid UTF-8.
std::optional<QString> resolveSymlinkPath(const QString &linkPath);

// Whether the target of the link at `linkPath` answers: targets outside mounted volumes and
// cloud-storage folders always do; others are probed (VolumeChecks::linkTargetTouch) for up to
// VolumeChecks::linkTargetLimit() (2 seconds), and a target whose
// probe timed out answers false at once until that probe finally returns (then the folder
// holding the link is reloaded through the handler below).
bool symlinkTargetResponds(const QString &linkPath);

// True only when `url` names a folder (links followed); any failure gives false.
bool isDirectoryURL(const QUrl &url);

// Installed by the model: reloads the loaded nodes that show `folderPath`. Called on the main
// thread (through the Scheduler) when a link target that had stopped answering answers again.
void setReloadNodesShowingPathHandler(std::function<void(const QString &folderPath)> handler);

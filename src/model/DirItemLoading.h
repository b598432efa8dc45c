#pragma once

#include "DirItem.h"
#include "Identifiers.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class WorkerPool;
namespace FileSystem {
class Folder;
}

// Loading the children of folder nodes. The main thread owns every node of the tree; a load takes a
// snapshot of what it needs from the node there (ChildLoadRequest), lists and builds the children
// on a worker (the new children are not shared with anyone yet), and hands the result back to the
// main thread in one queued call, where it is put in place.

// The walk that the loads by identifier text share (main thread): goes through `items` in order,
// and into the loaded children of every node that does not match `id`. A matching node is handed to
// `act`; when `act` returns true the walk of that node's list ends there, while the walks of the
// enclosing lists go on. The children are walked from a copy, since an action may replace a list.
template<typename Act>
void walkNodesWithId(const QList<DirItemPtr> &items, const QString &id, Act &&act)
{
    for (const DirItemPtr &node : items) {
        if (!node)
            continue;
        if (node->idText() != id) {
            if (node->children() && !node->children()->isEmpty()) {
                const QList<DirItemPtr> children = *node->children();
                walkNodesWithId(children, id, act);
            }
            continue;
        }
        if (act(node))
            return;
    }
}

// What a worker needs to know of the folder it loads, taken on the main thread.
struct ChildLoadRequest
{
    // The parent of the new children. Off the main thread only the pointer is used (the children
    // keep it weakly); none of its fields is read there.
    DirItemPtr node;
    QString path;
    QString prefix;
    QString nodeType;
    QUrl destinationUrl;
    bool isArchive = false;
    bool isSearchNode = false;
    bool isApp = false;
    bool isPackage = false;
    bool forceVisible = false;
    bool isInTrash = false;
    std::optional<QUrl> favoritesFolder;
    // destinationUrl is the favourites folder.
    bool isFavoritesFolder = false;
    // Set by the load while it runs: the listed folder (at `folderPath`, the path of
    // destinationUrl), held open; its entries are read through it.
    const FileSystem::Folder *folder = nullptr;
    QString folderPath;

    static ChildLoadRequest of(const DirItemPtr &node); // main thread
    // For a load that lists a folder by its path (listChildrenOfPath), when the node's URL is
    // the directory URL of its path: destinationUrl stays empty, folderPath is set (no folder
    // yet). None for any other node. Main thread.
    static std::optional<ChildLoadRequest> ofLocalFolder(const DirItemPtr &node);

private:
    static ChildLoadRequest ofFolder(const DirItemPtr &node); // all but the URL and its facts
};

struct ChildLoadResult
{
    bool failed = false;
    QString error;
    // The listing's errno when it failed.
    int errorNumber = 0;
    // None: a leaf (nothing to show); otherwise in child order.
    std::optional<QList<DirItemPtr>> children;
    // Identifier prefixes found for links and document containers, to register on the main thread.
    QList<QPair<QString, QUrl>> prefixRegistrations;
};

// Lists the folder and builds its children (worker thread; may block on the file system). Every
// entry becomes one child; children come out in childOrder, of two that rank equal the one listed
// later first.
ChildLoadResult loadChildren(const ChildLoadRequest &request);

// Main thread: starts the loads of `nodes` (each has begun its load) in the limited mode, as
// DirItem::startPopulating(true) does for one, together: they share a few permits and workers.
void startLimitedLoads(const QList<DirItemPtr> &nodes);

// Main thread: gives `node` the loaded children, marks it populated, clears isPopulating and
// reloads the node's rows in every registered view.
void applyLoadedChildren(const DirItemPtr &node, std::optional<QList<DirItemPtr>> children);

// Reloads the children of a loaded node in the background and merges the result on the main
// thread: unchanged children keep their objects, renamed folders keep the selection, views keep
// their scroll position. The caller has begun the load (beginLoad).
void refreshChildren(const DirItemPtr &node, bool updateOutlines);

// Main-thread merge of a fresh listing into `node` (the second half of refreshChildren).
void mergeRefreshedChildren(const DirItemPtr &node, std::optional<QList<DirItemPtr>> fresh, bool updateOutlines);
// A forbidden folder whose own attributes changed (it may be readable again): read anew, and its
// row shown again in its parent's outlines. A section root or a link's target has no parent
// listing that would notice it, so it is told directly. Main thread.
void retryForbiddenNode(const DirItemPtr &node);

// The path of a file URL as the tree writes paths: no trailing "/" except for "/" itself.
QString urlPathWithoutSlash(const QUrl &url);

// Worker pools: folder loads, and blocking probes and attribute reads. The probes have a pool of
// their own so that a hung mount that holds probe threads cannot starve the loads.
WorkerPool &childLoadPool();
// Slices of large folders being built (a load waits for its slices; slices wait for nothing).
WorkerPool &childBuildPool();
// Sorting slices of large child lists (comparisons only, never a file-system call).
WorkerPool &childSortPool();
WorkerPool &probePool();
// The probes a synchronous load waits for (entries on the system's own disk only).
WorkerPool &localProbePool();

// The platform's standard ordering of names: case-insensitive, digit runs compared as numbers.
int compareNamesLocalized(const QString &a, const QString &b);

// Whether a walk down a path loads `node`: not forbidden, loaded or loading (main thread, or the
// worker that made the node).
bool needsSyncLoad(const DirItemPtr &node);

// A walk down one path made on a worker: reads `node` (main thread; it shows as loading
// meanwhile) and, below it, the folders named by `pieces`, one child of the other, each
// opened from the one above, as PathWalk does. `walked` is the path the walk gives `node`, to
// which each piece is added after a "/"; `prefix` the identifier prefix of the path. The walk
// ends at the first folder missing, unreadable, or loaded already. Every folder read is put
// in place on the main thread in one call, after which `done` runs there.
void loadPathInBackground(const DirItemPtr &node, const QString &walked, const QString &prefix,
                          const QStringList &pieces, std::function<void()> done);

// Synchronous loads down one path (main thread), as a lookup by path makes them: each folder on
// the system's own disk is opened from the folder above it, held open, so that the kernel looks
// up one name per level rather than the whole path, and is read through it. Folders already
// loaded are passed without a system call.
class PathWalk
{
public:
    PathWalk();
    ~PathWalk();
    PathWalk(const PathWalk &) = delete;
    PathWalk &operator=(const PathWalk &) = delete;

    // Takes the walk on to `node` (the first node, then a child of the one before) and loads it
    // unless it is forbidden, loaded or loading, as populateNodeSync does; `force`: also when
    // it is loaded.
    void load(const DirItemPtr &node, bool force = false);
    // False when a folder the walk read through is no longer at its node's path (it, or one
    // above it, was renamed or replaced meanwhile): what was read through it may belong to
    // another path.
    bool foldersStayed() const;
    // The nodes that were loaded through a folder opened from the one above.
    const QList<DirItemPtr> &loadedThroughFolders() const { return m_loaded; }

private:
    DirItemPtr m_node;
    std::unique_ptr<FileSystem::Folder> m_folder; // m_node's when it was read, or null
    bool m_relative = false;                      // m_folder was opened from the folder above
    bool m_lost = false;                          // a folder was found away from its node's path
    std::optional<NameHashState> m_hash;          // m_node's prefix and path hashed, when it was read
    QList<DirItemPtr> m_loaded;
};

#pragma once

#include "DirItem.h"
#include "ProcessWide.h"
#include "SettingsTable.h"
#include "TreeViewService.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The one owner of the folder tree's roots (Home, Favorites, the volumes, the cloud folders), of the
// table from each root's identifier prefix to its folder, and of the tree views that show them.
// The shared one is made by the installed TreeOwner on first use of sharedDirTree(). Main thread
// only: its fields are read and written there and nowhere else.
class DirTree
{
public:
    DirTree();
    virtual ~DirTree() = default;
    DirTree(const DirTree &) = delete;
    DirTree &operator=(const DirTree &) = delete;

    // The user's home directory (a directory URL).
    QUrl userDir;
    // The folder shown as Home: the setting "homePath" when it holds a non-empty text, else userDir.
    QUrl homeDir;
    // The root nodes in display order.
    QList<DirItemPtr> allData;
    // The views that show the roots, held weakly; dead boxes are dropped by the walks.
    QList<Weak<TreeViewService>> outlineViewControllers;
    // Identifier prefix of a root (or of a link / document container found by a load) -> its folder.
    // Ordered by prefix so that lookups that meet equal candidates decide the same way every time.
    QMap<QString, QUrl> prefixes;
    // Set once the start-up build of the roots has finished.
    bool populated = false;

    // Drops the boxes whose view is gone, stores the pruned list and returns the live views in order.
    QList<TreeViewServicePtr> liveOutlineViewControllers();
    // Registers a tree view (the panel that creates a tree calls it).
    void addOutlineViewController(const TreeViewServicePtr &controller);

    // Reloads the Favorites section: refreshes the node that shows the Favorites folder and asks
    // each of its current children to load.
    virtual void refreshFavorites();
    // Sorts the roots by section order (`order`: section ids, position = rank; unknown ids rank 100)
    // and reloads every registered view; views whose order of roots changed also get a full reload.
    virtual void reloadOutlines(const QStringList &order);

    // Sets prefixes[prefix] = url (main thread).
    void registerIdPrefix(const QString &prefix, const QUrl &url);

    // The same, on the shared instance; queued to the main thread when called elsewhere.
    static void registerIdPrefixOnMain(const QString &prefix, const QUrl &url);

    // The section rank of a root and the strict weak order of the roots: by rank, then by node
    // type (roots of two unranked types must still compare consistently), then by display name in
    // the localized standard order.
    struct RootSortKey
    {
        int rank = 100;
        QString nodeType;
        QString displayName;
    };
    static RootSortKey rootSortKey(const DirItem &root, const QStringList &order);
    static bool rootOrderLess(const RootSortKey &a, const RootSortKey &b);
};

// Owns the shared tree: makes it on first use (reading "homePath" then) and ends it with itself.
// Making it hands the foundation what it asks of the tree: the folder shown as Home
// (treeHomeDir(), read on any thread) and the reload of the nodes showing a folder
// (setReloadNodesShowingPathHandler); ending it takes both back. The program's assembly keeps
// one for the program's life, a test one per test. A process that installs none uses none()'s,
// which is made on first use and kept until the process ends. Main thread; nothing may still
// hold nodes of an ended tree's views.
class TreeOwner : public ProcessWide<TreeOwner>
{
public:
    TreeOwner() = default;
    ~TreeOwner();
    TreeOwner(const TreeOwner &) = delete;
    TreeOwner &operator=(const TreeOwner &) = delete;

    DirTree &tree();

    static TreeOwner &none();

private:
    std::unique_ptr<DirTree> m_tree;
};

// The installed TreeOwner's tree (main thread).
DirTree &sharedDirTree();

// --- operations on a node list and its loaded descendants (main thread) ---

// Starts an asynchronous reload (merge) of the first node whose identifier text is `id`, unless it
// is forbidden or loading.
void refreshItem(QList<DirItemPtr> &items, const QString &id, bool updateOutlines);
// Starts the first load of the first node whose identifier text is `id`, unless it is forbidden,
// loading or already populated. `limitedMode`: the load waits for a permit of populateSemaphore()
// and is dropped when the parent's row is collapsed in every view (loads asked for by drawing rows).
void populateItem(QList<DirItemPtr> &items, const QString &id, bool limitedMode);
// The form the views call: `force` also loads a node that is already populated; `startFlagA` is
// unused (every caller passes false); `limitedMode` as above.
void populateItem(QList<DirItemPtr> &items, const QString &id, bool force, bool startFlagA, bool limitedMode);
// The same for a node at hand (a row being drawn holds its node): nothing is searched.
// `force` and `limitedMode` as above.
void populateNode(const DirItemPtr &node, bool force, bool limitedMode);
// populateNode(node, false, true) for the nodes of the rows drawn in one paint, started together
// (see startLimitedLoads).
void populateDrawnNodes(const QList<DirItemPtr> &nodes);
// Every node, at any loaded depth, whose path equals `path`, in walk order; sections switched off
// ("showFavorites", "showHome", "showICloud", "showCS" stored as false) are skipped with their subtree.
QList<DirItemPtr> itemsWithPath(const QList<DirItemPtr> &items, const QString &path);

// Reloads every loaded node (`populated`) that shows the folder `folderPath` (exact path, as
// itemsWithPath finds it); nodes never loaded are left alone. The directory reading asks for it
// when a link target in that folder answers again after its probe had timed out.
void reloadNodesShowingPath(const QString &folderPath);

// Depth-first search for the node whose id equals `id`.
DirItemPtr findItemById(const QList<DirItemPtr> &items, const QUuid &id);

// --- synchronous loads and lookups ---

// Loads the children of the node whose identifier text is `id` on the calling (main) thread.
// A failed listing marks the node forbidden and populated.
void populateDirSync(QList<DirItemPtr> &items, const QString &id);
// The same for a node at hand: loads it now unless it is forbidden, loaded or loading.
void populateNodeSync(const DirItemPtr &node);
// Starts an asynchronous reload of the node `id`, or asks for one more when it is loading.
void repopulateItem(QList<DirItemPtr> &items, const QString &id);
// The identifier text of the node that shows the folder `path`, loading every folder on the way
// (down from the root node, one child list per level). A path the system cannot open (PATH_MAX
// bytes or longer) gives an empty text at once, and nothing is loaded.
QString itemIdForPath(QList<DirItemPtr> &items, const QString &path);
// The form the companion calls: `longestRoot` picks the root whose folder holds the path most
// closely, without counting the depth of the root node.
QString itemIdForPath(QList<DirItemPtr> &items, const QString &path, bool longestRoot);
// itemIdForPath (the companion's form) without holding the main thread while many folders are
// read: when more than a few folders on the way are not loaded yet, they are read on a worker,
// put in place on the main thread in one call, and `done` gets the identifier text there; the
// result is then none. Otherwise the identifier text at once (`done` is not called).
std::optional<QString> itemIdForPathInBackground(QList<DirItemPtr> &items, const QString &path,
                                                 std::function<void(const QString &id)> done);
// The setting that shows the section rooted under `prefix` ("favorites:", "home:", "icloud:",
// "cs:"); nothing for prefixes whose section has no such switch.
std::optional<BoolSetting> sectionSwitch(const QString &prefix);
// Whether the root (prefix, folder) may show `path`: its section is switched on and holds the path.
bool isUnderVisibleRoot(const QString &prefix, const QUrl &rootUrl, const QString &path);
// Loads the nodes named by a ","-separated list of identifier texts; false at the first one missing.
bool populateItemsForIds(QList<DirItemPtr> &items, const QString &ids);

// --- favourites order ("favoritesOrder") ---
std::optional<int> favoritesOrderIndex(const QUrl &url);
QList<QUrl> mergeFavoritesOrder(const QList<QUrl> &visible);

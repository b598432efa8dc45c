/*
 * Builds the shared folder tree and starts loads in it. DirTree's constructor makes the Home root
 * from the saved home path or the user's own; TreeOwner creates the tree on first use and
 * publishes its home path and a path-reload handler to the foundation, withdrawing both when it is
 * destroyed. Free functions find nodes by identifier text, path or UUID and start first loads or
 * refreshes through startOn, which calls beginLoad before either. Views are held weakly and pruned
 * on every read; roots are ordered by a given list of node types, then by type, then by localised
 * name.
 */
#include "DirTree.h"

#include "DirItemLoading.h"
#include "DirectoryReading.h"
#include "Dispatch.h"
#include "MainInbox.h"
#include "ModuleGlobals.h"
#include "SectionIds.h"
#include "SpecialFolders.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <mutex>

namespace {

// The shared tree's Home folder as a path, for treeHomeDir(), which the directory reading and the
// special folders call on any thread: the tree itself is read on the main thread only.
struct PublishedHome
{
    // The main thread writes the path while worker threads read it through the provider.
    std::mutex lock;
    QString path;
};

PublishedHome &publishedHome()
{
    // Never freed, so a worker that asks for the home during exit still finds it.
    static PublishedHome *home = new PublishedHome; // read by worker threads until the process ends
    return *home;
}

// Tells the foundation about the shared tree: its Home folder and the reload of the nodes that
// show a folder. Undone when the tree is dropped, so that nothing reaches a tree that is gone.
void connectFoundationToTree(const DirTree &tree)
{
    {
        PublishedHome &home = publishedHome();
        std::lock_guard guard(home.lock);
        // Stored as the tree writes paths: no trailing slash except for "/".
        home.path = urlPathWithoutSlash(tree.homeDir);
    }
    setTreeHomeDirProvider([] {
        PublishedHome &home = publishedHome();
        std::lock_guard guard(home.lock);
        return home.path;
    });
    // The handler looks up sharedDirTree on each call rather than capturing this tree.
    setReloadNodesShowingPathHandler([](const QString &folderPath) { reloadNodesShowingPath(folderPath); });
}

void disconnectFoundationFromTree()
{
    // Runs only from TreeOwner's destructor and only when a tree was made, so it pairs with
    // connectFoundationToTree.
    setReloadNodesShowingPathHandler(nullptr);
    setTreeHomeDirProvider(nullptr);
}

QUrl directoryUrl(const QString &path)
{
    // cleanPath drops a trailing slash and one is added back so the URL names a directory:
    // "/Users/x/" and "/Users/x" both give "/Users/x/".
    QString text = QDir::cleanPath(path);
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return QUrl::fromLocalFile(text);
}

// A section root whose switch is stored as a Bool false is hidden; a missing value, or one of
// another type, counts as shown.
bool sectionSwitchedOff(const QString &prefix)
{
    const std::optional<BoolSetting> setting = sectionSwitch(prefix);
    // A prefix with no switch is never hidden.
    if (!setting)
        return false;
    const QVariant value = UserDefaults::standard().object(setting->key());
    // Only an explicit Bool false hides; a string or number stored under the key counts as shown.
    return value.typeId() == QMetaType::Bool && !value.toBool();
}

// Refresh reloads a node; Populate makes a first load only; PopulateForced loads even a populated
// node, as a reload.
enum class WalkAction { Refresh, Populate, PopulateForced };

// Starts the action on `node` unless it is forbidden or loading (or, for a first load, populated);
// whether it started.
bool startOn(const DirItemPtr &node, WalkAction action, bool flag)
{
    if (node->isForbidden() || node->isPopulating())
        return false;
    if (action == WalkAction::Populate && node->populated())
        return false;
    // beginLoad comes before both paths: refreshChildren expects its caller to have begun the
    // load.
    node->beginLoad();
    // A forced load of a folder that is loaded already is a reload.
    if (action == WalkAction::Refresh || (action == WalkAction::PopulateForced && node->populated()))
        refreshChildren(node, action == WalkAction::Refresh ? flag : true);
    else
        node->startPopulating(flag);
    return true;
}

// The action shared by refreshItem and populateItem: the first matching node of a list that is not
// forbidden or loading (nor, for a first load, populated) is acted on and ends that list's walk.
void walkAndStart(const QList<DirItemPtr> &items, const QString &id, WalkAction action, bool flag)
{
    // A match that is forbidden or loading does not end its list's walk, so a later node with the
    // same identifier text in that list is tried; every list in the tree gets its own first match.
    walkNodesWithId(items, id, [action, flag](const DirItemPtr &node) { return startOn(node, action, flag); });
}

} // namespace

std::optional<BoolSetting> sectionSwitch(const QString &prefix)
{
    // Matched on the whole prefix, colon included; any other prefix has no switch.
    static const QList<QPair<QString, BoolSetting>> switches = {
        {QStringLiteral("favorites:"), Settings::showFavorites},
        {QStringLiteral("home:"), Settings::showHome},
        {QStringLiteral("icloud:"), Settings::showICloud},
        {QStringLiteral("cs:"), Settings::showCS},
    };
    for (const auto &[sectionPrefix, setting] : switches) {
        if (prefix == sectionPrefix)
            return setting;
    }
    return std::nullopt;
}

DirTree::DirTree()
{
    // userDir is always the account's own home; homeDir may be a saved override.
    userDir = directoryUrl(QDir::homePath());
    const QVariant homePath = UserDefaults::standard().object(Settings::homePath.key());
    // A saved value that is not a string, or an empty one, falls back to userDir.
    if (homePath.typeId() == QMetaType::QString && !homePath.toString().isEmpty())
        homeDir = directoryUrl(homePath.toString());
    else
        homeDir = userDir;
    // Registered so identifiers with the "home:" prefix resolve to homeDir.
    prefixes.insert(QStringLiteral("home:"), homeDir);

    DirItemInit home;
    home.path = urlPathWithoutSlash(homeDir);
    home.prefix = QStringLiteral("home:");
    home.name = QCoreApplication::translate("DirTree", "Home");
    home.children = QList<DirItemPtr>{};
    home.isFolder = true;
    home.nodeType = SectionId::home;
    // After construction allData holds just the Home root.
    allData = {DirItem::make(home)};
}

TreeOwner::~TreeOwner()
{
    if (m_tree)
        disconnectFoundationFromTree();
}

DirTree &TreeOwner::tree()
{
    // The tree is made once, on first use, and the foundation is connected to it then.
    if (!m_tree) {
        m_tree = std::make_unique<DirTree>();
        connectFoundationToTree(*m_tree);
    }
    return *m_tree;
}

TreeOwner &TreeOwner::none()
{
    static TreeOwner none;
    return none;
}

DirTree &sharedDirTree() { return TreeOwner::current().tree(); }

QList<TreeViewServicePtr> DirTree::liveOutlineViewControllers()
{
    // Dead entries are dropped as the live ones are collected, so the stored list does not grow
    // with closed views.
    QList<Weak<TreeViewService>> kept;
    QList<TreeViewServicePtr> live;
    for (const Weak<TreeViewService> &box : std::as_const(outlineViewControllers)) {
        if (TreeViewServicePtr controller = box.get()) {
            kept.append(box);
            live.append(controller);
        }
    }
    outlineViewControllers = kept;
    return live;
}

void DirTree::addOutlineViewController(const TreeViewServicePtr &controller)
{
    // A null controller is ignored; adding the same one twice is not checked.
    if (controller)
        outlineViewControllers.append(Weak<TreeViewService>(controller));
}

void DirTree::registerIdPrefix(const QString &prefix, const QUrl &url) { prefixes.insert(prefix, url); }

void DirTree::registerIdPrefixOnMain(const QString &prefix, const QUrl &url)
{
    // On the main thread the prefix is registered at once; from any other thread it is posted and
    // takes effect later.
    if (DispatchQueue::main().isCurrent()) {
        sharedDirTree().registerIdPrefix(prefix, url);
        return;
    }
    MainInbox::postToMain([prefix, url] { sharedDirTree().registerIdPrefix(prefix, url); });
}

DirTree::RootSortKey DirTree::rootSortKey(const DirItem &root, const QStringList &order)
{
    RootSortKey key;
    const qsizetype position = order.indexOf(root.nodeType);
    // A node type not in the list ranks 100: with order ["home", "favorites"], a favourites root
    // ranks 1 and an unlisted one 100.
    key.rank = position < 0 ? 100 : int(position);
    key.nodeType = root.nodeType;
    key.displayName = root.name.value_or(root.originalName);
    return key;
}

bool DirTree::rootOrderLess(const RootSortKey &a, const RootSortKey &b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    // Ties of rank are broken by the node type text, then by the localised display name.
    if (a.nodeType != b.nodeType)
        return a.nodeType < b.nodeType;
    return compareNamesLocalized(a.displayName, b.displayName) < 0;
}

void DirTree::reloadOutlines(const QStringList &order)
{
    QList<QUuid> before;
    // A null root is recorded as a null UUID so the before and after lists can differ when it is
    // dropped.
    for (const DirItemPtr &root : std::as_const(allData))
        before.append(root ? root->id() : QUuid());

    QList<std::pair<RootSortKey, DirItemPtr>> keyed;
    for (const DirItemPtr &root : std::as_const(allData)) {
        // Null roots do not come back into allData.
        if (root)
            keyed.append({rootSortKey(*root, order), root});
    }
    // Stable, so roots with equal keys keep their previous order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return rootOrderLess(a.first, b.first); });
    allData.clear();
    QList<QUuid> after;
    for (const auto &entry : std::as_const(keyed)) {
        allData.append(entry.second);
        after.append(entry.second->id());
    }
    const bool changed = before != after;

    // Every view gets the new roots; a full reload is queued only when the order changed, and held
    // weakly so a view closed meanwhile is skipped.
    for (const TreeViewServicePtr &controller : liveOutlineViewControllers()) {
        controller->reloadRoots(allData);
        if (changed) {
            Weak<TreeViewService> box(controller);
            Dispatch::main([box] {
                if (TreeViewServicePtr alive = box.get())
                    alive->reloadAll(false);
            });
        }
    }
}

void DirTree::refreshFavorites()
{
    const std::optional<QUrl> favorites = favoritesFolderURL();
    if (!favorites)
        return;
    // Every node showing the favourites folder is found, but only the first is refreshed.
    const QList<DirItemPtr> nodes = itemsWithPath(allData, urlPathWithoutSlash(*favorites));
    if (nodes.isEmpty())
        return;
    const DirItemPtr first = nodes.first();
    // The children are copied before the refresh, which may replace the list; each of those
    // earlier children then gets a first load, not in the limited mode.
    const QList<DirItemPtr> children = first->children().value_or(QList<DirItemPtr>{});
    // The walk by identifier text can start a refresh on other nodes that share the first node's
    // identifier.
    refreshItem(allData, first->idText(), true);
    for (const DirItemPtr &child : children) {
        if (child)
            populateItem(allData, child->idText(), false);
    }
}

void refreshItem(QList<DirItemPtr> &items, const QString &id, bool updateOutlines)
{
    walkAndStart(items, id, WalkAction::Refresh, updateOutlines);
}

void populateItem(QList<DirItemPtr> &items, const QString &id, bool limitedMode)
{
    walkAndStart(items, id, WalkAction::Populate, limitedMode);
}

void populateItem(QList<DirItemPtr> &items, const QString &id, bool force, bool startFlagA, bool limitedMode)
{
    // The flag has no effect on the load.
    Q_UNUSED(startFlagA);
    walkAndStart(items, id, force ? WalkAction::PopulateForced : WalkAction::Populate, limitedMode);
}

void populateNode(const DirItemPtr &node, bool force, bool limitedMode)
{
    // A null node is ignored; this starts on the node itself without a walk.
    if (node)
        startOn(node, force ? WalkAction::PopulateForced : WalkAction::Populate, limitedMode);
}

void populateDrawnNodes(const QList<DirItemPtr> &nodes)
{
    QList<DirItemPtr> starting;
    for (const DirItemPtr &node : nodes) {
        if (!node || node->isForbidden() || node->isPopulating() || node->populated())
            continue;
        // Every node begins its load here; an unmounted one is started alone, the rest together so
        // they share the limited permits and workers.
        node->beginLoad();
        // An unmounted volume has nothing to list (its load ends at once).
        if (node->isUnmounted)
            node->startPopulating(true);
        else
            starting.append(node);
    }
    startLimitedLoads(starting);
}

QList<DirItemPtr> itemsWithPath(const QList<DirItemPtr> &items, const QString &path)
{
    QList<DirItemPtr> result;
    for (const DirItemPtr &node : items) {
        // A switched-off section is skipped together with everything below it.
        if (!node || sectionSwitchedOff(node->prefix))
            continue;
        // A matching node is still walked into, so a path shown at several depths gives several
        // nodes.
        if (node->path == path)
            result.append(node);
        if (node->children() && !node->children()->isEmpty())
            result.append(itemsWithPath(*node->children(), path));
    }
    return result;
}

void reloadNodesShowingPath(const QString &folderPath)
{
    DirTree &tree = sharedDirTree();
    for (const DirItemPtr &node : itemsWithPath(tree.allData, folderPath)) {
        // Nodes that were never loaded are left alone.
        if (node->populated())
            repopulateItem(tree.allData, node->idText());
    }
}

DirItemPtr findItemById(const QList<DirItemPtr> &items, const QUuid &id)
{
    // Depth first, in child order; the first node with the UUID is returned, null when there is
    // none.
    for (const DirItemPtr &node : items) {
        if (!node)
            continue;
        if (node->id() == id)
            return node;
        if (node->children() && !node->children()->isEmpty()) {
            if (DirItemPtr found = findItemById(*node->children(), id))
                return found;
        }
    }
    return nullptr;
}

/*
 * Decides which section roots and which children the outline shows, and hands them out by index.
 * Roots pass through per-section switches read from the settings plus the companion filter.
 * Children pass through folder filters built from this object's flags, the settings and the
 * parent. visibleRoots and visibleChildren each keep one cached answer, keyed by counts and the
 * filters in force, so repeated numberOfChildren and child calls for the same parent reuse one
 * list. A change that keeps the counts and filters needs clearCaches. ChildCursor wraps visible
 * children in batches over a snapshot of a folder's child list.
 */
#include "TreeViewDataSource.h"

#include "ModuleGlobals.h"
#include "Preferences.h"
#include "SectionIds.h"

#include <algorithm>

namespace {

// Tags, ratings, recent, searches and trash are hidden in companion mode whatever their own switch
// says.
bool isNonDestinationSection(const QString &nodeType)
{
    return nodeType == SectionId::tags || nodeType == SectionId::ratings || nodeType == SectionId::recent
        || nodeType == SectionId::searches || nodeType == SectionId::trash;
}

// Whether `root` is visible given one switch per section; a type with no switch is always shown.
bool sectionSwitchedOn(const QString &nodeType, const TreeViewDataSource::RootVisibility &v)
{
    // Maps each section type to the RootVisibility field holding its switch, as a pointer to
    // member, so that one hash lookup replaces a chain of comparisons; the table is built on the
    // first call.
    static const QHash<QString, bool TreeViewDataSource::RootVisibility::*> switches = {
        {SectionId::favorites, &TreeViewDataSource::RootVisibility::favorites},
        {SectionId::home, &TreeViewDataSource::RootVisibility::home},
        {SectionId::ed, &TreeViewDataSource::RootVisibility::ed},
        {SectionId::hd, &TreeViewDataSource::RootVisibility::hd},
        {SectionId::nd, &TreeViewDataSource::RootVisibility::nd},
        {SectionId::remote, &TreeViewDataSource::RootVisibility::remote},
        {SectionId::tags, &TreeViewDataSource::RootVisibility::tags},
        {SectionId::recent, &TreeViewDataSource::RootVisibility::recents},
        {SectionId::icloud, &TreeViewDataSource::RootVisibility::icloud},
        {SectionId::cs, &TreeViewDataSource::RootVisibility::cs},
        {SectionId::ratings, &TreeViewDataSource::RootVisibility::ratings},
        {SectionId::searches, &TreeViewDataSource::RootVisibility::searches},
        {SectionId::trash, &TreeViewDataSource::RootVisibility::trash},
        {SectionId::idevice, &TreeViewDataSource::RootVisibility::idevices},
    };
    const auto found = switches.constFind(nodeType);
    // A type missing from the table yields constEnd and is shown; otherwise the bool is read from
    // `v` through the stored pointer to member.
    return found == switches.constEnd() || v.*(*found);
}

} // namespace

// Copies each section switch from the snapshot one to one; only hideNonDestinations comes from the
// caller.
TreeViewDataSource::RootVisibility TreeViewDataSource::RootVisibility::fromCopy(const PreferencesCopy &copy,
                                                                                bool hideNonDestinations)
{
    RootVisibility v;
    v.favorites = copy.showFavorites;
    v.home = copy.showHome;
    v.ed = copy.showED;
    v.hd = copy.showHD;
    v.nd = copy.showND;
    v.remote = copy.showRemote;
    v.tags = copy.showTags;
    v.recents = copy.showRecents;
    v.icloud = copy.showICloud;
    v.cs = copy.showCS;
    v.ratings = copy.showRatings;
    v.searches = copy.showSearches;
    v.trash = copy.showTrash;
    v.idevices = copy.showIDevices;
    v.hideNonDestinations = hideNonDestinations;
    return v;
}

// The three folder filters are read from the settings once, here; childVisibility uses these
// fields and does not read those settings again.
TreeViewDataSource::TreeViewDataSource(QList<TreeViewItem> roots)
    : items(std::move(roots))
{
    showPackages = showAppDirectoriesSetting();
    showZipDir = showZipDirectoriesSetting();
    showHiddenDir = showHiddenDirsSetting();
}

TreeViewDataSource::RootVisibility TreeViewDataSource::rootVisibilityFromSettings(bool hideNonDestinations)
{
    // The section switches carry the same keys and defaults as the settings snapshot.
    return RootVisibility::fromCopy(Preferences::sectionVisibility(), hideNonDestinations);
}

bool TreeViewDataSource::isRootVisible(const TreeViewItem &root, const RootVisibility &visibility)
{
    const DirItem &node = *root.value();
    // The companion filter is checked before the switch, so a remote or non-destination section
    // stays hidden even when its switch is on.
    if (visibility.hideNonDestinations && (hasRemotePrefix(node.prefix) || isNonDestinationSection(node.nodeType)))
        return false;
    return sectionSwitchedOn(node.nodeType, visibility);
}

bool TreeViewDataSource::isChildVisible(const TreeViewItem &child, const ChildVisibility &visibility)
{
    return isChildVisible(*child.value(), visibility);
}

bool TreeViewDataSource::isChildVisible(const DirItem &node, const ChildVisibility &visibility)
{
    // Only set below a node in the trash: a node whose destination URL differs from its original
    // URL is hidden there.
    if (visibility.hideResolved && node.destinationUrl() != node.originalUrl())
        return false;
    if (visibility.hideNonDestinations && (hasRemotePrefix(node.prefix) || node.isArchive))
        return false;
    // The two companion checks above come before this one, so forceVisible overrides only the
    // filters below it, never the trash or companion hiding.
    if (node.forceVisible)
        return true;
    if (node.isForbidden())
        return false;
    if (node.isHidden && !visibility.showHiddenDir)
        return false;
    if (!visibility.showPackages && (node.isApp || node.isPackage))
        return false;
    if (!visibility.showZipDir && node.isArchive)
        return false;
    if (!visibility.showTextTags && node.isTextTagNode)
        return false;
    // The favorites folder is looked up again for every child checked, and a node at that URL is
    // never listed as a child.
    const std::optional<QUrl> favorites = favoritesFolderURL();
    if (favorites && *favorites == node.destinationUrl())
        return false;
    return true;
}

TreeViewDataSource::ChildVisibility TreeViewDataSource::childVisibility(const TreeViewItem &parent) const
{
    ChildVisibility v;
    // hideResolved follows the parent, so only the direct children of a node in the trash are
    // filtered by it.
    v.hideResolved = parent.value()->isInTrash;
    v.showHiddenDir = showHiddenDir;
    v.showPackages = showPackages;
    v.showZipDir = showZipDir;
    // Text tags are read from the settings on every call, unlike the three folder filters kept in
    // fields.
    v.showTextTags = Preferences::value(Settings::showTextTags);
    v.hideNonDestinations = hidesNonDestinations;
    return v;
}

QList<TreeViewItem> TreeViewDataSource::visibleRoots()
{
    const RootVisibility visibility = rootVisibilityFromSettings(hidesNonDestinations);
    // The key holds only the root count and the filters, so replacing `items` with the same number
    // of roots returns the old list until clearCaches.
    const RootCacheKey key{items.size(), visibility};
    if (m_rootCacheKey && *m_rootCacheKey == key)
        return m_rootCacheValue;
    QList<TreeViewItem> visible;
    for (const TreeViewItem &root : std::as_const(items)) {
        if (isRootVisible(root, visibility))
            visible.append(root);
    }
    m_rootCacheKey = key;
    m_rootCacheValue = visible;
    return visible;
}

QList<TreeViewItem> TreeViewDataSource::visibleChildren(const TreeViewItem &parent)
{
    // Calls the parent's children accessor through the member function pointer; no child list yet
    // (nullopt) counts as 0 in the key.
    const std::optional<QList<DirItemPtr>> &children = ((*parent.value()).*parent.childrenPath())();
    const ChildVisibility visibility = childVisibility(parent);
    // Holding the parent node and its chain id limits a hit to the same node in the same chain;
    // the count catches children added or removed, but not a replacement that keeps the count.
    const ChildCacheKey key{parent.value(), parent.chainId(), children ? children->size() : 0, visibility};
    if (m_childCacheKey && *m_childCacheKey == key)
        return m_childCacheValue;
    // key.count is the full child count, an upper bound on the visible ones, so this one take
    // wraps every visible child.
    const QList<TreeViewItem> visible = ChildCursor(parent, visibility).take(key.count);
    m_childCacheKey = key;
    m_childCacheValue = visible;
    return visible;
}

// The child list is copied here (value_or gives an empty list for none), so later changes to the
// node's children do not reach the cursor.
TreeViewDataSource::ChildCursor::ChildCursor(const TreeViewItem &parent, ChildVisibility visibility)
    : m_childrenPath(parent.childrenPath())
    , m_parent(parent.value())
    , m_nodes(((*m_parent).*m_childrenPath)().value_or(QList<DirItemPtr>{}))
    , m_visibility(visibility)
{
}

QList<TreeViewItem> TreeViewDataSource::ChildCursor::take(qsizetype count)
{
    QList<TreeViewItem> taken;
    // Reserves for the smaller of `count` and the nodes not yet scanned; hidden nodes make the
    // result shorter.
    taken.reserve(std::min(count, m_nodes.size() - m_next));
    // m_next also moves past hidden nodes, so the next take resumes after the last node scanned;
    // e.g. nodes [a, hidden, b, c] with take(2) return a and b and leave m_next at 3.
    for (; m_next < m_nodes.size() && taken.size() < count; ++m_next) {
        const DirItemPtr &node = m_nodes[m_next];
        if (isChildVisible(*node, m_visibility))
            taken.append(TreeViewItem(m_childrenPath, node, m_parent));
    }
    return taken;
}

qsizetype TreeViewDataSource::ChildCursor::remaining() const
{
    // Scans from m_next to the end without building wrappers, so no chain identifiers are worked
    // out.
    return std::count_if(m_nodes.cbegin() + m_next, m_nodes.cend(),
                         [this](const DirItemPtr &node) { return isChildVisible(*node, m_visibility); });
}

TreeViewDataSource::ChildCursor TreeViewDataSource::childCursor(const TreeViewItem &parent) const
{
    return ChildCursor(parent, childVisibility(parent));
}

QList<TreeViewItem> TreeViewDataSource::visibleChildren(const std::optional<TreeViewItem> &parent)
{
    return parent ? visibleChildren(*parent) : visibleRoots();
}

int TreeViewDataSource::numberOfChildren(const std::optional<TreeViewItem> &parent)
{
    return int(visibleChildren(parent).size());
}

TreeViewDataSource::Child TreeViewDataSource::child(int index, const std::optional<TreeViewItem> &parent)
{
    const QList<TreeViewItem> list = visibleChildren(parent);
    if (index >= 0 && index < list.size())
        return {list[index], {}};
    // An index that is negative or past the end gets a fresh bare node marked isEmpty; each such
    // call makes a new one.
    const DirItemPtr placeholder = DirItem::makeFromFacts(DirItemInit{});
    placeholder->isEmpty = true;
    return {std::nullopt, placeholder};
}

bool TreeViewDataSource::isItemExpandable(const TreeViewItem &item)
{
    const std::optional<QList<DirItemPtr>> &children = ((*item.value()).*item.childrenPath())();
    if (!children)
        return false;
    if (children->isEmpty())
        return true;
    // Whether some child is visible: the first one found answers, so that asking about every
    // row of a large folder stays cheap.
    const ChildVisibility visibility = childVisibility(item);
    for (const DirItemPtr &node : *children) {
        if (isChildVisible(*node, visibility))
            return true;
    }
    return false;
}

// Resetting the keys is enough: the next call misses and replaces the stored lists.
void TreeViewDataSource::clearCaches()
{
    m_childCacheKey.reset();
    m_rootCacheKey.reset();
}

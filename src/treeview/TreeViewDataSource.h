#pragma once

#include "PreferencesCopy.h"
#include "TreeViewItem.h"

#include <QList>

#include <optional>

// What the tree shows of the model: the section roots that the settings switch on and, below them,
// the children that the folder filters let through. The same filters serve the incremental
// updater, which must compute exactly the lists the tree shows.
class TreeViewDataSource
{
public:
    // The section switches plus the companion's filter, for the top level.
    struct RootVisibility
    {
        bool favorites = true;
        bool home = true;
        bool ed = true;
        bool hd = true;
        bool nd = true;
        bool remote = true;
        bool tags = true;
        bool recents = true;
        bool icloud = true;
        bool cs = true;
        bool ratings = false;
        bool searches = false;
        bool trash = false;
        bool idevices = true;
        bool hideNonDestinations = false;

        bool operator==(const RootVisibility &) const = default;

        // The switches of a settings snapshot.
        static RootVisibility fromCopy(const PreferencesCopy &copy, bool hideNonDestinations);
    };

    // The folder filters, for everything below the roots.
    struct ChildVisibility
    {
        bool hideResolved = false;
        bool showHiddenDir = false;
        bool showPackages = false;
        bool showZipDir = true;
        bool showTextTags = false;
        bool hideNonDestinations = false;

        bool operator==(const ChildVisibility &) const = default;
    };

    // What the outline gets for a child index: the wrapper, or, past the end of the list, a
    // placeholder node (a bare node marked isEmpty) instead of a failure.
    struct Child
    {
        std::optional<TreeViewItem> item;
        DirItemPtr placeholder;
    };

    // Reads the three folder filters from the settings.
    explicit TreeViewDataSource(QList<TreeViewItem> roots);

    // The root wrappers in the model's order (replaced by the controller).
    QList<TreeViewItem> items;
    bool showPackages = false;
    bool showZipDir = true;
    bool showHiddenDir = false;
    // Set while a Favorites link is dragged.
    bool isDraggingFavorite = false;
    // Companion mode: sections and nodes a file dialog cannot go to are hidden.
    bool hidesNonDestinations = false;

    static RootVisibility rootVisibilityFromSettings(bool hideNonDestinations);
    static bool isRootVisible(const TreeViewItem &root, const RootVisibility &visibility);
    static bool isChildVisible(const TreeViewItem &child, const ChildVisibility &visibility);
    static bool isChildVisible(const DirItem &child, const ChildVisibility &visibility);
    // The filters this data source applies below `parent` now.
    ChildVisibility childVisibility(const TreeViewItem &parent) const;

    // The visible children of one folder as its child list stood when the cursor was made,
    // wrapped a few at a time: the first rows of a large folder are shown before the rest are
    // wrapped (making an item works out its chain identifier).
    class ChildCursor
    {
    public:
        ChildCursor(const TreeViewItem &parent, ChildVisibility visibility);
        // The next visible children, at most `count` of them.
        QList<TreeViewItem> take(qsizetype count);
        // The visible children not taken yet, counted without wrapping them.
        qsizetype remaining() const;
        bool atEnd() const { return m_next >= m_nodes.size(); }

    private:
        ChildrenPath m_childrenPath;
        DirItemPtr m_parent;
        QList<DirItemPtr> m_nodes;
        qsizetype m_next = 0;
        ChildVisibility m_visibility;
    };

    QList<TreeViewItem> visibleRoots();
    QList<TreeViewItem> visibleChildren(const TreeViewItem &parent);
    // A cursor over the visible children of `parent` as they are now.
    ChildCursor childCursor(const TreeViewItem &parent) const;
    // Children of a wrapper, or the roots for none.
    QList<TreeViewItem> visibleChildren(const std::optional<TreeViewItem> &parent);
    int numberOfChildren(const std::optional<TreeViewItem> &parent);
    Child child(int index, const std::optional<TreeViewItem> &parent);
    // No child list: no; an empty one: yes (it may fill); else whether a child is visible.
    bool isItemExpandable(const TreeViewItem &item);

    // Both caches answer only for unchanged counts and settings; a change that keeps the number
    // of children needs this.
    void clearCaches();

private:
    struct ChildCacheKey
    {
        DirItemPtr parent; // held, so that a freed node's address never matches
        QUuid parentChain;
        qsizetype count;
        ChildVisibility visibility;
        bool operator==(const ChildCacheKey &) const = default;
    };
    struct RootCacheKey
    {
        qsizetype count;
        RootVisibility visibility;
        bool operator==(const RootCacheKey &) const = default;
    };
    std::optional<ChildCacheKey> m_childCacheKey;
    QList<TreeViewItem> m_childCacheValue;
    std::optional<RootCacheKey> m_rootCacheKey;
    QList<TreeViewItem> m_rootCacheValue;
};

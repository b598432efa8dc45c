#pragma once

#include "PreferencesCopy.h"
#include "TreeViewItem.h"

#include <QList>

#include <optional>

// The outline as the updater sees it. The parent is an item, or none for the top level.
class UpdatableOutline
{
public:
    virtual ~UpdatableOutline() = default;

    // Whether the rows are filtered for the companion (TreeViewDataSource::hidesNonDestinations).
    virtual bool hidesNonDestinations() const = 0;
    // The number of rows shown directly under the parent, those still to come of a folder being
    // filled included; none when the parent is collapsed or has no row. The top level always
    // answers.
    virtual std::optional<int> countShownChildRows(const std::optional<TreeViewItem> &parent) const = 0;
    // Whether the parent's row is expanded; the top level counts as expanded.
    virtual bool isItemExpanded(const std::optional<TreeViewItem> &parent) const = 0;
    // Reloads the parent's row (it takes `parent`, an equal item, as its own), and with
    // `reloadChildren` its whole subtree from the data source.
    virtual void reloadItem(const std::optional<TreeViewItem> &parent, bool reloadChildren) = 0;
    // One row out, one row in; `item` is the child at `index` of the old, or new, visible list.
    virtual void removeItem(int index, const std::optional<TreeViewItem> &parent, const TreeViewItem &item) = 0;
    virtual void insertItem(int index, const std::optional<TreeViewItem> &parent, const TreeViewItem &item) = 0;
    // After the removals and insertions the rows under the parent show `children`, one for one:
    // each row takes the new item, so that no row keeps a node the model has dropped.
    virtual void adoptChildren(const std::optional<TreeViewItem> &parent, const QList<TreeViewItem> &children) = 0;
};

// Brings the rows of a tree up to date with new roots, level by level: rows that stay keep their
// expansion and selection, rows that go are removed one by one, rows that come are inserted one by
// one, and the expanded rows that stayed are updated in the same way below.
class TreeViewUpdater
{
public:
    explicit TreeViewUpdater(const PreferencesCopy &settings);
    virtual ~TreeViewUpdater() = default;

    // The section switches the outline shows now: those of the last top-level update.
    PreferencesCopy oldSettings;

    struct Flags
    {
        bool oldShowHiddenDir = false;
        bool newShowHiddenDir = false;
        bool oldShowPackages = false;
        bool newShowPackages = false;
        bool oldShowZipDir = true;
        bool newShowZipDir = true;
    };

    // Updates the rows under `parent` (none: the roots) from the old children to the new ones.
    // `topLevel` is set for the call that replaces the roots; only it refreshes oldSettings.
    virtual void updateChildren(UpdatableOutline &outline, const std::optional<QList<TreeViewItem>> &oldChildren,
                                const std::optional<QList<TreeViewItem>> &newChildren, const Flags &flags,
                                const std::optional<TreeViewItem> &parent, bool topLevel);
};

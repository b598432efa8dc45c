#pragma once

#include "TreeViewItem.h"

#include <QObject>

#include <optional>

class MyOutlineView;

// The tree's answers about rows and its bookkeeping: row heights, which rows may expand and be
// selected, the record of expanded ids as rows expand and collapse, and the news of a changed
// selection (itemSelected, once per change). Main thread only.
class TreeViewDelegate : public QObject
{
    Q_OBJECT

public:
    TreeViewDelegate(MyOutlineView *outline, ChildrenPath childrenPath);

    // The item last passed on as selected, or set by the controller's selection operations.
    std::optional<TreeViewItem> selectedItem;
    ChildrenPath childrenPath() const { return m_childrenPath; }

    // Height of a row: 0.1 for a placeholder (a row without a node, or of a node marked isEmpty);
    // else 23, or 29 for a top-level row that is not the first, plus fontSize × 1.5 + treeGap.
    static double rowHeight(bool placeholder, int level, int row, double fontSize, double treeGap);

    // The selection of the outline changed: tells of the new item unless it is the one already
    // told, or the outline is being updated. Returns the item told, if any.
    std::optional<TreeViewItem> selectionDidChange();
    // Whether the row may open: the Home root always, else not while a Favorites link is dragged
    // nor while the node's children load.
    bool shouldExpand(const TreeViewItem &item) const;
    // Section headers and unmounted volumes cannot be selected.
    static bool shouldSelect(const TreeViewItem &item);
    void itemDidExpand(const TreeViewItem &item);
    void itemDidCollapse(const TreeViewItem &item);

    // Selects the node of `item` and reveals it as the settings ask (ancestors expanded, row
    // scrolled to), then tells of it on the main queue. A section header reveals Home
    // (or "/" when Home is not shown) instead.
    virtual void selectAndReveal(const std::optional<TreeViewItem> &item);
    // Expands every ancestor of the item's node, the outermost first; the item's row stays as it is.
    virtual void expandAncestors(const std::optional<TreeViewItem> &item);

Q_SIGNALS:
    // `item` became the selected one.
    void itemSelected(const TreeViewItem &item);

private:
    // Tells of `item` on the main queue.
    void queueItemSelected(const std::optional<TreeViewItem> &item);

    MyOutlineView *m_outline;
    ChildrenPath m_childrenPath;
};

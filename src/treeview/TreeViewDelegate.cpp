/*
 * Answers the outline's questions about rows and keeps selectedItem in step with the outline's
 * selection. selectionDidChange and selectAndReveal both compare chain identifiers against
 * selectedItem, so the same item is not told twice. selectionDidChange emits itemSelected at once,
 * while selectAndReveal and queueItemSelected emit it through Dispatch::main behind a QPointer, so
 * a deleted delegate emits nothing. Expanding and collapsing update the outline's record of
 * expanded items and, with horizontal scrolling on, ask the controller to refit the column.
 */
#include "TreeViewDelegate.h"

#include "DirTree.h"
#include "Dispatch.h"
#include "Identifiers.h"
#include "MyOutlineView.h"
#include "Preferences.h"
#include "TreeRowLayout.h"
#include "TreeViewController.h"
#include "TreeViewDataSource.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

TreeViewDelegate::TreeViewDelegate(MyOutlineView *outline, ChildrenPath childrenPath)
    : m_outline(outline)
    , m_childrenPath(childrenPath)
{
}

// E.g. fontSize 13, treeGap 2, level 0, row 1: max(13 + 13 + 4, 29 + 19.5 + 2) = max(30, 50.5) =
// 50.5.
double TreeViewDelegate::rowHeight(bool placeholder, int level, int row, double fontSize, double treeGap)
{
    if (placeholder)
        return 0.1;
    const bool spacedSection = level == 0 && row != 0;
    // A row never gets thinner than its text.
    return std::max(13 + fontSize + 4, (spacedSection ? 29 : 23) + fontSize * 1.5 + treeGap);
}

std::optional<TreeViewItem> TreeViewDelegate::selectionDidChange()
{
    const QModelIndex selected = m_outline->currentSelectedRow();
    if (!selected.isValid())
        return std::nullopt;
    const std::optional<TreeViewItem> item = m_outline->itemAt(selected);
    // Compared by chain identifier, so a new wrapper of the same node in the same chain is not
    // told again.
    if (chainIdOf(selectedItem) == chainIdOf(item))
        return std::nullopt;
    // While the outline updates, selectedItem is left unchanged, so a call after the update still
    // sees the new item as a change.
    if (m_outline->isUpdating)
        return std::nullopt;
    selectedItem = item;
    if (item)
        emit itemSelected(*item);
    return item;
}

bool TreeViewDelegate::shouldExpand(const TreeViewItem &item) const
{
    // The Home root, recognised by its identity rather than by a folder's name, always opens.
    if (isHomeRoot(*item.value()))
        return true;
    if (m_outline->dataSource() && m_outline->dataSource()->isDraggingFavorite)
        return false;
    return !item.value()->isPopulating();
}

bool TreeViewDelegate::shouldSelect(const TreeViewItem &item)
{
    const DirItem &node = *item.value();
    return !node.isCategory && !node.isUnmounted;
}

void TreeViewDelegate::itemDidExpand(const TreeViewItem &item)
{
    // If nothing is selected after expanding, the row of selectedItem is selected again, or none
    // when there is no selected item.
    if (!m_outline->currentSelectedRow().isValid())
        m_outline->selectRow(selectedItem ? m_outline->rowIndex(*selectedItem) : QModelIndex());
    m_outline->addExpandedItem(*item.value());
    if (Preferences::value(Settings::showTreeHScroll)) {
        // The controller is held weakly; if it is gone, no refit happens.
        if (const auto controller = m_outline->controller.lock())
            controller->fitColumnWidth();
    }
}

void TreeViewDelegate::itemDidCollapse(const TreeViewItem &item)
{
    m_outline->removeExpandedItemsAt(*item.value());
    // Collapsing shortens the content, so the scroll position is brought back within range.
    m_outline->clampScrollPosition();
    if (Preferences::value(Settings::showTreeHScroll)) {
        if (const auto controller = m_outline->controller.lock())
            controller->fitColumnWidth();
    }
}

void TreeViewDelegate::queueItemSelected(const std::optional<TreeViewItem> &item)
{
    QPointer<TreeViewDelegate> self(this);
    // The item is captured by value; if the delegate is deleted before the queued call runs,
    // nothing is emitted.
    Dispatch::main([self, item] {
        if (self && item)
            emit self->itemSelected(*item);
    });
}

void TreeViewDelegate::selectAndReveal(const std::optional<TreeViewItem> &item)
{
    if (!item)
        return;
    if (item->value()->isCategory) {
        // A section header stands for the top of the tree: Home, or "/" when Home is not shown.
        const TreeViewItem substitute(m_childrenPath, treeTopSubstitute());
        // Read before the recursive call, which sets selectedItem to the substitute; if it was
        // already selected, the recursion returns early without queueing.
        const bool wasSelected = chainIdOf(selectedItem) == substitute.chainId();
        selectAndReveal(substitute);
        // The reveal above queued the news unless the substitute was selected already; either
        // way it is told once.
        if (wasSelected)
            queueItemSelected(substitute);
        return;
    }
    // Already selected: nothing is populated, expanded, scrolled or told.
    if (chainIdOf(selectedItem) == item->chainId())
        return;
    // The shared tree is populated along the item's identifier before its row is looked up.
    populateItemsForIds(sharedDirTree().allData, item->idText());
    if (Preferences::value(Settings::autoExpandTree))
        expandAncestors(item);
    // selectedItem is set even when the node has no row; the selection then goes to an invalid
    // index and the news is still queued.
    selectedItem = item;
    const QModelIndex row = m_outline->rowIndex(*item);
    m_outline->selectRow(row);
    if (row.isValid() && Preferences::value(Settings::autoScrollTree))
        m_outline->scrollRowToVisible(row);
    QPointer<TreeViewDelegate> self(this);
    // Emits whatever selectedItem holds when the queued call runs, which may be a later item than
    // this one.
    Dispatch::main([self] {
        if (self && self->selectedItem)
            emit self->itemSelected(*self->selectedItem);
    });
}

void TreeViewDelegate::expandAncestors(const std::optional<TreeViewItem> &item)
{
    if (!item)
        return;
    QList<TreeViewItem> chain; // outermost first
    // Walks parent links up from the node's parent, so the node itself is left out; a parent
    // already freed ends the walk.
    for (DirItemPtr at = item->value()->parent.lock(); at; at = at->parent.lock())
        chain.append(TreeViewItem(m_childrenPath, at));
    // Reversed so that expandChain gets the outermost ancestor first.
    std::reverse(chain.begin(), chain.end());
    m_outline->expandChain(chain);
}

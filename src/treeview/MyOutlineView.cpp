#include "MyOutlineView.h"

#include "DirTree.h"
#include "Dispatch.h"
#include "FolderTreeModel.h"
#include "Identifiers.h"
#include "ModuleGlobals.h"
#include "Preferences.h"
#include "TreeViewController.h"
#include "TreeViewDataSource.h"
#include "TreeViewDelegate.h"

#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>

MyOutlineView::MyOutlineView(QWidget *parent)
    : QTreeView(parent)
{
    setHeaderHidden(true);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
}

MyOutlineView::~MyOutlineView() = default;

void MyOutlineView::attach(FolderTreeModel *model, TreeViewDataSource *dataSource, TreeViewDelegate *delegate)
{
    m_model = model;
    m_dataSource = dataSource;
    m_delegate = delegate;
    setModel(model);
    model->setFetchPolicy([this](const QModelIndex &index) { return isExpanded(index); });
    connect(this, &QTreeView::expanded, this, &MyOutlineView::onExpanded);
    connect(this, &QTreeView::collapsed, this, &MyOutlineView::onCollapsed);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_delegate)
            m_delegate->selectionDidChange();
    });
}

void MyOutlineView::onExpanded(const QModelIndex &index)
{
    if (const std::optional<TreeViewItem> item = itemAt(index); item && m_delegate)
        m_delegate->itemDidExpand(*item);
}

void MyOutlineView::onCollapsed(const QModelIndex &index)
{
    const std::optional<TreeViewItem> item = itemAt(index);
    // The rows below go: a folder opened again shows its subfolders closed.
    m_model->dropChildren(index);
    if (item && m_delegate)
        m_delegate->itemDidCollapse(*item);
}

void MyOutlineView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // Qt moves the selection to a neighbour of a removed selected row; here a removal selects
    // nothing. The check that does it looks at single-selection mode only.
    const SelectionMode mode = selectionMode();
    setSelectionMode(QAbstractItemView::NoSelection);
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
    setSelectionMode(mode);
}

void MyOutlineView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (m_selectingWithoutScroll)
        return;
    // Qt expands the ancestors of a row it scrolls to; a row under a collapsed parent stays hidden.
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (!isExpanded(ancestor))
            return;
    }
    QTreeView::scrollTo(index, hint);
}

QList<MyOutlineView *> MyOutlineView::siblingOutlines() const
{
    // Trees of one process share; those of one window in particular (a window hosting none counts
    // as one window, as on the other side of the comparison).
    const auto windowOf = [](const MyOutlineView *outline) -> const QWidget * {
        const QWidget *top = outline->window();
        const auto owner = outline->controller.lock();
        if (!owner || top == owner->widget())
            return nullptr;
        return top;
    };
    QList<MyOutlineView *> siblings;
    const QWidget *window = windowOf(this);
    for (const TreeViewServicePtr &service : sharedDirTree().liveOutlineViewControllers()) {
        const auto controller = std::dynamic_pointer_cast<TreeViewController>(service);
        if (!controller || controller->outlineView() == this)
            continue;
        MyOutlineView *sibling = controller->outlineView();
        if (sibling && windowOf(sibling) == window)
            siblings.append(sibling);
    }
    return siblings;
}

void MyOutlineView::setExpandedItemIds(const QStringList &ids)
{
    m_expandedItemIds = ids;
    if (!Preferences::boolSetting(QStringLiteral("shareTreeState"), false) || m_isSyncingExpandedIds)
        return;
    const QList<MyOutlineView *> siblings = siblingOutlines();
    m_isSyncingExpandedIds = true;
    for (MyOutlineView *sibling : siblings)
        sibling->m_isSyncingExpandedIds = true;
    for (MyOutlineView *sibling : siblings) {
        sibling->setExpandedItemIds(ids);
        sibling->applyExpandedItemIds();
    }
    m_isSyncingExpandedIds = false;
    for (MyOutlineView *sibling : siblings)
        sibling->m_isSyncingExpandedIds = false;
}

void MyOutlineView::adoptSharedExpandedItemIds()
{
    if (!Preferences::boolSetting(QStringLiteral("shareTreeState"), false) || !m_expandedItemIds.isEmpty()
        || controller.expired())
        return;
    for (MyOutlineView *sibling : siblingOutlines()) {
        if (!sibling->m_expandedItemIds.isEmpty()) {
            m_expandedItemIds = sibling->m_expandedItemIds;
            return;
        }
    }
}

void MyOutlineView::applyExpandedItemIds()
{
    if (!m_delegate || !m_dataSource || !m_model)
        return;
    m_dataSource->isDraggingFavorite = false;

    QList<TreeViewItem> toCollapse;
    forEachShownRow([&](const QModelIndex &index, int) {
        if (!isExpanded(index))
            return;
        const std::optional<TreeViewItem> item = itemAt(index);
        if (item && !m_expandedItemIds.contains(item->idText()))
            toCollapse.append(*item);
    });
    for (const TreeViewItem &item : std::as_const(toCollapse))
        collapseItem(item);

    const QStringList ids = m_expandedItemIds;
    for (const QString &id : ids) {
        const DirItemPtr node = findItemById(sharedDirTree().allData, nameBasedUUID(id));
        if (!node)
            continue;
        const TreeViewItem item(m_delegate->childrenPath(), node);
        if (!isItemExpanded(item))
            expandItem(item);
    }
    // Expanding records each id again; the list stays what it was.
    m_expandedItemIds = ids;
    clampScrollPosition();
}

void MyOutlineView::clampScrollPosition()
{
    QPointer<MyOutlineView> self(this);
    Dispatch::main([self] {
        if (!self)
            return;
        QScrollBar *vertical = self->verticalScrollBar();
        // The scroll bars' ranges are the content beyond the visible area, so clamping is keeping
        // the values inside them; a shrunk content first has its range updated.
        self->updateGeometries();
        vertical->setValue(std::clamp(vertical->value(), vertical->minimum(), vertical->maximum()));
        QScrollBar *horizontal = self->horizontalScrollBar();
        if (horizontal->maximum() <= horizontal->minimum())
            horizontal->setValue(::isRightToLeft() ? horizontal->maximum() : horizontal->minimum());
    });
}

QModelIndex MyOutlineView::rowIndex(const TreeViewItem &item) const
{
    if (!m_model)
        return {};
    const QModelIndex index = m_model->indexOf(item);
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (!isExpanded(ancestor))
            return {};
    }
    return index;
}

std::optional<TreeViewItem> MyOutlineView::itemAt(const QModelIndex &index) const
{
    return m_model ? m_model->itemAt(index) : std::nullopt;
}

QModelIndex MyOutlineView::currentSelectedRow() const
{
    if (!selectionModel())
        return {};
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? QModelIndex() : rows.first();
}

std::optional<TreeViewItem> MyOutlineView::selectedTreeItem() const
{
    return itemAt(currentSelectedRow());
}

bool MyOutlineView::isItemExpanded(const TreeViewItem &item) const
{
    const QModelIndex index = rowIndex(item);
    return index.isValid() && isExpanded(index);
}

void MyOutlineView::expandItem(const TreeViewItem &item)
{
    const QModelIndex index = rowIndex(item);
    if (index.isValid() && !isExpanded(index))
        expand(index);
}

void MyOutlineView::collapseItem(const TreeViewItem &item)
{
    const QModelIndex index = rowIndex(item);
    if (index.isValid() && isExpanded(index))
        collapse(index);
}

void MyOutlineView::selectRow(const QModelIndex &index)
{
    if (!selectionModel())
        return;
    if (!index.isValid()) {
        selectionModel()->clear();
        return;
    }
    m_selectingWithoutScroll = true;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_selectingWithoutScroll = false;
}

void MyOutlineView::scrollRowToVisible(const QModelIndex &index)
{
    if (index.isValid())
        scrollTo(index, QAbstractItemView::EnsureVisible);
}

void MyOutlineView::walkShown(const QModelIndex &parent, int level,
                              const std::function<void(const QModelIndex &, int)> &visit) const
{
    if (!m_model)
        return;
    const int rows = m_model->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = m_model->index(row, 0, parent);
        visit(index, level);
        if (isExpanded(index))
            walkShown(index, level + 1, visit);
    }
}

void MyOutlineView::layoutNow()
{
    executeDelayedItemsLayout();
    updateGeometries();
}

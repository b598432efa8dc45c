#include "MyOutlineView.h"

#include "DirTree.h"
#include "Dispatch.h"
#include "FolderTreeModel.h"
#include "Identifiers.h"
#include "ModuleGlobals.h"
#include "MonitorPathIndex.h"
#include "PaletteColors.h"
#include "Preferences.h"
#include "SectionIds.h"
#include "TreeCellView.h"
#include "TreeIcons.h"
#include "TreeRowLayout.h"
#include "TreeViewController.h"
#include "TreeViewDataSource.h"
#include "TreeViewDelegate.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>

namespace {

// Every outline of the process, for the drawn-folder table they share.
QList<MyOutlineView *> &liveOutlines()
{
    static QList<MyOutlineView *> outlines;
    return outlines;
}

} // namespace

MyOutlineView::MyOutlineView(QWidget *parent)
    : QTreeView(parent)
{
    liveOutlines().append(this);
    readRowMetrics();
    setHeaderHidden(true);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // Hovering during a drag opens rows through dragHovered(), which asks shouldExpand; Qt's
    // own hover expansion would not ask.
    setAutoExpandDelay(-1);
    setMouseTracking(false);
    setItemDelegate(new TreeCellView(this));
    viewport()->setAutoFillBackground(false);

    // Icons and the selection are drawn in the theme colour: a new one shows at once. The store
    // may report from another thread.
    m_settings = &UserDefaults::standard();
    QPointer<QWidget> rows(viewport());
    m_themeObserver = m_settings->observe(Settings::themeColorIndex.key(), [rows](const QString &) {
        Dispatch::main([rows] {
            if (rows)
                rows->update();
        });
    });
}

MyOutlineView::~MyOutlineView()
{
    m_settings->removeObserver(m_themeObserver);
    m_dragHoverExpansion.cancel();
    liveOutlines().removeOne(this);
    const std::unordered_set<QString, CachedIdHash> drawn = std::exchange(m_drawnIds, {});
    for (const QString &id : drawn)
        forgetDrawnId(id);
}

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
        const std::optional<TreeViewItem> told = m_delegate ? m_delegate->selectionDidChange() : std::nullopt;
        if (told && m_trackingMouse && m_pressedRow && *told == *m_pressedRow)
            m_clickSelection = told;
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
    if (!m_drawnIds.empty() && m_model) {
        for (int row = start; row <= end; ++row)
            forgetDrawnRows(m_model->index(row, 0, parent));
    }
}

void MyOutlineView::forgetDrawnRows(const QModelIndex &index)
{
    if (const std::optional<TreeViewItem> item = itemAt(index)) {
        const DirItemPtr &node = item->value();
        if (m_drawnIds.erase(node->idText()) > 0 && forgetDrawnId(node->idText()) && node->populated())
            node->refreshWhenDrawn = true;
    }
    const int rows = m_model->rowCount(index);
    for (int row = 0; row < rows; ++row)
        forgetDrawnRows(m_model->index(row, 0, index));
}

bool MyOutlineView::forgetDrawnId(const QString &id)
{
    for (const MyOutlineView *outline : std::as_const(liveOutlines())) {
        if (outline != this && outline->m_drawnIds.contains(id))
            return false;
    }
    return drawnItemURLs().remove(id) > 0;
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
    const std::optional<int> labelStart = widenColumnForLabel(index);
    QTreeView::scrollTo(index, hint);
    if (!labelStart)
        return;
    horizontalScrollBar()->setValue(*labelStart);
    // A horizontal scroller that the wider column brings shows on the next turn of the event
    // loop, taking height from the viewport: the row is scrolled to once more then.
    if (horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && !horizontalScrollBar()->isVisible()) {
        QMetaObject::invokeMethod(
            this,
            [this, row = QPersistentModelIndex(index), hint] {
                if (row.isValid())
                    scrollTo(row, hint);
            },
            Qt::QueuedConnection);
    }
}

std::optional<int> MyOutlineView::widenColumnForLabel(const QModelIndex &index)
{
    // Qt scrolls sideways by column only, to the far left of the single column: a row deeper
    // than the viewport is wide would stay out of sight. Such a row's label is brought in with
    // its disclosure beside it, the column widened as far as that needs; the place to scroll to
    // is given.
    if (!index.isValid() || isRightToLeft())
        return std::nullopt;
    const int labelLeft = visualRect(index).left() + horizontalOffset();
    const int width = viewport()->width();
    const int labelRoom = std::min(width / 2, 8 * indentation());
    if (labelLeft + labelRoom <= width)
        return std::nullopt;
    const int start = labelLeft - indentation();
    if (header()->sectionSize(0) < start + width) {
        header()->resizeSection(0, start + width);
        updateGeometries();
    }
    return start;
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

const QStringList &MyOutlineView::expandedItemIds() const { return m_expanded.texts(); }

void MyOutlineView::setExpandedItemIds(const QStringList &ids) { setExpanded(ExpandedItemIds(ids)); }

void MyOutlineView::setExpanded(const ExpandedItemIds &ids)
{
    m_expanded = ids;
    if (!Preferences::value(Settings::shareTreeState) || m_isSyncingExpandedIds)
        return;
    const QList<MyOutlineView *> siblings = siblingOutlines();
    m_isSyncingExpandedIds = true;
    for (MyOutlineView *sibling : siblings)
        sibling->m_isSyncingExpandedIds = true;
    for (MyOutlineView *sibling : siblings) {
        sibling->setExpanded(ids);
        sibling->applyExpandedItemIds();
    }
    m_isSyncingExpandedIds = false;
    for (MyOutlineView *sibling : siblings)
        sibling->m_isSyncingExpandedIds = false;
}

void MyOutlineView::addExpandedItem(const DirItem &node)
{
    if (m_expanded.contains(node))
        return;
    // Taken rather than copied: appending to a copy would copy every entry, once per row opened.
    ExpandedItemIds ids = std::exchange(m_expanded, {});
    ids.append(node);
    setExpanded(ids);
}

void MyOutlineView::removeExpandedItemsAt(const DirItem &node)
{
    ExpandedItemIds ids = std::exchange(m_expanded, {});
    ids.removeWithDescendants(node);
    setExpanded(ids);
}

void MyOutlineView::adoptSharedExpandedItemIds()
{
    if (!Preferences::value(Settings::shareTreeState) || !m_expanded.isEmpty() || controller.expired())
        return;
    for (MyOutlineView *sibling : siblingOutlines()) {
        if (!sibling->m_expanded.isEmpty()) {
            m_expanded = sibling->m_expanded;
            return;
        }
    }
}

void MyOutlineView::applyExpandedItemIds()
{
    if (!m_delegate || !m_dataSource || !m_model)
        return;
    m_dataSource->isDraggingFavorite = false;

    // One walk down the shown rows: a listed row opens (its children get rows at once and are
    // walked in turn), an open row that is not listed closes. The rows are laid out once at the
    // end, whatever the number of rows that change.
    const ExpandedItemIds ids = m_expanded;
    QList<QModelIndex> pending{QModelIndex()};
    while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeLast();
        for (int row = m_model->rowCount(parent) - 1; row >= 0; --row) {
            const QModelIndex index = m_model->index(row, 0, parent);
            const std::optional<TreeViewItem> item = itemAt(index);
            if (!item)
                continue;
            const bool wanted = ids.contains(*item->value());
            if (isExpanded(index) && !wanted) {
                deferLayout();
                collapse(index);
            } else if (wanted) {
                if (!isExpanded(index))
                    expandWithLayoutPending(index);
                if (isExpanded(index))
                    pending.append(index);
            }
        }
    }
    // Expanding records each id again; the list stays what it was.
    m_expanded = ids;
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
    // Whoever asks for a row by item means to select, scroll to or open it: a row still to come
    // of a folder being filled is brought in.
    const QModelIndex index = m_model->showRowOf(item);
    const QModelIndex parent = index.parent();
    if (parent.isValid() && !isExpanded(parent))
        return {};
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

std::optional<TreeViewItem> MyOutlineView::selectedTreeItem() const { return itemAt(currentSelectedRow()); }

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

void MyOutlineView::expandChain(const QList<TreeViewItem> &chain)
{
    if (!m_model)
        return;
    for (const TreeViewItem &item : chain) {
        const QModelIndex index = m_model->showRowOf(item);
        if (!index.isValid())
            return;
        // Each row has one once the row above it is open, so no row has its ancestors checked.
        if (!isExpanded(index))
            expandWithLayoutPending(index);
        if (!isExpanded(index))
            return;
    }
}

void MyOutlineView::expandWithLayoutPending(const QModelIndex &index)
{
    // Expanding a laid-out row lays out and measures every shown row again, so that opening a
    // chain of rows would cost the square of its length.
    deferLayout();
    expand(index);
    // Qt fetches a row's children when it lays the row out: here they are needed now.
    if (isExpanded(index) && m_model->canFetchMore(index))
        m_model->fetchMore(index);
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

void MyOutlineView::deferLayout() { scheduleDelayedItemsLayout(); }

void MyOutlineView::layoutNow()
{
    executeDelayedItemsLayout();
    updateGeometries();
}

void MyOutlineView::setShowingMenu(bool showing)
{
    if (m_isShowingMenu == showing)
        return;
    m_isShowingMenu = showing;
    if (affectedItem) {
        const QModelIndex row = rowIndex(*affectedItem);
        if (row.isValid())
            viewport()->update(visualRect(row).adjusted(-viewport()->width(), 0, viewport()->width(), 0));
    }
}

void MyOutlineView::refreshTagDots() { viewport()->update(); }

void MyOutlineView::refreshDisclosures()
{
    QPointer<MyOutlineView> self(this);
    Dispatch::main([self] {
        if (self)
            self->viewport()->update();
    });
}

bool MyOutlineView::isOnBranch(const QModelIndex &index, const QPoint &pos) const
{
    if (!index.isValid())
        return false;
    const QRect cell = visualRect(index);
    const int indent = indentation();
    if (layoutDirection() == Qt::RightToLeft)
        return pos.x() > cell.right() && pos.x() <= cell.right() + indent;
    return pos.x() < cell.left() && pos.x() >= cell.left() - indent;
}

void MyOutlineView::userToggle(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    if (isExpanded(index)) {
        collapse(index);
        return;
    }
    const std::optional<TreeViewItem> item = itemAt(index);
    if (item && m_delegate && m_delegate->shouldExpand(*item))
        expand(index);
}

void MyOutlineView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::RightButton) {
        // A right click leaves the selection alone; the menu comes through contextMenuEvent.
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QTreeView::mousePressEvent(event);
        return;
    }
    m_clickBeganDrag = false;
    m_trackingMouse = true;
    m_pressPosition = event->position().toPoint();
    m_pressedRow = itemAt(index);
    m_clickSelection.reset();
    if (isOnBranch(index, event->position().toPoint()) && model()->hasChildren(index)) {
        // Qt would expand without asking; the delegate decides.
        userToggle(index);
        event->accept();
        return;
    }
    if (const std::optional<TreeViewItem> item = itemAt(index)) {
        if (TreeCellView::hasEjectButton(*item->value()) && !item->value()->isEjecting) {
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            option.rect = visualRect(index);
            option.direction = layoutDirection();
            if (static_cast<TreeCellView *>(itemDelegate())->ejectRect(option, index).contains(event->position())) {
                emit ejectRequested(*item);
                event->accept();
                return;
            }
        }
        if (!(model()->flags(index) & Qt::ItemIsSelectable)) {
            // Qt clears the selection on a click on a row that cannot be selected; here it stays.
            event->accept();
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

void MyOutlineView::mouseReleaseEvent(QMouseEvent *event)
{
    // The view may select on the release: the click is told once it has.
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !m_trackingMouse)
        return;
    if (const std::optional<TreeViewItem> picked = endClick()) {
        if (m_clickBeganDrag)
            emit clickBecameDrag(*picked);
        else
            emit rowClicked(*picked);
    }
}

void MyOutlineView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_trackingMouse && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - m_pressPosition).manhattanLength() >= QApplication::startDragDistance())
        m_clickBeganDrag = true;
    QTreeView::mouseMoveEvent(event);
}

std::optional<TreeViewItem> MyOutlineView::endClick()
{
    m_trackingMouse = false;
    m_pressedRow.reset();
    return std::exchange(m_clickSelection, std::nullopt);
}

void MyOutlineView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The controller toggles the row (asking shouldExpand); a double click on the branch is two
    // clicks on it.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && isOnBranch(index, event->position().toPoint())) {
        mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton && index.isValid())
        emit doubleClicked(index);
    event->accept();
}

void MyOutlineView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Left: {
        const bool opens = (event->key() == Qt::Key_Right) != (layoutDirection() == Qt::RightToLeft);
        if (opens && current.isValid() && !isExpanded(current) && model()->hasChildren(current)) {
            userToggle(current);
            event->accept();
            return;
        }
        break;
    }
    case Qt::Key_Plus:
    case Qt::Key_Asterisk:
        if (current.isValid() && !isExpanded(current))
            userToggle(current);
        event->accept();
        return;
    default: break;
    }
    QTreeView::keyPressEvent(event);
}

void MyOutlineView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    affectedItem = itemAt(index);
    if (affectedItem)
        emit contextMenuRequested(*affectedItem, event->globalPos());
    event->accept();
}

void MyOutlineView::startDrag(Qt::DropActions)
{
    // Row drags are started by the Favorites drag and drop, never by Qt's item-view drag.
    clickEndedInDrag();
}

void MyOutlineView::clickEndedInDrag()
{
    m_clickBeganDrag = true;
    // The drag's own loop ate the release.
    if (!m_trackingMouse)
        return;
    if (const std::optional<TreeViewItem> picked = endClick())
        emit clickBecameDrag(*picked);
}

void MyOutlineView::dragHovered(const QPoint &pos)
{
    const QModelIndex row = indexAt(pos);
    if (m_dragHoverRow == row)
        return;
    m_dragHoverExpansion.cancel();
    m_dragHoverRow = row;
    if (!row.isValid() || isExpanded(row) || !model()->hasChildren(row))
        return;
    QPointer<MyOutlineView> self(this);
    m_dragHoverExpansion = Scheduler::main().after(dragHoverExpandDelay, [self] {
        if (!self || !self->m_dragHoverRow.isValid())
            return;
        const QModelIndex hovered = self->m_dragHoverRow;
        const std::optional<TreeViewItem> item = self->itemAt(hovered);
        // Asked now rather than when the hover began: a favourite's drag may have started since.
        if (!item || self->isExpanded(hovered) || !self->m_delegate || !self->m_delegate->shouldExpand(*item))
            return;
        self->expand(hovered);
        self->m_dragExpandedItems.append(*item);
    });
}

void MyOutlineView::dragHoverEnded()
{
    m_dragHoverExpansion.cancel();
    m_dragHoverRow = QPersistentModelIndex();
    // The innermost first, so that each row is still shown when its turn comes.
    const QList<TreeViewItem> opened = std::exchange(m_dragExpandedItems, {});
    for (auto item = opened.crbegin(); item != opened.crend(); ++item)
        collapseItem(*item);
}

void MyOutlineView::changeEvent(QEvent *event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        if (const auto owner = controller.lock())
            owner->reloadAll(false);
        refreshDisclosures();
    }
}

void MyOutlineView::readRowMetrics()
{
    m_rowMetrics = {TreeRowLayout::clampedFontSize(Preferences::value(Settings::fontSize)),
                    TreeRowLayout::clampedTreeGap(Preferences::value(Settings::treeGap))};
}

void MyOutlineView::doItemsLayout()
{
    readRowMetrics();
    QTreeView::doItemsLayout();
}

void MyOutlineView::updateGeometries()
{
    readRowMetrics();
    QTreeView::updateGeometries();
}

void MyOutlineView::paintEvent(QPaintEvent *event)
{
    if (event->rect().contains(viewport()->rect()))
        m_paintedRows.clear();
    QTreeView::paintEvent(event);
}

void MyOutlineView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // Painted whole rather than in the strip that scrolled in, so that the rows drawn since the
    // last whole paint stay those on screen (see dataChanged()).
    viewport()->update();
}

void MyOutlineView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // With rows of different heights, Qt finds the rectangle of a changed row, to repaint it, by
    // adding up the heights of every row above it: with thousands of rows, and loads changing
    // rows all the time, that would take most of the main thread. The rectangle the row was last
    // drawn in serves: whatever moved rows since (a scroll, a change of the rows above) has the
    // viewport painted whole anyway. A row not drawn since the last whole paint is not on screen,
    // and the paint that brings it there draws it as it is then. Qt's own bookkeeping of the row
    // is still done.
    m_refreshingRows = true;
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    m_refreshingRows = false;
}

QRect MyOutlineView::visualRect(const QModelIndex &index) const
{
    if (m_refreshingRows)
        return m_paintedRows.value(index.internalPointer());
    return QTreeView::visualRect(index);
}

void MyOutlineView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    m_paintedRows.insert(index.internalPointer(), option.rect);
    const QRectF row(0, option.rect.top(), viewport()->width(), option.rect.height());
    const double fontSize = TreeRowLayout::clampedFontSize(Preferences::value(Settings::fontSize));
    const double gap = TreeRowLayout::clampedTreeGap(Preferences::value(Settings::treeGap));
    const bool dark = isDarkAppearance(palette());
    const QColor theme = themeColor().resolved(dark);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selectionModel() && selectionModel()->isSelected(index)) {
        QPainterPath path;
        path.addRoundedRect(TreeRowLayout::selectionRect(row, fontSize, gap), TreeRowLayout::selectionRadius,
                            TreeRowLayout::selectionRadius);
        QColor fill = theme;
        const bool active = isDialogCompanion || hasFocus();
        fill.setAlphaF(active ? 0.75 : 0.5);
        painter->fillPath(path, fill);
        if (!active) {
            painter->setClipPath(path);
            QColor edge = theme;
            edge.setAlphaF(0.5);
            painter->strokePath(path, QPen(edge, 2));
            painter->setClipping(false);
        }
    }
    if (m_isShowingMenu && affectedItem && m_model && m_model->indexOf(*affectedItem) == index) {
        QPainterPath ring;
        ring.addRoundedRect(TreeRowLayout::menuRingRect(row, fontSize), TreeRowLayout::menuRingRadius,
                            TreeRowLayout::menuRingRadius);
        QColor first = theme;
        first.setAlphaF(0.5);
        painter->strokePath(ring, QPen(first, 2));
        QColor second = palette().color(QPalette::Text);
        second.setAlphaF(0.3);
        painter->strokePath(ring, QPen(second, 2));
    }
    painter->restore();
    // The cell and the branch are drawn on top; the style's own highlight is left out.
    QStyleOptionViewItem plain = option;
    plain.palette.setColor(QPalette::Highlight, Qt::transparent);
    QTreeView::drawRow(painter, plain, index);
}

void MyOutlineView::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    const std::optional<TreeViewItem> item = itemAt(index);
    if (!item)
        return;
    const double fontSize = TreeRowLayout::clampedFontSize(Preferences::value(Settings::fontSize));
    int level = 0;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        ++level;
    painter->save();
    if (Preferences::value(Settings::showIndentGuides) && level > 0) {
        QColor guide = palette().color(QPalette::PlaceholderText);
        guide.setAlphaF(0.45);
        painter->setPen(QPen(guide, 1));
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        for (const double x : TreeRowLayout::indentGuideXs(level, indentation(), fontSize, viewport()->width(), rtl))
            painter->drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom() + 1));
    }
    if (model()->hasChildren(index) || item->value()->expandabilityPending()) {
        const TreeRowLayout::Disclosure look = TreeRowLayout::disclosure(*item->value(), fontSize);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const double slot = indentation();
        const double x = rtl ? rect.left() : rect.right() + 1 - slot;
        const QRectF box(x + (slot - look.size) / 2,
                         rect.top() + (rect.height() - look.size) / 2 + (level == 0 && index.row() != 0 ? 3 : 0),
                         look.size, look.size);
        QColor color = palette().color(QPalette::PlaceholderText);
        painter->setOpacity(look.alpha);
        if (look.kind == TreeRowLayout::DisclosureKind::Bullet) {
            QFont font = painter->font();
            font.setPixelSize(std::max(1, qRound(look.size * 0.8)));
            font.setBold(true);
            painter->setFont(font);
            painter->setPen(color);
            painter->drawText(box, Qt::AlignCenter, QStringLiteral("\u2022"));
        } else {
            const QString symbol = isExpanded(index)
                ? QStringLiteral("chevron.down")
                : (rtl ? QStringLiteral("chevron.backward") : QStringLiteral("chevron.forward"));
            painter->drawPixmap(box.topLeft(),
                                TreeIcons::pixmap(symbol, look.size, color, painter->device()->devicePixelRatioF()));
        }
    }
    painter->restore();
}

void MyOutlineView::noteDrawn(const TreeViewItem &item)
{
    m_drawn.append(item);
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QPointer<MyOutlineView> self(this);
    Dispatch::main([self] {
        if (self)
            self->flushDrawn();
    });
}

void MyOutlineView::flushDrawn()
{
    m_flushQueued = false;
    const QList<TreeViewItem> drawn = std::exchange(m_drawn, {});
    QList<DirItemPtr> toLoad;
    QList<QUrl> toWatch;
    QSet<QUuid> seen;
    for (const TreeViewItem &item : drawn) {
        if (seen.contains(item.chainId()))
            continue;
        seen.insert(item.chainId());
        const DirItemPtr &node = item.value();
        // Rows that left the model meanwhile are not recorded: nothing would forget them.
        if (!node->isArchive && !node->isSearchNode && m_model && m_model->indexOf(item).isValid()) {
            const QString id = node->idText();
            m_drawnIds.insert(id);
            const QUrl url = node->destinationUrl();
            QUrl &known = drawnItemURLs()[id];
            if (known != url) {
                known = url;
                toWatch.append(url);
            }
        }
        // Loaded while no row showed it, so changes meanwhile were not followed: read it again.
        if (node->refreshWhenDrawn) {
            node->refreshWhenDrawn = false;
            populateNode(node, true, false);
        }
        // The drawn node itself is loaded: no search of the tree by its identifier.
        if (!node->isForbidden() && !node->isArchive && !node->populated() && !node->isPopulating()
            && !node->isNonEnumerable && !node->isSearchNode && node->nodeType != SectionId::recent)
            toLoad.append(node);
    }
    MonitorPathIndex::current().addDirectoriesLater(std::move(toWatch));
    populateDrawnNodes(toLoad);
}

#pragma once

#include "ExpandedItemIds.h"
#include "Scheduler.h"
#include "TreeViewItem.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QSet>
#include <QStringList>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

class FolderTreeModel;
class TreeViewController;
class TreeViewDataSource;
class TreeViewDelegate;
class UserDefaults;

// The outline of one folder tree: a QTreeView over the tree's FolderTreeModel that keeps the list
// of expanded node ids (and shares it with the other trees of the process when "shareTreeState"
// is on), re-applies it after reloads, and answers rows by item. Made and owned by a
// TreeViewController. Main thread only.
class MyOutlineView : public QTreeView
{
    Q_OBJECT

public:
    explicit MyOutlineView(QWidget *parent = nullptr);
    ~MyOutlineView() override;

    // Wiring done once by the controller.
    void attach(FolderTreeModel *model, TreeViewDataSource *dataSource, TreeViewDelegate *delegate);
    FolderTreeModel *folderModel() const { return m_model; }
    TreeViewDataSource *dataSource() const { return m_dataSource; }
    TreeViewDelegate *treeDelegate() const { return m_delegate; }

    std::weak_ptr<TreeViewController> controller;
    // Set while the controller replaces or reloads the roots: selection changes are not passed on.
    bool isUpdating = false;
    // Companion mode (the tree beside a file dialog).
    bool isDialogCompanion = false;

    // Identifier texts (prefix followed by path) of the expanded nodes, in the order they were
    // expanded. Setting it shares the list with the sibling trees when "shareTreeState" is on.
    // The outline keeps the list in a compact form (ExpandedItemIds); the texts are put together
    // when this is read.
    const QStringList &expandedItemIds() const;
    void setExpandedItemIds(const QStringList &ids);
    // Appends the identifier text of `node` unless it is listed already, without putting the
    // text together (shared as setExpandedItemIds does).
    void addExpandedItem(const DirItem &node);
    // Drops the identifier text of `node` and every one below it (the text followed by "/").
    void removeExpandedItemsAt(const DirItem &node);
    // Whether the identifier text of `node`, or `id`, is listed.
    bool listsExpandedItem(const DirItem &node) const { return m_expanded.contains(node); }
    bool listsExpandedItemId(const QString &id) const { return m_expanded.contains(id); }
    // Takes over the list of a sibling tree while this one has none ("shareTreeState" on).
    void adoptSharedExpandedItemIds();
    // Makes the rows match expandedItemIds(): collapses expanded rows not listed, expands the
    // listed nodes that are loaded and have a row. The list itself is left unchanged.
    virtual void applyExpandedItemIds();
    // Leaves the layout of the rows pending until it is next needed (a paint, a scroll, a row's
    // place asked): the expansions and row changes made meanwhile are only recorded, and the rows
    // are laid out once for all of them instead of once per change.
    void deferLayout();
    // Keeps the scroll offset inside the content (queued on the main thread).
    void clampScrollPosition();

    // --- rows by item ---
    // The row of `item` when it has one: it is in the mirror and every ancestor row is expanded.
    // The model holds the rows under open rows only (a row's children are fetched when it opens
    // and dropped when it closes), so the parent's row alone is asked.
    QModelIndex rowIndex(const TreeViewItem &item) const;
    std::optional<TreeViewItem> itemAt(const QModelIndex &index) const;
    std::optional<TreeViewItem> selectedTreeItem() const;
    // The selected row; invalid when none is.
    QModelIndex currentSelectedRow() const;
    // Whether the row of `item` is expanded.
    bool isItemExpanded(const TreeViewItem &item) const;
    // Expands the row of `item` when it has one and the delegate allows it.
    void expandItem(const TreeViewItem &item);
    // Expands the rows of `chain` in turn, each the parent of the next and the outermost first,
    // stopping at the first that has no row or stays closed. The rows are laid out once for the
    // whole chain, when next needed, rather than once per row.
    void expandChain(const QList<TreeViewItem> &chain);
    void collapseItem(const TreeViewItem &item);
    // Selects the row alone (an invalid index clears the selection) without scrolling or expanding.
    void selectRow(const QModelIndex &index);
    // Scrolls the row into view without expanding anything.
    void scrollRowToVisible(const QModelIndex &index);
    // Lays the rows out now, so that the scroll range is current.
    void layoutNow();
    // --- for the context menu, row drags and the companion panel ---
    // The user's requests on rows are announced with the signals contextMenuRequested() and
    // ejectRequested(); whoever gives the tree its menu and its eject connects to them.
    // The row the context menu was last asked for.
    std::optional<TreeViewItem> affectedItem;
    // While the menu is open, its row gets a ring; the owner of the menu sets and clears it.
    bool isShowingMenu() const { return m_isShowingMenu; }
    void setShowingMenu(bool showing);
    // A drag begun by the current click has ended: the click ends with it (the drag's own loop
    // ate the release).
    void clickEndedInDrag();
    // Repaints the rows: tag dots and icon tints, disclosures.
    void refreshTagDots();
    void refreshDisclosures();
    // --- hovering during a drag ---
    // How long a drag rests on a collapsed row before the row opens.
    static constexpr double dragHoverExpandDelay = 0.7;
    // A drag moved to `pos` (viewport coordinates). Resting on a collapsed row for
    // dragHoverExpandDelay opens it, when the delegate allows it at that moment. Qt's own hover
    // expansion is off, since it would not ask: whoever takes the viewport's drag events (the
    // Favorites drag and drop) calls this and dragHoverEnded().
    void dragHovered(const QPoint &pos);
    // The drag left the rows or was dropped: the rows it opened close again.
    void dragHoverEnded();

    // The settings that size the rows, read when the rows are laid out: the cell view sizes every
    // row with them, and all rows of one layout have the same.
    struct RowMetrics
    {
        double fontSize = 0;
        double treeGap = 0;
    };
    const RowMetrics &rowMetrics() const { return m_rowMetrics; }
    void doItemsLayout() override;

    // Called by the cell painter for each row it drew: after the paint, the row's folder is watched
    // for changes and loaded (limited) when it is not yet.
    void noteDrawn(const TreeViewItem &item);

    // Every shown row, top to bottom, with its level (0 for the roots).
    template<typename Visit>
    void forEachShownRow(Visit visit) const;

    // Never scrolls to a row under a collapsed parent (Qt would expand its ancestors).
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    // Inside dataChanged(), the rectangle a row was last drawn in (see there).
    QRect visualRect(const QModelIndex &index) const override;

signals:
    // A left click selected the row it was pressed on and was released without a drag: the
    // user's pick. A selection made meanwhile by anything else (a reveal, a reload) is none, and
    // the row counts even when such a selection moved away from it before the release.
    void rowClicked(const TreeViewItem &item);
    // A click selected the row it was pressed on, then became a drag: no pick.
    void clickBecameDrag(const TreeViewItem &item);
    // The user asked for a row's context menu (right click, menu key); the selection is left
    // alone and affectedItem is the row.
    void contextMenuRequested(const TreeViewItem &item, const QPoint &globalPos);
    // A click on a row's eject button.
    void ejectRequested(const TreeViewItem &item);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

private:
    void onExpanded(const QModelIndex &index);
    void onCollapsed(const QModelIndex &index);
    QList<MyOutlineView *> siblingOutlines() const;
    std::optional<int> widenColumnForLabel(const QModelIndex &index);
    void walkShown(const QModelIndex &parent, int level,
                   const std::function<void(const QModelIndex &, int)> &visit) const;
    // Expands the row with the layout of all rows left pending, and fetches its children so that
    // they have rows at once.
    void expandWithLayoutPending(const QModelIndex &index);

    FolderTreeModel *m_model = nullptr;
    TreeViewDataSource *m_dataSource = nullptr;
    TreeViewDelegate *m_delegate = nullptr;
    ExpandedItemIds m_expanded;
    bool m_isSyncingExpandedIds = false;
    void setExpanded(const ExpandedItemIds &ids);
    bool isOnBranch(const QModelIndex &index, const QPoint &pos) const;
    // Expands on the user's behalf, when the delegate allows it.
    void userToggle(const QModelIndex &index);
    void flushDrawn();
    // Forgets the drawn rows at `index` and below; forgetDrawnId drops the id from the drawn-folder
    // table unless another outline has drawn it too (true when it was dropped).
    void forgetDrawnRows(const QModelIndex &index);
    bool forgetDrawnId(const QString &id);
    bool m_isShowingMenu = false;
    // True from a left button press on the rows until its release or the end of the drag it began:
    // a selection change meanwhile is the user's click.
    bool m_trackingMouse = false;
    // False at every press; true once a drag started from it, or the mouse moved the drag
    // distance with the button down.
    bool m_clickBeganDrag = false;
    // The click being tracked: where it was pressed, the row under the press, and that row once
    // the click selected it.
    QPoint m_pressPosition;
    std::optional<TreeViewItem> m_pressedRow;
    std::optional<TreeViewItem> m_clickSelection;
    // The click has ended: the row it selected, if any.
    std::optional<TreeViewItem> endClick();
    QList<TreeViewItem> m_drawn;
    // Identifier texts of the rows drawn that the model still holds (their entries of
    // drawnItemURLs() are dropped with the rows). The set grows with every row drawn, on the main
    // thread: it keeps each text's hash, so that outgrowing its table only relinks the entries
    // instead of hashing every text again.
    struct CachedIdHash
    {
        // Not noexcept: that is what has the standard library keep the hashes with the entries.
        size_t operator()(const QString &id) const { return qHash(id); }
    };
    std::unordered_set<QString, CachedIdHash> m_drawnIds;
    bool m_flushQueued = false;
    // The rows drawn since the viewport was last painted whole (by their model records), with the
    // rectangle each was drawn in: every row on screen is among them, as a scroll has the viewport
    // painted whole. m_refreshingRows is set while dataChanged() runs.
    mutable QHash<const void *, QRect> m_paintedRows;
    bool m_refreshingRows = false;
    RowMetrics m_rowMetrics;
    void readRowMetrics();
    // Set while selectRow() moves the current row, which would otherwise scroll to it.
    bool m_selectingWithoutScroll = false;
    // The row a drag rests on, the pending expansion of it, and the rows the drag opened.
    QPersistentModelIndex m_dragHoverRow;
    TaskHandle m_dragHoverExpansion;
    QList<TreeViewItem> m_dragExpandedItems;
    // The observation of the theme colour setting, and the store it was made on.
    UserDefaults *m_settings = nullptr;
    quint64 m_themeObserver = 0;
};

template<typename Visit>
void MyOutlineView::forEachShownRow(Visit visit) const
{
    walkShown(QModelIndex(), 0, visit);
}

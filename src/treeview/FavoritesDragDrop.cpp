/*
 * Lets rows be dragged out of the tree as files, and reorders Favorites when a favourite dragged
 * from this tree is dropped among them. An event filter on the outline's viewport turns a left
 * press plus a move past the drag distance into startFavoritesDrag, which runs a QDrag to its end.
 * Drag-enter and drag-move go through dropProposalAt and validateFavoritesDrop. A drop is
 * validated once more and then handed to acceptFavoritesDrop, which computes the order with
 * reorderedFavorites, stores it through mergeFavoritesOrder and reloads the section. The data
 * source's isDraggingFavorite flag is set only while the drag runs.
 */
#include "FavoritesDragDrop.h"

#include "DirTree.h"
#include "FileNames.h"
#include "ModuleGlobals.h"
#include "MyOutlineView.h"
#include "Preferences.h"
#include "SectionIds.h"
#include "TreeViewController.h"
#include "TreeViewDataSource.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace {

bool samePath(const QUrl &a, const QUrl &b) { return plainPath(a) == plainPath(b); }

QUrl folderOf(const QUrl &url)
{
    const QString path = plainPath(url);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The folder holding the path, up to its last slash. No slash, or a slash only at position 0,
    // gives "/": "/Fav" gives "/", "/a/Fav" gives "/a".
    return QUrl::fromLocalFile(slash <= 0 ? QStringLiteral("/") : path.left(slash));
}

std::optional<QUrl> draggedLink(const QMimeData &data)
{
    if (!data.hasFormat(favoriteLinkMimeType()))
        return std::nullopt;
    // Only a payload in strict URL form naming a local file counts as a dragged favourite.
    const QUrl url(QString::fromUtf8(data.data(favoriteLinkMimeType())), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    return url;
}

} // namespace

QString favoriteLinkMimeType() { return QStringLiteral("com.quellar.trovel.companion-favorite-link"); }

bool canDragRow(const DirItem &node, int level, bool companionMode, int draggedRows)
{
    // Only single-row drags, below the top level, of rows that offer a context menu in this mode.
    return draggedRows == 1 && level > 0 && offersContextMenu(node, companionMode);
}

QMimeData *rowDragMimeData(const MenuTarget &target)
{
    auto *data = new QMimeData;
    data->setUrls({rowFileUrl(target)});
    data->setText(target.node->description());
    // Only rows of the Favorites section carry their link URL. That payload is what validation
    // requires for a reorder.
    if (target.parent && target.parent->nodeType == SectionId::favorites)
        data->setData(favoriteLinkMimeType(), target.node->originalUrl().toEncoded());
    return data;
}

QDrag *makeRowDrag(QWidget *source, const MenuTarget &target, const QPixmap &image)
{
    auto *drag = new QDrag(source);
    drag->setMimeData(rowDragMimeData(target));
    if (!image.isNull())
        drag->setPixmap(image);
    return drag;
}

bool isDraggingFavorite(const MenuTarget &target, const QUrl &favoritesFolder)
{
    // A parent with an empty path never matches the Favorites folder.
    return target.parent && !target.parent->path.isEmpty()
        && samePath(QUrl::fromLocalFile(target.parent->path), favoritesFolder);
}

DropValidation validateFavoritesDrop(const DropProposal &proposal, const QMimeData &data, bool fromThisTree,
                                     const QUrl &favoritesFolder)
{
    DropValidation refused;
    // Refused when the manual order is off, the drag comes from elsewhere, the favourite payload
    // is missing, there is no target row, or the Favorites folder is unknown.
    if (!Preferences::value(Settings::reorderFavorites) || !fromThisTree || !data.hasFormat(favoriteLinkMimeType())
        || !proposal.item || favoritesFolder.isEmpty())
        return refused;
    const DirItem &node = *proposal.item;

    if (proposal.childIndex != -1) {
        // Between the children of a row: only the Favorites section's own.
        if (!samePath(node.destinationUrl(), favoritesFolder))
            return refused;
        return {true, proposal.item, proposal.childIndex};
    }
    // On a row: a favourite stands for its place among the favourites.
    if (!samePath(folderOf(node.originalUrl()), favoritesFolder) || !proposal.parent)
        return refused;
    int index = -1;
    // The drop moves to the parent at the row's position among the shown siblings: on the third
    // shown favourite it becomes index 2, before that row. If the row is not found, the index
    // stays -1, which acceptFavoritesDrop refuses.
    for (int i = 0; i < proposal.siblings.size(); ++i) {
        if (sameItem(proposal.siblings.at(i), proposal.item)) {
            index = i;
            break;
        }
    }
    return {true, proposal.parent, index};
}

std::optional<QList<QUrl>> reorderedFavorites(QList<QUrl> shown, const QUrl &dragged, int childIndex)
{
    if (shown.isEmpty())
        return std::nullopt;
    const QString draggedPath = plainPath(dragged);
    qsizetype from = -1;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (plainPath(shown.at(i)) == draggedPath) {
            from = i;
            break;
        }
    }
    if (from < 0)
        return std::nullopt;
    const QUrl moved = shown.takeAt(from);
    // childIndex counts positions before the removal, so targets after the old place shift down by
    // one. With [A,B,C,D], dragging A (0) to 3 gives [B,C,A,D]; dragging D (3) to 0 gives
    // [D,A,B,C]. The clamp keeps the target within the shortened list.
    const qsizetype to = std::clamp<qsizetype>(from < childIndex ? childIndex - 1 : childIndex, 0, shown.size());
    shown.insert(to, moved);
    return shown;
}

bool acceptFavoritesDrop(const DirItemPtr &item, int childIndex, const QMimeData &data,
                         const QList<DirItemPtr> &shownChildren, const QUrl &favoritesFolder)
{
    // Only drops into the Favorites section itself, between children. Drops on a row reach here
    // only after validation has retargeted them.
    if (!item || favoritesFolder.isEmpty() || !samePath(item->destinationUrl(), favoritesFolder) || childIndex == -1)
        return false;
    const auto dragged = draggedLink(data);
    if (!dragged)
        return false;
    QList<QUrl> shown;
    for (const DirItemPtr &child : shownChildren) {
        // Null children and children with isEmpty set are left out of the list the order is built
        // from.
        if (child && !child->isEmpty)
            shown.append(child->originalUrl());
    }
    const auto order = reorderedFavorites(shown, *dragged, childIndex);
    if (!order)
        return false;
    // The new order is stored through mergeFavoritesOrder, then the section is reloaded to show
    // it.
    Preferences::setFavoritesOrder(mergeFavoritesOrder(*order));
    sharedDirTree().refreshFavorites();
    return true;
}

namespace {

QList<DirItemPtr> shownChildren(const MyOutlineView &outline, const QModelIndex &row)
{
    QList<DirItemPtr> children;
    const QAbstractItemModel *model = outline.model();
    const int count = model ? model->rowCount(row) : 0;
    for (int i = 0; i < count; ++i) {
        // Rows for which the outline has no item are skipped.
        if (const auto item = outline.itemAt(model->index(i, 0, row)))
            children.append(item->value());
    }
    return children;
}

// What validation decided, with the row the drop goes into.
struct ValidatedDrop
{
    DropValidation validation;
    QModelIndex row;
};

ValidatedDrop validated(TreeViewController &controller, const QPoint &pos, const QMimeData &data, bool fromThisTree)
{
    MyOutlineView *outline = controller.outlineView();
    const auto favorites = favoritesFolderURL();
    // A default ValidatedDrop is not accepted, so both validation and acceptance refuse.
    if (!outline || !favorites)
        return {};
    QModelIndex siblingsRow;
    const DropProposal proposal = dropProposalAt(*outline, pos, &siblingsRow);
    const DropValidation validation = validateFavoritesDrop(proposal, data, fromThisTree, *favorites);
    if (!validation.accepted)
        return {};
    // Either way the drop goes into the row whose shown children are the siblings: the section
    // between whose rows it falls, or the section of the favourite it is on.
    return {validation, siblingsRow};
}

bool isFromTree(const TreeViewController &controller, const QDropEvent *event)
{
    const MyOutlineView *outline = controller.outlineView();
    // The drag source may be either the view or its viewport; both count as this tree.
    return outline && (event->source() == outline || event->source() == outline->viewport());
}

class FavoritesDragDropFilter : public QObject
{
public:
    FavoritesDragDropFilter(const std::shared_ptr<TreeViewController> &tree, MyOutlineView *outline)
        : QObject(outline)
        , m_tree(tree)
        , m_outline(outline)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The controller is held weakly; once it is gone, every event passes on untouched.
        const auto tree = m_tree.lock();
        if (!tree)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                // Records the point and row of a left press. A persistent index follows the row if
                // rows change before the drag starts.
                m_pressPos = mouse->position().toPoint();
                m_pressed = m_outline->indexAt(m_pressPos);
            }
            return false;
        }
        case QEvent::MouseMove: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // A drag starts only with the left button held over a pressed row, after a Manhattan
            // distance of at least the platform's drag distance.
            if (!(mouse->buttons() & Qt::LeftButton) || !m_pressed.isValid()
                || (mouse->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
                return false;
            const QModelIndex pressed = m_pressed;
            // Cleared before the drag, so later moves within the same press start no second drag.
            m_pressed = QPersistentModelIndex();
            // A drag that ran consumes the move, so the view does not act on it as well.
            return startFavoritesDrag(*tree, pressed);
        }
        case QEvent::MouseButtonRelease: m_pressed = QPersistentModelIndex(); return false;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // The view never sees these events: its hover expansion is driven from here.
            auto *drag = static_cast<QDropEvent *>(event);
            m_outline->dragHovered(drag->position().toPoint());
            const bool droppable = validateDrop(*tree, drag);
            // Qt sends the moves of a drag only to a widget that accepted its entry. A drag of
            // folders is followed even where it cannot be dropped, for the rows it may open and
            // the drop places further on; the move that always follows the entry says no.
            if (event->type() == QEvent::DragEnter && !droppable && drag->mimeData() && drag->mimeData()->hasUrls()) {
                drag->setDropAction(Qt::IgnoreAction);
                drag->accept();
            }
            // Consumed either way, so the view's own drag handling never sees these events.
            return true;
        }
        case QEvent::DragLeave: m_outline->dragHoverEnded(); return false;
        case QEvent::Drop:
            // The drop is handled here, and hover ends whether or not it was taken.
            acceptDrop(*tree, static_cast<QDropEvent *>(event));
            m_outline->dragHoverEnded();
            return true;
        default: return false;
        }
    }

private:
    std::weak_ptr<TreeViewController> m_tree;
    MyOutlineView *m_outline;
    QPoint m_pressPos;
    QPersistentModelIndex m_pressed;
};

} // namespace

bool startFavoritesDrag(TreeViewController &controller, const QModelIndex &index)
{
    MyOutlineView *outline = controller.outlineView();
    const auto item = outline ? outline->itemAt(index) : std::nullopt;
    // A row without an item or value cannot be dragged.
    if (!item || !item->value())
        return false;
    const int level = rowLevel(*outline, *item);
    if (!canDragRow(*item->value(), level, outline->isDialogCompanion, 1))
        return false;
    const MenuTarget target{item->value(), item->parent(), level};
    // The drag image is the row's rectangle grabbed from the viewport.
    const QPixmap image = outline->viewport()->grab(outline->visualRect(index));
    QDrag *drag = makeRowDrag(outline, target, image);
    const auto favorites = favoritesFolderURL();
    TreeViewDataSource &dataSource = controller.dataSource();
    // Set before exec and cleared after it. exec returns only when the drag ends, so hover
    // handling sees the flag for the whole drag.
    dataSource.isDraggingFavorite = favorites && isDraggingFavorite(target, *favorites);
    // Guarded, since the view may be destroyed while exec runs.
    const QPointer<MyOutlineView> view(outline);
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
    dataSource.isDraggingFavorite = false;
    if (view)
        view->clickEndedInDrag();
    return true;
}

DropProposal dropProposalAt(const MyOutlineView &outline, const QPoint &pos, QModelIndex *siblingsRow)
{
    DropProposal proposal;
    const QModelIndex index = outline.indexAt(pos);
    if (!index.isValid())
        return proposal;
    const QRect rect = outline.visualRect(index);
    // The edge bands where a drop falls between rows, as Qt's item views measure them.
    const int margin = std::clamp(int(rect.height() / 5.5), 2, 12);
    const QModelIndex parentRow = index.parent();
    // The parent row is reported in every case past an invalid index, so acceptance lists the same
    // children the proposal was measured against.
    if (siblingsRow)
        *siblingsRow = parentRow;
    if (pos.y() - rect.top() < margin || rect.bottom() - pos.y() < margin) {
        const auto parentItem = outline.itemAt(parentRow);
        if (!parentItem)
            return proposal; // between top-level rows
        proposal.item = parentItem->value();
        proposal.parent = parentItem->parent();
        // The top band places the drop before the row and the bottom band after it. On row 2 this
        // gives child index 2 or 3.
        proposal.childIndex = pos.y() - rect.top() < margin ? index.row() : index.row() + 1;
        return proposal;
    }
    const auto item = outline.itemAt(index);
    if (!item)
        return proposal;
    proposal.item = item->value();
    proposal.parent = item->parent();
    proposal.childIndex = -1;
    // Siblings are listed only for a drop on a row's middle, so validation can find the row's
    // position among them.
    proposal.siblings = shownChildren(outline, parentRow);
    return proposal;
}

bool validateDropAt(TreeViewController &controller, const QPoint &pos, const QMimeData &data, bool fromThisTree)
{
    return validated(controller, pos, data, fromThisTree).validation.accepted;
}

bool acceptDropAt(TreeViewController &controller, const QPoint &pos, const QMimeData &data, bool fromThisTree)
{
    const ValidatedDrop drop = validated(controller, pos, data, fromThisTree);
    MyOutlineView *outline = controller.outlineView();
    const auto favorites = favoritesFolderURL();
    // The drop position is validated again, so a drop is taken only where a move would have been
    // accepted.
    return drop.validation.accepted && outline && favorites
        && acceptFavoritesDrop(drop.validation.item, drop.validation.childIndex, data,
                               shownChildren(*outline, drop.row), *favorites);
}

bool validateDrop(TreeViewController &controller, QDropEvent *event)
{
    if (!event->mimeData()
        || !validateDropAt(controller, event->position().toPoint(), *event->mimeData(),
                           isFromTree(controller, event))) {
        event->ignore();
        return false;
    }
    // An accepted drag is marked as a link action.
    event->setDropAction(Qt::LinkAction);
    event->accept();
    return true;
}

bool acceptDrop(TreeViewController &controller, QDropEvent *event)
{
    if (!event->mimeData()
        || !acceptDropAt(controller, event->position().toPoint(), *event->mimeData(), isFromTree(controller, event))) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
    return true;
}

void installFavoritesDragDrop(TreeViewController &controller)
{
    MyOutlineView *outline = controller.outlineView();
    if (!outline)
        return;
    // The view's own drag stays off; drags start from the filter instead.
    outline->setDragEnabled(false);
    outline->viewport()->setAcceptDrops(true);
    // The filter is parented to the outline, so it is deleted along with it.
    outline->viewport()->installEventFilter(new FavoritesDragDropFilter(controller.shared_from_this(), outline));
}

#pragma once

#include "TreeContextMenu.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class MyOutlineView;
class QDrag;
class QDropEvent;
class QMimeData;
class QModelIndex;
class QPixmap;
class QPoint;
class QWidget;
class TreeViewController;

// Dragging rows out of the tree as files, and reordering Favorites by dropping a favourite
// among them when the manual order ("reorderFavorites") is on.

// The type that carries a dragged favourite's link (the absolute URL of the link file).
QString favoriteLinkMimeType();

// Whether a row may be dragged: in companion mode, one row at a time, not a top-level row, and
// only a folder that can be a destination (no section, non-enumerable entry, saved search,
// remote connection or device, nor anything that is no local file).
bool canDragRow(const DirItem &node, int level, bool companionMode, int draggedRows);

// What a dragged row carries: its file URL (a favourite's folder, else the row's own URL) with
// the name as text, and for a favourite the URL of its link under favoriteLinkMimeType().
QMimeData *rowDragMimeData(const MenuTarget &target);

// A drag of one row from `source`, offering copy and link only: another application may copy the
// folder or link to it, never move the user's folder away. Qt's own item-view drag is not used,
// since after a move it removes the rows from the model itself.
QDrag *makeRowDrag(QWidget *source, const MenuTarget &target, const QPixmap &image);

// Whether a drag of `target` is a favourite being dragged (its parent is the Favorites folder),
// during which rows must not expand by hovering.
bool isDraggingFavorite(const MenuTarget &target, const QUrl &favoritesFolder);

// Where a drop would go: the row it is on (or between whose children it falls), that row's
// parent node, and the child index (-1: on the row itself). `siblings`: the rows shown beside
// `item` under its parent, in display order — the same visible list that acceptance uses.
struct DropProposal
{
    DirItemPtr item; // none: the top level
    DirItemPtr parent;
    int childIndex = -1;
    QList<DirItemPtr> siblings;
};

struct DropValidation
{
    bool accepted = false;
    DirItemPtr item; // the row to drop into (retargeted onto the Favorites section)
    int childIndex = -1;
};

// Validates a drop: only with the manual order on, from this very tree, carrying a favourite's
// link, onto a favourite (retargeted to its place among the shown favourites) or between the
// children of the Favorites section.
DropValidation validateFavoritesDrop(const DropProposal &proposal, const QMimeData &data, bool fromThisTree,
                                     const QUrl &favoritesFolder);

// The shown favourites (their link URLs, in display order) after moving `dragged` to
// `childIndex`; none when it is not among them or the list is empty.
std::optional<QList<QUrl>> reorderedFavorites(QList<QUrl> shown, const QUrl &dragged, int childIndex);

// Accepts a validated drop into the Favorites section `item` at `childIndex`: stores the new
// manual order (hidden favourites keep their places) and reloads the section. `shownChildren`:
// the section's rows as the tree shows them. False, with nothing changed, when anything is amiss.
bool acceptFavoritesDrop(const DirItemPtr &item, int childIndex, const QMimeData &data,
                         const QList<DirItemPtr> &shownChildren, const QUrl &favoritesFolder);

// --- on a tree's outline ---

// Drags the row at `index` of `controller`'s outline when it may be dragged, offering copy and
// link; a favourite's drag keeps rows from expanding by hovering until it ends. Returns whether a
// drag ran (it has ended when this returns).
bool startFavoritesDrag(TreeViewController &controller, const QModelIndex &index);

// The drop proposal at `pos` (viewport coordinates): on a row's middle the row itself (child
// index -1), near its top or bottom edge the place before or after it among its siblings.
// `siblingsRow` gets the index of the row whose shown children `siblings` lists.
DropProposal dropProposalAt(const MyOutlineView &outline, const QPoint &pos, QModelIndex *siblingsRow = nullptr);

// Validates a drop of `data` at `pos` (viewport coordinates) over the outline; `fromThisTree`:
// the drag started in this very outline.
bool validateDropAt(TreeViewController &controller, const QPoint &pos, const QMimeData &data, bool fromThisTree);
// Performs a drop validated as above: the new Favorites order is stored and the section reloaded.
bool acceptDropAt(TreeViewController &controller, const QPoint &pos, const QMimeData &data, bool fromThisTree);

// Validates a drag over the outline (a drag-enter, drag-move or drop event): accepts it with
// the link action, or ignores it. Returns whether it was accepted.
bool validateDrop(TreeViewController &controller, QDropEvent *event);
// Performs the drop of such an event. Returns whether it was taken.
bool acceptDrop(TreeViewController &controller, QDropEvent *event);

// Gives `controller`'s outline its drags and Favorites drops through an event filter on its
// viewport (Qt's own item-view drag stays off).
void installFavoritesDragDrop(TreeViewController &controller);

#pragma once

#include "TreeViewItem.h"

#include <QStyledItemDelegate>

class MyOutlineView;
class DirItem;

// The cell view of every tree row, which Qt's model/view draws with an item delegate: paints the
// cell (icon, name, colour-tag dots, eject button) from the geometry of TreeRowLayout, and sizes
// rows by TreeViewDelegate::rowHeight. (TreeViewDelegate is the tree's selection and expansion
// policy, not a painter.) Painting changes nothing: the
// rows it drew are handed to the outline, which registers and loads them after the paint.
class TreeCellView : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TreeCellView(MyOutlineView *outline);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Names are never edited in place.
    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return nullptr;
    }

    // Whether a row of `node` shows an eject button: a removable or external volume that is no
    // remote connection.
    static bool hasEjectButton(const DirItem &node);
    // The eject button's rectangle in the row of `index` (empty when it has none).
    QRectF ejectRect(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    // The colour of a node's icon: its Finder label colour (with "showFolderColor"), else its
    // own colour index, else the theme colour.
    static QColor iconTint(const DirItem &node, bool dark);

private:
    struct Parts;
    Parts partsFor(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    MyOutlineView *m_outline;
};

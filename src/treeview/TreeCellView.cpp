/*
 * Paints each row of the folder tree: the tinted folder icon, the name, the colour-tag dots and,
 * for ejectable or external local volumes, an eject button. partsFor looks up the row's item and
 * asks TreeRowLayout for the rectangles of these parts, based on the cell, the font size
 * preference, the tag count and the layout direction. paint and ejectRect both go through
 * partsFor, so the drawn button and the returned eject rectangle match. sizeHint takes the height
 * from TreeViewDelegate::rowHeight using the outline's row metrics, and each painted row is
 * reported to the outline through noteDrawn.
 */
#include "TreeCellView.h"

#include "FileItem.h"
#include "FolderTreeModel.h"
#include "ModuleGlobals.h"
#include "MyOutlineView.h"
#include "PaletteColors.h"
#include "Preferences.h"
#include "TreeIcons.h"
#include "TreeRowLayout.h"
#include "TreeViewDelegate.h"

#include <QApplication>
#include <QPainter>

namespace {

// Read on each call, so a change to the preference shows at the next paint.
double fontSizeSetting() { return TreeRowLayout::clampedFontSize(Preferences::value(Settings::fontSize)); }

} // namespace

struct TreeCellView::Parts
{
    // Empty when the outline has no item for the index; the other members then keep their
    // defaults.
    std::optional<TreeViewItem> item;
    TreeRowLayout::CellGeometry geometry;
    double fontSize = 0;
    bool eject = false;
};

TreeCellView::TreeCellView(MyOutlineView *outline)
    : QStyledItemDelegate(outline)
    , m_outline(outline)
{
}

bool TreeCellView::hasEjectButton(const DirItem &node)
{
    // Only volumes qualify, and only when their prefix is not a remote one.
    return node.isVolume && (node.isEjectable || node.isExternal) && !hasRemotePrefix(node.prefix);
}

QColor TreeCellView::iconTint(const DirItem &node, bool dark)
{
    // Three sources in order: the folder's label colour when the preference is on and the label
    // number is non-zero and present in the colour table, then the node's own colour index when it
    // is non-zero, then the theme colour.
    if (Preferences::value(Settings::showFolderColor) && node.labelNumber && *node.labelNumber != 0) {
        const auto colors = FileItem::labelColors();
        const auto found = colors.constFind(QString::number(*node.labelNumber));
        if (found != colors.constEnd())
            return paletteColor(*found).resolved(dark);
    }
    if (const int index = node.colorIndex(); index != 0)
        return themedPaletteColor(index).resolved(dark);
    return themeColor().resolved(dark);
}

TreeCellView::Parts TreeCellView::partsFor(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Parts parts;
    parts.item = m_outline->itemAt(index);
    if (!parts.item)
        return parts;
    const DirItem &node = *parts.item->value();
    parts.fontSize = fontSizeSetting();
    parts.eject = hasEjectButton(node);
    TreeRowLayout::CellInput input;
    input.cell = option.rect;
    input.fontSize = parts.fontSize;
    // Top-level rows after the first start a spaced section; the first row and every nested row do
    // not.
    input.spacedSection = index.row() != 0 && !index.parent().isValid();
    input.tagCount = int(node.colorTags().size());
    input.hasEjectButton = parts.eject;
    input.rightToLeft = option.direction == Qt::RightToLeft;
    parts.geometry = TreeRowLayout::cellGeometry(input);
    return parts;
}

QRectF TreeCellView::ejectRect(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return partsFor(option, index).geometry.eject;
}

QSize TreeCellView::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // Of the level only whether the row is at the top tells the height: the ancestors of a deep
    // row are not counted, as every row of it is measured when the rows are laid out.
    const int level = index.parent().isValid() ? 1 : 0;
    // Without a folder model or a node, the row is measured as an empty one.
    const DirItem *node = m_outline->folderModel() ? m_outline->folderModel()->nodeAt(index) : nullptr;
    const MyOutlineView::RowMetrics &metrics = m_outline->rowMetrics();
    const double height =
        TreeViewDelegate::rowHeight(!node || node->isEmpty, level, index.row(), metrics.fontSize, metrics.treeGap);
    // The width is a fixed value; the height is rounded and kept at 1 or more.
    return QSize(100, std::max(1, qRound(height)));
}

void TreeCellView::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Parts parts = partsFor(option, index);
    if (!parts.item)
        return;
    const DirItem &node = *parts.item->value();
    const TreeRowLayout::CellGeometry &g = parts.geometry;
    const bool dark = isDarkAppearance(option.palette);
    const bool selected = option.state & QStyle::State_Selected;
    const bool dimmed = node.isHidden || node.isUnmounted;
    const qreal dpr = painter->device()->devicePixelRatioF();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // Icon.
    const QColor tint = selected ? option.palette.color(QPalette::HighlightedText) : iconTint(node, dark);
    // Selected rows use the highlighted-text colour so the icon stays visible on the selection.
    const QPixmap icon = TreeIcons::pixmap(node.iconName(), g.iconSize, tint, dpr);
    // Hidden or unmounted folders draw their icon at half opacity.
    painter->setOpacity(dimmed ? 0.5 : 1.0);
    // The pixmap is drawn at its own size, centred on the centre of g.icon.
    const QRectF iconBox(g.icon.center().x() - g.iconSize / 2, g.icon.center().y() - g.iconSize / 2, g.iconSize,
                         g.iconSize);
    painter->drawPixmap(iconBox.topLeft(), icon);
    painter->setOpacity(1.0);

    // Name.
    QFont font = option.font;
    // The pixel size is 13 plus the font size setting, and at least 1: a setting of −2 gives 11
    // pixels.
    font.setPixelSize(std::max(1, qRound(13 + parts.fontSize)));
    const bool bold = Preferences::value(Settings::boldTreeNodes);
    // Categories are always heavier than plain rows (bold or medium); a node whose parent pointer
    // has expired becomes demibold only under the bold preference.
    if (node.isCategory)
        font.setWeight(bold ? QFont::Bold : QFont::Medium);
    else if (node.parent.expired() && bold)
        font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    QColor text = selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text);
    if (node.isCategory || dimmed)
        text.setAlphaF(text.alphaF() * 0.5);
    painter->setPen(text);
    const QString name = TreeRowLayout::displayName(node.name.value_or(node.description()));
    const Qt::TextElideMode mode = TreeRowLayout::nameElideMode(Preferences::value(Settings::showTreeHScroll),
                                                                Preferences::value(Settings::truncateFoldersAtEnd));
    const QFontMetricsF metrics(font);
    // With ElideNone the full name is drawn and the clip rectangle below cuts off what overflows.
    const QString shown = mode == Qt::ElideNone ? name : metrics.elidedText(name, mode, g.name.width());
    const Qt::Alignment alignment =
        Qt::AlignVCenter | Qt::AlignAbsolute | (option.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    painter->save();
    painter->setClipRect(g.name);
    painter->drawText(g.name, alignment | Qt::TextSingleLine, shown);
    painter->restore();

    // Colour tags.
    if (!g.tags.isNull()) {
        QList<QColor> colors;
        for (const TagColor color : node.colorTags())
            colors.append(paletteColor(color).resolved(dark));
        painter->save();
        painter->translate(g.tags.topLeft());
        // The dots start at the top-left of the tags rectangle, 13 across, in style 0, the style
        // TagMenuButton uses for On.
        drawTagDots(*painter, colors, 0, false, 13, 0, option.direction);
        painter->restore();
    }

    // Eject button.
    if (!g.eject.isNull()) {
        const QColor color =
            selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text);
        // An ejecting volume's button is faded to 0.35 opacity.
        painter->setOpacity(node.isEjecting ? 0.35 : 0.8);
        painter->drawPixmap(g.eject.topLeft(),
                            TreeIcons::pixmap(QStringLiteral("eject.fill"), g.eject.width(), color, dpr));
        painter->setOpacity(1.0);
    }
    painter->restore();

    // Called after the painter state has been restored, once per painted row that has an item.
    m_outline->noteDrawn(*parts.item);
}

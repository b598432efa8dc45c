/*
 * Computes the geometry of one tree row as pure functions. The disclosure symbol comes from the
 * node's loading state and path. The selection, drop and menu-ring rectangles come from the row's
 * height. The functions also give the indentation guide positions and the cell's icon, name, tag
 * and eject boxes. Nothing is stored between calls. The selection and drop highlight share
 * verticalInset and keptToTheBottom, so they keep the same bottom edge and differ only at the
 * sides.
 */
#include "TreeRowLayout.h"

#include "DirItem.h"
#include "SectionIds.h"

#include <QSizeF>

#include <algorithm>
#include <cmath>

namespace TreeRowLayout {

namespace {

// Non-finite input (NaN or infinity) maps to 0 rather than to a bound; 0 lies inside both ranges
// used here.
double clampFinite(double value, double low, double high)
{
    if (!std::isfinite(value))
        return 0;
    return std::clamp(value, low, high);
}

// The extra height of a row beyond the text's own, split as the selection splits it.
double verticalInset(const QRectF &row, double fontSize, double treeGap)
{
    // Example: a 40-point row at font size 0 with a gap of 4 gives (40 − 23) × 0.5 − 2 = 6.5; a
    // row no taller than the text gives 0, never a negative inset.
    return std::max(0.0, (row.height() - (fontSize + 23)) * 0.5 - treeGap * 0.5);
}

QRectF keptToTheBottom(const QRectF &row, double horizontal, double inset)
{
    // Inset by `inset` at the top and bottom, then moved down by as much: the extra height all
    // goes above the content.
    return QRectF(row.left() + horizontal, row.top() + 2 * inset, std::max(0.0, row.width() - 2 * horizontal),
                  std::max(0.0, row.height() - 2 * inset));
}

} // namespace

double clampedFontSize(double fontSize) { return clampFinite(fontSize, -4, 24); }

double clampedTreeGap(double treeGap) { return clampFinite(treeGap, -6, 24); }

bool isOnSlowVolume(const DirItem &node)
{
    return node.path.startsWith(QLatin1String("/Volumes/")) || node.path.contains(QLatin1String("/Nextcloud-"))
        || node.path.startsWith(QLatin1String("/media/")) || node.path.startsWith(QLatin1String("/run/media/"))
        || node.path.contains(QLatin1String("/gvfs/"));
}

Disclosure disclosure(const DirItem &node, double fontSize)
{
    // The symbol size follows the clamped font: 13 at size 0, so the chevron is 13 × 0.7 = 9.1,
    // the struct's default.
    const double s = 13 + clampedFontSize(fontSize);
    const bool slow = isOnSlowVolume(node);
    bool placeholder = node.expandabilityPending();
    // On a slow volume the disclosure does not guess. A folder still loading, or one not yet
    // listed that could be listed, shows the bullet until its children are known.
    if (slow && !placeholder) {
        const bool unloadedFolder = !node.populated() && node.children().has_value() && !node.isForbidden()
            && !node.isArchive && !node.isNonEnumerable && !node.isSearchNode && !node.isUnmounted
            && node.nodeType != SectionId::recent;
        placeholder = node.isPopulating() || unloadedFolder;
    }
    if (placeholder)
        return {DisclosureKind::Bullet, 0.5, s};
    double alpha = 1.0;
    if (slow) {
        // Once a slow folder is listed, the chevron shows only if it has children; before listing
        // it is fully opaque. Elsewhere the chevron always shows, faded to 0.35 while loading.
        const bool mayHaveChildren = node.children() && (!node.populated() || !node.children()->isEmpty());
        alpha = mayHaveChildren ? 1.0 : 0.0;
    } else if (node.isPopulating()) {
        alpha = 0.35;
    }
    return {DisclosureKind::Chevron, alpha, s * 0.7};
}

QRectF selectionRect(const QRectF &row, double fontSize, double treeGap)
{
    return keptToTheBottom(row, 6, verticalInset(row, fontSize, treeGap));
}

QRectF dropHighlightRect(const QRectF &row, double fontSize, double treeGap)
{
    return keptToTheBottom(row, 5, verticalInset(row, fontSize, treeGap));
}

QRectF menuRingRect(const QRectF &row, double fontSize)
{
    const double d = std::max(0.0, (row.height() - (fontSize + 23)) * 0.5);
    // Inset by d + 1 and moved down by d: one point clear of the bottom, for the stroke.
    return QRectF(row.left() + 6, row.top() + 2 * d + 1, std::max(0.0, row.width() - 12),
                  std::max(0.0, row.height() - 2 * d - 2));
}

QList<double> indentGuideXs(int level, double step, double fontSize, double rowWidth, bool rightToLeft)
{
    QList<double> xs;
    // Guides shift left as the font grows. Offset 4 at font size 3, so level 2 with step 16 gives
    // x 20 and 36, or rowWidth − 20 and rowWidth − 36 right to left.
    const double offset = 5 - fontSize / 3;
    for (int i = 1; i <= level; ++i)
        xs.append(rightToLeft ? rowWidth - offset - i * step : i * step + offset);
    return xs;
}

QSizeF tagImageSize(int count) { return QSizeF(std::max(0, count) * 7.5 + 6.5, 14); }

CellGeometry cellGeometry(const CellInput &input)
{
    CellGeometry g;
    const double fontSize = clampedFontSize(input.fontSize);
    const QRectF cell = input.cell;
    const double centreY = cell.center().y() + (input.spacedSection ? 3 : 0);
    g.iconSize = 13 + fontSize;
    // The icon slot is 1.3 times the font-derived size. That is 18.2 points at font size 0, which
    // starts the name at x 4 + 18.2 + 4 = 26.2.
    const double iconSlot = (fontSize + 14) * 1.3;

    // Laid out left to right from the leading edge; mirrored at the end.
    double leading = 4;
    g.icon = QRectF(leading, centreY - iconSlot / 2, iconSlot, iconSlot);
    leading = g.icon.right() + 4;
    // The cell reaches the row's trailing edge; its last part stays inside the selection.
    double trailing = cell.width() - trailingInset;
    if (input.hasEjectButton) {
        const double side = std::max(12.0, 13 + fontSize * 0.5);
        g.eject = QRectF(trailing - side - 2, centreY - side / 2, side, side);
        trailing = g.eject.left() - 4;
    }
    if (input.tagCount > 0) {
        const QSizeF size = tagImageSize(input.tagCount);
        // The dots stay only while the name keeps some room beside them.
        if (trailing - size.width() - 6 - leading >= 24) {
            g.tags = QRectF(trailing - size.width(), centreY - size.height() / 2, size.width(), size.height());
            trailing = g.tags.left();
        }
    }
    trailing -= 6;
    const double nameHeight = std::max(1.0, (13 + fontSize) * 1.5);
    g.name = QRectF(leading, centreY - nameHeight / 2, std::max(0.0, trailing - leading), nameHeight);

    const auto place = [&](QRectF &rect) {
        // A null rectangle is an absent eject button or tag image and stays null, so the caller
        // can test for it.
        if (rect.isNull())
            return;
        // X positions so far are measured from the cell's left as 0: mirroring reflects them
        // within the cell's width, then the cell's left is added.
        if (input.rightToLeft)
            rect.moveLeft(cell.width() - rect.right());
        rect.translate(cell.left(), 0);
    };
    place(g.icon);
    place(g.eject);
    place(g.tags);
    place(g.name);
    return g;
}

Qt::TextElideMode nameElideMode(bool horizontalScrolling, bool truncateAtEnd)
{
    if (horizontalScrolling)
        return Qt::ElideNone;
    return truncateAtEnd ? Qt::ElideRight : Qt::ElideMiddle;
}

QString displayName(const QString &name)
{
    QString line = name;
    for (QChar &c : line) {
        // Works per UTF-16 unit. Tabs, newlines and the Unicode line and paragraph separators each
        // become one space, so the length is unchanged.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return line;
}

} // namespace TreeRowLayout

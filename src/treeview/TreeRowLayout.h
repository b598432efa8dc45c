#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <Qt>

class DirItem;

// The geometry of one tree row, as pure functions of the row's size, its node and the settings,
// so that the drawing code only paints what these compute. Rectangles are in the row's own
// coordinates (y grows downwards); right to left mirrors them.
namespace TreeRowLayout {

// --- disclosure ---

enum class DisclosureKind { Chevron, Bullet };

struct Disclosure
{
    DisclosureKind kind = DisclosureKind::Chevron;
    double alpha = 1.0;
    // Side of the square the symbol is drawn into: the chevron's point size, or the bullet's image.
    double size = 9.1;
};

// Whether a node lives where listing is slow (removable and network volumes, sync folders):
// there the disclosure waits for the load instead of guessing.
bool isOnSlowVolume(const DirItem &node);
// The disclosure of a row from its node's loading state: a bullet placeholder at alpha 0.5
// while it is unknown whether the row has children; otherwise the chevron, faded while the
// children load, hidden once a slow folder turned out empty.
Disclosure disclosure(const DirItem &node, double fontSize);

// --- row backgrounds ---

// The selection: the row inset by 6 points at the sides, and from the top by the extra height
// of a spaced row (the text keeps to the bottom), less half the gap.
QRectF selectionRect(const QRectF &row, double fontSize, double treeGap);
// The drop target: as the selection, inset by 5 at the sides.
QRectF dropHighlightRect(const QRectF &row, double fontSize, double treeGap);
// The ring around the row whose context menu is open (its stroke is 2 points wide).
QRectF menuRingRect(const QRectF &row, double fontSize);
constexpr double selectionRadius = 6;
constexpr double menuRingRadius = 5;

// The x positions of the indentation guides of a row at `level` (none at level 0).
QList<double> indentGuideXs(int level, double step, double fontSize, double rowWidth, bool rightToLeft);

// --- cell ---

struct CellInput
{
    QRectF cell; // the cell, after the indentation and the disclosure
    double fontSize = 0;
    bool spacedSection = false; // a top-level row other than the first: content 3 points lower
    int tagCount = 0;
    bool hasEjectButton = false;
    bool rightToLeft = false;
};

struct CellGeometry
{
    QRectF icon; // the icon's slot; the image is iconSize points, centred in it
    double iconSize = 13;
    QRectF name;  // the name's box (elided to its width)
    QRectF tags;  // the tag-dot image; empty when there are no tags or no room
    QRectF eject; // the eject button; empty when there is none
};

// Icon at the leading edge, the name after it, the tag dots and the eject button at the trailing
// edge, trailingInset inside it. The name gives way first; when even the dots do not fit, they go.
CellGeometry cellGeometry(const CellInput &input);
// The selection's side inset and a little more, so that the dots and the eject button of a
// selected row sit on the selection.
constexpr double trailingInset = 10;

// Size of the tag-dot image for `count` tags: (count × 7.5 + 6.5) × 14 points.
QSizeF tagImageSize(int count);

// How a name too long for its box is shortened: clipped when the tree scrolls sideways, else
// elided at the end or in the middle.
Qt::TextElideMode nameElideMode(bool horizontalScrolling, bool truncateAtEnd);

// The name as one line: line breaks and other control characters become spaces, so that a name
// never draws over the next row.
QString displayName(const QString &name);

// Font sizes are read from the settings as any number: keep them where text stays readable and
// rows stay reasonable.
double clampedFontSize(double fontSize);
double clampedTreeGap(double treeGap);

} // namespace TreeRowLayout

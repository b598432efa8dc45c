#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>
#include <Qt>

class QPainter;

// One entry of the label colour palette: the colour as the light and as the dark appearance
// show it. The accent entry follows the desktop: it is the highlight colour of the desktop's
// palette whenever it is resolved.
struct PaletteColor
{
    QColor light;
    QColor dark;
    bool followsAccent = false;

    QColor resolved(bool darkAppearance) const;
    // As the application's current palette shows it.
    QColor current() const;
};

constexpr int paletteColorCount = 18;
constexpr int accentColorIndex = 17;

inline bool isValidColorIndex(qint64 index) { return index >= 0 && index < paletteColorCount; }

// The 18 label colours by colour index: 0 clear, 1 text, 2 control text, 3 magenta, 4 pink,
// 5 red, 6 orange, 7 yellow, 8 green, 9 mint, 10 teal, 11 cyan, 12 blue, 13 indigo, 14 purple,
// 15 brown, 16 gray, 17 the desktop's accent. Built once, on first use, from any thread.
const QList<PaletteColor> &paletteColors();

// The same list, except that entry 0 is the palette entry of "themeColorIndex" as it was when
// this list was first used (an index outside 0…17 counts as 17). Later changes of the setting
// do not change it.
const QList<PaletteColor> &themedPaletteColors();

// The entry at `index`, or a clear colour for an index outside 0…17, so that a damaged setting
// never indexes past the palette.
PaletteColor paletteColor(qint64 index);
PaletteColor themedPaletteColor(qint64 index);

// The theme colour: the entry of "themeColorIndex" (17 when outside 0…17), read now.
PaletteColor themeColor();

// Whether a palette is a dark one (its window colour is dark).
bool isDarkAppearance(const QPalette &palette);
// Whether the application currently looks dark.
bool isDarkAppearance();

// The colour with its brightness lowered by 0.15 (hue, saturation and alpha kept): the ring
// drawn around a swatch.
QColor darkerRingColor(const QColor &color);

// --- Geometry. Angles are degrees counter-clockwise from three o'clock as seen on screen;
// rectangles are in the painter's coordinates (y grows downwards).

// An arc around `centre` from `startDegrees` to `endDegrees`, running clockwise as seen,
// closed along its chord.
QPainterPath clockwiseSegment(const QPointF &centre, qreal radius, qreal startDegrees, qreal endDegrees);

// The circle segment of a swatch of `side`: centre (side/2, side/2), radius side/2.
QPainterPath colorDotPath(qreal side, qreal startDegrees, qreal endDegrees);

// The ovals of the tag dots: for colour i its slot is i, or count-1-i right to left, x0 = slot
// × (1 + d/2). Style 0: (x0 + 0.5 + offset, 0.5, d, d); style 1: (x0 + 1.5, 1.5, d-2, d-2), no
// offset; any other style: (x0 + 1.5 + offset, 1.5, d-2, d-2). The offset applies only when
// `useOffset`. (The tag row's images are d + 1 high, so these insets hold from the top and
// from the bottom alike.)
QList<QRectF> tagDotOvals(int count, int style, bool useOffset, qreal diameter, qreal offset,
                          Qt::LayoutDirection direction);

// The left half disc that style 1 adds: centre (d/2 + 0.5, d/2 + 0.5), radius d/2 - 0.5.
QPainterPath mixedTagHalfDisc(qreal diameter);

// --- Drawing

// Fills the segment of `colorDotPath` with the themed palette entry of `index` as the dark or
// light appearance shows it.
void drawColorDot(QPainter &painter, int index, qreal side, qreal startDegrees, qreal endDegrees, bool darkAppearance);

// Draws the swatch of `index` for an image of `side` × `side`: index 0 a colour wheel into
// `rect` (behind what the image already holds, at opacity 0.8); any other index a circle whose upper-left half
// shows the colour as the dark appearance shows it and whose lower-right half as the light one.
// Answers whether it drew (false for an index outside 0…17).
bool drawPaletteSwatch(QPainter &painter, int index, const QRectF &rect, qreal side);

// The swatch drawn into a transparent image of `side` points at `devicePixelRatio`, for widgets
// that paint it over a background of their own.
QImage swatchImage(int index, qreal side, qreal devicePixelRatio);

// Draws the colour-tag dots (see tagDotOvals).
// Style 0 (on): filled at alpha 0.85, outlined with the window background at alpha 0.5;
// style 1 (mixed): filled at alpha 0.125, outlined at 0.85, left half disc at 0.75;
// other styles (off): filled at alpha 0.125, outlined at 0.85. Later colours paint over
// earlier ones. Nothing for an empty list.
void drawTagDots(QPainter &painter, const QList<QColor> &colors, int style, bool useOffset, qreal diameter,
                 qreal offset, Qt::LayoutDirection direction);
// The same in the application's layout direction (isRightToLeft()).
void drawTagDots(QPainter &painter, const QList<QColor> &colors, int style, bool useOffset, qreal diameter,
                 qreal offset);

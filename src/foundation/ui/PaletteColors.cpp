/*
 * Defines the fixed colour palette, in which each entry has a light and a dark form or follows the
 * application's highlight, and draws swatches and tag dots from it. Indices are checked with
 * isValidColorIndex, and anything outside the palette falls back to entry 0. The themed list is a
 * copy of the palette whose entry 0 is replaced by the theme colour from the preferences, read
 * once on first use; swatches and colour dots draw through it. clockwiseSegment supplies the
 * geometry for both the swatch halves and the tag half-disc.
 */
#include "PaletteColors.h"

#include "ModuleGlobals.h"
#include "Preferences.h"

#include <QConicalGradient>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace {

PaletteColor fixed(QColor light, QColor dark) { return PaletteColor{light, dark, false}; }

QList<PaletteColor> makePalette()
{
    QList<PaletteColor> colors;
    colors.reserve(paletteColorCount);
    colors << fixed(Qt::transparent, Qt::transparent);                                // 0 clear
    colors << fixed(QColor(0, 0, 0), QColor(255, 255, 255));                          // 1 text
    colors << fixed(QColor(0, 0, 0, 217), QColor(255, 255, 255, 217));                // 2 control text
    colors << fixed(QColor(255, 0, 255), QColor(255, 0, 255));                        // 3 magenta
    colors << fixed(QColor(0xE8, 0x33, 0x6D), QColor(0xF2, 0x55, 0x84));              // 4 pink
    colors << fixed(QColor(0xE5, 0x39, 0x35), QColor(0xEF, 0x53, 0x50));              // 5 red
    colors << fixed(QColor(0xF5, 0x7C, 0x00), QColor(0xFF, 0x98, 0x00));              // 6 orange
    colors << fixed(QColor(0xF2, 0xC2, 0x00), QColor(0xFF, 0xD4, 0x3B));              // 7 yellow
    colors << fixed(QColor(0x2E, 0x9E, 0x44), QColor(0x43, 0xC4, 0x63));              // 8 green
    colors << fixed(QColor(0x14, 0xB8, 0xA6), QColor(0x4F, 0xD1, 0xC5));              // 9 mint
    colors << fixed(QColor(0x3B, 0x8E, 0xA5), QColor(0x5F, 0xB3, 0xCA));              // 10 teal
    colors << fixed(QColor(0x1E, 0xA7, 0xE1), QColor(0x4C, 0xC3, 0xF0));              // 11 cyan
    colors << fixed(QColor(0x1E, 0x6F, 0xE8), QColor(0x3D, 0x8B, 0xFF));              // 12 blue
    colors << fixed(QColor(0x4F, 0x46, 0xE5), QColor(0x6F, 0x67, 0xF0));              // 13 indigo
    colors << fixed(QColor(0x9C, 0x3F, 0xD6), QColor(0xB5, 0x65, 0xF0));              // 14 purple
    colors << fixed(QColor(0x8D, 0x6E, 0x4E), QColor(0xA8, 0x89, 0x6A));              // 15 brown
    colors << fixed(QColor(0x8A, 0x8A, 0x8F), QColor(0x9A, 0x9A, 0xA0));              // 16 gray
    colors << PaletteColor{QColor(0x30, 0x8C, 0xC6), QColor(0x30, 0x8C, 0xC6), true}; // 17 accent
    return colors;
}

int validThemeIndex()
{
    // A stored theme index outside the palette falls back to the accent entry instead of failing.
    const int index = Preferences::themeColorIndex();
    return isValidColorIndex(index) ? index : accentColorIndex;
}

} // namespace

QColor PaletteColor::resolved(bool darkAppearance) const
{
    // Without a GUI application there is no palette to read, so an accent-following entry uses its
    // stored colour.
    if (followsAccent && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    return darkAppearance ? dark : light;
}

QColor PaletteColor::current() const { return resolved(isDarkAppearance()); }

const QList<PaletteColor> &paletteColors()
{
    static const QList<PaletteColor> colors = makePalette();
    return colors;
}

const QList<PaletteColor> &themedPaletteColors()
{
    // Filled once, on the first call; the theme index read then stays in effect for the rest of
    // the process.
    static const QList<PaletteColor> colors = [] {
        QList<PaletteColor> themed = paletteColors();
        themed[0] = paletteColors().at(validThemeIndex());
        return themed;
    }();
    return colors;
}

PaletteColor paletteColor(qint64 index)
{
    return isValidColorIndex(index) ? paletteColors().at(index) : paletteColors().at(0);
}

PaletteColor themedPaletteColor(qint64 index)
{
    // An invalid index answers the plain entry 0, not the themed one that index 0 gives.
    return isValidColorIndex(index) ? themedPaletteColors().at(index) : paletteColors().at(0);
}

PaletteColor themeColor() { return paletteColors().at(validThemeIndex()); }

bool isDarkAppearance(const QPalette &palette)
{
    // A window lightness below 128 counts as dark: 0x2B2B2E has a lightness of about 44, while
    // 0xEFEFF1 is about 240.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

bool isDarkAppearance()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return isDarkAppearance(QGuiApplication::palette());
}

QColor darkerRingColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    float hue = 0, saturation = 0, value = 0, alpha = 0;
    rgb.getHsvF(&hue, &saturation, &value, &alpha);
    // Lowers the HSV value by 0.15, stopping at 0, and keeps hue, saturation and alpha: a value of
    // 0.9 becomes 0.75, and 0.1 becomes 0.
    return QColor::fromHsvF(hue, saturation, std::max(0.0f, value - 0.15f), alpha).toRgb();
}

QPainterPath clockwiseSegment(const QPointF &centre, qreal radius, qreal startDegrees, qreal endDegrees)
{
    // Angles are Qt's, counter-clockwise from 3 o'clock, and the sweep runs clockwise from start
    // to end. For start -135 and end 45, fmod gives -180 and the sweep becomes 180; equal angles
    // give 0, which turns into a full 360.
    qreal sweep = std::fmod(startDegrees - endDegrees, 360.0);
    if (sweep <= 0)
        sweep += 360.0;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    path.arcMoveTo(box, startDegrees);
    // A negative sweep makes arcTo run clockwise; closeSubpath joins the arc's ends with a
    // straight chord.
    path.arcTo(box, startDegrees, -sweep);
    path.closeSubpath();
    return path;
}

QPainterPath colorDotPath(qreal side, qreal startDegrees, qreal endDegrees)
{
    return clockwiseSegment(QPointF(side / 2, side / 2), side / 2, startDegrees, endDegrees);
}

QList<QRectF> tagDotOvals(int count, int style, bool useOffset, qreal diameter, qreal offset,
                          Qt::LayoutDirection direction)
{
    QList<QRectF> ovals;
    if (count <= 0)
        return ovals;
    const qreal shift = useOffset ? offset : 0;
    // Neighbouring dots overlap: with diameter 10 the slots are 6 apart, so three dots start at x
    // 0, 6 and 12.
    const qreal step = 1 + diameter / 2;
    ovals.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Right to left, the first colour takes the last slot, so the order reads from the right.
        const int slot = direction == Qt::RightToLeft ? count - 1 - i : i;
        const qreal x0 = slot * step;
        QRectF oval;
        // Style 0 is a full-diameter dot inset by 0.5; the other styles shrink it by 2 and inset
        // it by 1.5, and style 1 ignores the offset.
        if (style == 0)
            oval = QRectF(x0 + 0.5 + shift, 0.5, diameter, diameter);
        else if (style == 1)
            oval = QRectF(x0 + 1.5, 1.5, diameter - 2, diameter - 2);
        else
            oval = QRectF(x0 + 1.5 + shift, 1.5, diameter - 2, diameter - 2);
        ovals << oval;
    }
    return ovals;
}

QPainterPath mixedTagHalfDisc(qreal diameter)
{
    // The clockwise half from -90 to 90 degrees of a circle; for diameter 10 the centre is at 5.5
    // and the radius is 4.5.
    const qreal c = diameter / 2 + 0.5;
    return clockwiseSegment(QPointF(c, c), diameter / 2 - 0.5, -90, 90);
}

void drawColorDot(QPainter &painter, int index, qreal side, qreal startDegrees, qreal endDegrees, bool darkAppearance)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour comes from the themed list, so index 0 draws in the theme colour here.
    painter.setBrush(themedPaletteColor(index).resolved(darkAppearance));
    painter.drawPath(colorDotPath(side, startDegrees, endDegrees));
    painter.restore();
}

bool drawPaletteSwatch(QPainter &painter, int index, const QRectF &rect, qreal side)
{
    if (!isValidColorIndex(index))
        return false;
    if (index == 0) {
        // "No colour": a colour wheel, put behind whatever is already drawn.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.setOpacity(0.8);
        QConicalGradient wheel(rect.center(), 90);
        const int stops = 12;
        // There are 13 stops for 12 hues: the last one uses i % 12 = 0, so the wheel ends on the
        // hue it starts with and shows no seam.
        for (int i = 0; i <= stops; ++i)
            wheel.setColorAt(qreal(i) / stops, QColor::fromHsvF(float(i % stops) / stops, 0.85f, 1.0f));
        painter.setPen(Qt::NoPen);
        painter.setBrush(wheel);
        painter.drawEllipse(rect);
        painter.restore();
        return true;
    }
    // The two halves are split along the 45°/-135° diagonal, one in the colour's dark form and one
    // in its light form.
    drawColorDot(painter, index, side, -135, 45, true);
    drawColorDot(painter, index, side, 45, -135, false);
    return true;
}

QImage swatchImage(int index, qreal side, qreal devicePixelRatio)
{
    // A zero, negative, NaN or infinite ratio falls back to 1. At side 19 and ratio 1.5 the image
    // is ceil(28.5) = 29 pixels square, and it is never smaller than 1.
    const qreal ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
    const int pixels = std::max(1, int(std::ceil(side * ratio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    drawPaletteSwatch(painter, index, QRectF(0, 0, side, side), side);
    return image;
}

void drawTagDots(QPainter &painter, const QList<QColor> &colors, int style, bool useOffset, qreal diameter,
                 qreal offset, Qt::LayoutDirection direction)
{
    if (colors.isEmpty())
        return;
    const QList<QRectF> ovals = tagDotOvals(int(colors.size()), style, useOffset, diameter, offset, direction);
    // Style 0 dots are outlined in the half-transparent window colour, which separates overlapping
    // dots; white is used when there is no GUI application.
    QColor separator = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::palette().color(QPalette::Active, QPalette::Window)
        : QColor(Qt::white);
    separator.setAlphaF(0.5);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    auto withAlpha = [](QColor color, qreal alpha) {
        color.setAlphaF(float(alpha));
        return color;
    };
    for (qsizetype i = 0; i < colors.size(); ++i) {
        const QColor &color = colors.at(i);
        const QRectF &oval = ovals.at(i);
        if (style == 0) {
            painter.setBrush(withAlpha(color, 0.85));
            painter.setPen(QPen(separator, 1));
            painter.drawEllipse(oval);
        } else {
            // Styles 1 and 2 draw a faint fill at 1/8 opacity with a strong outline, and style 1
            // adds a solid half disc.
            painter.setBrush(withAlpha(color, 0.125));
            painter.setPen(QPen(withAlpha(color, 0.85), 1));
            painter.drawEllipse(oval);
            if (style == 1) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(withAlpha(color, 0.75));
                painter.drawPath(mixedTagHalfDisc(diameter));
            }
        }
    }
    painter.restore();
}

void drawTagDots(QPainter &painter, const QList<QColor> &colors, int style, bool useOffset, qreal diameter,
                 qreal offset)
{
    drawTagDots(painter, colors, style, useOffset, diameter, offset,
                isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
}

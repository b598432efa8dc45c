#include "TextImage.h"

#include "FirstCharacterText.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <cmath>

namespace {

// Larger icons than this are no icon; refusing them keeps a damaged size from asking for a
// huge bitmap.
constexpr qreal maximumPointSize = 512;
constexpr qreal scale = 2.0;
constexpr qreal sideFactor = 1.35;

} // namespace

std::optional<QImage> textImage(const QString &text, qreal pointSize)
{
    if (!std::isfinite(pointSize) || pointSize <= 0 || pointSize > maximumPointSize)
        return std::nullopt;
    const std::optional<QString> first = firstCharacterText(text);
    if (!first)
        return std::nullopt;

    const int pixelSide = int(std::ceil(pointSize * scale * sideFactor));
    QImage image(pixelSide, pixelSide, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    // One logical pixel per point, whatever the screen: the image is measured in points.
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);

    QPainter painter(&image);
    if (!painter.isActive())
        return std::nullopt;
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::font() : QFont();
    font.setPointSizeF(pointSize);
    painter.setFont(font);
    const qreal side = pointSize * sideFactor;
    painter.setPen(qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                       ? QGuiApplication::palette().color(QPalette::WindowText)
                       : QColor(Qt::black));
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, *first);
    painter.end();
    return image;
}

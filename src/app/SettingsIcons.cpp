/*
 * Maps symbol names to icons and draws them. symbolIconName turns a symbol into a freedesktop icon
 * name. symbolIcon prefers a bundled SVG and otherwise looks up that name. tintedSymbol renders
 * the icon into a transparent pixmap and recolours everything it painted. paintSquircleIcon draws
 * a shaded rounded square and centres a white tinted glyph on it, so a symbol passes through name,
 * icon, tinted pixmap and tab icon in that order.
 */
#include "SettingsIcons.h"

#include "TreeIcons.h"

#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

// Looks the symbol up in the settings window's own table first. Any other symbol is passed to
// TreeIcons::freedesktopName and given the "-symbolic" suffix, so every input yields some name.
QString symbolIconName(const QString &symbol)
{
    // The settings window's own symbols; the sections' symbols are the tree's.
    static const QHash<QString, QString> names{
        {QStringLiteral("gear"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("appearance"), QStringLiteral("preferences-desktop-appearance-symbolic")},
        {QStringLiteral("folder.tree"), QStringLiteral("view-list-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal-symbolic")},
        {QStringLiteral("line.3.horizontal"), QStringLiteral("list-drag-handle-symbolic")},
    };
    const auto own = names.constFind(symbol);
    return own != names.constEnd() ? *own : TreeIcons::freedesktopName(symbol) + QStringLiteral("-symbolic");
}

QIcon symbolIcon(const QString &symbol)
{
    // The program's own artwork comes first: the themes' pictures of some symbols are drawn
    // with masks and filters that only a full SVG renderer shows.
    const QString bundled = QStringLiteral(":/symbols/%1.svg").arg(symbol);
    // The resource is checked before a QIcon is built from it, so a symbol without bundled artwork
    // goes to the theme lookup instead.
    if (QFileInfo::exists(bundled))
        return QIcon(bundled);
    return TreeIcons::symbolicIcon(symbolIconName(symbol));
}

QPixmap tintedSymbol(const QString &symbol, int side, const QColor &color, qreal devicePixelRatio)
{
    // The pixmap is sized in device pixels: side 16 at ratio 2 gives a 32×32 pixmap, which
    // setDevicePixelRatio below makes report as 16 points.
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    const QIcon icon = symbolIcon(symbol);
    if (!icon.isNull()) {
        QPainter painter(&pixmap);
        icon.paint(&painter, QRect(0, 0, pixels, pixels));
        // SourceIn keeps the icon's alpha and replaces its colour, so the fill lands only where
        // the icon drew. A null icon leaves the pixmap fully transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

void paintSquircleIcon(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &color, qreal scale)
{
    // The icon is a square on the shorter side of rect, centred in it. For example, a 40×30 rect
    // gives a 30-point square inset 5 points on each side, with 6.75-point corners.
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal radius = 0.225 * side;
    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);

    // save/restore keeps the antialiasing hint and the fills from leaking into the caller's
    // painter state.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft shadow half a point below.
    QColor shadow(0, 0, 0, 60);
    painter.fillPath(shape.translated(0, 0.5), shadow);
    painter.fillPath(shape, color);
    // A top-to-bottom gradient from about 20% white to about 10% black, laid over the flat fill,
    // gives the sheen.
    QLinearGradient sheen(square.topLeft(), square.bottomLeft());
    sheen.setColorAt(0, QColor(255, 255, 255, 51));
    sheen.setColorAt(1, QColor(0, 0, 0, 26));
    painter.fillPath(shape, sheen);

    // The glyph side is in points and is at least 1: a 30-point square at scale 1 gives
    // qRound(19.5) = 20.
    const int glyph = qMax(1, qRound(side * 0.65 * scale));
    const QPixmap pixmap =
        tintedSymbol(symbol, glyph, Qt::white, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    painter.drawPixmap(QPointF(square.center().x() - glyph / 2.0, square.center().y() - glyph / 2.0), pixmap);
    painter.restore();
}

#include "SettingsIcons.h"

#include "XdgDirectories.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

QString symbolIconName(const QString &symbol)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("gear"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("appearance"), QStringLiteral("preferences-desktop-appearance-symbolic")},
        {QStringLiteral("folder.tree"), QStringLiteral("view-list-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("star"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("house"), QStringLiteral("user-home-symbolic")},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("externaldrive"), QStringLiteral("drive-removable-media-symbolic")},
        {QStringLiteral("externaldrive.connected.to.line.below"), QStringLiteral("network-server-symbolic")},
        {QStringLiteral("network"), QStringLiteral("network-workgroup-symbolic")},
        {QStringLiteral("icloud"), QStringLiteral("weather-overcast-symbolic")},
        {QStringLiteral("globe.americas"), QStringLiteral("web-browser-symbolic")},
        {QStringLiteral("iphone"), QStringLiteral("phone-symbolic")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal-symbolic")},
        {QStringLiteral("line.3.horizontal"), QStringLiteral("list-drag-handle-symbolic")},
    };
    return names.value(symbol, QStringLiteral("folder-symbolic"));
}

namespace {

// The scalable file of an Adwaita icon in the data folders, or empty.
QString adwaitaFile(const QString &iconName)
{
    for (const QString &dir : XdgDirectories::dataDirs()) {
        QDirIterator files(dir + QStringLiteral("/icons/Adwaita/scalable"), {iconName + QStringLiteral(".svg")},
                           QDir::Files, QDirIterator::Subdirectories);
        if (files.hasNext())
            return files.next();
    }
    return {};
}

} // namespace

QIcon symbolIcon(const QString &symbol)
{
    static QHash<QString, QIcon> cache;
    // The program's own artwork comes first: the themes' pictures of some symbols are drawn
    // with masks and filters that only a full SVG renderer shows.
    const QString bundled = QStringLiteral(":/symbols/%1.svg").arg(symbol);
    const bool own = QFileInfo::exists(bundled);
    const QString name = own ? bundled : symbolIconName(symbol);
    if (auto cached = cache.constFind(name); cached != cache.constEnd())
        return *cached;
    QIcon icon = own ? QIcon(bundled) : QIcon::fromTheme(name);
    if (icon.isNull()) {
        const QString file = adwaitaFile(name);
        if (!file.isEmpty())
            icon = QIcon(file);
    }
    cache.insert(name, icon);
    return icon;
}

QPixmap tintedSymbol(const QString &symbol, int side, const QColor &color, qreal devicePixelRatio)
{
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    const QIcon icon = symbolIcon(symbol);
    if (!icon.isNull()) {
        QPainter painter(&pixmap);
        icon.paint(&painter, QRect(0, 0, pixels, pixels));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

void paintSquircleIcon(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &color, qreal scale)
{
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal radius = 0.225 * side;
    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft shadow half a point below.
    QColor shadow(0, 0, 0, 60);
    painter.fillPath(shape.translated(0, 0.5), shadow);
    painter.fillPath(shape, color);
    QLinearGradient sheen(square.topLeft(), square.bottomLeft());
    sheen.setColorAt(0, QColor(255, 255, 255, 51));
    sheen.setColorAt(1, QColor(0, 0, 0, 26));
    painter.fillPath(shape, sheen);

    const int glyph = qMax(1, qRound(side * 0.65 * scale));
    const QPixmap pixmap =
        tintedSymbol(symbol, glyph, Qt::white, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    painter.drawPixmap(QPointF(square.center().x() - glyph / 2.0, square.center().y() - glyph / 2.0), pixmap);
    painter.restore();
}

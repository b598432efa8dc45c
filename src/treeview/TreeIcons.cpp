/*
 * Turns icon names into tinted pixmaps for tree rows. Each name is one of three kinds. A name
 * containing non-ASCII characters is drawn as a single character scaled to fill the icon. A few
 * circle names are drawn directly with the painter. Any other name is mapped to a freedesktop
 * theme name and looked up as a symbolic icon, first in the theme, then in bundled resources, then
 * among Adwaita's files, and finally recoloured. Lookups of symbolic icons and finished pixmaps
 * are both cached in static tables.
 */
#include "TreeIcons.h"

#include "TextImage.h"
#include "XdgDirectories.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace TreeIcons {

namespace {

const QHash<QString, QString> &symbolTable()
{
    // Maps symbol names to freedesktop icon names. Names missing from the table fall back to
    // "folder" in freedesktopName.
    static const QHash<QString, QString> table = {
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("house"), QStringLiteral("user-home")},
        {QStringLiteral("star"), QStringLiteral("starred")},
        {QStringLiteral("star.slash"), QStringLiteral("non-starred")},
        {QStringLiteral("icloud"), QStringLiteral("weather-overcast")},
        {QStringLiteral("globe.americas"), QStringLiteral("web-browser")},
        {QStringLiteral("safari"), QStringLiteral("web-browser")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search")},
        {QStringLiteral("folder.badge.gear"), QStringLiteral("folder-saved-search")},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("externaldrive"), QStringLiteral("drive-removable-media")},
        {QStringLiteral("externaldrive.connected.to.line.below"), QStringLiteral("network-server")},
        {QStringLiteral("network"), QStringLiteral("network-workgroup")},
        {QStringLiteral("iphone"), QStringLiteral("phone")},
        {QStringLiteral("apps"), QStringLiteral("view-app-grid")},
        {QStringLiteral("menubar.dock.rectangle"), QStringLiteral("user-desktop")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("folder-documents")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download")},
        {QStringLiteral("film"), QStringLiteral("folder-videos")},
        {QStringLiteral("music.note.list"), QStringLiteral("folder-music")},
        {QStringLiteral("photo"), QStringLiteral("folder-pictures")},
        {QStringLiteral("figure.walk.diamond"), QStringLiteral("folder-publicshare")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("avatar-default")},
        {QStringLiteral("hammer"), QStringLiteral("applications-engineering")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("applications-engineering")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic")},
        {QStringLiteral("doc.zipper"), QStringLiteral("package-x-generic")},
        {QStringLiteral("suitcase"), QStringLiteral("package-x-generic")},
        {QStringLiteral("eject"), QStringLiteral("media-eject")},
        {QStringLiteral("eject.fill"), QStringLiteral("media-eject")},
        {QStringLiteral("chevron.forward"), QStringLiteral("pan-end")},
        {QStringLiteral("chevron.backward"), QStringLiteral("pan-start")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down")},
        // The program's own folders and the building have no theme icon: a folder stands in.
        {QStringLiteral("folder-os"), QStringLiteral("folder")},
        {QStringLiteral("tryzub"), QStringLiteral("folder")},
        {QStringLiteral("building.columns.fill"), QStringLiteral("folder")},
    };
    return table;
}

// Symbols drawn here: the tag and rating nodes' circles.
bool drawnSymbol(const QString &symbol)
{
    // Exactly these three names are drawn by drawSymbol rather than taken from a theme.
    return symbol == QLatin1String("circle.fill") || symbol == QLatin1String("t.circle")
        || symbol == QLatin1String("circlebadge.2");
}

void drawSymbol(QPainter &painter, const QString &symbol, double size, const QColor &tint)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is inset by 12% of the size on each side. For size 20 it is 15.2 pixels wide,
    // starting at 2.4.
    const QRectF box(size * 0.12, size * 0.12, size * 0.76, size * 0.76);
    if (symbol == QLatin1String("circle.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(box);
    } else if (symbol == QLatin1String("t.circle")) {
        // The stroke width is size/14 with a minimum of 1, so size 28 gives a 2-pixel ring.
        painter.setPen(QPen(tint, std::max(1.0, size / 14)));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(box);
        QFont font = painter.font();
        font.setPixelSize(std::max(1, int(size * 0.5)));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("T"));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        // For size 20, d is 9.2. The filled circle starts at x 1.6 and the outlined one at x 9.2,
        // so the two overlap.
        const double d = size * 0.46;
        painter.drawEllipse(QRectF(size * 0.08, size * 0.3, d, d));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(tint, std::max(1.0, size / 14)));
        painter.drawEllipse(QRectF(size * 0.46, size * 0.3, d, d));
    }
}

// Only the symbolic variant of the name is looked up.
QIcon themeIcon(const QString &name) { return symbolicIcon(name + QStringLiteral("-symbolic")); }

// The scalable file of an Adwaita icon in Qt's icon folders or the data folders' "icons", or empty.
QString adwaitaFile(const QString &iconName)
{
    QStringList folders = QIcon::themeSearchPaths();
    for (const QString &data : XdgDirectories::dataDirs())
        folders.append(data + QStringLiteral("/icons"));
    // The first folder in this order that holds a matching SVG anywhere under Adwaita/scalable
    // wins.
    for (const QString &folder : std::as_const(folders)) {
        QDirIterator files(folder + QStringLiteral("/Adwaita/scalable"), {iconName + QStringLiteral(".svg")},
                           QDir::Files, QDirIterator::Subdirectories);
        if (files.hasNext())
            return files.next();
    }
    return {};
}

// The smallest rectangle holding every pixel of `image` that is not fully transparent.
QRect opaqueBounds(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // The bounds start inverted, so any opaque pixel replaces them. If right is still -1, no pixel
    // was opaque.
    int left = argb.width(), top = argb.height(), right = -1, bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // QRect(QPoint, QPoint) is inclusive, so opaque columns 3 to 7 give a width of 5.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

QPixmap tinted(const QPixmap &source, const QColor &tint)
{
    QPixmap result = source;
    QPainter painter(&result);
    // SourceIn keeps each pixel's alpha and replaces its colour with the tint, so the icon's shape
    // comes through in a single colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), tint);
    return result;
}

QPixmap render(const QString &iconName, double size, const QColor &tint, qreal dpr)
{
    // The pixel size is at least 1. For example, size 16 at a ratio of 1.5 gives 24.
    const int pixels = std::max(1, qRound(size * dpr));
    if (isTextIcon(iconName)) {
        // If no text image can be made, the code falls through to the theme path, which finds no
        // table entry for the name and draws a folder.
        if (const std::optional<QImage> image = textImage(iconName, size)) {
            // The character sits in the corner of a larger square with the font's spacing
            // around it: its drawn part alone fills the icon, centred like the symbols.
            QPixmap pixmap(pixels, pixels);
            pixmap.fill(Qt::transparent);
            if (const QRect drawn = opaqueBounds(*image); !drawn.isEmpty()) {
                // Enlarged to fill the icon, but a small character (a dot) no more than a full
                // height one would be.
                const double factor =
                    std::min(double(pixels) / std::max(drawn.width(), drawn.height()), 1.5 * pixels / image->width());
                QImage glyph = image->copy(drawn).scaled(std::max(1, qRound(drawn.width() * factor)),
                                                         std::max(1, qRound(drawn.height() * factor)),
                                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                // A ratio of 1 places the glyph pixel for pixel before the pixmap is given its own
                // ratio.
                glyph.setDevicePixelRatio(1);
                QPainter painter(&pixmap);
                painter.drawImage((pixels - glyph.width()) / 2, (pixels - glyph.height()) / 2, glyph);
            }
            pixmap.setDevicePixelRatio(dpr);
            return pixmap;
        }
    } else if (drawnSymbol(iconName)) {
        QPixmap pixmap(pixels, pixels);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // drawSymbol works in logical units; the pixmap's device pixel ratio scales them to device
        // pixels.
        drawSymbol(painter, iconName, size, tint);
        return pixmap;
    }
    QIcon icon = themeIcon(freedesktopName(iconName));
    // An unknown theme icon falls back to the folder icon. If that is also missing, the pixmap
    // stays transparent.
    if (icon.isNull())
        icon = themeIcon(QStringLiteral("folder"));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    if (!icon.isNull()) {
        QPainter painter(&pixmap);
        // The icon is painted in logical coordinates, and the pixmap's ratio gives it full device
        // resolution.
        icon.paint(&painter, QRect(0, 0, qRound(size), qRound(size)));
    }
    return tinted(pixmap, tint);
}

} // namespace

QString freedesktopName(const QString &symbol) { return symbolTable().value(symbol, QStringLiteral("folder")); }

QIcon symbolicIcon(const QString &iconName)
{
    // Null results are cached as well, so a name found nowhere is searched for only once.
    static QHash<QString, QIcon> cache;
    const auto found = cache.constFind(iconName);
    if (found != cache.constEnd())
        return *found;
    QIcon icon = QIcon::fromTheme(iconName);
    if (icon.isNull()) {
        const QString bundled = QStringLiteral(":/treeview/icons/") + iconName + QStringLiteral(".svg");
        if (QFile::exists(bundled))
            icon = QIcon(bundled);
    }
    if (icon.isNull()) {
        const QString file = adwaitaFile(iconName);
        if (!file.isEmpty())
            icon = QIcon(file);
    }
    cache.insert(iconName, icon);
    return icon;
}

bool isTextIcon(const QString &iconName)
{
    // Symbol names are ASCII; anything else is a character chosen as the icon.
    for (const QChar c : iconName) {
        // Any UTF-16 unit above 0x7f makes the name a text icon, while an empty name is not one.
        if (c.unicode() > 0x7f)
            return true;
    }
    return false;
}

QPixmap pixmap(const QString &iconName, double size, const QColor &tint, qreal devicePixelRatio)
{
    // Rows repaint often and show few distinct icons: keep what was drawn.
    static QHash<QString, QPixmap> cache;
    // The key joins name, size, tint and ratio with a separator, so the same icon at another size,
    // colour or ratio is a separate entry.
    const QString key = iconName + QLatin1Char('\x1') + QString::number(size) + QLatin1Char('\x1')
        + QString::number(tint.rgba()) + QLatin1Char('\x1') + QString::number(devicePixelRatio);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    // The cache grows to 513 entries and is then emptied completely on the next miss, rather than
    // evicting single entries.
    if (cache.size() > 512)
        cache.clear();
    const QPixmap made = render(iconName, size, tint, devicePixelRatio);
    cache.insert(key, made);
    return made;
}

} // namespace TreeIcons

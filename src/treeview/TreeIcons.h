#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The tree's icons. The node's symbol names are those of the model (DirItem::iconName): each maps
// to a freedesktop icon name, taken from the desktop's icon theme, else from the symbolic icons
// bundled with the program. Symbolic icons are drawn in one colour, the tint. A one-character
// name is an emoji chosen as a folder's icon and is drawn as text. Main thread (pixmaps).
namespace TreeIcons {

// The freedesktop name of a symbol ("house" → "user-home"); unknown symbols give "folder".
QString freedesktopName(const QString &symbol);

// Whether `iconName` is a text icon (an emoji) rather than a symbol name.
bool isTextIcon(const QString &iconName);

// The icon of `iconName` as a square pixmap of `size` points at `devicePixelRatio`, symbolic
// icons tinted with `tint`. Never null: a name that yields nothing draws the folder.
QPixmap pixmap(const QString &iconName, double size, const QColor &tint, qreal devicePixelRatio);

} // namespace TreeIcons

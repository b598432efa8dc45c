#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The tree's icons. The node's symbol names are those of the model (DirItem::iconName): each maps
// to a freedesktop icon name, taken from the desktop's icon theme, else from the symbolic icons
// bundled with the program. Symbolic icons are drawn in one colour, the tint. A one-character
// name is an emoji chosen as a folder's icon and is drawn as text. Main thread (pixmaps).
namespace TreeIcons {

// The freedesktop name of a symbol ("house" → "user-home"); unknown symbols give "folder".
QString freedesktopName(const QString &symbol);

// The program's one lookup of a symbolic icon by its full freedesktop name ("user-home-symbolic"),
// for the tree, the companion panel and the settings window alike: from the desktop's icon theme,
// else the copy bundled with the program, else the Adwaita theme's scalable file in one of Qt's
// icon folders (the symbols are drawn from that theme). Null only when none has it.
QIcon symbolicIcon(const QString &iconName);

// Whether `iconName` is a text icon (an emoji) rather than a symbol name.
bool isTextIcon(const QString &iconName);

// The icon of `iconName` as a square pixmap of `size` points at `devicePixelRatio`, symbolic
// icons tinted with `tint`. Never null: a name that yields nothing draws the folder.
QPixmap pixmap(const QString &iconName, double size, const QColor &tint, qreal devicePixelRatio);

} // namespace TreeIcons

#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;

// The freedesktop icon name of a symbol name ("house" → "user-home-symbolic"); unknown symbols
// give the folder icon.
QString symbolIconName(const QString &symbol);

// The icon of a symbol: the program's own picture of it (":/symbols/<symbol>.svg") where there
// is one, else by the program's one symbolic-icon lookup (TreeIcons::symbolicIcon).
QIcon symbolIcon(const QString &symbol);

// The symbol drawn in one colour (a symbolic icon recoloured), `side` points square.
QPixmap tintedSymbol(const QString &symbol, int side, const QColor &color, qreal devicePixelRatio);

// The sidebar's tab icon: a rounded square of `color` (corner radius 0.225 × side) with a soft
// light-to-dark sheen and a white glyph of 0.65 × side × scale, with a small shadow below.
void paintSquircleIcon(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &color,
                       qreal scale = 1.0);

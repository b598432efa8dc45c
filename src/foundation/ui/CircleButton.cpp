/*
 * Paints a palette colour as a round button and wraps that painting in a fixed-size widget whose
 * click runs a stored action. paintEvent only forwards to paintCircleButton, so the widget and any
 * other painter draw the same face. After setSelected schedules an update, the selection ring is
 * redrawn.
 */
#include "CircleButton.h"

#include "PaletteColors.h"

#include <QPaintDevice>
#include <QPainter>

namespace {

QPen ringPen(const QColor &color, qreal width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

} // namespace

void paintSwatchRing(QPainter &painter, int colorIndex, qreal side)
{
    // Index 0 draws as a colour wheel and gets no ring; an index outside the palette gets none
    // either.
    if (colorIndex == 0 || !isValidColorIndex(colorIndex))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(ringPen(darkerRingColor(themedPaletteColor(colorIndex).current()), 1));
    // Inset by half the line width so the 1-point stroke stays inside the side × side square.
    painter.drawEllipse(QRectF(0.5, 0.5, side - 1, side - 1));
    painter.restore();
}

void paintCircleButton(QPainter &painter, int colorIndex, bool isSelected)
{
    // 19 + 2 × 2.5 = 24, the widget's whole side.
    const qreal outer = CircleButton::side + 2 * CircleButton::padding;
    painter.save();
    painter.translate(CircleButton::padding, CircleButton::padding);
    const QPaintDevice *device = painter.device();
    painter.drawImage(QPointF(0, 0),
                      swatchImage(colorIndex, CircleButton::side, device ? device->devicePixelRatioF() : 1.0));
    paintSwatchRing(painter, colorIndex, CircleButton::side);
    painter.restore();
    if (isSelected) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(ringPen(themeColor().current(), 1.5));
        // An inset of 0.75 for the 1.5-wide pen keeps the ring within 0…24.
        painter.drawEllipse(QRectF(0.75, 0.75, outer - 1.5, outer - 1.5));
        painter.restore();
    }
}

CircleButton::CircleButton(int colorIndex, bool isSelected, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_colorIndex(colorIndex)
    , m_selected(isSelected)
    , m_action(std::move(action))
{
    const int outer = int(side + 2 * padding);
    setFixedSize(outer, outer);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Colour %1").arg(colorIndex));
    // An empty action is allowed; the click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void CircleButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QSize CircleButton::sizeHint() const
{
    const int outer = int(side + 2 * padding);
    return QSize(outer, outer);
}

void CircleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintCircleButton(painter, m_colorIndex, m_selected);
}

/*
 * Shows the current colour index as a small swatch and, on a left click, a popup grid of
 * CircleButtons built on first use. Each button's action calls setColorIndex, which updates every
 * button's selection, repaints the swatch and emits the signal. The popup deletes itself when it
 * closes and the QPointer then turns null, so the next click builds a fresh grid marked with the
 * current index.
 */
#include "ColorPalette.h"

#include "CircleButton.h"
#include "PaletteColors.h"

#include <QFrame>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>

ColorPalette::ColorPalette(bool choosingTheme, int colorIndex, QWidget *parent)
    : QWidget(parent)
    , m_choosingTheme(choosingTheme)
    , m_colorIndex(colorIndex)
{
    setFixedSize(swatchSide, swatchSide);
    setCursor(Qt::PointingHandCursor);
}

void ColorPalette::setColorIndex(int index)
{
    // Setting the same index again emits nothing and leaves the buttons as they are.
    if (index == m_colorIndex)
        return;
    m_colorIndex = index;
    for (CircleButton *button : circleButtons())
        button->setSelected(button->colorIndex() == index);
    update();
    emit colorIndexChanged(index);
}

bool ColorPalette::isPopupShown() const { return m_popup && m_popup->isVisible(); }

QList<CircleButton *> ColorPalette::circleButtons() const
{
    if (!m_popup)
        return {};
    return m_popup->findChildren<CircleButton *>();
}

QSize ColorPalette::sizeHint() const { return QSize(swatchSide, swatchSide); }

void ColorPalette::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), swatchImage(m_colorIndex, swatchSide, devicePixelRatioF()));
    paintSwatchRing(painter, m_colorIndex, swatchSide);
}

void ColorPalette::mouseReleaseEvent(QMouseEvent *event)
{
    // Opens only when the left button is released inside the swatch, so dragging off the swatch
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        showPopup();
    QWidget::mouseReleaseEvent(event);
}

void ColorPalette::buildPopup()
{
    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setAttribute(Qt::WA_DeleteOnClose);
    m_popup->setFrameShape(QFrame::StyledPanel);
    auto *grid = new QGridLayout(m_popup);
    grid->setSpacing(5);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    auto addButton = [this, grid](int index, int row, int column) {
        auto *button = new CircleButton(
            index, index == m_colorIndex, [this, index] { setColorIndex(index); }, m_popup);
        grid->addWidget(button, row, column, Qt::AlignCenter);
    };
    int row = 0;
    if (!m_choosingTheme) {
        addButton(0, row, 0);
        // Two empty cells keep 1 and 2 at the row's end.
        for (int column : {1, 2}) {
            auto *spacer = new QWidget(m_popup);
            // Spacers take a button's size, 24 × 24, so the empty cells keep the grid's columns
            // even.
            spacer->setFixedSize(int(CircleButton::side + 2 * CircleButton::padding),
                                 int(CircleButton::side + 2 * CircleButton::padding));
            grid->addWidget(spacer, row, column);
        }
        addButton(1, row, 3);
        addButton(2, row, 4);
        ++row;
    }
    // first takes 3, 8, 13 and so on while it stays below paletteColorCount, and each row fills
    // indices first to first + 4.
    for (int first = 3; first < paletteColorCount; first += 5, ++row) {
        for (int column = 0; column < 5; ++column)
            addButton(first + column, row, column);
    }
}

void ColorPalette::showPopup()
{
    if (!m_popup)
        buildPopup();
    // Sized before it is moved, so the width used to centre it is the laid-out one.
    m_popup->adjustSize();
    // Under the swatch, centred on it.
    const QPoint anchor = mapToGlobal(QPoint(width() / 2, height()));
    m_popup->move(anchor.x() - m_popup->width() / 2, anchor.y() + 4);
    m_popup->show();
}

/*
 * Builds the row of colour-tag buttons shown in a folder's context menu. Each TagMenuButton paints
 * one of three images drawn in advance and picked by its TagButtonState. A click goes through
 * nextCheckState, which records the previous state and switches between on and off. TagMenuView
 * creates one button per entry of colorOrder and moves them sideways whenever its width or layout
 * direction changes.
 */
#include "TagColorRow.h"

#include "FileItem.h"
#include "PaletteColors.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>

namespace {

constexpr int imageSide = 15;
constexpr qreal dotDiameter = 14;

// drawTagDots' styles for each look.
int dotStyle(TagButtonState state)
{
    // Maps the looks to drawTagDots style numbers: On to 0, Mixed to 1, and Off (or any value
    // outside the enum, which falls through) to 2.
    switch (state) {
    case TagButtonState::On: return 0;
    case TagButtonState::Mixed: return 1;
    case TagButtonState::Off: break;
    }
    return 2;
}

QImage dotImage(const QColor &color, TagButtonState state, qreal devicePixelRatio)
{
    // The buffer is scaled by the device pixel ratio while its logical size stays 15×15, so at a
    // ratio of 2 it holds 30×30 pixels and still paints as 15 logical pixels.
    QImage image(QSize(imageSide, imageSide) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // Cleared first because a new QImage holds undefined pixels and the dot covers only part of
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawTagDots(painter, {color}, dotStyle(state), false, dotDiameter, 0);
    return image;
}

// The enum's order Off, On, Mixed gives indexes 0, 1, 2 into the three-element image array.
std::size_t slot(TagButtonState state) { return std::size_t(state); }

} // namespace

TagMenuButton::TagMenuButton(qint64 colorNumber, QWidget *parent)
    : QAbstractButton(parent)
    , m_colorNumber(colorNumber)
{
    // Checkable so that a click runs nextCheckState below.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    resize(side, side);
    // The accessible name is the label entry at this number, or a default-constructed (empty)
    // string when there is none.
    setAccessibleName(FileItem::fileLabels().value(int(colorNumber)));
    const QColor color = paletteColor(FileItem::labelColors().value(QString::number(colorNumber))).current();
    const qreal ratio = devicePixelRatioF();
    // All three images are drawn up front at the pixel ratio current at construction;
    // setImageForState can replace any of them later.
    for (const TagButtonState state : {TagButtonState::Off, TagButtonState::On, TagButtonState::Mixed})
        m_images[slot(state)] = dotImage(color, state, ratio);
}

void TagMenuButton::setState(TagButtonState state)
{
    m_state = state;
    // Keeps QAbstractButton's checked flag in step: only On counts as checked, so Mixed reads as
    // unchecked.
    setChecked(state == TagButtonState::On);
    update();
}

TagButtonState TagMenuButton::nextState()
{
    // Only records the current state; the returned state takes effect through setState, as
    // nextCheckState does.
    m_previousState = m_state;
    return m_state == TagButtonState::On ? TagButtonState::Off : TagButtonState::On;
}

QImage TagMenuButton::imageForState(TagButtonState state) const { return m_images[slot(state)]; }

void TagMenuButton::setImageForState(TagButtonState state, const QImage &image)
{
    m_images[slot(state)] = image;
    update();
}

void TagMenuButton::nextCheckState() { setState(nextState()); }

void TagMenuButton::paintEvent(QPaintEvent *)
{
    const QImage &image = m_images[slot(m_state)];
    // A null image, which only setImageForState can install, leaves the button blank.
    if (image.isNull())
        return;
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(0.4);
    // Centred in the button: a 15-point image in a 24-point button is drawn at 4.5, 4.5.
    const QSizeF size = image.deviceIndependentSize();
    painter.drawImage(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
}

TagMenuView::TagMenuView(QWidget *parent)
    : QWidget(parent)
{
    resize(defaultWidth, TagMenuButton::side);
    setMinimumSize(defaultWidth, TagMenuButton::side);
    for (const qint64 number : colorOrder) {
        auto *button = new TagMenuButton(number, this);
        button->setObjectName(QStringLiteral("tag%1").arg(number));
        m_buttons.append(button);
    }
    layoutButtons(width());
}

int TagMenuView::buttonX(int index, int width, bool rightToLeft)
{
    // With width 187 and inset 9, button 0 sits at x 9 left to right and at 187 − 24 − 9 = 154
    // right to left; button 6 sits at 153 left to right.
    return rightToLeft ? width - (index + 1) * TagMenuButton::side - inset : index * TagMenuButton::side + inset;
}

void TagMenuView::layoutButtons(int width)
{
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons.at(i)->move(buttonX(i, width, rightToLeft), m_buttons.at(i)->y());
}

void TagMenuView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Takes the new width from the event after the base class has handled it.
    layoutButtons(event->size().width());
}

void TagMenuView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        layoutButtons(width());
}

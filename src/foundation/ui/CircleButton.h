#pragma once

#include <QAbstractButton>

#include <functional>

// One colour of the palette as a round button of 24 × 24: the swatch of its colour index
// (19 × 19, see drawPaletteSwatch) with a darker ring, and, when selected, a ring in the theme
// colour around it (read from the settings each time it is drawn). A click runs the action.
class CircleButton : public QAbstractButton
{
    Q_OBJECT

public:
    CircleButton(int colorIndex, bool isSelected, std::function<void()> action, QWidget *parent = nullptr);

    int colorIndex() const { return m_colorIndex; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;

    static constexpr qreal side = 19;
    static constexpr qreal padding = 2.5;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const int m_colorIndex;
    bool m_selected;
    std::function<void()> m_action;
};

// Draws a button's face (swatch, its ring and the selection ring) with `painter` at the origin;
// the widget paints with it and tests draw it into images.
void paintCircleButton(QPainter &painter, int colorIndex, bool isSelected);

// Draws the ring around a swatch of `side` at the origin: line width 1, the colour's current
// form made darker. Nothing for index 0.
void paintSwatchRing(QPainter &painter, int colorIndex, qreal side);

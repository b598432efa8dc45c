#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>

class CircleButton;
class QFrame;

// Chooses a colour index: a 16 × 16 swatch of the current index (with its darker ring unless
// the index is 0); a click opens a popup under it with a grid of CircleButtons, five columns,
// 5 points apart, 10 points of margin. Rows: unless choosing the theme, 0, two empty cells, 1
// and 2; then 3–7, 8–12 and 13–17. Choosing a colour sets the index (colorIndexChanged) and
// moves the selection ring; the popup stays open until the user clicks elsewhere.
class ColorPalette : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int colorIndex READ colorIndex WRITE setColorIndex NOTIFY colorIndexChanged)

public:
    explicit ColorPalette(bool choosingTheme, int colorIndex = 0, QWidget *parent = nullptr);

    bool choosingTheme() const { return m_choosingTheme; }
    int colorIndex() const { return m_colorIndex; }
    void setColorIndex(int index);

    bool isPopupShown() const;
    void showPopup();
    // The popup while it exists (tests), else nullptr.
    QFrame *popup() const { return m_popup; }
    QList<CircleButton *> circleButtons() const;

    QSize sizeHint() const override;

    static constexpr int swatchSide = 16;

signals:
    void colorIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void buildPopup();

    const bool m_choosingTheme;
    int m_colorIndex;
    QPointer<QFrame> m_popup;
};

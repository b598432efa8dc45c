#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QWidget>

#include <array>

// The three looks of a colour-tag button: a hollow ring (the folder lacks the tag), a filled dot
// (it carries it) and a half-filled dot (mixed).
enum class TagButtonState { Off, On, Mixed };

// One colour button of the tags row of a folder's context menu.
class TagMenuButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int side = 24;

    TagMenuButton(qint64 colorNumber, QWidget *parent = nullptr);

    // The label number of the button's colour (1 Gray … 7 Orange).
    qint64 colorNumber() const { return m_colorNumber; }

    TagButtonState state() const { return m_state; }
    void setState(TagButtonState state);
    // The state before the last click, so that a failed tag write can put the button back.
    TagButtonState previousState() const { return m_previousState; }

    // The state a click leads to: on from off or mixed, off from on; the mixed state is never
    // reached by clicking. Remembers the current state as the previous one.
    TagButtonState nextState();

    // The image of a state, drawn for the current appearance (a null image draws nothing).
    QImage imageForState(TagButtonState state) const;
    void setImageForState(TagButtonState state, const QImage &image);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_colorNumber;
    TagButtonState m_state = TagButtonState::Off;
    TagButtonState m_previousState = TagButtonState::Off;
    std::array<QImage, 3> m_images;
};

// The row of seven colour buttons of a folder's context menu, red to gray. Put in a menu through
// a QWidgetAction, it takes the menu's width, and clicks on its buttons leave the menu open.
class TagMenuView : public QWidget
{
    Q_OBJECT

public:
    // The label numbers of the buttons, in display order: red, orange, yellow, green, blue,
    // purple, gray.
    static constexpr std::array<qint64, 7> colorOrder{6, 7, 5, 2, 4, 3, 1};
    static constexpr int defaultWidth = 187;
    static constexpr int inset = 9;

    explicit TagMenuView(QWidget *parent = nullptr);

    const QList<TagMenuButton *> &buttons() const { return m_buttons; }

    // The x of button `index` (display order) in a row `width` wide; the first colour sits at
    // the left end, or at the right end in a right-to-left layout.
    static int buttonX(int index, int width, bool rightToLeft);
    // Places the buttons for `width` (only their x changes).
    void layoutButtons(int width);

    QSize sizeHint() const override { return {defaultWidth, TagMenuButton::side}; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QList<TagMenuButton *> m_buttons;
};

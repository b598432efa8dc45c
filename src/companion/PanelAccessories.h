#pragma once

#include <QToolButton>
#include <QWidget>

struct BoolSetting;

// The small views of the companion panel: the options bar with its filter toggle, the
// theme-coloured gradient over the panel, and the handles that resize it. They all work while
// the panel is not active: the dialog's application keeps the focus.

// A filter toggle of the options bar: an icon only, no frame, tinted by its setting.
class DialogCompanionOptionButton final : public QToolButton
{
    Q_OBJECT
public:
    DialogCompanionOptionButton(const QString &iconName, const QString &tooltip, QWidget *parent = nullptr);

    // Shows the icon in `color`.
    void setTint(const QColor &color);
    QColor tint() const { return m_tint; }

private:
    QIcon m_icon;
    QColor m_tint;
};

// The bar at the bottom of the panel: "Show Hidden Folders" ("showHiddenDirs"). A toggle flips
// its setting, recolours and emits filtersChanged(). ("Show Packages and Apps" has no button
// here: folders on this system are never packages or applications, so it would change nothing.)
class DialogCompanionOptionsBar final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 28;

    explicit DialogCompanionOptionsBar(QWidget *parent = nullptr);

    DialogCompanionOptionButton *hiddenButton() const { return m_hiddenButton; }

    void toggleHidden();
    // The theme colour for a toggle that is on, the secondary text colour for one that is off.
    void updateButtonTints();

signals:
    // A filter was switched: the tree shows other rows now.
    void filtersChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    void toggle(const BoolSetting &setting);

    DialogCompanionOptionButton *m_hiddenButton;
};

// A faint gradient of the theme colour, from nothing near the top to 5.5 % near the bottom.
// Clicks pass through it.
class DialogCompanionTintView final : public QWidget
{
    Q_OBJECT
public:
    explicit DialogCompanionTintView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A handle on one edge of the panel: dragging it reports the panel's new width. Direction -1
// is the left edge (dragging left widens), +1 the right edge.
class DialogCompanionResizeHandle final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int handleWidth = 5;

    explicit DialogCompanionResizeHandle(int direction, QWidget *parent = nullptr);

    bool isDragging() const { return m_dragging; }
    int direction() const { return m_direction; }

signals:
    // The handle was dragged: the width the panel should take.
    void widthDragged(double width);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_direction;
    bool m_dragging = false;
    double m_startX = 0;
    double m_startWidth = 0;
};

/*
 * Builds the companion panel's small widgets: option buttons that recolour a symbolic icon by
 * painting it through a tint, a bottom bar that flips the hidden-folders setting and recolours its
 * button, a gradient overlay blended by multiplication, and edge handles that turn horizontal
 * drags into width requests. The bar keeps its button's tint in step with the setting, and with
 * palette and style changes, by calling updateButtonTints after every toggle and change event.
 */
#include "PanelAccessories.h"

#include "PaletteColors.h"
#include "Preferences.h"
#include "TreeIcons.h"
#include "UserDefaults.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

DialogCompanionOptionButton::DialogCompanionOptionButton(const QString &iconName, const QString &tooltip,
                                                         QWidget *parent)
    : QToolButton(parent)
    , m_icon(TreeIcons::symbolicIcon(iconName))
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(16, 16));
    setFocusPolicy(Qt::NoFocus);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    // Starts in the "off" colour; the options bar sets the tint its setting calls for right after
    // building the button.
    setTint(palette().color(QPalette::PlaceholderText));
}

void DialogCompanionOptionButton::setTint(const QColor &color)
{
    m_tint = color;
    // The symbolic icon's shape, filled with the tint.
    const qreal dpr = devicePixelRatioF();
    // The pixmap is made at the widget's device pixel ratio, and the tinted copy takes the same
    // ratio, so it stays sharp on dense screens and still draws at the logical 16×16 size.
    QPixmap shape = m_icon.pixmap(iconSize(), dpr);
    QPixmap tinted(shape.size());
    tinted.setDevicePixelRatio(shape.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    p.drawPixmap(0, 0, shape);
    // SourceIn keeps only the alpha of what is already drawn and takes its colour from the fill:
    // opaque icon pixels become `color`, and transparent ones stay transparent.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), color);
    p.end();
    setIcon(QIcon(tinted));
}

DialogCompanionOptionsBar::DialogCompanionOptionsBar(QWidget *parent)
    : QWidget(parent)
    , m_hiddenButton(new DialogCompanionOptionButton(
          QStringLiteral("view-conceal-symbolic"),
          tr("Show Hidden Folders", "Folder tree window beside Open/Save dialogs: bottom bar button tooltip"), this))
{
    setFixedHeight(barHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    column->addWidget(separator);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(14, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(m_hiddenButton);
    row->addStretch();
    // Stretch factor 1 gives the button row all of the 28-pixel height the separator does not
    // take.
    column->addLayout(row, 1);
    connect(m_hiddenButton, &QToolButton::clicked, this, &DialogCompanionOptionsBar::toggleHidden);
    updateButtonTints();
}

void DialogCompanionOptionsBar::toggle(const BoolSetting &setting)
{
    // Writes the negation of the current effective value, so each click flips it; the tint is
    // updated before filtersChanged() so listeners see the button in its new state.
    UserDefaults::standard().set(setting.key(), !Preferences::value(setting));
    updateButtonTints();
    emit filtersChanged();
}

void DialogCompanionOptionsBar::toggleHidden() { toggle(Settings::showHiddenDirs); }

void DialogCompanionOptionsBar::updateButtonTints()
{
    const QColor on = themeColor().current();
    const QColor off = palette().color(QPalette::PlaceholderText);
    m_hiddenButton->setTint(Preferences::value(Settings::showHiddenDirs) ? on : off);
}

void DialogCompanionOptionsBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The "off" colour comes from the palette, so a palette or style change must recolour the
    // button.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateButtonTints();
}

DialogCompanionTintView::DialogCompanionTintView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DialogCompanionTintView::paintEvent(QPaintEvent *)
{
    QColor top = themeColor().current();
    QColor bottom = top;
    top.setAlphaF(0);
    bottom.setAlphaF(0.055);
    // The gradient runs from 5 % to 95 % of the height and is padded beyond: for a height of 200
    // it spans y = 10 to 190, with the top 10 pixels fully clear and the bottom 10 at 0.055 alpha.
    QLinearGradient gradient(QPointF(0, height() * 0.05), QPointF(0, height() * 0.95));
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    QPainter p(this);
    // Darkens what lies below rather than veiling it.
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    p.fillRect(rect(), gradient);
}

DialogCompanionResizeHandle::DialogCompanionResizeHandle(int direction, QWidget *parent)
    : QWidget(parent)
    , m_direction(direction < 0 ? -1 : 1)
{
    setFixedWidth(handleWidth);
    setCursor(Qt::SizeHorCursor);
}

void DialogCompanionResizeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !window()) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    // Global coordinates and the width at press are kept because the window resizes under the
    // cursor during the drag, so positions local to the widget would shift.
    m_startX = event->globalPosition().x();
    m_startWidth = window()->width();
}

void DialogCompanionResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    // Right-edge handle (+1): press at x = 500 with width 300, move to 540, and 340 is reported; a
    // left-edge handle (-1) moved to 460 also reports 340. Nothing is clamped here.
    emit widthDragged((event->globalPosition().x() - m_startX) * m_direction + m_startWidth);
}

void DialogCompanionResizeHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

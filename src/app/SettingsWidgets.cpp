/*
 * Provides the settings window's widgets: a themed switch bound to a SettingsModel key, wrapping
 * and symbol labels, sections that stack rows inside a rounded card, a slim scroll bar, and a page
 * that stacks sections. A page holds sections in a column. Each section holds an optional bold
 * header, a SectionBox whose vertical layout takes the rows, and an optional footer note. Rows
 * come from makeRow, whose side padding matches the inset of the hairlines SectionBox paints
 * between rows. Toggles read and write the model through bind, which keeps the switch and the
 * stored value in step in both directions.
 */
#include "SettingsWidgets.h"

#include "PaletteColors.h"
#include "SettingsIcons.h"
#include "SettingsModel.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

namespace {

constexpr int boxRadius = 8;
// The row paddings also set where SectionBox's separators start on the leading edge.
constexpr int rowHorizontalPadding = 12;
constexpr int rowVerticalPadding = 8;

// Takes the colour by value and returns a copy with its alpha set, on the 0 to 1 scale.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// The box of a section: a card lighter than the window in both appearances.
class SectionBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = isDarkAppearance(palette());
        // In dark appearance the card is the window colour lightened by 25%; in light appearance
        // it uses the Base colour.
        const QColor fill = dark ? palette().color(QPalette::Window).lighter(125) : palette().color(QPalette::Base);
        const QColor border = withAlpha(palette().color(QPalette::WindowText), dark ? 0.12 : 0.10);
        QPainterPath shape;
        // The shape is inset by half a pixel so the 1-pixel border lies on whole pixels inside the
        // widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), boxRadius, boxRadius);
        painter.fillPath(shape, fill);
        painter.setPen(QPen(border, 1));
        painter.drawPath(shape);

        // A hairline between rows, inset at the leading edge like the rows' content.
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QColor separator = withAlpha(palette().color(QPalette::WindowText), dark ? 0.10 : 0.08);
        // Only direct children are considered, since rows are reparented onto the card itself.
        const QList<QWidget *> rows = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        QList<QWidget *> shown;
        for (QWidget *row : rows) {
            // Hidden rows are skipped so they get no separator. Sorting by y puts a line at the
            // top of every visible row after the topmost, whatever the child order.
            if (row->isVisibleTo(this))
                shown.append(row);
        }
        std::sort(shown.begin(), shown.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        for (qsizetype i = 1; i < shown.size(); ++i) {
            const int y = shown.at(i)->y();
            // In right-to-left layouts the inset moves to the other edge: with width 300 the line
            // spans 0 to 288 instead of 12 to 300.
            const bool rtl = layoutDirection() == Qt::RightToLeft;
            const int left = rtl ? 0 : rowHorizontalPadding;
            const int right = rtl ? width() - rowHorizontalPadding : width();
            painter.fillRect(QRect(left, y, right - left, 1), separator);
        }
    }
};

} // namespace

// --- NubiThemedToggle

NubiThemedToggle::NubiThemedToggle(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

// The 38×22 hint leaves a one-point margin around the 36×20 track drawn in paintEvent.
QSize NubiThemedToggle::sizeHint() const { return QSize(38, 22); }

QColor NubiThemedToggle::onColor() const
{
    // A theme colour that follows the accent uses the palette's active highlight. Otherwise the
    // theme colour is resolved for the current light or dark appearance.
    if (themeColor().followsAccent)
        return palette().color(QPalette::Active, QPalette::Highlight);
    return themeColor().resolved(isDarkAppearance(palette()));
}

void NubiThemedToggle::bind(SettingsModel &model, const QString &key)
{
    // The switch takes the model's value before the connections exist, so this first setChecked
    // writes nothing back.
    setChecked(model.boolValue(key));
    connect(this, &QAbstractButton::toggled, &model, [&model, key](bool on) {
        // Writes only when the model disagrees, so a setChecked triggered by the model's own
        // changed() does not store the same value again.
        if (model.boolValue(key) != on)
            model.setValue(key, on);
    });
    connect(&model, &SettingsModel::changed, this, [this, &model, key](const QString &changed) {
        if (changed == key)
            setChecked(model.boolValue(key));
        else if (changed == Settings::themeColorIndex.key())
            update();
    });
}

void NubiThemedToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF track(36, 20);
    const QRectF trackRect(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2), track);
    const bool dark = isDarkAppearance(palette());
    const QColor fill = isChecked() ? onColor() : withAlpha(palette().color(QPalette::WindowText), dark ? 0.22 : 0.16);
    // A disabled switch is the same switch, faded, with an outline that keeps its shape visible
    // on a light box.
    if (!isEnabled())
        painter.setOpacity(0.5);
    painter.setPen(isEnabled() ? QPen(Qt::NoPen) : QPen(withAlpha(palette().color(QPalette::WindowText), 0.3), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(trackRect, track.height() / 2, track.height() / 2);
    painter.setPen(Qt::NoPen);

    // A 20-point track gives a 16-point knob with 2 points of padding on each side.
    const qreal knobSide = track.height() - 4;
    // The != acts as exclusive or: the knob sits on the right when checked in left-to-right
    // layouts, and when unchecked in right-to-left ones.
    const bool right = isChecked() != (layoutDirection() == Qt::RightToLeft);
    const qreal knobX = right ? trackRect.right() - 2 - knobSide : trackRect.left() + 2;
    const QRectF knob(knobX, trackRect.top() + 2, knobSide, knobSide);
    // A faint dark ellipse half a point lower is drawn first, as the knob's shadow.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knob.translated(0, 0.5));
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(knob);
    // Opacity is reset before the focus ring so the ring is drawn at full strength.
    painter.setOpacity(1);

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(palette().color(QPalette::Highlight), 0.6), 2));
        painter.drawRoundedRect(trackRect.adjusted(-1.5, -1.5, 1.5, 1.5), track.height() / 2 + 1.5,
                                track.height() / 2 + 1.5);
    }
}

// --- labels

WrappingLabel::WrappingLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setWordWrap(true);
    // Expanding horizontally lets the label take the row's spare width, so it wraps at the row's
    // width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

WrappingLabel *makeNoteLabel(const QString &text, QWidget *parent)
{
    auto *label = new WrappingLabel(text, parent);
    QFont font = label->font();
    // Notes use 90% of the label's point size and the placeholder text colour.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

SymbolLabel::SymbolLabel(const QString &symbol, int side, const QColor &color, QWidget *parent)
    : QLabel(parent)
    , m_symbol(symbol)
    , m_side(side)
    , m_color(color)
{
    // The label is fixed at side × side, the same size the tinted pixmap is rendered at.
    setFixedSize(side, side);
    render();
}

void SymbolLabel::setSymbol(const QString &symbol, const QColor &color)
{
    m_symbol = symbol;
    m_color = color;
    render();
}

void SymbolLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // Re-rendering on palette changes lets a symbol without its own colour follow the new text
    // colour.
    if (event->type() == QEvent::PaletteChange)
        render();
}

void SymbolLabel::render()
{
    // An invalid m_color means the palette's window text colour is used.
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    setPixmap(tintedSymbol(m_symbol, m_side, color, devicePixelRatioF()));
}

// --- sections

QWidget *makeRow(QWidget *parent)
{
    // Rows are at least 40 points tall, with 12-point side and 8-point vertical padding.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(rowHorizontalPadding, rowVerticalPadding, rowHorizontalPadding, rowVerticalPadding);
    layout->setSpacing(8);
    row->setMinimumHeight(40);
    return row;
}

SettingsSection::SettingsSection(const QString &header, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // An empty header adds no label and leaves m_header unset.
    if (!header.isEmpty()) {
        m_header = new QLabel(header, this);
        QFont font = m_header->font();
        font.setBold(true);
        m_header->setFont(font);
        m_header->setContentsMargins(4, 0, 0, 0);
        column->addWidget(m_header);
    }
    m_box = new SectionBox(this);
    // Rows sit flush with no spacing, so each separator drawn at a row's top edge touches the row
    // above.
    m_rows = new QVBoxLayout(m_box);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addWidget(m_box);
}

void SettingsSection::addRow(QWidget *row)
{
    // Rows are reparented to the card so that SectionBox finds them among its direct children.
    row->setParent(m_box);
    m_rows->addWidget(row);
}

NubiThemedToggle *SettingsSection::addToggleRow(const QString &text, SettingsModel &model, const BoolSetting &setting,
                                                const QString &symbol, Qt::TextFormat format)
{
    // The row is built without a parent; addRow reparents it at the end.
    QWidget *row = makeRow();
    auto *layout = static_cast<QHBoxLayout *>(row->layout());
    if (!symbol.isEmpty())
        layout->addWidget(new SymbolLabel(symbol, 16));
    auto *label = new WrappingLabel(text);
    label->setTextFormat(format);
    layout->addWidget(label, 1);
    auto *toggle = new NubiThemedToggle;
    toggle->bind(model, setting.key());
    toggle->setAccessibleName(text);
    // Making the toggle the label's buddy lets the label's mnemonic move focus to the switch. The
    // accessible name gives the switch the row's text.
    label->setBuddy(toggle);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    addRow(row);
    return toggle;
}

void SettingsSection::setFooter(const QString &text)
{
    // The footer is created on first use and added below the box; later calls only replace its
    // text.
    if (!m_footer) {
        m_footer = makeNoteLabel(text, this);
        m_footer->setContentsMargins(4, 0, 0, 0);
        layout()->addWidget(m_footer);
    }
    m_footer->setText(text);
}

// --- scroll bars

SettingsScrollBar::SettingsScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
}

QColor SettingsScrollBar::trackColor(const QPalette &palette)
{
    return withAlpha(palette.color(QPalette::WindowText), isDarkAppearance(palette) ? 0.10 : 0.06);
}

QColor SettingsScrollBar::handleColor(const QPalette &palette, bool active)
{
    const bool dark = isDarkAppearance(palette);
    return withAlpha(palette.color(QPalette::WindowText), active ? (dark ? 0.65 : 0.55) : (dark ? 0.45 : 0.38));
}

void SettingsScrollBar::paintEvent(QPaintEvent *)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool vertical = orientation() == Qt::Vertical;
    // The bar is drawn at half the widget's thickness, but never under 4 points. For example, a
    // 14-point-wide vertical bar gets a 7-point track, inset 2 points at each end.
    const qreal thickness = qMax(4.0, (vertical ? width() : height()) / 2.0);
    const auto centred = [&](const QRectF &area) {
        return vertical ? QRectF(area.center().x() - thickness / 2, area.top() + 2, thickness, area.height() - 4)
                        : QRectF(area.left() + 2, area.center().y() - thickness / 2, area.width() - 4, thickness);
    };
    const QRectF track = centred(QRectF(rect()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor(palette()));
    painter.drawRoundedRect(track, thickness / 2, thickness / 2);
    // When there is nothing to scroll, only the track is drawn.
    if (handle.isEmpty() || minimum() == maximum())
        return;
    // The handle is highlighted while it is dragged or while the cursor is over it.
    const bool active = isSliderDown() || (underMouse() && handle.contains(mapFromGlobal(QCursor::pos())));
    painter.setBrush(handleColor(palette(), active));
    painter.drawRoundedRect(centred(QRectF(handle)), thickness / 2, thickness / 2);
}

// --- pages

SettingsPage::SettingsPage(QWidget *parent)
    : QWidget(parent)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(24, 16, 24, 24);
    m_column->setSpacing(18);
}

void SettingsPage::addSection(SettingsSection *section)
{
    section->setParent(this);
    m_column->addWidget(section);
}

// Adds a trailing stretch so the sections pack toward the top. Sections added after this call land
// below the stretch.
void SettingsPage::finish() { m_column->addStretch(1); }

#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QScrollBar>
#include <QWidget>

class QVBoxLayout;
class SettingsModel;
struct BoolSetting;

// The switch of every setting of the window: a track with a round knob, filled with the theme
// colour when on (the desktop's accent colour when the theme colour is the accent, 17).
class NubiThemedToggle : public QAbstractButton
{
    Q_OBJECT

public:
    explicit NubiThemedToggle(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    // The colour of the track when on.
    QColor onColor() const;

    // Keeps the switch and `key` of `model` equal both ways.
    void bind(SettingsModel &model, const QString &key);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A label whose text wraps and that asks for the height its text needs at its width.
class WrappingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit WrappingLabel(const QString &text = QString(), QWidget *parent = nullptr);
};

// A secondary note under a control: smaller, in the placeholder colour, wrapping.
WrappingLabel *makeNoteLabel(const QString &text, QWidget *parent = nullptr);

// One group of a settings form: an optional header above a rounded box whose rows are separated
// by thin lines, and an optional note below the box.
class SettingsSection : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsSection(const QString &header = QString(), QWidget *parent = nullptr);

    // Adds a row (a widget with its own layout) to the box.
    void addRow(QWidget *row);
    // A row of a wrapping label (after the icon of `symbol`, if any) and a switch at the
    // trailing edge, bound to `key`. `format` is the label's text format.
    NubiThemedToggle *addToggleRow(const QString &text, SettingsModel &model, const BoolSetting &setting,
                                   const QString &symbol = QString(), Qt::TextFormat format = Qt::PlainText);
    void setFooter(const QString &text);

    QLabel *headerLabel() const { return m_header; }
    QWidget *box() const { return m_box; }
    QLabel *footerLabel() const { return m_footer; }

private:
    QLabel *m_header = nullptr;
    QWidget *m_box = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_footer = nullptr;
};

// The horizontal layout of one row inside a section's box, with the box's padding.
QWidget *makeRow(QWidget *parent = nullptr);

// A small icon of a symbol, drawn in `color` (or the text colour when invalid).
class SymbolLabel : public QLabel
{
    Q_OBJECT

public:
    SymbolLabel(const QString &symbol, int side, const QColor &color = QColor(), QWidget *parent = nullptr);
    void setSymbol(const QString &symbol, const QColor &color = QColor());

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();

    QString m_symbol;
    int m_side;
    QColor m_color;
};

// The scroll bar of the window's scrolling pages: a rounded handle in the text colour on a faint
// track, so that it shows on the light and on the dark appearance alike. Where the parts of the
// bar are (and so what a click does) is the style's.
class SettingsScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    explicit SettingsScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // The colours it paints with under `palette`.
    static QColor trackColor(const QPalette &palette);
    static QColor handleColor(const QPalette &palette, bool active);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A page of the settings form: a scrolling column of sections with the window's margins.
class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPage(QWidget *parent = nullptr);
    void addSection(SettingsSection *section);
    void finish();

private:
    QVBoxLayout *m_column;
};

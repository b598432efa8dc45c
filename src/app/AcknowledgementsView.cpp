/*
 * Shows a list of legal blocks (headings, paragraphs, bullets, quotes, code and rules) as one
 * scrolling column of widgets. AcknowledgementsView builds one widget per block through
 * makeBlockWidget. Text blocks become LegalText, a frameless QTextBrowser whose Markdown source
 * first goes through inlineMarkdownSource, so each block's text is read as inline content only.
 * LegalText joins words that hold "/" with the joiner character so they wrap as one unit, and
 * strips those joiners from copied selections. It answers heights per width from a small cache
 * that is cleared when the content, font or contents rect changes.
 */
#include "AcknowledgementsView.h"

#include "SettingsWidgets.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtMath>

#include <iterator>
#include <memory>

namespace {

// ASCII only, so other Unicode digits never count as a list number.
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Whether `line` would open a block construct of CommonMark (or of the tables and task lists
// that Qt's reader adds) at its first character.
bool startsBlockConstruct(QStringView line)
{
    if (line.isEmpty())
        return false;
    const QChar first = line.at(0);
    // A null QChar when the line has one character: a lone "*" then falls to the loop below and
    // counts as a thematic break.
    const QChar second = line.size() > 1 ? line.at(1) : QChar();
    switch (first.unicode()) {
    case '#':
    case '>':
    case '-':
    case '+':
    case '=':
    case '|':
    case '`':
    // These open headings, quotes, list items, setext underlines, tables or fences, so they are
    // escaped whatever follows them, "-word" included.
    case '~': return true;
    case '*':
    case '_': {
        // "* item" and thematic breaks ("***", "_ _ _"); "*word*" stays emphasis.
        if (second == QLatin1Char(' ') || second == QLatin1Char('\t'))
            return true;
        // "* * *" gives true; "*word*" reaches 'w' and gives false.
        for (QChar c : line) {
            if (c != first && c != QLatin1Char(' ') && c != QLatin1Char('\t'))
                return false;
        }
        return true;
    }
    default: break;
    }
    // "1. item" and "1) item"
    qsizetype digits = 0;
    // "12) x" gives 2 digits followed by ')', so true; "2024" uses the whole line, so false. No
    // space is required after the mark, so "1.5" counts as well.
    while (digits < line.size() && isAsciiDigit(line.at(digits)))
        ++digits;
    return digits > 0 && digits < line.size()
        && (line.at(digits) == QLatin1Char('.') || line.at(digits) == QLatin1Char(')'));
}

// Indents its one child by 10 px and paints a 3 px bar at the left edge, or at the right edge in a
// right-to-left layout.
class QuoteBlock : public QWidget
{
public:
    explicit QuoteBlock(QWidget *label, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 0, 0, 0);
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor bar = palette().color(QPalette::PlaceholderText);
        bar.setAlphaF(0.4);
        const qreal x = layoutDirection() == Qt::RightToLeft ? width() - 3 : 0;
        painter.fillRect(QRectF(x, 0, 3, height()), bar);
    }
};

// Pads its one child by 10 px on every side and fills the whole rect with a rounded, faint tint of
// the text colour; antialiasing smooths the 6 px corners.
class CodeBlock : public QWidget
{
public:
    explicit CodeBlock(QWidget *label, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, fill);
    }
};

class RuleBlock : public QWidget
{
public:
    using QWidget::QWidget;
    // A 9 px tall strip with a 1 px line at y = 4, centred in it; the minimum equals the hint so
    // the rule is never squeezed.
    QSize sizeHint() const override { return QSize(1, 9); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.15);
        painter.fillRect(QRectF(0, 4, width(), 1), line);
    }
};

} // namespace

// Makes each line start as plain inline text and joins the lines with a backslash and a newline,
// CommonMark's hard line break, so breaks stay breaks instead of merging into one paragraph. For
// example, "- a" and "  # b" become "\- a", a backslash and a newline, then "\# b".
QString inlineMarkdownSource(const QString &text)
{
    const QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
    QString source;
    // Room for one escape and the two-character break on every line.
    source.reserve(text.size() + lines.size() * 3);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView line = lines.at(i);
        // Leading blanks would make an indented code block or shift a list marker.
        while (!line.isEmpty() && (line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('\t')))
            line = line.mid(1);
        if (startsBlockConstruct(line))
            source += QLatin1Char('\\');
        source += line;
        if (i + 1 < lines.size())
            source += QStringLiteral("\\\n");
    }
    return source;
}

// Levels 1 to 3 have their own ratio; every other level takes the 12/11 one. A 10-point body gives
// about 18.2 points at level 1.
qreal legalHeadingPointSize(int level, qreal bodyPointSize)
{
    // The proportions of 20, 16, 13.5 and 12 points to an 11-point body.
    switch (level) {
    case 1: return bodyPointSize * 20 / 11;
    case 2: return bodyPointSize * 16 / 11;
    case 3: return bodyPointSize * 13.5 / 11;
    default: return bodyPointSize * 12 / 11;
    }
}

// --- LegalText

LegalText::LegalText(const QString &markdown, const QFont &font, bool secondary, QWidget *parent)
    : QTextBrowser(parent)
    , m_secondary(secondary)
{
    setFrameShape(QFrame::NoFrame);
    // Scroll bars are off because the widget takes its full text height from heightForWidth.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets a joined path longer than a line break at any character.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setOpenExternalLinks(true);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth for this widget's height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFont(font);
    document()->setDefaultFont(font);
    // A zero margin lets the height be the text height plus the contents margins.
    document()->setDocumentMargin(0);
    setMarkdown(markdown);
    // Must run after setMarkdown, since it edits the parsed document.
    joinPathWords();
    followSecondaryColour();
    connect(document(), &QTextDocument::contentsChanged, this, &LegalText::forgetMeasures);
}

QString LegalText::shownText() const { return document()->toPlainText(); }

void LegalText::joinPathWords()
{
    // Between every two characters of a word holding "/", a joiner: the line breaker then sees
    // one word, which moves to the next line whole or, longer than a line, breaks where the line
    // ends. Only the shown text changes; a link keeps its address.
    QTextDocument *doc = document();
    QList<int> positions;
    // Leaves out the document's final paragraph separator; the position equal to end stands in for
    // it so the last word is closed.
    const int end = doc->characterCount() - 1;
    int wordStart = 0;
    bool hasSlash = false;
    for (int position = 0; position <= end; ++position) {
        const QChar c = position < end ? doc->characterAt(position) : QChar(QChar::ParagraphSeparator);
        if (c.isSpace() || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            if (hasSlash) {
                // The word "a/b" at 0 gives positions 1 and 2: a joiner before '/' and one before
                // 'b'.
                for (int inside = wordStart + 1; inside < position; ++inside)
                    positions.append(inside);
            }
            wordStart = position + 1;
            hasSlash = false;
        } else if (c == QLatin1Char('/')) {
            hasSlash = true;
        }
    }
    QTextCursor cursor(doc);
    // Inserting from the back keeps the earlier positions valid.
    for (auto it = positions.crbegin(); it != positions.crend(); ++it) {
        cursor.setPosition(*it);
        cursor.insertText(QString(QChar(joiner)));
    }
    // Marks the joiner insertions as unmodified.
    document()->setModified(false);
}

QMimeData *LegalText::createMimeDataFromSelection() const
{
    QMimeData *data = QTextBrowser::createMimeDataFromSelection();
    if (!data)
        return nullptr;
    const QString text = data->text();
    const QString html = data->html();
    auto *clean = new QMimeData;
    // Copies carry no joiners, in both the plain-text and the HTML form.
    clean->setText(QString(text).remove(QChar(joiner)));
    if (!html.isEmpty())
        clean->setHtml(QString(html).remove(QChar(joiner)));
    // The caller owns the returned object, so the base class's one is deleted here.
    delete data;
    return clean;
}

int LegalText::heightForWidth(int width) const
{
    // Layouts ask again and again for the same few widths; laying out a copy of the text is
    // what costs.
    for (const Measure &measure : m_measures) {
        // Entries are written round robin, so the cache holds the most recent widths.
        if (measure.width == width)
            return measure.height;
    }
    const QMargins margins = contentsMargins();
    // At least 1, so very narrow widths still measure.
    const int textWidth = qMax(1, width - margins.left() - margins.right());
    int height;
    // Reuses the shown document's layout when it already has this text width.
    if (qFuzzyCompare(document()->textWidth(), qreal(textWidth))) {
        // The shown text is laid out at that width already.
        height = qCeil(document()->size().height());
    } else {
        // A clone is measured so the shown text is not laid out again at a width it does not have.
        std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(textWidth);
        height = qCeil(copy->size().height());
    }
    height += margins.top() + margins.bottom();
    m_measures[m_nextMeasure] = {width, height};
    // Wraps around, so the oldest entry is overwritten next.
    m_nextMeasure = (m_nextMeasure + 1) % int(std::size(m_measures));
    return height;
}

void LegalText::forgetMeasures()
{
    for (Measure &measure : m_measures)
        measure = Measure();
}

QSize LegalText::sizeHint() const
{
    // Before the widget has a width, 400 px stands in for the hint.
    const int width = this->width() > 0 ? this->width() : 400;
    return QSize(width, heightForWidth(width));
}

// Four average characters wide with no height of its own; the height comes from heightForWidth.
QSize LegalText::minimumSizeHint() const { return QSize(fontMetrics().averageCharWidth() * 4, 0); }

void LegalText::changeEvent(QEvent *event)
{
    QTextBrowser::changeEvent(event);
    // A font or contents-rect change alters every height, so the cache is cleared.
    if (event->type() == QEvent::PaletteChange)
        followSecondaryColour();
    else if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange)
        forgetMeasures();
}

void LegalText::followSecondaryColour()
{
    // Text in the window's text colour, or in the secondary one for quotes.
    const QPalette::ColorRole role = m_secondary ? QPalette::PlaceholderText : QPalette::WindowText;
    // setPalette sends a PaletteChange that calls back into this method; returning early here ends
    // that loop.
    if (palette().color(QPalette::Text) == palette().color(role))
        return;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, palette.color(role));
    setPalette(palette);
}

// The height is measured at the new width; if it differs, the layout is told to place the widget
// again.
void LegalText::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    // The height follows the width.
    if (heightForWidth(width()) != height())
        updateGeometry();
}

// The page scrolls, not the block.
void LegalText::wheelEvent(QWheelEvent *event) { event->ignore(); }

// --- AcknowledgementsView

AcknowledgementsView::AcknowledgementsView(const QList<LegalBlock> &blocks, QWidget *parent)
    : QScrollArea(parent)
    , m_blocks(blocks)
{
    setFrameShape(QFrame::NoFrame);
    // A resizable widget gives the column the viewport's width, which sets each LegalText's wrap
    // width.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new SettingsScrollBar(Qt::Vertical));
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);

    auto *content = new QWidget;
    content->setBackgroundRole(QPalette::Base);
    content->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);
    for (const LegalBlock &block : m_blocks) {
        QWidget *widget = makeBlockWidget(block);
        // m_blockWidgets keeps the order of m_blocks, so an index names the same block in both.
        m_blockWidgets.append(widget);
        column->addWidget(widget);
    }
    // Keeps the blocks at the top when they are shorter than the view.
    column->addStretch(1);
    setWidget(content);
}

QList<LegalBlock> AcknowledgementsView::acknowledgementBlocks()
{
    // A resource that fails to load is parsed as an empty string.
    return parseLegalMarkdown(loadLegalResource(QStringLiteral("ACKNOWLEDGEMENTS-Nubi")).value_or(QString()));
}

// Returns nullptr for an index out of range.
QWidget *AcknowledgementsView::blockWidget(int index) const { return m_blockWidgets.value(index); }

LegalText *AcknowledgementsView::makeText(const QString &markdown, qreal pointSize, QFont::Weight weight,
                                          bool secondary)
{
    QFont font = this->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return new LegalText(markdown, font, secondary);
}

QWidget *AcknowledgementsView::makeBlockWidget(const LegalBlock &block)
{
    // pointSizeF is negative for a pixel-sized font, so 10 points is used then.
    const qreal body = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10;
    switch (block.kind) {
    case LegalBlock::Kind::Heading: {
        LegalText *text = makeText(inlineMarkdownSource(block.text), legalHeadingPointSize(block.level, body),
                                   block.level <= 2 ? QFont::Bold : QFont::DemiBold);
        text->setContentsMargins(0, block.level <= 2 ? 10 : 2, 0, 0);
        return text;
    }
    case LegalBlock::Kind::Paragraph: return makeText(inlineMarkdownSource(block.text), body, QFont::Normal);
    case LegalBlock::Kind::Bullet: {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto *marker = new QLabel(tr("•"));
        QFont font = marker->font();
        font.setPointSizeF(body);
        marker->setFont(font);
        marker->setTextFormat(Qt::PlainText);
        marker->setForegroundRole(QPalette::Text);
        // The bullet keeps its own width and stays at the first line while the text takes the
        // rest.
        marker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        layout->addWidget(marker, 0, Qt::AlignTop);
        layout->addWidget(makeText(inlineMarkdownSource(block.text), body, QFont::Normal), 1);
        return row;
    }
    case LegalBlock::Kind::Quote:
        // Quotes use 10.5/11 of the body size and the secondary colour.
        return new QuoteBlock(makeText(inlineMarkdownSource(block.text), body * 10.5 / 11, QFont::Normal, true));
    case LegalBlock::Kind::Code: {
        auto *label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        label->setText(block.text);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(body * 10 / 11);
        label->setFont(font);
        // Long lines wrap, so the page never needs to scroll sideways.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setWordWrap(true);
        return new CodeBlock(label);
    }
    case LegalBlock::Kind::Rule: return new RuleBlock;
    }
    // Reached only for a kind the switch does not name, which gets an empty widget.
    return new QWidget;
}

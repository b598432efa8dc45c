#include "AcknowledgementsView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Whether `line` would open a block construct of CommonMark (or of the tables and task lists
// that Qt's reader adds) at its first character.
bool startsBlockConstruct(QStringView line)
{
    if (line.isEmpty())
        return false;
    const QChar first = line.at(0);
    const QChar second = line.size() > 1 ? line.at(1) : QChar();
    switch (first.unicode()) {
    case '#':
    case '>':
    case '-':
    case '+':
    case '=':
    case '|':
    case '`':
    case '~': return true;
    case '*':
    case '_': {
        // "* item" and thematic breaks ("***", "_ _ _"); "*word*" stays emphasis.
        if (second == QLatin1Char(' ') || second == QLatin1Char('\t'))
            return true;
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
    while (digits < line.size() && isAsciiDigit(line.at(digits)))
        ++digits;
    return digits > 0 && digits < line.size()
        && (line.at(digits) == QLatin1Char('.') || line.at(digits) == QLatin1Char(')'));
}

class QuoteBlock : public QWidget
{
public:
    explicit QuoteBlock(QLabel *label, QWidget *parent = nullptr)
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

class CodeBlock : public QWidget
{
public:
    explicit CodeBlock(QLabel *label, QWidget *parent = nullptr)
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

QString inlineMarkdownSource(const QString &text)
{
    const QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
    QString source;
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

AcknowledgementsView::AcknowledgementsView(const QList<LegalBlock> &blocks, QWidget *parent)
    : QScrollArea(parent)
    , m_blocks(blocks)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
        m_blockWidgets.append(widget);
        column->addWidget(widget);
    }
    column->addStretch(1);
    setWidget(content);
}

QList<LegalBlock> AcknowledgementsView::acknowledgementBlocks()
{
    return parseLegalMarkdown(loadLegalResource(QStringLiteral("ACKNOWLEDGEMENTS-Nubi")).value_or(QString()));
}

QWidget *AcknowledgementsView::blockWidget(int index) const { return m_blockWidgets.value(index); }

QLabel *AcknowledgementsView::makeTextLabel(const QString &markdown, qreal pointSize, QFont::Weight weight)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::MarkdownText);
    label->setText(markdown);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

QWidget *AcknowledgementsView::makeBlockWidget(const LegalBlock &block)
{
    const qreal body = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10;
    switch (block.kind) {
    case LegalBlock::Kind::Heading: {
        QLabel *label = makeTextLabel(inlineMarkdownSource(block.text), legalHeadingPointSize(block.level, body),
                                      block.level <= 2 ? QFont::Bold : QFont::DemiBold);
        label->setContentsMargins(0, block.level <= 2 ? 10 : 2, 0, 0);
        return label;
    }
    case LegalBlock::Kind::Paragraph: return makeTextLabel(inlineMarkdownSource(block.text), body, QFont::Normal);
    case LegalBlock::Kind::Bullet: {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        QLabel *marker = makeTextLabel(tr("•"), body, QFont::Normal);
        marker->setTextFormat(Qt::PlainText);
        marker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        layout->addWidget(marker, 0, Qt::AlignTop);
        layout->addWidget(makeTextLabel(inlineMarkdownSource(block.text), body, QFont::Normal), 1);
        return row;
    }
    case LegalBlock::Kind::Quote: {
        QLabel *label = makeTextLabel(inlineMarkdownSource(block.text), body * 10.5 / 11, QFont::Normal);
        label->setForegroundRole(QPalette::PlaceholderText);
        return new QuoteBlock(label);
    }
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
    return new QWidget;
}

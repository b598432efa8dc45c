#pragma once

#include "LegalMarkdown.h"

#include <QScrollArea>
#include <QTextBrowser>

class QLabel;

// The inline Markdown of one block as Markdown that QLabel renders without finding block
// structure in it: a character that would start a heading, list, quote, rule, table or fence at
// the start of a line is escaped, and every line break is kept as a hard break.
QString inlineMarkdownSource(const QString &text);

// The point size of a heading of `level` (1…4) for a body text of `bodyPointSize`.
qreal legalHeadingPointSize(int level, qreal bodyPointSize);

// The text of one block: inline Markdown, selectable, its links opening in the desktop's
// handler. It wraps between words; a word that contains "/" (a path, an address) is kept whole
// and breaks only when it is longer than a line, then where the line ends. Copied text comes
// without the invisible joiners that keep such words whole.
class LegalText : public QTextBrowser
{
    Q_OBJECT

public:
    LegalText(const QString &markdown, const QFont &font, bool secondary = false, QWidget *parent = nullptr);

    // The text as shown (joiners included).
    QString shownText() const;
    // The character that keeps the parts of a word together.
    static constexpr char16_t joiner = 0x2060;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void joinPathWords();
    void followSecondaryColour();
    void forgetMeasures();

    struct Measure
    {
        int width = -1;
        int height = 0;
    };

    bool m_secondary;
    mutable Measure m_measures[4];
    mutable int m_nextMeasure = 0;
};

// The acknowledgements: the blocks one under the other in a selectable, scrolling column on the
// text background (headings, wrapped paragraphs, "•" bullets, quotes with a bar at their leading
// edge, code on a rounded tinted background, rules).
class AcknowledgementsView : public QScrollArea
{
    Q_OBJECT

public:
    explicit AcknowledgementsView(const QList<LegalBlock> &blocks, QWidget *parent = nullptr);

    // The document of the resource "ACKNOWLEDGEMENTS-Nubi", parsed (no blocks when missing).
    static QList<LegalBlock> acknowledgementBlocks();

    const QList<LegalBlock> &blocks() const { return m_blocks; }
    // The widget that shows block `index` (tests).
    QWidget *blockWidget(int index) const;

private:
    QWidget *makeBlockWidget(const LegalBlock &block);
    LegalText *makeText(const QString &markdown, qreal pointSize, QFont::Weight weight, bool secondary = false);

    QList<LegalBlock> m_blocks;
    QList<QWidget *> m_blockWidgets;
};

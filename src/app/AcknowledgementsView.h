#pragma once

#include "LegalMarkdown.h"

#include <QScrollArea>

class QLabel;

// The inline Markdown of one block as Markdown that QLabel renders without finding block
// structure in it: a character that would start a heading, list, quote, rule, table or fence at
// the start of a line is escaped, and every line break is kept as a hard break.
QString inlineMarkdownSource(const QString &text);

// The point size of a heading of `level` (1…4) for a body text of `bodyPointSize`.
qreal legalHeadingPointSize(int level, qreal bodyPointSize);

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
    QLabel *makeTextLabel(const QString &markdown, qreal pointSize, QFont::Weight weight);

    QList<LegalBlock> m_blocks;
    QList<QWidget *> m_blockWidgets;
};

#include "AcknowledgementsView.h"
#include "LegalMarkdown.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

using Block = LegalBlock;
Q_DECLARE_METATYPE(QList<LegalBlock>)

namespace QTest {
template<>
char *toString(const QList<LegalBlock> &blocks)
{
    QStringList parts;
    for (const LegalBlock &block : blocks)
        parts.append(QStringLiteral("%1/%2:%3").arg(int(block.kind)).arg(block.level).arg(block.text));
    return qstrdup(parts.join(QStringLiteral(" | ")).toUtf8().constData());
}
} // namespace QTest

class TestLegalMarkdown : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<LegalBlock>>("blocks");

        QTest::newRow("empty") << QString() << QList<Block>{};
        QTest::newRow("only blank lines") << QStringLiteral("\n  \n\t\n") << QList<Block>{};
        QTest::newRow("lines join into one paragraph")
            << QStringLiteral("one\n  two  ") << QList<Block>{Block::paragraph(QStringLiteral("one\ntwo"))};
        QTest::newRow("a blank line splits paragraphs")
            << QStringLiteral("one\n\ntwo")
            << QList<Block>{Block::paragraph(QStringLiteral("one")), Block::paragraph(QStringLiteral("two"))};
        QTest::newRow("a bullet ends the paragraph")
            << QStringLiteral("text\n- item\n-not a bullet")
            << QList<Block>{Block::paragraph(QStringLiteral("text")), Block::bullet(QStringLiteral("item")),
                            Block::paragraph(QStringLiteral("-not a bullet"))};
        QTest::newRow("heading levels") << QStringLiteral("# One\n## Two\n### Three\n#### Four\n##### Five\n#Six")
                                        << QList<Block>{Block::heading(1, QStringLiteral("One")),
                                                        Block::heading(2, QStringLiteral("Two")),
                                                        Block::heading(3, QStringLiteral("Three")),
                                                        Block::heading(4, QStringLiteral("Four")),
                                                        Block::paragraph(QStringLiteral("##### Five\n#Six"))};
        QTest::newRow("rules") << QStringLiteral("a\n  ---  \n----\n")
                               << QList<Block>{Block::paragraph(QStringLiteral("a")), Block::rule(),
                                               Block::paragraph(QStringLiteral("----"))};
        QTest::newRow("quote lines join with spaces")
            << QStringLiteral("> first\n>> second\n> > third\n\nafter")
            << QList<Block>{Block::quote(QStringLiteral("first second > third")),
                            Block::paragraph(QStringLiteral("after"))};
        QTest::newRow("a quote ends at the first other line")
            << QStringLiteral("> quoted\nplain")
            << QList<Block>{Block::quote(QStringLiteral("quoted")), Block::paragraph(QStringLiteral("plain"))};
        QTest::newRow("indented fences keep the content verbatim")
            << QStringLiteral("text\n  ```cpp\n    int x;\n\n# not a heading\n  ```\nafter")
            << QList<Block>{Block::paragraph(QStringLiteral("text")),
                            Block::code(QStringLiteral("    int x;\n\n# not a heading")),
                            Block::paragraph(QStringLiteral("after"))};
        QTest::newRow("an empty code block") << QStringLiteral("```\n```") << QList<Block>{Block::code(QString())};
        QTest::newRow("an unclosed fence runs to the end")
            << QStringLiteral("```\nline\n- still code")
            << QList<Block>{Block::code(QStringLiteral("line\n- still code"))};
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QList<LegalBlock>, blocks);
        QCOMPARE(parseLegalMarkdown(text), blocks);
    }

    // Unbalanced fences and huge lines finish quickly and lose nothing.
    void hostileDocuments()
    {
        const QString longLine(200000, QLatin1Char('x'));
        QString fences;
        for (int i = 0; i < 20001; ++i)
            fences += QStringLiteral("```\n");
        QElapsedTimer timer;
        timer.start();
        const QList<LegalBlock> longBlocks = parseLegalMarkdown(longLine + QStringLiteral("\n> ") + longLine);
        const QList<LegalBlock> fenceBlocks = parseLegalMarkdown(fences);
        QVERIFY2(timer.elapsed() < 2000, "parsing must stay linear");
        QCOMPARE(longBlocks.size(), 2);
        QCOMPARE(longBlocks.at(0).text.size(), longLine.size());
        // 20001 fences: 10000 empty blocks, then one fence left open running to the end.
        QCOMPARE(fenceBlocks.size(), 10001);

        AcknowledgementsView view(longBlocks);
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }

    // Block syntax inside a block's text is escaped so that only inline Markdown is rendered.
    void inlineMarkdown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("source");
        QTest::newRow("plain") << QStringLiteral("a **b**") << QStringLiteral("a **b**");
        QTest::newRow("line break kept") << QStringLiteral("a\nb") << QStringLiteral("a\\\nb");
        QTest::newRow("list marker") << QStringLiteral("1. one\n2) two") << QStringLiteral("\\1. one\\\n\\2) two");
        QTest::newRow("setext underline") << QStringLiteral("title\n----") << QStringLiteral("title\\\n\\----");
        QTest::newRow("emphasis at the start stays") << QStringLiteral("*word*") << QStringLiteral("*word*");
        QTest::newRow("star bullet") << QStringLiteral("* item") << QStringLiteral("\\* item");
        QTest::newRow("indented code") << QStringLiteral("    code") << QStringLiteral("code");
    }

    void inlineMarkdown()
    {
        QFETCH(QString, text);
        QFETCH(QString, source);
        QCOMPARE(inlineMarkdownSource(text), source);
    }

    // The shipped document parses into headed sections naming every licence the program needs.
    void shippedDocument()
    {
        const std::optional<QString> text = loadLegalResource(QStringLiteral("ACKNOWLEDGEMENTS-Nubi"));
        QVERIFY(text.has_value());
        QVERIFY(!loadLegalResource(QStringLiteral("no-such-document")).has_value());
        const QList<LegalBlock> blocks = parseLegalMarkdown(*text);
        QStringList headings;
        for (const LegalBlock &block : blocks) {
            if (block.kind == LegalBlock::Kind::Heading && block.level == 2)
                headings.append(block.text);
        }
        for (const char *name : {"Qt", "libplist", "libatspi", "Xlib", "Adwaita", "Noto Color Emoji"}) {
            const bool found = std::any_of(headings.cbegin(), headings.cend(),
                                           [name](const QString &h) { return h.contains(QLatin1String(name)); });
            QVERIFY2(found, name);
        }
        for (const char *licence : {"LGPL-3.0", "LGPL-2.1", "MIT/X11", "CC-BY-SA-3.0", "OFL-1.1"})
            QVERIFY2(text->contains(QLatin1String(licence)), licence);

        AcknowledgementsView view(AcknowledgementsView::acknowledgementBlocks());
        QCOMPARE(view.blocks(), blocks);
        // Inline Markdown is rendered in text blocks and shown verbatim in code.
        auto *heading = qobject_cast<QLabel *>(view.blockWidget(0));
        QVERIFY(heading);
        QCOMPARE(heading->textFormat(), Qt::MarkdownText);
        const qsizetype code = std::find_if(blocks.cbegin(), blocks.cend(),
                                            [](const LegalBlock &b) { return b.kind == LegalBlock::Kind::Code; })
            - blocks.cbegin();
        QVERIFY(code < blocks.size());
        const QLabel *codeLabel = view.blockWidget(int(code))->findChild<QLabel *>();
        QVERIFY(codeLabel);
        QCOMPARE(codeLabel->textFormat(), Qt::PlainText);
        QCOMPARE(codeLabel->text(), blocks.at(code).text);
    }
};

QTEST_MAIN(TestLegalMarkdown)
#include "tst_legalmarkdown.moc"

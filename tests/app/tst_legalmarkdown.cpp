/*
 * Tests the legal-document pipeline: parseLegalMarkdown turns plain text into a list of LegalBlock
 * values, inlineMarkdownSource escapes block syntax inside one block's text so only inline
 * Markdown renders, and AcknowledgementsView builds one widget per block, text blocks as
 * LegalText. Data-driven rows compare whole parsed lists, so the toString specialisation below
 * prints both lists when they differ. Other tests time hostile input, load the shipped document
 * through loadLegalResource, check how LegalText wraps a path, and save a screenshot beside the
 * test binary.
 */
#include "AcknowledgementsView.h"
#include "LegalMarkdown.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

using Block = LegalBlock;
// Registers the list type with the meta-type system so it can be a QTest data column and a QFETCH
// target.
Q_DECLARE_METATYPE(QList<LegalBlock>)

namespace QTest {
// QCOMPARE calls this on a mismatch; each block prints as its kind's number, its level and its
// text, with blocks joined by " | ".
template<>
char *toString(const QList<LegalBlock> &blocks)
{
    QStringList parts;
    for (const LegalBlock &block : blocks)
        parts.append(QStringLiteral("%1/%2:%3").arg(int(block.kind)).arg(block.level).arg(block.text));
    // QTest frees the returned string with delete[], so it must be a qstrdup copy and not the data
    // of the temporary QByteArray.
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
        // Levels one to four take a space after the hashes; five hashes, or a hash with no space,
        // are plain text and join the paragraph with a newline.
        QTest::newRow("heading levels") << QStringLiteral("# One\n## Two\n### Three\n#### Four\n##### Five\n#Six")
                                        << QList<Block>{Block::heading(1, QStringLiteral("One")),
                                                        Block::heading(2, QStringLiteral("Two")),
                                                        Block::heading(3, QStringLiteral("Three")),
                                                        Block::heading(4, QStringLiteral("Four")),
                                                        Block::paragraph(QStringLiteral("##### Five\n#Six"))};
        // Three dashes, even with spaces around them, make a rule; four dashes do not and stay
        // paragraph text.
        QTest::newRow("rules") << QStringLiteral("a\n  ---  \n----\n")
                               << QList<Block>{Block::paragraph(QStringLiteral("a")), Block::rule(),
                                               Block::paragraph(QStringLiteral("----"))};
        // Quote lines join with spaces, not newlines; ">>" loses both markers, while in "> >
        // third" only the first marker goes and the second stays in the text.
        QTest::newRow("quote lines join with spaces")
            << QStringLiteral("> first\n>> second\n> > third\n\nafter")
            << QList<Block>{Block::quote(QStringLiteral("first second > third")),
                            Block::paragraph(QStringLiteral("after"))};
        QTest::newRow("a quote ends at the first other line")
            << QStringLiteral("> quoted\nplain")
            << QList<Block>{Block::quote(QStringLiteral("quoted")), Block::paragraph(QStringLiteral("plain"))};
        // The fence is indented two spaces, yet the content keeps its own four spaces, its blank
        // line and a line that would otherwise be a heading.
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

    // The whole list is compared, so kind, level and text of every block must match, in order.
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QList<LegalBlock>, blocks);
        QCOMPARE(parseLegalMarkdown(text), blocks);
    }

    // Unbalanced fences and huge lines finish quickly and lose nothing.
    void hostileDocuments()
    {
        // One 200000-character line, and 20001 fences, an odd count so the last fence is left
        // open.
        const QString longLine(200000, QLatin1Char('x'));
        QString fences;
        for (int i = 0; i < 20001; ++i)
            fences += QStringLiteral("```\n");
        QElapsedTimer timer;
        timer.start();
        // A long paragraph, then a quote of the same long line: two blocks.
        const QList<LegalBlock> longBlocks = parseLegalMarkdown(longLine + QStringLiteral("\n> ") + longLine);
        const QList<LegalBlock> fenceBlocks = parseLegalMarkdown(fences);
        // One bound covers both parses together.
        QVERIFY2(timer.elapsed() < 2000, "parsing must stay linear");
        QCOMPARE(longBlocks.size(), 2);
        QCOMPARE(longBlocks.at(0).text.size(), longLine.size());
        // 20001 fences: 10000 empty blocks, then one fence left open running to the end.
        QCOMPARE(fenceBlocks.size(), 10001);

        // The long blocks are also shown in a view, so widgets must cope with a 200000-character
        // line; only exposure is checked.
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
        // A newline becomes a backslash before the newline, which Markdown reads as a hard line
        // break.
        QTest::newRow("line break kept") << QStringLiteral("a\nb") << QStringLiteral("a\\\nb");
        // Both "1." and "2)" markers get a backslash before the digit so neither starts an ordered
        // list.
        QTest::newRow("list marker") << QStringLiteral("1. one\n2) two") << QStringLiteral("\\1. one\\\n\\2) two");
        QTest::newRow("setext underline") << QStringLiteral("title\n----") << QStringLiteral("title\\\n\\----");
        // Only a star followed by a space is escaped, as the next row shows; a star opening
        // emphasis is left alone.
        QTest::newRow("emphasis at the start stays") << QStringLiteral("*word*") << QStringLiteral("*word*");
        QTest::newRow("star bullet") << QStringLiteral("* item") << QStringLiteral("\\* item");
        // Leading spaces are dropped, so four of them never start an indented code block.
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
        // An unknown resource name gives an empty optional rather than an empty string.
        const std::optional<QString> text = loadLegalResource(QStringLiteral("ACKNOWLEDGEMENTS-Nubi"));
        QVERIFY(text.has_value());
        QVERIFY(!loadLegalResource(QStringLiteral("no-such-document")).has_value());
        const QList<LegalBlock> blocks = parseLegalMarkdown(*text);
        QStringList headings;
        for (const LegalBlock &block : blocks) {
            // Only level-2 headings count; each name below must appear as a substring of one of
            // them.
            if (block.kind == LegalBlock::Kind::Heading && block.level == 2)
                headings.append(block.text);
        }
        for (const char *name : {"Qt", "libatspi", "GLib", "Nettle", "Xlib", "Adwaita", "Noto Color Emoji"}) {
            const bool found = std::any_of(headings.cbegin(), headings.cend(),
                                           [name](const QString &h) { return h.contains(QLatin1String(name)); });
            QVERIFY2(found, name);
        }
        // Licence identifiers are searched in the raw text, not in the headings.
        for (const char *licence : {"LGPL-3.0", "LGPL-2.1", "MIT/X11", "CC-BY-SA-3.0", "OFL-1.1"})
            QVERIFY2(text->contains(QLatin1String(licence)), licence);

        // The view's own blocks must equal parsing the same resource directly.
        AcknowledgementsView view(AcknowledgementsView::acknowledgementBlocks());
        QCOMPARE(view.blocks(), blocks);
        // Inline Markdown is rendered in text blocks and shown verbatim in code.
        auto *heading = qobject_cast<LegalText *>(view.blockWidget(0));
        QVERIFY(heading);
        // Assumes the first block has no inline markup, so its shown text equals its source text.
        QCOMPARE(heading->shownText(), blocks.first().text);
        // The index is found by subtracting cbegin; it equals blocks.size() when no paragraph
        // matches, which the next check rejects.
        const qsizetype bold = std::find_if(blocks.cbegin(), blocks.cend(),
                                            [](const LegalBlock &b) {
                                                return b.kind == LegalBlock::Kind::Paragraph
                                                    && b.text.contains(QLatin1String("**MIT/X11 licence**"));
                                            })
            - blocks.cbegin();
        QVERIFY(bold < blocks.size());
        auto *boldText = qobject_cast<LegalText *>(view.blockWidget(int(bold)));
        QVERIFY(boldText);
        // Shown text may hold LegalText::joiner characters, so they are removed before checking
        // that the bold markers are gone.
        const QString shown = boldText->shownText().remove(QChar(LegalText::joiner));
        QVERIFY2(shown.contains(QLatin1String("MIT/X11 licence")) && !shown.contains(QLatin1String("**")),
                 qPrintable(shown));
        const qsizetype code = std::find_if(blocks.cbegin(), blocks.cend(),
                                            [](const LegalBlock &b) { return b.kind == LegalBlock::Kind::Code; })
            - blocks.cbegin();
        QVERIFY(code < blocks.size());
        // A code block's widget holds a QLabel; plain-text format keeps the content verbatim, with
        // no inline Markdown applied.
        const QLabel *codeLabel = view.blockWidget(int(code))->findChild<QLabel *>();
        QVERIFY(codeLabel);
        QCOMPARE(codeLabel->textFormat(), Qt::PlainText);
        QCOMPARE(codeLabel->text(), blocks.at(code).text);

        // The top of the document as the settings window shows it, for a person to look at.
        view.resize(560, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The screenshots folder is created next to the test binary if it is not there yet.
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(view.grab().save(folder + QStringLiteral("/acknowledgements.png")));
    }

    // A path is one word: it goes to the next line whole instead of breaking after its leading
    // "/" (or any other), and breaks only when it is longer than a line, where the line ends.
    // Copied text has no joiners in it.
    void pathsBreakOnlyWhereTheyMust()
    {
        // inlineMarkdownSource turns the backticks around this path into an inline code span.
        const QString path = QStringLiteral("/usr/share/doc/<package>/copyright");
        LegalText text(
            inlineMarkdownSource(QStringLiteral("Each package's own notice, with its licence and its authors, "
                                                "is in `%1` on the system.")
                                     .arg(path)),
            QApplication::font());
        text.show();
        const QString shown = text.shownText();
        const qsizetype pathStart = shown.indexOf(QLatin1Char('/'));
        // Resizes the widget to the width and its height for that width, forces layout to the end,
        // then reads each QTextLine's slice of the first block's text.
        const auto layOut = [&text](int width) {
            text.resize(width, text.heightForWidth(width));
            QCoreApplication::processEvents();
            text.document()->size(); // laid out to the end
            QStringList lines;
            const QTextBlock block = text.document()->firstBlock();
            for (int i = 0; i < block.layout()->lineCount(); ++i) {
                const QTextLine line = block.layout()->lineAt(i);
                lines.append(block.text().mid(line.textStart(), line.textLength()));
            }
            return lines;
        };
        // The width of the path and of the words before it, from one long line.
        QStringList lines = layOut(4000);
        QCOMPARE(lines.size(), 1);
        const QTextLine single = text.document()->firstBlock().layout()->lineAt(0);
        // The x of the first '/' is the width of the words before the path; the path's width runs
        // from there to the next space.
        const qreal before = single.cursorToX(int(pathStart));
        const qreal pathWidth =
            single.cursorToX(int(pathStart + shown.mid(pathStart).indexOf(QLatin1Char(' ')))) - before;
        // Needed for the next step: with room for only half the path after the words, the words
        // alone must still fill the first line.
        QVERIFY(before > pathWidth);

        // Room for half the path after the words: the whole path starts the second line.
        lines = layOut(int(before + pathWidth / 2));
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY2(!lines.at(0).contains(QLatin1Char('/')), qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY2(QString(lines.at(1)).remove(QChar(LegalText::joiner)).startsWith(path),
                 qPrintable(lines.join(QLatin1Char('|'))));

        // Narrower than the path: it starts a line and fills it before it breaks.
        const int narrow = int(pathWidth * 0.6);
        lines = layOut(narrow);
        // The first line that contains any part of the path.
        qsizetype first = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (first < 0 && lines.at(i).contains(QLatin1Char('/')))
                first = i;
        }
        // The path must spill onto at least one more line.
        QVERIFY(first >= 0 && first + 1 < lines.size());
        const QString head = QString(lines.at(first)).remove(QChar(LegalText::joiner)).trimmed();
        // More than a third of the path's characters on its first line, and that line filled past
        // 70% of the width, show it broke where the line ended and not after its leading "/".
        QVERIFY2(head.startsWith(QLatin1Char('/')) && head.size() > path.size() / 3,
                 qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY(text.document()->firstBlock().layout()->lineAt(int(first)).naturalTextWidth() > narrow * 0.7);

        // Copying gives the path as written.
        QGuiApplication::clipboard()->clear();
        text.selectAll();
        text.copy();
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY2(copied.contains(path) && !copied.contains(QChar(LegalText::joiner)), qPrintable(copied));
    }
};

QTEST_MAIN(TestLegalMarkdown)
#include "tst_legalmarkdown.moc"

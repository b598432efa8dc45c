/*
 * Parses the acknowledgements text into LegalBlock values and loads that text from the
 * application's resources. parseLegalMarkdown walks the lines once with an index i that each
 * branch advances itself. Plain lines gather in pending and are flushed as one paragraph before
 * any other block is emitted, and again at the end. loadLegalResource reads a Qt resource and
 * decodes it strictly as UTF-8.
 */
#include "LegalMarkdown.h"

#include <QFile>
#include <QStringDecoder>

#include <optional>

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Without leading and trailing spaces and tabs (line feeds are already gone, and a carriage
// return of a CRLF file is kept as text would be: only spaces and tabs count).
QStringView trimmed(QStringView line)
{
    qsizetype begin = 0, end = line.size();
    while (begin < end && isBlank(line.at(begin)))
        ++begin;
    while (end > begin && isBlank(line.at(end - 1)))
        --end;
    return line.mid(begin, end - begin);
}

const QLatin1StringView fence("```");

} // namespace

QList<LegalBlock> parseLegalMarkdown(const QString &text)
{
    // A trailing '\n' leaves an empty last element, so "a\n" gives "a" and "", and the empty line
    // only flushes.
    const QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
    QList<LegalBlock> blocks;
    QStringList pending;
    // Joins the pending lines into one paragraph, if there are any, and empties the list so that a
    // later flush adds nothing.
    auto flush = [&] {
        if (!pending.isEmpty())
            blocks.append(LegalBlock::paragraph(pending.join(QLatin1Char('\n'))));
        pending.clear();
    };

    qsizetype i = 0;
    while (i < lines.size()) {
        const QStringView line = trimmed(lines.at(i));
        if (line.startsWith(fence)) {
            flush();
            QStringList code;
            ++i;
            // Code lines are kept untrimmed, and a fence that is never closed takes every line to
            // the end of the text.
            for (; i < lines.size() && !trimmed(lines.at(i)).startsWith(fence); ++i)
                code.append(lines.at(i).toString());
            // Going past the end is harmless, because the outer loop stops on i < lines.size().
            ++i; // the closing fence, or past the end
            blocks.append(LegalBlock::code(code.join(QLatin1Char('\n'))));
            continue;
        }
        if (line.isEmpty()) {
            flush();
            ++i;
            continue;
        }
        if (line == QLatin1StringView("---")) {
            flush();
            blocks.append(LegalBlock::rule());
            ++i;
            continue;
        }
        int headingLevel = 0;
        // Longer prefixes are tried first. For example, "### Title" fails "#### ", matches "### "
        // at n = 3, and mid(4) gives "Title".
        for (int n = 4; n >= 1 && headingLevel == 0; --n) {
            const QString prefix = QString(n, QLatin1Char('#')) + QLatin1Char(' ');
            if (line.startsWith(prefix))
                headingLevel = n;
        }
        if (headingLevel > 0) {
            flush();
            blocks.append(LegalBlock::heading(headingLevel, line.mid(headingLevel + 1).toString()));
            ++i;
            continue;
        }
        if (line.startsWith(QLatin1StringView("- "))) {
            flush();
            blocks.append(LegalBlock::bullet(line.mid(2).toString()));
            ++i;
            continue;
        }
        if (line.startsWith(QLatin1Char('>'))) {
            flush();
            QStringList collected;
            // Collects consecutive quote lines. For example, "> a" followed by ">> b" gives "a b";
            // a blank line or any line without '>' ends the quote.
            while (i < lines.size()) {
                QStringView quoted = trimmed(lines.at(i));
                if (!quoted.startsWith(QLatin1Char('>')))
                    break;
                qsizetype run = 0;
                while (run < quoted.size() && quoted.at(run) == QLatin1Char('>'))
                    ++run;
                collected.append(trimmed(quoted.mid(run)).toString());
                ++i;
            }
            blocks.append(LegalBlock::quote(collected.join(QLatin1Char(' '))));
            continue;
        }
        // Paragraph lines are stored in their trimmed form, unlike code lines.
        pending.append(line.toString());
        ++i;
    }
    flush();
    return blocks;
}

std::optional<QString> loadLegalResource(const QString &name)
{
    QFile file(QStringLiteral(":/resources/") + name + QStringLiteral(".md"));
    // A missing resource makes open fail, and the result is then absent.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    // Any byte sequence that is not valid UTF-8 makes the whole result absent, not partly decoded.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

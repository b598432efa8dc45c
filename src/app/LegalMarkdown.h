#pragma once

#include <QList>
#include <QString>

#include <optional>

// The blocks of the acknowledgements document: a small line-based grammar (headings of four
// levels, paragraphs, bullets, block quotes, fenced code and horizontal rules); only inline
// Markdown is interpreted inside a block.
struct LegalBlock
{
    enum class Kind { Heading, Paragraph, Bullet, Quote, Code, Rule };

    Kind kind = Kind::Paragraph;
    int level = 0; // 1…4 for a heading, else 0
    QString text;  // empty for a rule

    bool operator==(const LegalBlock &) const = default;

    static LegalBlock heading(int level, const QString &text) { return {Kind::Heading, level, text}; }
    static LegalBlock paragraph(const QString &text) { return {Kind::Paragraph, 0, text}; }
    static LegalBlock bullet(const QString &text) { return {Kind::Bullet, 0, text}; }
    static LegalBlock quote(const QString &text) { return {Kind::Quote, 0, text}; }
    static LegalBlock code(const QString &text) { return {Kind::Code, 0, text}; }
    static LegalBlock rule() { return {Kind::Rule, 0, {}}; }
};

// Splits `text` into blocks, line by line; the first rule that matches a line's trimmed form
// (spaces and tabs removed at both ends) decides:
//   "```…"            opens a fence: the following lines, unchanged, up to a line whose trimmed
//                     form starts with "```" (or the end of the text) make one code block;
//   empty             ends the paragraph;
//   "---"             a rule;
//   "#### " … "# "    a heading of level 4 … 1 (five "#" or "#text" are paragraph text);
//   "- "              a bullet;
//   ">"               a quote: this and the following ">" lines, each without its run of ">"
//                     and trimmed again, joined with single spaces;
//   anything else     a line of the current paragraph (lines joined with "\n").
// Every rule but the last ends the current paragraph. Runs in time linear in the text.
QList<LegalBlock> parseLegalMarkdown(const QString &text);

// The text of the application's Markdown resource `name` (for example "ACKNOWLEDGEMENTS-Nubi",
// read from ":/resources/ACKNOWLEDGEMENTS-Nubi.md"); absent when it is missing or not UTF-8.
std::optional<QString> loadLegalResource(const QString &name);

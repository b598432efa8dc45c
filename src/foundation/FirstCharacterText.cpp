#include "FirstCharacterText.h"

#include <QTextBoundaryFinder>

std::optional<QString> firstCharacterText(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    // A finder that cannot work (it never should for a valid text) falls back to one code point.
    if (end <= 0 || end > text.size())
        return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
    return text.left(end);
}

/*
 * Decodes and encodes the tag list stored in a tags attribute. Binary and XML property lists go
 * through PropertyList; any other input is read by a small parser for the older parenthesized text
 * form. Both paths reject the whole value rather than return a partial list, and input above
 * maxTagsAttributeSize is never parsed.
 */
#include "TagsPropertyList.h"

#include "DirItem.h"
#include "PropertyList.h"

namespace {

// The older text form of a list of strings: ( "Red\n6", Work, ... ). Only a flat list of quoted or
// bare strings is accepted; anything else (nesting, dictionaries, data) gives none.
std::optional<QStringList> decodeTextArrayOfStrings(const QByteArray &data)
{
    // Decoding and re-encoding must give back the same bytes; a malformed UTF-8 sequence becomes
    // replacement characters and the comparison fails.
    const QString text = QString::fromUtf8(data);
    if (text.toUtf8() != data)
        return std::nullopt; // not valid UTF-8
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipSpace = [&]() -> bool {
        for (;;) {
            while (i < n && text.at(i).isSpace())
                ++i;
            if (i + 1 < n && text.at(i) == '/' && text.at(i + 1) == '/') {
                while (i < n && text.at(i) != '\n')
                    ++i;
            } else if (i + 1 < n && text.at(i) == '/' && text.at(i + 1) == '*') {
                const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
                if (end < 0)
                    return false;
                i = end + 2;
            } else {
                return true;
            }
        }
    };
    auto isBare = [](QChar c) { return c.isLetterOrNumber() || QStringLiteral("_$+/:.-").contains(c); };
    // Called with i on the opening quote, either ' or "; the same character closes the string, and
    // i ends just past it.
    auto readQuoted = [&]() -> std::optional<QString> {
        const QChar quote = text.at(i++);
        QString out;
        while (i < n && text.at(i) != quote) {
            QChar c = text.at(i++);
            if (c != '\\') {
                out.append(c);
                continue;
            }
            if (i >= n)
                return std::nullopt;
            c = text.at(i++);
            switch (c.unicode()) {
            case 'n': out.append('\n'); break;
            case 't': out.append('\t'); break;
            case 'r': out.append('\r'); break;
            case 'a': out.append('\a'); break;
            case 'b': out.append('\b'); break;
            case 'f': out.append('\f'); break;
            case 'v': out.append('\v'); break;
            // Exactly four hex digits follow: \U00e9 gives code 0xE9 and advances i by four; fewer
            // digits before the end reject the value.
            case 'U': {
                bool ok = false;
                const uint code = text.mid(i, 4).toUInt(&ok, 16);
                if (!ok || i + 4 > n)
                    return std::nullopt;
                out.append(QChar(char16_t(code)));
                i += 4;
                break;
            }
            default:
                // Up to three octal digits, counting the one just read: \101 reads 101, gives code
                // 65, and leaves i after the last digit.
                if (c >= '0' && c <= '7') {
                    qsizetype end = i - 1;
                    while (end < n && end < i + 2 && text.at(end) >= '0' && text.at(end) <= '7')
                        ++end;
                    out.append(QChar(char16_t(text.mid(i - 1, end - (i - 1)).toUInt(nullptr, 8))));
                    i = end;
                } else {
                    out.append(c); // \\, \", \' and any other character stand for themselves
                }
            }
        }
        // Running out of text before the closing quote rejects the value.
        if (i >= n)
            return std::nullopt;
        ++i; // closing quote
        return out;
    };

    if (!skipSpace() || i >= n || text.at(i) != '(')
        return std::nullopt;
    ++i;
    QStringList items;
    for (;;) {
        if (!skipSpace() || i >= n)
            return std::nullopt;
        if (text.at(i) == ')') {
            ++i;
            break;
        }
        if (text.at(i) == '"' || text.at(i) == '\'') {
            const auto item = readQuoted();
            if (!item)
                return std::nullopt;
            items.append(*item);
        } else if (isBare(text.at(i))) {
            const qsizetype start = i;
            while (i < n && isBare(text.at(i)))
                ++i;
            items.append(text.mid(start, i - start));
        } else {
            return std::nullopt;
        }
        if (!skipSpace() || i >= n)
            return std::nullopt;
        // A comma before the closing parenthesis is allowed, so both () and ( a, b, ) are
        // accepted, the latter as two items.
        if (text.at(i) == ',')
            ++i;
        else if (text.at(i) != ')')
            return std::nullopt;
    }
    // Only whitespace and comments may follow the closing parenthesis.
    if (!skipSpace() || i != n)
        return std::nullopt;
    return items;
}

} // namespace

std::optional<QStringList> decodeTagsPropertyList(const QByteArray &data)
{
    // Empty input and input larger than maxTagsAttributeSize give none without parsing.
    if (data.isEmpty() || data.size() > maxTagsAttributeSize)
        return std::nullopt;
    QByteArray payload = data;
    // A binary list is passed on untrimmed; text is trimmed, and only a document starting with <
    // goes to the XML path.
    if (!data.startsWith("bplist")) {
        // A byte-order mark is no part of the document for the parser.
        payload = data.trimmed();
        if (payload.startsWith("\xEF\xBB\xBF"))
            payload = payload.mid(3);
        if (!payload.startsWith('<'))
            return decodeTextArrayOfStrings(payload);
    }
    // Binary writers store a repeated tag once and refer to it twice: that is a valid list.
    QString problem;
    const std::optional<QVariant> top = PropertyList::decodeValue(payload, &problem, maxTagsAttributeSize);
    // A top level other than a list, or any element that is not a string, rejects the whole value.
    if (!top || top->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList tags;
    for (const QVariant &item : top->toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        tags.append(item.toString());
    }
    return tags;
}

QByteArray encodeTagsPropertyList(const QStringList &tags)
{
    QVariantList items;
    for (const QString &tag : tags)
        items.append(tag);
    // An encoding failure yields an empty byte array.
    return PropertyList::encodeValue(items).value_or(QByteArray());
}

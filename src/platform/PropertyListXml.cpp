/*
 * Turns the bytes of an XML property list into one QVariant tree with a QXmlStreamReader.
 * document() moves to the first element and treats it either as a <plist> wrapper or as the top
 * value itself. It reads that value, then accepts only whitespace, comments and the wrapper's end.
 * value() picks a reader by element name: dictionary() and array() call back into value() one
 * level deeper, while the scalar readers parse the element's text. Every refusal goes through
 * fail(), which writes the reason into the caller's string and unwinds as an absent value.
 */
#include "PropertyListFormats.h"

#include "PropertyList.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Reads one value at a time; the reader itself keeps no recursion of its own, and ours stops at
// maximumDepth, so a file nested a hundred thousand levels deep costs nothing.
class XmlReader
{
public:
    explicit XmlReader(const QByteArray &bytes)
        : m_xml(bytes)
    {
    }

    std::optional<QVariant> document(QString *problem)
    {
        // fail() writes through this pointer, so it must be set before any reading starts.
        m_problem = problem;
        if (!nextElement())
            return fail(QStringLiteral("is no property list"));
        // Without the wrapper, the first element is itself the top value, so no further element is
        // read here.
        const bool wrapped = m_xml.name() == QLatin1String("plist");
        if (wrapped && !nextElement())
            return fail(QStringLiteral("is no property list"));
        // The top value is at depth 0.
        std::optional<QVariant> top = value(0);
        if (!top)
            return std::nullopt;
        // After the value: the end of <plist> and of the document, nothing else.
        while (!m_xml.atEnd()) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::StartElement
                || (token == QXmlStreamReader::Characters && !m_xml.isWhitespace()))
                return fail(QStringLiteral("is no property list"));
            // Unwrapped, the top value has already consumed its own end element, so any further
            // end element is refused.
            if (token == QXmlStreamReader::EndElement && !wrapped)
                return fail(QStringLiteral("is no property list"));
            if (token == QXmlStreamReader::EndElement)
                m_closedPlist = true;
        }
        // hasError() catches malformed XML, including a file cut off early; a wrapper that never
        // closed is refused as well.
        if (m_xml.hasError() || (wrapped && !m_closedPlist))
            return fail(QStringLiteral("is no property list"));
        return top;
    }

private:
    std::optional<QVariant> fail(const QString &why)
    {
        *m_problem = why;
        return std::nullopt;
    }

    // Moves to the next start element, skipping whitespace, comments and the like; false at an
    // end element, at other text or at an error.
    bool nextElement()
    {
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement: return true;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    return false;
                break;
            // An end element makes this false; dictionary() and array() stop their loops on it and
            // then check tokenType() to tell it apart from stray text or an error.
            case QXmlStreamReader::EndElement:
            case QXmlStreamReader::Invalid: return false;
            default: break;
            }
        }
        return false;
    }

    // The text of the current element; absent when it holds elements.
    std::optional<QString> text()
    {
        // A child element makes the reader raise an error, which is how text() refuses element
        // content; on success the reader stands at the element's end.
        const QString content = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            return std::nullopt;
        return content;
    }

    // The value at the current start element, at nesting `depth`; on return the reader is at its
    // end element.
    std::optional<QVariant> value(int depth)
    {
        // Depth 0 is the top value, so values up to maximumDepth levels below it are read and the
        // next level is refused.
        if (depth > PropertyList::maximumDepth)
            return fail(QStringLiteral("is nested too deeply"));
        const QStringView name = m_xml.name();
        if (name == QLatin1String("dict"))
            return dictionary(depth);
        if (name == QLatin1String("array"))
            return array(depth);
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            const bool flag = name == QLatin1String("true");
            // <true/> and <false/> may hold only whitespace; <true>x</true> is refused.
            const std::optional<QString> content = text();
            if (!content || !content->trimmed().isEmpty())
                return fail(QStringLiteral("is no property list"));
            return QVariant(flag);
        }
        // Copied because name() is a view into the reader's current token, which text() moves
        // past.
        const QString kind = name.toString();
        const std::optional<QString> content = text();
        if (!content)
            return fail(QStringLiteral("is no property list"));
        // String text is kept as written, whitespace included; the other kinds are trimmed.
        if (kind == QLatin1String("string"))
            return QVariant(*content);
        if (kind == QLatin1String("integer"))
            return integer(content->trimmed());
        if (kind == QLatin1String("real"))
            return real(content->trimmed());
        if (kind == QLatin1String("date"))
            return date(content->trimmed());
        if (kind == QLatin1String("data")) {
            QByteArray base64 = content->toLatin1();
            // Line breaks and indentation inside <data> are dropped before the strict decode,
            // which refuses any other stray character.
            base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
            auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return fail(QStringLiteral("holds data that is no Base64"));
            return QVariant(decoded.decoded);
        }
        // Also reached for a <key> outside a dictionary; text() has already moved past the
        // element.
        return fail(QStringLiteral("holds an unknown element <%1>").arg(kind));
    }

    std::optional<QVariant> dictionary(int depth)
    {
        QVariantMap map;
        while (nextElement()) {
            if (m_xml.name() != QLatin1String("key"))
                return fail(QStringLiteral("holds a dictionary value without a key"));
            const std::optional<QString> key = text();
            // A key with nothing after it, such as <key>a</key></dict>, is refused.
            if (!key || !nextElement())
                return fail(QStringLiteral("is no property list"));
            std::optional<QVariant> item = value(depth + 1);
            if (!item)
                return std::nullopt;
            // A repeated key replaces the earlier value.
            map.insert(*key, std::move(*item));
        }
        if (m_xml.tokenType() != QXmlStreamReader::EndElement)
            return fail(QStringLiteral("is no property list"));
        return QVariant(map);
    }

    std::optional<QVariant> array(int depth)
    {
        QVariantList list;
        while (nextElement()) {
            std::optional<QVariant> item = value(depth + 1);
            if (!item)
                return std::nullopt;
            // Items keep document order.
            list.append(std::move(*item));
        }
        if (m_xml.tokenType() != QXmlStreamReader::EndElement)
            return fail(QStringLiteral("is no property list"));
        return QVariant(list);
    }

    // Decimal or "0x" hexadecimal, in [-2^63, 2^64); anything else is refused, never clamped.
    std::optional<QVariant> integer(const QString &text)
    {
        QStringView digits(text);
        bool negative = false;
        // One optional sign, then an optional 0x prefix: "-0x10" gives negative, base 16, digits
        // "10", magnitude 16, result -16.
        if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
            negative = digits.front() == QLatin1Char('-');
            digits = digits.sliced(1);
        }
        int base = 10;
        if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X"))) {
            base = 16;
            digits = digits.sliced(2);
        }
        const auto isDigit = [base](QChar c) {
            const char16_t u = c.unicode();
            return (u >= '0' && u <= '9') || (base == 16 && ((u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')));
        };
        // Only bare digits of the base reach toULongLong, so empty digits ("", "-", "0x"), inner
        // spaces or a second sign are refused; toULongLong then refuses anything past 2^64 - 1.
        bool ok = !digits.isEmpty() && std::all_of(digits.cbegin(), digits.cend(), isDigit);
        const quint64 magnitude = ok ? digits.toULongLong(&ok, base) : 0;
        if (!ok)
            return fail(QStringLiteral("holds an integer outside the 64-bit range or no integer"));
        if (!negative) {
            if (magnitude <= quint64(std::numeric_limits<qint64>::max()))
                return QVariant(qint64(magnitude));
            // Values from 2^63 to 2^64 - 1 fit only unsigned, so they are kept as quint64.
            return QVariant(quint64(magnitude));
        }
        // A negative magnitude may reach 2^63: "-9223372036854775808" is accepted, one more is
        // refused.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return fail(QStringLiteral("holds an integer outside the 64-bit range or no integer"));
        // Negated in unsigned arithmetic, so a magnitude of 2^63 becomes -2^63 without a signed
        // overflow.
        return QVariant(qint64(0 - magnitude));
    }

    std::optional<QVariant> real(const QString &text)
    {
        const QString lower = text.toLower();
        if (lower == QLatin1String("nan") || lower == QLatin1String("+nan") || lower == QLatin1String("-nan"))
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        for (const char *spelling : {"inf", "infinity", "+inf", "+infinity"}) {
            if (lower == QLatin1String(spelling))
                return QVariant(std::numeric_limits<double>::infinity());
        }
        if (lower == QLatin1String("-inf") || lower == QLatin1String("-infinity"))
            return QVariant(-std::numeric_limits<double>::infinity());
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("holds a real that is no number"));
        return QVariant(number);
    }

    // ISO 8601 in UTC as writers keep it: "2024-05-06T07:08:09Z"; the later fields may be left
    // out ("2024-05Z"), as other readers allow.
    std::optional<QVariant> date(const QString &text)
    {
        // Never destroyed: a worker thread may decode while the process exits.
        static const auto &pattern = *new const QRegularExpression(
            QStringLiteral("^(\\d{4})(?:-(\\d{2})(?:-(\\d{2})(?:T(\\d{2})(?::(\\d{2})(?::(\\d{2}))?)?)?)?)?Z$"));
        const QRegularExpressionMatch match = pattern.match(text);
        auto field = [&](int n, int absent) {
            // A field left out takes its default: "2024-05Z" gives 2024-05-01 00:00:00 UTC.
            return match.capturedLength(n) > 0 ? match.captured(n).toInt() : absent;
        };
        if (match.hasMatch()) {
            const QDate day(field(1, 1), field(2, 1), field(3, 1));
            const QTime time(field(4, 0), field(5, 0), field(6, 0));
            // Out-of-range fields make QDate or QTime invalid, so "2024-02-30Z" is refused; year 0
            // is refused too.
            if (day.isValid() && time.isValid() && day.year() >= 1)
                return QVariant(QDateTime(day, time, Qt::UTC));
        }
        // The reason quotes at most 40 characters of the text.
        return fail(QStringLiteral("holds a date that is none (\"%1\")").arg(text.left(40)));
    }

    QXmlStreamReader m_xml;
    QString *m_problem = nullptr;
    // Set by document() when the wrapper's end element is seen after the top value.
    bool m_closedPlist = false;
};

} // namespace

namespace PropertyListFormats {

std::optional<QVariant> readXml(const QByteArray &bytes, QString *problem)
{
    // A fresh reader per call, so no state carries from one document to the next.
    XmlReader reader(bytes);
    return reader.document(problem);
}

} // namespace PropertyListFormats

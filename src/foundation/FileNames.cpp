/*
 * Classifies archive files by name, builds copy names and free destination paths, and converts
 * settings between text and JSON. archiveKindOfName reads at most the last two extensions with
 * ShortExtension, which packs each into one integer. A switch on the first letter and one integer
 * compare per literal then pick the kind. uniqueDestinationURL splits a taken name into folder,
 * base and extension, and feeds the base through nextCopyName until nameIsTaken reports a free
 * path. nextCopyName measures its suffix in grapheme clusters and increments its number as decimal
 * text. The byte-array list functions layer Base64 over the JSON array pair.
 */
#include "FileNames.h"

#include "DebugLog.h"
#include "FileSystem.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cstdint>

namespace {

// The extension of a name when it is at most 5 characters long (no archive's is longer), in ASCII
// lower case packed into an integer, the first character in the lowest byte: compared as one
// number, not byte by byte. The extension is the text after the name's last ".", unless that dot
// starts the name (a hidden file such as ".zip" has none). read() is false for a name without an
// extension or with a longer one, and looks at no more than the name's last six bytes: this runs
// for every file of every listed folder.
struct ShortExtension
{
    // Holds the extension bytes with the first in the low byte; only the low 8 × size bits are
    // ever set.
    std::uint64_t packed = 0;
    // The extension length in bytes, from 0 to 5. It is 0 when the name ends with a dot.
    qsizetype size = 0;

    // Sets `stem` to the name without ".extension" when it is true.
    bool read(QByteArrayView name, QByteArrayView *stem)
    {
        const char *data = name.data();
        const qsizetype last = name.size() - 1;
        // Scans back from the last byte for the nearest dot, trying at most six positions and
        // never index 0. A name with no dot in that window returns false, as does an empty or
        // one-byte name.
        for (qsizetype dot = last; dot > 0 && dot >= last - 5; --dot) {
            if (data[dot] != '.')
                continue;
            // Example: "a.tar.gz" has last = 7 and dot = 5, so size = 2, packed holds 'g' then
            // 'z', and the stem becomes "a.tar".
            size = last - dot;
            packed = 0;
            for (qsizetype i = 0; i < size; ++i) {
                char c = data[dot + 1 + i];
                // Only ASCII capitals are lowered. Bytes of a multi-byte UTF-8 character are kept
                // as they are, and so can match no literal.
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
                packed |= std::uint64_t(static_cast<unsigned char>(c)) << (8 * i);
            }
            *stem = QByteArrayView(data, dot);
            return true;
        }
        return false;
    }
    char first() const { return char(packed & 0xff); }
    template<qsizetype N>
    bool is(const char (&literal)[N]) const
    {
        // N counts the literal's terminating zero, so literals of up to five characters are
        // allowed, matching the longest packed extension.
        static_assert(N <= 6);
        std::uint64_t expected = 0;
        for (qsizetype i = 0; i < N - 1; ++i)
            expected |= std::uint64_t(static_cast<unsigned char>(literal[i])) << (8 * i);
        // The size test makes length part of the match, since packed alone does not record how
        // many bytes it holds.
        return size == N - 1 && packed == expected;
    }
};

QString lastComponent(const QString &path)
{
    qsizetype end = path.size();
    // Trailing slashes are skipped, but the first character is always kept. "/a/b/" gives "b", "/"
    // gives an empty name, and a path with no slash is returned whole.
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after the start closes one grapheme cluster, so the number of boundaries found
    // is the count.
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// The first `count` user-perceived characters of `text`.
QString firstGraphemes(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // Stops early at the end of the text, so asking for more clusters than exist returns the
        // whole text.
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        position = next;
    }
    return text.left(position);
}

// Adds one to a decimal number written in ASCII digits, without any fixed-size integer, so a
// trailing number of any length gives its successor instead of wrapping around.
QString incrementDecimal(const QString &digits)
{
    QString number = digits;
    qsizetype firstNonZero = 0;
    // Leading zeros are dropped, keeping at least the last digit. "007" becomes "7" and then "8";
    // "0099" becomes "99" and then "100".
    while (firstNonZero < number.size() - 1 && number.at(firstNonZero) == QLatin1Char('0'))
        ++firstNonZero;
    number = number.mid(firstNonZero);
    if (number.isEmpty())
        number = QStringLiteral("0");
    // Carries from the right: each 9 becomes 0 until a lower digit can be raised by one.
    for (qsizetype i = number.size() - 1; i >= 0; --i) {
        if (number.at(i) != QLatin1Char('9')) {
            number[i] = QChar(number.at(i).unicode() + 1);
            return number;
        }
        number[i] = QLatin1Char('0');
    }
    // Every digit was 9: "99" has become "00" here and yields "100".
    return QLatin1Char('1') + number;
}

bool nameIsTaken(const QString &path) { return FileSystem::existsNoFollow(path); }

} // namespace

std::optional<ArchiveKind> archiveKindOfName(QByteArrayView name)
{
    QByteArrayView stem;
    ShortExtension e;
    // A name ending in "." reads as an extension of size 0, which names no kind.
    if (!e.read(name, &stem) || e.size == 0)
        return std::nullopt;
    // The extension before it (".tar" of ".tar.gz") is read only for the kinds it changes.
    const auto previousIs = [&stem](const auto &literal) {
        ShortExtension p;
        QByteArrayView unused;
        return p.read(stem, &unused) && p.is(literal);
    };

    // The first letter narrows the candidates. Example: "Backup.TAR.GZ" reads "gz", finds "tar"
    // before it, and gives tarGzip.
    switch (e.first()) {
    case 'z':
        if (e.is("zip"))
            return ArchiveKind::zip;
        // Both ".zlib" and ".z" (which ".Z" becomes once lowered) give zlib.
        if (e.is("zlib") || e.is("z"))
            return previousIs("tar") ? ArchiveKind::tarZlib : ArchiveKind::zlib;
        break;
    case '7':
        if (e.is("7z"))
            return previousIs("tar") ? ArchiveKind::tarSevenZip : ArchiveKind::sevenZip;
        break;
    case 'x':
        if (e.is("xz"))
            return previousIs("tar") ? ArchiveKind::tarXz : ArchiveKind::xz;
        break;
    case 't':
        if (e.is("txz"))
            return ArchiveKind::tarXz;
        if (e.is("tar"))
            return ArchiveKind::tar;
        if (e.is("tgz"))
            return ArchiveKind::tarGzip;
        if (e.is("tbz2"))
            return ArchiveKind::tarBzip2;
        break;
    case 'r':
        if (e.is("rar"))
            return ArchiveKind::rar;
        break;
    case 'g':
        if (e.is("gz") || e.is("gzip"))
            return previousIs("tar") ? ArchiveKind::tarGzip : ArchiveKind::gzip;
        break;
    case 'b':
        if (e.is("bz2") || e.is("bzip2"))
            return previousIs("tar") ? ArchiveKind::tarBzip2 : ArchiveKind::bzip2;
        break;
    case 'l':
        if (e.is("lz4"))
            return previousIs("tar") ? ArchiveKind::tarLz4 : ArchiveKind::lz4;
        break;
    case '0':
        // A split set is recognised only by its first part, ".7z.001". ".001" alone, or after any
        // other extension, is no archive.
        if (e.is("001") && previousIs("7z"))
            return ArchiveKind::sevenZipSplit;
        break;
    default: break;
    }
    return std::nullopt;
}

std::optional<ArchiveKind> archiveKindOfName(const QString &name)
{
    // The view refers to a temporary UTF-8 copy, which lives until the call returns.
    return archiveKindOfName(QByteArrayView(name.toUtf8()));
}

std::optional<ArchiveKind> archiveKind(const QUrl &url)
{
    const QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        return std::nullopt; // a folder's URL, whatever the folder's name
    return archiveKindOfName(lastComponent(path));
}

bool isReadOnlyArchiveKind(std::optional<ArchiveKind> kind)
{
    if (!kind)
        return false;
    const int k = int(*kind);
    // Bit k of 0xFC4 is set for each read-only kind k. For xz (2), (0xFC4 >> 2) & 1 is 1; for zip
    // (0) it is 0. Kinds 12 to 15 fail k < 12 and give false.
    return k < 12 && ((0xFC4 >> k) & 1) != 0;
}

QString nextCopyName(const QString &name)
{
    // Matches whitespace, "copy", optional whitespace and optional digits at the very end. The
    // Unicode option lets \s match any Unicode space.
    static const QRegularExpression copySuffix(QStringLiteral("\\scopy\\s?[0-9]*$"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression trailingDigits(QStringLiteral("[0-9]+$"));

    const QRegularExpressionMatch match = copySuffix.match(name);
    if (!match.hasMatch())
        return name + QStringLiteral(" copy");
    // Measured in grapheme clusters so that the cut below, also made by clusters, removes exactly
    // the suffix.
    const qsizetype matchLength = graphemeCount(match.captured());
    // At most six clusters means " copy" plus at most one more character, which is treated as
    // unnumbered: "Report copy" becomes "Report copy 2".
    if (matchLength <= 6)
        return name + QStringLiteral(" 2");
    const QRegularExpressionMatch digits = trailingDigits.match(name);
    if (!digits.hasMatch())
        return name + QStringLiteral(" 2");
    // Cuts the suffix and rebuilds it with the incremented number. "Report copy 9" keeps "Report"
    // and gives "Report copy 10"; "Report copy 02" gives "Report copy 3".
    return firstGraphemes(name, graphemeCount(name) - matchLength) + QStringLiteral(" copy ")
        + incrementDecimal(digits.captured());
}

QString plainPath(const QUrl &url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // Slashes are chopped only while more than one character remains, so "//" becomes "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString withoutTrailingSlash(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QUrl uniqueDestinationURL(const QUrl &url)
{
    const QString path = plainPath(url);
    // When the given name is free, the URL is returned unchanged.
    if (!nameIsTaken(path))
        return url;

    const QString last = lastComponent(path);
    const QString folder = path.left(path.size() - last.size());
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 or at the very end is no extension, so ".profile" and "notes." are used
    // whole as the base.
    const bool hasExtension = dot > 0 && dot + 1 < last.size();
    const QString extension = hasExtension ? last.mid(dot + 1) : QString();
    QString base = hasExtension ? last.left(dot) : last;

    QString candidate;
    do {
        // Each round advances from the previous base. "a.txt" tries "a copy.txt", then "a copy
        // 2.txt", and so on.
        base = nextCopyName(base);
        candidate = folder + base;
        if (hasExtension)
            candidate += QLatin1Char('.') + extension;
    } while (nameIsTaken(candidate));
    // Whenever a new name was needed, the result is built as a file URL from the path.
    return QUrl::fromLocalFile(candidate);
}

QStringList regexMatches(const QString &pattern, const QString &text)
{
    const QRegularExpression expression(pattern);
    // An invalid pattern is logged with its error text and gives an empty list, just as a valid
    // pattern with no matches does.
    if (!expression.isValid()) {
        TN_DEBUG(QStringLiteral("invalid regex: ") + expression.errorString());
        return {};
    }
    QStringList matches;
    auto it = expression.globalMatch(text);
    while (it.hasNext())
        matches.append(it.next().captured());
    return matches;
}

QString arrayToText(const QJsonArray &array)
{
    const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
    // An empty serialization is stored as "[]" so that the text still reads back as an array.
    return json.isEmpty() ? QStringLiteral("[]") : QString::fromUtf8(json);
}

std::optional<QJsonArray> arrayFromText(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON that is not an array, such as an object, is refused just like a parse error.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array();
}

QString byteArraysToText(const QList<QByteArray> &list)
{
    QJsonArray array;
    for (const QByteArray &bytes : list)
        array.append(QString::fromLatin1(bytes.toBase64()));
    return arrayToText(array);
}

std::optional<QList<QByteArray>> byteArraysFromText(const QString &text)
{
    const auto array = arrayFromText(text);
    if (!array)
        return std::nullopt;
    QList<QByteArray> list;
    for (const QJsonValue &value : *array) {
        // All or nothing: one non-string element or one bad Base64 string discards the whole list
        // rather than keeping the good entries.
        if (!value.isString())
            return std::nullopt;
        auto decoded =
            QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        list.append(*decoded);
    }
    return list;
}

QString searchResetNotification() { return QStringLiteral("trovel-request-search-reset"); }

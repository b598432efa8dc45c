#include "FileNames.h"

#include "DebugLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <sys/stat.h>

namespace {

// The extension of a name: the text after its last ".", unless that dot starts the name (a
// hidden file such as ".zip" has no extension). Lowercased ASCII, at most 5 characters (longer
// ones are no archive's). Sets `stem` to the name without ".extension".
QByteArrayView extensionOf(QByteArrayView name, QByteArrayView *stem)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0) {
        *stem = name;
        return {};
    }
    *stem = name.first(dot);
    return name.sliced(dot + 1);
}

bool equalsLower(QByteArrayView ext, const char *lower)
{
    const qsizetype length = qsizetype(qstrlen(lower));
    if (ext.size() != length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

QString lastComponent(const QString &path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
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
    while (firstNonZero < number.size() - 1 && number.at(firstNonZero) == QLatin1Char('0'))
        ++firstNonZero;
    number = number.mid(firstNonZero);
    if (number.isEmpty())
        number = QStringLiteral("0");
    for (qsizetype i = number.size() - 1; i >= 0; --i) {
        if (number.at(i) != QLatin1Char('9')) {
            number[i] = QChar(number.at(i).unicode() + 1);
            return number;
        }
        number[i] = QLatin1Char('0');
    }
    return QLatin1Char('1') + number;
}

bool nameIsTaken(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

std::optional<ArchiveKind> archiveKindOfName(QByteArrayView name)
{
    QByteArrayView stem;
    const QByteArrayView e = extensionOf(name, &stem);
    if (e.isEmpty() || e.size() > 5)
        return std::nullopt;
    QByteArrayView unused;
    const QByteArrayView p = extensionOf(stem, &unused);
    const bool afterTar = equalsLower(p, "tar");

    if (equalsLower(e, "zip"))
        return ArchiveKind::zip;
    if (equalsLower(e, "7z"))
        return afterTar ? ArchiveKind::tarSevenZip : ArchiveKind::sevenZip;
    if (equalsLower(e, "xz"))
        return afterTar ? ArchiveKind::tarXz : ArchiveKind::xz;
    if (equalsLower(e, "txz"))
        return ArchiveKind::tarXz;
    if (equalsLower(e, "tar"))
        return ArchiveKind::tar;
    if (equalsLower(e, "rar"))
        return ArchiveKind::rar;
    if (equalsLower(e, "gz") || equalsLower(e, "gzip"))
        return afterTar ? ArchiveKind::tarGzip : ArchiveKind::gzip;
    if (equalsLower(e, "tgz"))
        return ArchiveKind::tarGzip;
    if (equalsLower(e, "bz2") || equalsLower(e, "bzip2"))
        return afterTar ? ArchiveKind::tarBzip2 : ArchiveKind::bzip2;
    if (equalsLower(e, "tbz2"))
        return ArchiveKind::tarBzip2;
    if (equalsLower(e, "lz4"))
        return afterTar ? ArchiveKind::tarLz4 : ArchiveKind::lz4;
    if (equalsLower(e, "zlib") || equalsLower(e, "z"))
        return afterTar ? ArchiveKind::tarZlib : ArchiveKind::zlib;
    if (equalsLower(e, "001") && equalsLower(p, "7z"))
        return ArchiveKind::sevenZipSplit;
    return std::nullopt;
}

std::optional<ArchiveKind> archiveKindOfName(const QString &name)
{
    return archiveKindOfName(QByteArrayView(name.toUtf8()));
}

std::optional<ArchiveKind> archiveKind(const QUrl &url)
{
    return archiveKindOfName(lastComponent(url.path()));
}

bool isReadOnlyArchiveKind(std::optional<ArchiveKind> kind)
{
    if (!kind)
        return false;
    const int k = int(*kind);
    return k < 12 && ((0xFC4 >> k) & 1) != 0;
}

QString nextCopyName(const QString &name)
{
    static const QRegularExpression copySuffix(QStringLiteral("\\scopy\\s?[0-9]*$"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression trailingDigits(QStringLiteral("[0-9]+$"));

    const QRegularExpressionMatch match = copySuffix.match(name);
    if (!match.hasMatch())
        return name + QStringLiteral(" copy");
    const qsizetype matchLength = graphemeCount(match.captured());
    if (matchLength <= 6)
        return name + QStringLiteral(" 2");
    const QRegularExpressionMatch digits = trailingDigits.match(name);
    if (!digits.hasMatch())
        return name + QStringLiteral(" 2");
    return firstGraphemes(name, graphemeCount(name) - matchLength) + QStringLiteral(" copy ")
        + incrementDecimal(digits.captured());
}

QUrl uniqueDestinationURL(const QUrl &url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!nameIsTaken(path))
        return url;

    const QString last = lastComponent(path);
    const QString folder = path.left(path.size() - last.size());
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot + 1 < last.size();
    const QString extension = hasExtension ? last.mid(dot + 1) : QString();
    QString base = hasExtension ? last.left(dot) : last;

    QString candidate;
    do {
        base = nextCopyName(base);
        candidate = folder + base;
        if (hasExtension)
            candidate += QLatin1Char('.') + extension;
    } while (nameIsTaken(candidate));
    return QUrl::fromLocalFile(candidate);
}

QStringList regexMatches(const QString &pattern, const QString &text)
{
    const QRegularExpression expression(pattern);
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
    return json.isEmpty() ? QStringLiteral("[]") : QString::fromUtf8(json);
}

std::optional<QJsonArray> arrayFromText(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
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
        if (!value.isString())
            return std::nullopt;
        auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        list.append(*decoded);
    }
    return list;
}

QString searchResetNotification()
{
    return QStringLiteral("trovel-request-search-reset");
}

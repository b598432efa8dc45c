#include "Identifiers.h"

#include <QCryptographicHash>

#include <algorithm>

namespace {

// Adds the UTF-8 form of `text` to `hash` a slice at a time, so that a long path is not copied
// whole. A surrogate pair is never cut: each slice encodes as it would within the whole text.
void addUtf8(QCryptographicHash &hash, QStringView text)
{
    constexpr qsizetype slice = 512;
    while (!text.isEmpty()) {
        qsizetype n = std::min(slice, text.size());
        if (n < text.size() && text[n - 1].isHighSurrogate())
            --n;
        hash.addData(text.first(n).toUtf8());
        text = text.sliced(n);
    }
}

QUuid uuidOfDigest(QCryptographicHash &hash)
{
    QByteArray digest = hash.result();
    // The version nibble reads 5 although the digest is MD5; identifiers already stored or
    // compared elsewhere depend on exactly these bits.
    digest[6] = char((quint8(digest[6]) & 0x0F) | 0x50);
    digest[8] = char((quint8(digest[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(digest);
}

} // namespace

QUuid nameBasedUUID(const QString &text) { return nameBasedUUID(text, QString()); }

QUuid nameBasedUUID(const QString &head, const QString &tail)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (tail.isEmpty() || tail.startsWith(QLatin1Char('/'))) {
        // Nothing composes with "/" or reorders across it, so the two pieces are normalised
        // apart. A text that is in normal form already is shared, not copied.
        addUtf8(hash, head.normalized(QString::NormalizationForm_C));
        addUtf8(hash, tail.normalized(QString::NormalizationForm_C));
    } else {
        addUtf8(hash, QString(head + tail).normalized(QString::NormalizationForm_C));
    }
    return uuidOfDigest(hash);
}

qint64 stableURLHash(const QString &absoluteString)
{
    quint64 hash = 0;
    // By scalar value: a character outside the basic plane counts once, with its full code.
    for (const char32_t scalar : absoluteString.toUcs4())
        hash = hash * 65599u + quint64(scalar);
    return qint64(hash);
}

qint64 stableURLHash(const QUrl &url) { return stableURLHash(QString::fromUtf8(url.toEncoded())); }

QString volumeIdPrefixForHash(qint64 hash)
{
    return QString::number(quint32(quint64(hash) & 0xFFFFFFFFu), 16) + QLatin1Char(':');
}

QString volumeIdPrefix(const QUrl &url) { return volumeIdPrefixForHash(stableURLHash(url)); }

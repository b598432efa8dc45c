#include "Identifiers.h"

#include <QCryptographicHash>

QUuid nameBasedUUID(const QString &text)
{
    const QByteArray bytes = text.normalized(QString::NormalizationForm_C).toUtf8();
    QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    // The version nibble reads 5 although the digest is MD5; identifiers already stored or
    // compared elsewhere depend on exactly these bits.
    digest[6] = char((quint8(digest[6]) & 0x0F) | 0x50);
    digest[8] = char((quint8(digest[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(digest);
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

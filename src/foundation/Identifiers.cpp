#include "Identifiers.h"

#include <QCryptographicHash>

#include <algorithm>
#include <type_traits>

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

QUuid uuidOfDigest(QByteArray digest)
{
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
    // Hashed a piece after the other: the text is never put together. A lone surrogate at the end
    // of `head` is encoded with what follows it, as in the whole text.
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!head.isEmpty() && head.back().isHighSurrogate()) {
        addUtf8(hash, QString(head + tail));
    } else {
        addUtf8(hash, head);
        addUtf8(hash, tail);
    }
    return uuidOfDigest(hash.result());
}

namespace {

static_assert(std::is_trivially_copyable_v<md5_ctx>);

// As addUtf8 above, into the copyable state.
void addUtf8(md5_ctx *context, QStringView text)
{
    constexpr qsizetype slice = 512;
    while (!text.isEmpty()) {
        qsizetype n = std::min(slice, text.size());
        if (n < text.size() && text[n - 1].isHighSurrogate())
            --n;
        const QByteArray bytes = text.first(n).toUtf8();
        md5_update(context, size_t(bytes.size()), reinterpret_cast<const uint8_t *>(bytes.constData()));
        text = text.sliced(n);
    }
}

} // namespace

NameHashState::NameHashState(const QString &head, const QString &tail)
{
    md5_ctx *context = &m_context;
    md5_init(context);
    if (!head.isEmpty() && head.back().isHighSurrogate()) {
        addUtf8(context, QString(head + tail));
    } else {
        addUtf8(context, head);
        addUtf8(context, tail);
    }
}

void NameHashState::append(QStringView piece) { addUtf8(&m_context, piece); }

QUuid NameHashState::uuid() const
{
    md5_ctx copy = m_context; // taking the digest resets the context
    QByteArray digest(MD5_DIGEST_SIZE, Qt::Uninitialized);
    md5_digest(&copy, MD5_DIGEST_SIZE, reinterpret_cast<uint8_t *>(digest.data()));
    return uuidOfDigest(digest);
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

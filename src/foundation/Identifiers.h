#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <nettle/md5.h>

// Identities of the folder model. All pure, thread-safe, total.

// The name-based identifier of a text: MD5 of the text in UTF-8 as it stands (nothing hashed
// before or after it), with the version nibble set to 5 and the RFC 4122 variant bits.
// "abc" gives 90015098-3cd2-5fb0-9696-3f7d28e17f72. The text is not normalised: a file name is
// its bytes here, and two folders whose names differ only in their Unicode normalisation (an
// "é" written as one character beside one written "e" and a combining accent) are two folders,
// side by side in one parent, each with an identity of its own. A text in composed form (NFC),
// as nearly every name is, hashes as its normalised form would.
QUuid nameBasedUUID(const QString &text);
// nameBasedUUID(head + tail), without putting the text together when `tail` is empty or begins
// with "/" (a node's prefix and path).
QUuid nameBasedUUID(const QString &head, const QString &tail);

// nameBasedUUID's hash part way through a text, to go on from: the identifier of a folder's entry
// is the folder's state followed by its path's remainder ("/" and the name), without the folder's
// path hashed again. Exact (the identifier nameBasedUUID gives for the whole text) when each
// piece added begins with "/" or follows one, as nameBasedUUID(head, tail) splits. Copies are
// independent. Any thread.
class NameHashState
{
public:
    // After the text of nameBasedUUID(head, tail).
    NameHashState(const QString &head, const QString &tail);
    void append(QStringView piece);
    QUuid uuid() const;

private:
    md5_ctx m_context; // a plain struct: copying it copies the state
};

// A hash of a URL's absolute (percent-encoded) string that is the same in every process and on
// every machine: h = h * 65599 + c over the string's Unicode scalar values, wrapping in 64 bits.
qint64 stableURLHash(const QUrl &url);
// The same over a text taken as the absolute string.
qint64 stableURLHash(const QString &absoluteString);

// The identifier prefix of a volume root: the low 32 bits of stableURLHash in lowercase
// hexadecimal without leading zeros, then ":" (file:///Volumes/Data/ gives "e1f7d95e:").
QString volumeIdPrefix(const QUrl &url);
QString volumeIdPrefixForHash(qint64 hash);

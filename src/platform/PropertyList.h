#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Settings kept as property-list files: one dictionary of typed values per file, read and
// written whole. The user defaults and the shared cloud store both keep their values this way.
//
// Stored values are QVariants of exactly these types, kept apart as a property list keeps them:
//   bool (boolean), qint64 (integer), double (real), QString (string), QByteArray (data),
//   QDateTime (date, UTC, whole seconds since 2001 within the 32-bit range the file holds),
//   QVariantList (array), QVariantMap (dictionary).
// The file's top-level dictionary is nesting level 0; a value under one of its keys is level 1.
// Nothing nests deeper than maximumDepth, and no file is larger than maximumFileSize: a file past
// either is refused when read, and a value or file past them is never written, so that what a
// store writes it can always read back.
class PropertyList
{
public:
    static constexpr qint64 maximumFileSize = 8 * 1024 * 1024;
    static constexpr int maximumDepth = 64;

    // Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
    static const QDateTime &referenceDate();

    // The stored form of a value: other integer types become qint64, float double, QStringList a
    // list, QVariantHash a dictionary; a date loses its fraction of a second (rounded down). An
    // invalid QVariant when the value, or anything inside it, has no stored form (an unsigned
    // number past qint64, a date outside the file's range, nesting past maximumDepth, other types).
    static QVariant normalized(const QVariant &value);

    // Equal stored values of one type: a boolean never equals a number, an integer never a real,
    // and NaN equals NaN (the same stored value is no change). Lists and dictionaries compare
    // item by item the same way.
    static bool sameValue(const QVariant &a, const QVariant &b);
    // The keys whose values differ between two dictionaries (by sameValue), sorted.
    static QStringList differingKeys(const QVariantMap &before, const QVariantMap &after);

    enum class Status { Loaded, Missing, Bad };
    struct FileContent {
        Status status = Status::Missing;
        QByteArray bytes;   // the raw file when loaded
        QVariantMap values; // filled by readFile() only
        QString problem;    // why the file is bad ("is too large (… bytes)"), for the debug log
    };

    // The file's bytes, at most maximumFileSize of them. Missing when there is no file; Bad when
    // it cannot be read or is too large.
    static FileContent readBytes(const QString &path);
    // The dictionary in `bytes`; absent, with `problem` set, when the bytes are empty, no property
    // list, hold no dictionary at the top or nest deeper than maximumDepth.
    static std::optional<QVariantMap> decode(const QByteArray &bytes, QString *problem);
    // readBytes() and decode() in one: Loaded carries both the bytes and the values.
    static FileContent readFile(const QString &path);

    // The XML property list of a dictionary of stored values (values of other types are left out).
    static std::optional<QByteArray> encode(const QVariantMap &values);
    // Replaces `path` with `bytes` atomically (temporary file beside it, then rename): on failure
    // the old file stays as it was. Refuses content past maximumFileSize. The folder must exist.
    static bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error);

    // Renames a file that cannot be used to "<path>.bad-<yyyyMMdd-HHmmss>[-n]", never over an
    // existing name, so that it is neither read again nor overwritten. The new path, or absent
    // when the rename failed.
    static std::optional<QString> keepAside(const QString &path);

    // The list of strings a binary or XML property list holds at its top, checked like decode()
    // before the parser sees it; absent when the bytes hold anything else.
    static std::optional<QStringList> decodeStringArray(const QByteArray &bytes);
    // A list of strings in the binary form.
    static QByteArray encodeBinaryStringArray(const QStringList &strings);
    // Whether the bytes begin like a binary property list (else they may be XML or text).
    static bool isBinary(const QByteArray &bytes);

    // An exclusive advisory lock (flock) held for the life of the object, so that writers of one
    // file in this process or another read-modify-write it one at a time. It locks either a lock
    // file (created when missing, mode 0600) or a folder itself (never created: where it is
    // missing, nothing is locked). A lock that cannot be taken leaves the holder unlocked.
    class FileLock
    {
    public:
        enum class Target { LockFile, Folder };
        FileLock(const QString &path, Target target);
        ~FileLock();
        FileLock(const FileLock &) = delete;
        FileLock &operator=(const FileLock &) = delete;

        bool isLocked() const { return m_fd >= 0; }

    private:
        int m_fd = -1;
    };
};

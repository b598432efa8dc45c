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
//   bool (boolean), qint64 (integer), quint64 (integer from 2^63 to 2^64 - 1, the only values
//   kept as quint64), double (real), QString (string, any UTF-16 including U+0000 and a leading
//   U+FEFF), QByteArray (data), QDateTime (date, UTC, whole seconds, years 1 to 9999),
//   QVariantList (array), QVariantMap (dictionary).
// The file's top-level dictionary is nesting level 0; a value under one of its keys is level 1.
// Nothing nests deeper than maximumDepth, and no file is larger than maximumFileSize: a file past
// either is refused when read, and a value or file past them is never written, so that what a
// store writes it can always read back. A file whose values would not fit within
// maximumFileSize once written again is refused when read, so that whatever loads can be saved.
//
// Files are written in the binary form, which holds every string; both the binary and the XML
// form are read. A file holding a value that has no stored form (an integer outside
// [-2^63, 2^64), a date outside years 1-9999 or not a date at all, a set, a UID, a null) is
// refused as a whole rather than read with that value changed or left out: the next write
// would silently change the file.
class PropertyList
{
public:
    static constexpr qint64 maximumFileSize = 8 * 1024 * 1024;
    static constexpr int maximumDepth = 64;

    // Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
    static const QDateTime &referenceDate();
    // The range of stored dates, in seconds from referenceDate(): 0001-01-01 to 9999-12-31.
    static qint64 earliestDateSeconds();
    static qint64 latestDateSeconds();

    // The stored form of a value: other integer types become qint64 (an unsigned one past qint64
    // stays quint64), float double, QStringList a list, QVariantHash a dictionary; a date loses
    // its fraction of a second (rounded down). An invalid QVariant when the value, or anything
    // inside it, has no stored form (a date outside years 1-9999, nesting past maximumDepth,
    // other types).
    static QVariant normalized(const QVariant &value);

    // Equal stored values of one type: a boolean never equals a number, an integer never a real,
    // and NaN equals NaN (the same stored value is no change). Lists and dictionaries compare
    // item by item the same way.
    static bool sameValue(const QVariant &a, const QVariant &b);
    // The keys whose values differ between two dictionaries (by sameValue), sorted.
    static QStringList differingKeys(const QVariantMap &before, const QVariantMap &after);

    enum class Status { Loaded, Missing, Bad };
    struct FileContent
    {
        Status status = Status::Missing;
        QByteArray bytes;     // the raw file when loaded
        QVariantMap values;   // filled by readFile() only
        QString problem;      // why the file is bad ("is too large (… bytes)"), for the debug log
        bool special = false; // a folder, named pipe, socket or device stands there: never read
    };

    // The file's bytes, at most maximumFileSize of them. Missing when there is no file; Bad when
    // it cannot be read, is too large, or is no regular file (a folder, named pipe, socket or
    // device, refused without waiting on it).
    static FileContent readBytes(const QString &path);
    // The dictionary in `bytes`; absent, with `problem` set, when the bytes are empty, no property
    // list, hold no dictionary at the top, nest deeper than maximumDepth, hold a value without a
    // stored form, or would not fit within maximumFileSize once written again.
    static std::optional<QVariantMap> decode(const QByteArray &bytes, QString *problem);
    // Any value at the top (a list of tags, for instance), by the same rules except the
    // rewritten size; absent, with `problem` set, like decode(). `sizeCap` stands for
    // maximumFileSize, for contents with a smaller cap of their own: larger bytes, and binary
    // files spelling out more values than it, are refused.
    static std::optional<QVariant> decodeValue(const QByteArray &bytes, QString *problem,
                                               qint64 sizeCap = maximumFileSize);
    // readBytes() and decode() in one: Loaded carries both the bytes and the values.
    static FileContent readFile(const QString &path);
    // readFile(), but a file that does not decode is read again while it keeps changing or
    // another program has it open for writing (still writing it in place), for up to about two
    // seconds, before it is called bad.
    static FileContent readFileSettled(const QString &path);

    // Whether some process has the file open for writing (the kernel grants a read lease only
    // when none has). Unknown where the file system has no leases or the file is another user's.
    enum class Writers { None, Some, Unknown };
    static Writers writersOf(const QString &path);

    // The binary property list of a dictionary of stored values; absent when a value, or
    // anything inside it, is no stored value.
    static std::optional<QByteArray> encode(const QVariantMap &values);
    // The binary property list of any stored value at the top.
    static std::optional<QByteArray> encodeValue(const QVariant &value);

    // Replaces `path` with `bytes` atomically (temporary file beside it, then rename): on failure
    // the old file stays as it was. Refuses content past maximumFileSize. The folder must exist.
    static bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error);

    // Puts `bytes` in place of `path` like writeFileAtomically(), but swaps the two files in one
    // step and hands back in `replaced` what was in place at that moment (absent when there was
    // no file), so that a writer can tell whether somebody put another file there since it last
    // read it, and take that file's content in. A replaced file still changing (another program
    // rewriting it in place) is read once that program has closed it, or where that cannot be
    // told, waited for like readFileSettled() does. One that decode() then
    // refuses (garbage another program dropped there, a file too large) is kept aside as
    // keepAside() names it, never deleted. Where the file system cannot swap, the file is
    // replaced and `replaced` is left unset (the caller cannot tell). A link at `path` is
    // followed: its target is replaced.
    struct Replaced
    {
        bool known = false;                // whether the file system told what was replaced
        std::optional<QByteArray> bytes;   // the file that was in place; absent: there was none
        std::optional<QVariantMap> values; // its dictionary; absent when there was none or it is bad
        QString problem;                   // why a replaced file is bad
        QString keptAs;                    // where a bad replaced file is now
    };
    static bool exchangeFile(const QString &path, const QByteArray &bytes, Replaced *replaced, QString *error);

    // Removes the temporary files exchangeFile() leaves beside `path` when its process dies while
    // writing ("<name>.tmp-<pid>-XXXXXX", or "<name>.XXXXXX" as earlier versions named them; six
    // letters or digits): only regular files of this user by that name, whose writer's process
    // is gone, or (`Left::GoneOrOld`) that were untouched for at least `minimumAgeSeconds`. Call
    // it for old ones holding the lock every writer of the file holds while writing, so that no
    // live writer's file is among them. A link at `path` is followed, as exchangeFile() does.
    // Returns how many went.
    enum class Left { GoneOrOld, Gone };
    static int removeStaleTemporaryFiles(const QString &path, qint64 minimumAgeSeconds, Left which = Left::GoneOrOld);
    // The files removeStaleTemporaryFiles() would remove now, with their folder, without the lock:
    // whether there is anything to take the lock for.
    static QStringList staleTemporaryFiles(const QString &path, qint64 minimumAgeSeconds, Left which = Left::GoneOrOld);

    // Renames a file that cannot be used to "<path>.bad-<yyyyMMdd-HHmmss>[-n]", never over an
    // existing name, so that it is neither read again nor overwritten. The new path, or absent
    // when the rename failed; `gone` tells that it failed because there was no file any more
    // (somebody else moved it aside first), which is no failure for a caller.
    static std::optional<QString> keepAside(const QString &path, bool *gone = nullptr);

    // An exclusive advisory lock (flock) held for the life of the object, so that writers of one
    // file in this process or another read-modify-write it one at a time. It locks either a lock
    // file (created when missing, mode 0600) or a folder itself (never created: where it is
    // missing, nothing is locked). A lock that cannot be taken leaves the holder unlocked; with
    // Wait::No, a lock another holder has is not waited for: isBusy() tells so.
    class FileLock
    {
    public:
        enum class Target { LockFile, Folder };
        enum class Wait { Yes, No };
        FileLock(const QString &path, Target target, Wait wait = Wait::Yes);
        ~FileLock();
        FileLock(const FileLock &) = delete;
        FileLock &operator=(const FileLock &) = delete;

        bool isLocked() const { return m_fd >= 0; }
        // Another holder has the lock (Wait::No only).
        bool isBusy() const { return m_busy; }

    private:
        int m_fd = -1;
        bool m_busy = false;
    };
};

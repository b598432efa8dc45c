#include "PropertyList.h"

#include "PropertyListFormats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

QVariant normalizedAt(const QVariant &value, int depth)
{
    if (depth > PropertyList::maximumDepth)
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool: return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        // One stored form per number: quint64 only where qint64 cannot hold it.
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return QVariant(quint64(number));
        return QVariant(qint64(number));
    }
    case QMetaType::Double:
    case QMetaType::Float: return QVariant(value.toDouble());
    case QMetaType::QString: return QVariant(value.toString());
    case QMetaType::QByteArray: return QVariant(value.toByteArray());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return {};
        const qint64 seconds = PropertyListFormats::dateSeconds(date);
        if (seconds < PropertyList::earliestDateSeconds() || seconds > PropertyList::latestDateSeconds())
            return {};
        return QVariant(PropertyList::referenceDate().addSecs(seconds));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &item : value.toList()) {
            QVariant stored = normalizedAt(item, depth + 1);
            if (!stored.isValid())
                return {};
            list.append(stored);
        }
        return list;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            QVariant stored = normalizedAt(it.value(), depth + 1);
            if (!stored.isValid())
                return {};
            map.insert(it.key(), stored);
        }
        return map;
    }
    default: return {};
    }
}

// What kind of thing stands where a file was expected, for messages.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("no regular file");
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Opens `path` for reading without ever waiting: a named pipe with no writer, a device or a
// socket where a file should be is refused rather than blocking the caller for good. -1 with
// errno set when it cannot be opened; `special` then holds the kind of what stands there instead
// of a file (0 when nothing does).
int openRegularFile(const QByteArray &path, mode_t *special)
{
    *special = 0;
    struct stat status
    { };
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A socket cannot even be opened.
        const int error = errno;
        if (::stat(path.constData(), &status) == 0 && !S_ISREG(status.st_mode))
            *special = status.st_mode;
        errno = error;
        return -1;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *special = status.st_mode ? status.st_mode : S_IFCHR;
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Reads up to `limit` bytes, the buffer growing with what the file holds: reserving the whole
// limit would cost megabytes for each read of a settings file of a few kilobytes.
QByteArray readAtMost(int fd, qint64 limit)
{
    QByteArray bytes;
    struct stat status
    { };
    if (::fstat(fd, &status) == 0)
        bytes.reserve(qsizetype(std::clamp<qint64>(status.st_size, 0, limit)));
    char chunk[16 * 1024];
    while (bytes.size() < limit) {
        const ssize_t got = ::read(fd, chunk, size_t(std::min<qint64>(sizeof chunk, limit - bytes.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(chunk, qsizetype(got));
    }
    return bytes;
}

// A lease is broken by another process opening the file for writing, which the kernel tells the
// lease holder with SIGIO, whose default action ends the process. The leases taken here last a
// moment, but that moment may fall just then: the signal is made harmless (handled, not ignored,
// so that programs started from here get it back as usual).
void keepLeaseBreaksHarmless()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current
        { };
        if (::sigaction(SIGIO, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            return;
        struct sigaction quiet
        { };
        quiet.sa_handler = [](int) {};
        quiet.sa_flags = SA_RESTART;
        sigemptyset(&quiet.sa_mask);
        ::sigaction(SIGIO, &quiet, nullptr);
    });
}

using Writers = PropertyList::Writers;

// Whether some process has the file open for writing: the kernel grants a read lease only when
// none has. Unknown where the file system has no leases or the file is another user's.
Writers writersOf(const QByteArray &path)
{
    keepLeaseBreaksHarmless();
    mode_t special = 0;
    const int fd = openRegularFile(path, &special);
    if (fd < 0)
        return special ? Writers::None : Writers::Unknown;
    Writers writers = Writers::None;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    else
        writers = errno == EAGAIN ? Writers::Some : Writers::Unknown;
    ::close(fd);
    return writers;
}

constexpr int settleInterval = 50; // milliseconds between looks at a file another program writes

// Waits while another process has the file open for writing, for at most `limitMs`. True once
// none has; false when that cannot be told or the writer kept it open all along.
bool waitUntilClosedByWriters(const QByteArray &path, int limitMs)
{
    for (int waited = 0;; waited += settleInterval) {
        const Writers writers = writersOf(path);
        if (writers != Writers::Some)
            return writers == Writers::None;
        if (waited >= limitMs)
            return false;
        QThread::msleep(settleInterval);
    }
}

} // namespace

const QDateTime &PropertyList::referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

qint64 PropertyList::earliestDateSeconds()
{
    static const qint64 seconds = referenceDate().secsTo(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
    return seconds;
}

qint64 PropertyList::latestDateSeconds()
{
    static const qint64 seconds = referenceDate().secsTo(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
    return seconds;
}

QVariant PropertyList::normalized(const QVariant &value)
{
    // A value is stored under a key of the top-level dictionary: one level down.
    return normalizedAt(value, 1);
}

bool PropertyList::sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        if (!x.isEmpty() && x.constData() == y.constData())
            return true; // copies of one list (a file may refer to one list from many places)
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameValue(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.size() != y.size())
            return false;
        if (!x.isEmpty() && &*x.cbegin() == &*y.cbegin())
            return true; // copies of one dictionary
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            auto other = y.constFind(it.key());
            if (other == y.cend() || !sameValue(it.value(), other.value()))
                return false;
        }
        return true;
    }
    default:
        // Same type, so QVariant's own comparison no longer mixes numbers of other kinds.
        return a == b;
    }
}

QStringList PropertyList::differingKeys(const QVariantMap &before, const QVariantMap &after)
{
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!sameValue(it.value(), after.value(it.key())))
            keys.append(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            keys.append(it.key());
    }
    keys.sort();
    return keys;
}

// --- files

PropertyList::FileContent PropertyList::readBytes(const QString &path)
{
    FileContent content;
    mode_t special = 0;
    const int fd = openRegularFile(QFile::encodeName(path), &special);
    if (fd < 0) {
        const int error = errno;
        // Gone before it could be opened: simply no file.
        content.status = (error == ENOENT || error == ENOTDIR) && !special ? Status::Missing : Status::Bad;
        content.special = special != 0;
        content.problem = special ? QStringLiteral("is %1, not a file").arg(kindOf(special))
                                  : QStringLiteral("cannot be read (%1)").arg(systemError(error));
        return content;
    }
    struct stat status
    { };
    const qint64 size = ::fstat(fd, &status) == 0 ? qint64(status.st_size) : 0;
    // Read no more than the cap even when the size said otherwise (a file still growing).
    const QByteArray bytes = size <= maximumFileSize ? readAtMost(fd, maximumFileSize + 1) : QByteArray();
    ::close(fd);
    if (size > maximumFileSize || bytes.size() > maximumFileSize) {
        content.status = Status::Bad;
        content.problem = QStringLiteral("is too large (%1 bytes)").arg(std::max(size, qint64(bytes.size())));
        return content;
    }
    content.status = Status::Loaded;
    content.bytes = bytes;
    return content;
}

std::optional<QVariant> PropertyList::decodeValue(const QByteArray &bytes, QString *problem, qint64 sizeCap)
{
    if (bytes.isEmpty()) {
        *problem = QStringLiteral("is empty");
        return std::nullopt;
    }
    sizeCap = std::min(sizeCap, maximumFileSize);
    if (bytes.size() > sizeCap) {
        *problem = QStringLiteral("is too large (%1 bytes)").arg(bytes.size());
        return std::nullopt;
    }
    return PropertyListFormats::isBinary(bytes) ? PropertyListFormats::readBinary(bytes, problem, quint64(sizeCap))
                                                : PropertyListFormats::readXml(bytes, problem);
}

std::optional<QVariantMap> PropertyList::decode(const QByteArray &bytes, QString *problem)
{
    const std::optional<QVariant> top = decodeValue(bytes, problem);
    if (!top)
        return std::nullopt;
    if (top->typeId() != QMetaType::QVariantMap) {
        *problem = QStringLiteral("holds no dictionary at the top");
        return std::nullopt;
    }
    // What loads must save: a file another program wrote more compactly (sharing containers)
    // could otherwise load and then never be written back.
    const std::optional<QByteArray> rewritten = PropertyListFormats::writeBinary(*top);
    if (!rewritten || rewritten->size() > maximumFileSize) {
        *problem =
            QStringLiteral("would be too large once written again (%1 bytes)").arg(rewritten ? rewritten->size() : 0);
        return std::nullopt;
    }
    return top->toMap();
}

PropertyList::FileContent PropertyList::readFile(const QString &path)
{
    FileContent content = readBytes(path);
    if (content.status != Status::Loaded)
        return content;
    if (std::optional<QVariantMap> values = decode(content.bytes, &content.problem)) {
        content.values = std::move(*values);
    } else {
        content.status = Status::Bad;
        content.bytes.clear();
    }
    return content;
}

PropertyList::FileContent PropertyList::readFileSettled(const QString &path)
{
    constexpr int rounds = 40;       // two seconds at most
    constexpr int settledRounds = 5; // the same bad bytes, with no writer, for a quarter of a second
    FileContent content = readFile(path);
    if (content.status != Status::Bad || content.special)
        return content;
    const QByteArray native = QFile::encodeName(path);
    QByteArray seen = readBytes(path).bytes;
    for (int round = 0, unchanged = 0; round < rounds && content.status == Status::Bad; ++round) {
        QThread::msleep(settleInterval);
        content = readFile(path);
        const QByteArray now = readBytes(path).bytes;
        // A writer that has the file open may only be slow (a busy machine): not settled yet.
        unchanged = now == seen && writersOf(native) != Writers::Some ? unchanged + 1 : 0;
        if (unchanged >= settledRounds)
            break;
        seen = now;
    }
    return content;
}

std::optional<QByteArray> PropertyList::encode(const QVariantMap &values) { return encodeValue(QVariant(values)); }

std::optional<QByteArray> PropertyList::encodeValue(const QVariant &value)
{
    return PropertyListFormats::writeBinary(value);
}

bool PropertyList::writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    if (bytes.size() > maximumFileSize) {
        // It could not be read back: the old file is better than one that would be set aside.
        *error = QStringLiteral("the content is too large (%1 bytes)").arg(bytes.size());
        return false;
    }
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Renames `from` to "<path>.bad-<time>[-n]", never over an existing name.
std::optional<QString> moveAside(const QByteArray &from, const QString &path, bool *gone)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 1000; ++n) {
        const QString aside =
            n == 1 ? path + QStringLiteral(".bad-") + stamp : path + QStringLiteral(".bad-%1-%2").arg(stamp).arg(n);
        const QByteArray to = QFile::encodeName(aside);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        if (errno == ENOENT && gone)
            *gone = !QFileInfo::exists(QFile::decodeName(from));
        if (errno != EINVAL && errno != ENOSYS)
            return std::nullopt;
        // No atomic way on this file system: a name nobody holds, then a plain rename.
        if (QFileInfo::exists(aside))
            continue;
        if (::rename(from.constData(), to.constData()) == 0)
            return aside;
        if (errno == ENOENT && gone)
            *gone = true;
        return std::nullopt;
    }
    return std::nullopt;
}

// Reads what exchangeFile() swapped out to `temporary`, then removes it, or keeps it aside as a
// bad file beside `target`. Another program rewriting the file in place may be anywhere in its
// work: its later bytes go into the file now under the temporary name, so it is read only once
// that program has closed it (or, where that cannot be told, once a bad content has settled).
void takeInSwappedOut(const QByteArray &temporary, const QString &target, PropertyList::Replaced *replaced)
{
    constexpr int writerLimit = 2000; // milliseconds
    const QString name = QFile::decodeName(temporary);
    const PropertyList::FileContent content = waitUntilClosedByWriters(temporary, writerLimit)
        ? PropertyList::readFile(name)
        : PropertyList::readFileSettled(name);
    if (content.status == PropertyList::Status::Loaded) {
        replaced->bytes = content.bytes;
        replaced->values = content.values;
        ::unlink(temporary.constData());
        return;
    }
    // Somebody's file all the same: kept like any bad file. Should even that rename fail, it
    // stays under its temporary name rather than being lost.
    replaced->bytes = PropertyList::readBytes(name).bytes;
    replaced->problem = content.problem;
    replaced->keptAs = moveAside(temporary, target, nullptr).value_or(name);
}

} // namespace

bool PropertyList::exchangeFile(const QString &path, const QByteArray &bytes, Replaced *replaced, QString *error)
{
    *replaced = Replaced();
    if (bytes.size() > maximumFileSize) {
        *error = QStringLiteral("the content is too large (%1 bytes)").arg(bytes.size());
        return false;
    }
    // A settings file kept elsewhere and linked here stays a link: its target is replaced.
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink() && !info.symLinkTarget().isEmpty())
        target = info.symLinkTarget();
    const QByteArray native = QFile::encodeName(target);
    // The writer's process id in the name tells a later start that a left file's writer is gone.
    QByteArray temporary = native + ".tmp-" + QByteArray::number(qint64(::getpid())) + "-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    struct stat old
    { };
    if (::stat(native.constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    const bool written = writeAll(fd, bytes) && ::fdatasync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.constData());
        *error = systemError(writeError);
        return false;
    }

    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, native.constData(), RENAME_NOREPLACE) == 0) {
        replaced->known = true;
        return true;
    }
    if (errno == EEXIST
        && ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, native.constData(), RENAME_EXCHANGE) == 0) {
        replaced->known = true;
        takeInSwappedOut(temporary, target, replaced);
        return true;
    }
    // A file system that cannot swap (EINVAL) still replaces; anything else fails.
    if ((errno == EINVAL || errno == ENOSYS) && ::rename(temporary.constData(), native.constData()) == 0)
        return true;
    *error = systemError(errno);
    ::unlink(temporary.constData());
    return false;
}

namespace {

// Letters and digits, as mkostemp() fills in.
bool isTemporarySuffix(QStringView suffix)
{
    return suffix.size() == 6
        && std::all_of(suffix.begin(), suffix.end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; });
}

// The writer's process of a temporary file named "tmp-<pid>-XXXXXX" (after the settings file's
// name): 0 for a file named the earlier way ("XXXXXX"), -1 for no temporary file's name.
qint64 temporaryWriter(QStringView rest)
{
    if (isTemporarySuffix(rest))
        return 0;
    if (!rest.startsWith(u"tmp-") || rest.size() < 4 + 2 + 7 || rest.at(rest.size() - 7) != QLatin1Char('-')
        || !isTemporarySuffix(rest.right(6)))
        return -1;
    bool ok = false;
    const qint64 pid = rest.mid(4, rest.size() - 4 - 7).toLongLong(&ok);
    return ok && pid > 0 ? pid : -1;
}

// Whether process `pid` is gone (one of another user's is there: it answers EPERM).
bool processGone(qint64 pid)
{
    return pid > 0 && pid != qint64(::getpid()) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

QStringList PropertyList::staleTemporaryFiles(const QString &path, qint64 minimumAgeSeconds, Left which)
{
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink() && !info.symLinkTarget().isEmpty())
        target = info.symLinkTarget();
    const QFileInfo targetInfo(target);
    const QString prefix = targetInfo.fileName() + QLatin1Char('.');
    const QDir folder = targetInfo.dir();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList stale;
    for (const QString &name : folder.entryList({prefix + QStringLiteral("??????"), prefix + QStringLiteral("tmp-*")},
                                                QDir::Files | QDir::Hidden | QDir::System)) {
        const qint64 writer = temporaryWriter(QStringView(name).mid(prefix.size()));
        if (writer < 0)
            continue;
        const QString file = folder.filePath(name);
        struct stat status
        { };
        if (::lstat(QFile::encodeName(file).constData(), &status) != 0 || !S_ISREG(status.st_mode)
            || status.st_uid != ::geteuid())
            continue;
        const bool old = now - qint64(status.st_mtime) >= minimumAgeSeconds;
        if (processGone(writer) || (which == Left::GoneOrOld && old))
            stale.append(file);
    }
    return stale;
}

int PropertyList::removeStaleTemporaryFiles(const QString &path, qint64 minimumAgeSeconds, Left which)
{
    int removed = 0;
    for (const QString &file : staleTemporaryFiles(path, minimumAgeSeconds, which)) {
        if (::unlink(QFile::encodeName(file).constData()) == 0)
            ++removed;
    }
    return removed;
}

std::optional<QString> PropertyList::keepAside(const QString &path, bool *gone)
{
    if (gone)
        *gone = false;
    return moveAside(QFile::encodeName(path), path, gone);
}

PropertyList::Writers PropertyList::writersOf(const QString &path) { return ::writersOf(QFile::encodeName(path)); }

PropertyList::FileLock::FileLock(const QString &path, Target target, Wait wait)
{
    const QByteArray name = QFile::encodeName(path);
    // Never waits on a named pipe or device put where the lock file belongs: it is no lock.
    m_fd = target == Target::Folder
        ? ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
        : ::open(name.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    struct stat status
    { };
    if (target == Target::LockFile && (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    while (::flock(m_fd, wait == Wait::Yes ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            m_busy = errno == EWOULDBLOCK;
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

PropertyList::FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing drops the lock
}

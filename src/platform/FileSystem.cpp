/*
 * Wraps the POSIX calls of the file layer (stat, lstat, access, realpath, readlink and mkdir) on
 * encoded paths, turning each failure into an empty optional, false or an errno value. Folder and
 * FolderLinks keep an O_PATH descriptor of one folder, so names in it are looked up from that
 * descriptor with the *at calls. FolderLinks also keeps /proc/self/fd open, to read a followed
 * link's canonical path back from the kernel, and falls back on realpath() of the joined path.
 * isCleanAbsolutePath checks a path's text without touching the file system.
 */
#include "FileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileSystem::Status statusOf(const struct stat &st)
{
    return {S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), std::uint64_t(st.st_ino)};
}

// The whole target of a link, however long (a full buffer may have cut it): readlinkat on
// `dirfd` (AT_FDCWD for a path). Nothing for an error or an empty target.
std::optional<QByteArray> readLinkAt(int dirfd, const char *path)
{
    // readlinkat fills the buffer without a terminating zero and cuts a long target silently, so a
    // result that fills the buffer may be cut and is read again into larger buffers.
    char small[4096];
    ssize_t length = ::readlinkat(dirfd, path, small, sizeof small);
    // -1 is an error and 0 an empty target; both give nothing.
    if (length < 1)
        return std::nullopt;
    if (length < ssize_t(sizeof small))
        return QByteArray(small, qsizetype(length));
    QByteArray buffer(4 * qsizetype(sizeof small), Qt::Uninitialized);
    for (;;) {
        length = ::readlinkat(dirfd, path, buffer.data(), size_t(buffer.size()));
        if (length < 1)
            return std::nullopt;
        if (length < buffer.size()) {
            buffer.truncate(length);
            return buffer;
        }
        // Buffers grow through 16 KiB, 64 KiB, 256 KiB and 1 MiB; a target that still fills 1 MiB
        // gives nothing instead of growing further.
        if (buffer.size() >= 1024 * 1024)
            return std::nullopt;
        buffer.resize(buffer.size() * 4);
    }
}

std::optional<QByteArray> realPathOf(const char *path)
{
    // With a null buffer realpath allocates the result with malloc, so it is freed once the bytes
    // are copied.
    char *resolved = ::realpath(path, nullptr);
    if (!resolved)
        return std::nullopt;
    QByteArray bytes(resolved);
    std::free(resolved);
    return bytes;
}

// The path the kernel gives for the open descriptor `fd`, that is its canonical path, read
// through /proc: `procFds` is /proc/self/fd opened, or -1 to name the entry by its whole path.
// Nothing when /proc cannot tell (not mounted, or a path that is not absolute).
std::optional<QByteArray> pathOfDescriptor(int fd, int procFds)
{
    char name[32];
    if (procFds >= 0)
        std::snprintf(name, sizeof name, "%d", fd);
    else
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    char buffer[4096];
    const ssize_t length = ::readlinkat(procFds >= 0 ? procFds : AT_FDCWD, name, buffer, sizeof buffer);
    // A result that fills the buffer may be cut, and one not starting with "/" names no path, so
    // both are refused.
    if (length > 0 && length < ssize_t(sizeof buffer) && buffer[0] == '/')
        return QByteArray(buffer, qsizetype(length));
    return std::nullopt;
}

} // namespace

namespace FileSystem {

std::optional<Status> status(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return statusOf(st);
}

std::optional<Status> linkStatus(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return statusOf(st);
}

bool exists(const QString &path) { return status(path).has_value(); }

bool existsNoFollow(const QString &path) { return linkStatus(path).has_value(); }

bool isDirectory(const QString &path)
{
    const std::optional<Status> st = status(path);
    return st && st->isDirectory;
}

bool canListFolder(const QString &path)
{
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

bool isReadable(const QString &path) { return ::access(QFile::encodeName(path).constData(), R_OK) == 0; }

bool isWritable(const QString &path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

bool isAccessible(const QString &path) { return ::access(QFile::encodeName(path).constData(), F_OK) == 0; }

std::optional<QByteArray> canonicalPath(const QString &path) { return realPathOf(QFile::encodeName(path).constData()); }

std::optional<QByteArray> readLink(const QString &path)
{
    return readLinkAt(AT_FDCWD, QFile::encodeName(path).constData());
}

int makeFolder(const QString &path)
{
    // Mode 0777 is reduced by the process umask.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return 0;
    const int error = errno;
    // EEXIST counts as success only when a folder stands there; isDirectory follows links, so a
    // link to a folder counts too.
    if (error == EEXIST && !isDirectory(path))
        return EEXIST;
    return error == EEXIST ? 0 : error;
}

Folder::Folder(const QString &path)
    : m_path(QFile::encodeName(path))
{
    // O_PATH opens without needing read permission on the folder, and O_DIRECTORY makes the open
    // fail for anything but a folder; m_folder stays -1 on failure.
    m_folder = ::open(m_path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

Folder::Folder(const Folder &parent, const QByteArray &name)
    : m_path(parent.m_path == "/" ? parent.m_path + name : parent.m_path + '/' + name)
{
    if (parent.m_folder >= 0)
        m_folder = ::openat(parent.m_folder, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

Folder::~Folder()
{
    if (m_folder >= 0)
        ::close(m_folder);
}

std::optional<Status> Folder::linkStatus(const QByteArray &name) const
{
    struct stat st;
    if (m_folder < 0 || ::fstatat(m_folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return statusOf(st);
}

std::optional<QByteArray> Folder::canonicalPath() const
{
    if (m_folder < 0)
        return std::nullopt;
    // The /proc path is tried first because it names the folder actually opened; realpath() walks
    // m_path again, which may lead elsewhere if something was renamed meanwhile.
    if (std::optional<QByteArray> path = pathOfDescriptor(m_folder, -1))
        return path;
    return realPathOf(m_path.constData());
}

bool Folder::isAt(const QString &path) const
{
    struct stat opened;
    struct stat named;
    // Device and inode are compared together, because an inode number alone can repeat across file
    // systems.
    return m_folder >= 0 && ::fstat(m_folder, &opened) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

FolderLinks::FolderLinks(const Folder &folder)
    : m_path(folder.path())
{
    if (folder.descriptor() >= 0)
        m_folder = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (m_folder >= 0)
        m_procFds = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

FolderLinks::FolderLinks(const QString &folderPath)
    : m_path(QFile::encodeName(folderPath))
{
    m_folder = ::open(m_path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folder >= 0)
        m_procFds = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

FolderLinks::~FolderLinks()
{
    if (m_procFds >= 0)
        ::close(m_procFds);
    if (m_folder >= 0)
        ::close(m_folder);
}

std::optional<QByteArray> FolderLinks::readLink(const QByteArray &name) const
{
    return readLinkAt(m_folder, name.constData());
}

std::optional<FolderLinks::Target> FolderLinks::follow(const QByteArray &name,
                                                       const std::function<bool(bool isDirectory)> &wanted) const
{
    // Without O_NOFOLLOW the open follows the link as stat does, and O_PATH needs no read
    // permission on the target.
    const int fd = ::openat(m_folder, name.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt; // dangling, a loop, or unreachable
    struct stat st;
    // `wanted` is asked before any canonical path is read, so a declined entry costs one open and
    // one fstat.
    if (::fstat(fd, &st) != 0 || !wanted(S_ISDIR(st.st_mode))) {
        ::close(fd);
        return std::nullopt;
    }
    Target target;
    target.isDirectory = S_ISDIR(st.st_mode);
    if (m_procFds >= 0)
        target.canonicalPath = pathOfDescriptor(fd, m_procFds).value_or(QByteArray());
    ::close(fd);
    // The path is empty when /proc was not opened or did not answer; realpath() then resolves the
    // joined path, walking the link a second time.
    if (target.canonicalPath.isEmpty()) {
        const QByteArray linkPath = (m_path == "/" ? m_path : m_path + '/') + name;
        std::optional<QByteArray> resolved = realPathOf(linkPath.constData());
        if (!resolved)
            return std::nullopt;
        target.canonicalPath = std::move(*resolved);
    }
    return target;
}

} // namespace FileSystem

bool FileSystem::isCleanAbsolutePath(QStringView path)
{
    const qsizetype size = path.size();
    if (size == 0 || path[0] != QLatin1Char('/'))
        return false;
    if (size == 1)
        return true;
    if (path[size - 1] == QLatin1Char('/'))
        return false;
    // Every component begins after a "/": it must not be empty, "." or "..".
    const QChar *text = path.data();
    // Each "/" starts a component that is checked from the next character. The loop stops one
    // short of the end, so text[i + 1] is in range, and a trailing "/" was already refused above.
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (text[i] != QLatin1Char('/'))
            continue;
        const QChar next = text[i + 1];
        if (next == QLatin1Char('/'))
            return false;
        if (next == QLatin1Char('.')) {
            const qsizetype after = i + 2;
            // A lone "." component: "/a/./b" is refused when i is 2, since text[4] is "/".
            if (after == size || text[after] == QLatin1Char('/'))
                return false;
            // A ".." component is refused here, while names such as "..b" or ".hidden" pass.
            if (text[after] == QLatin1Char('.') && (after + 1 == size || text[after + 1] == QLatin1Char('/')))
                return false;
        }
    }
    return true;
}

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
    char small[4096];
    ssize_t length = ::readlinkat(dirfd, path, small, sizeof small);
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
        if (buffer.size() >= 1024 * 1024)
            return std::nullopt;
        buffer.resize(buffer.size() * 4);
    }
}

std::optional<QByteArray> realPathOf(const char *path)
{
    char *resolved = ::realpath(path, nullptr);
    if (!resolved)
        return std::nullopt;
    QByteArray bytes(resolved);
    std::free(resolved);
    return bytes;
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

bool exists(const QString &path)
{
    return status(path).has_value();
}

bool existsNoFollow(const QString &path)
{
    return linkStatus(path).has_value();
}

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

bool isReadable(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

bool isWritable(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

bool isAccessible(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), F_OK) == 0;
}

std::optional<QByteArray> canonicalPath(const QString &path)
{
    return realPathOf(QFile::encodeName(path).constData());
}

std::optional<QByteArray> readLink(const QString &path)
{
    return readLinkAt(AT_FDCWD, QFile::encodeName(path).constData());
}

int makeFolder(const QString &path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return 0;
    const int error = errno;
    if (error == EEXIST && !isDirectory(path))
        return EEXIST;
    return error == EEXIST ? 0 : error;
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
    const int fd = ::openat(m_folder, name.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt; // dangling, a loop, or unreachable
    struct stat st;
    if (::fstat(fd, &st) != 0 || !wanted(S_ISDIR(st.st_mode))) {
        ::close(fd);
        return std::nullopt;
    }
    Target target;
    target.isDirectory = S_ISDIR(st.st_mode);
    if (m_procFds >= 0) {
        char fdName[16];
        std::snprintf(fdName, sizeof fdName, "%d", fd);
        char buffer[4096];
        const ssize_t length = ::readlinkat(m_procFds, fdName, buffer, sizeof buffer);
        if (length > 0 && length < ssize_t(sizeof buffer) && buffer[0] == '/')
            target.canonicalPath = QByteArray(buffer, qsizetype(length));
    }
    ::close(fd);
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

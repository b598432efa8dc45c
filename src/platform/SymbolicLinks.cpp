/*
 * Wraps readlink, lstat, stat, symlink and unlink for QString paths, converted with the file-name
 * encoding; failures hand errno back through an optional pointer that setError() skips when null.
 */
#include "SymbolicLinks.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void setError(int *error, int value)
{
    if (error)
        *error = value;
}

} // namespace

std::optional<QString> SymbolicLinks::target(const QString &path, int *error)
{
    const QByteArray file = QFile::encodeName(path);
    // Link texts are short; PATH_MAX bytes hold any the kernel resolves.
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    // readlink adds no terminator and silently cuts a longer text, so a result filling the whole
    // buffer can't be told from a cut one and is refused below.
    const ssize_t length = ::readlink(file.constData(), buffer.data(), size_t(buffer.size()));
    if (length < 0) {
        setError(error, errno);
        return std::nullopt;
    }
    if (length >= buffer.size()) {
        setError(error, ENAMETOOLONG);
        return std::nullopt;
    }
    buffer.truncate(length);
    return QFile::decodeName(buffer);
}

bool SymbolicLinks::existsNoFollow(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool SymbolicLinks::isLink(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool SymbolicLinks::isDangling(const QString &path)
{
    struct stat info;
    // stat follows the link; only ENOENT counts as dangling, so a destination unreachable for
    // another reason, such as EACCES or ELOOP, does not.
    return isLink(path) && ::stat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT;
}

bool SymbolicLinks::create(const QString &destination, const QString &path, int *error)
{
    if (::symlink(QFile::encodeName(destination).constData(), QFile::encodeName(path).constData()) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

bool SymbolicLinks::removeLink(const QString &path, int *error)
{
    const QByteArray file = QFile::encodeName(path);
    struct stat info;
    // lstat looks at the entry itself, so a link to a folder counts as a link and is removed.
    if (::lstat(file.constData(), &info) != 0) {
        setError(error, errno);
        return false;
    }
    if (!S_ISLNK(info.st_mode)) {
        setError(error, EPERM);
        return false;
    }
    // unlink() never removes a folder, so even if something replaced the link since the check,
    // at worst a single file goes, never a folder with its contents.
    if (::unlink(file.constData()) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

/*
 * Lists, reads, writes and removes Linux extended attributes in the "user." namespace, storing the
 * program's attribute name N as "user." followed by N's UTF-8 bytes. Listing and reading work the
 * same way: ask the kernel for the size with a null buffer, allocate that much, fetch, and ask
 * again when the data grew in between (ERANGE), up to a fixed number of extra attempts. Every
 * entry point reports its outcome through an optional errno out-parameter, set to 0 on success.
 * The folder-relative listing goes through /proc/self/fd when /proc is mounted, and otherwise
 * joins the folder's path with the entry name.
 */
#include "ExtendedAttributes.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr char userPrefix[] = "user.";
// Must equal the length of userPrefix without its NUL, since the list filter compares exactly this
// many bytes.
constexpr qsizetype userPrefixLength = 5;
// A file's whole list of names is bounded by the kernel (64 KiB); a few retries cover a list
// that grows between the size query and the read.
constexpr int retries = 4;

void setError(int *error, int value)
{
    if (error)
        *error = value;
}

// The stateless decoder flags any invalid or truncated sequence through hasError(), so a bad name
// gives nothing rather than text with replacement characters; that is how list() leaves such names
// out.
std::optional<QString> decodeStrictly(const char *data, qsizetype length)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(data, length));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QStringList> listAt(const char *file, bool followLinks, int *error)
{
    auto call = [&](char *buffer, size_t size) {
        return followLinks ? ::listxattr(file, buffer, size) : ::llistxattr(file, buffer, size);
    };
    QByteArray names;
    // attempt starts at 0, so with retries at 4 there are up to five fetches before ERANGE is
    // reported.
    for (int attempt = 0;; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) {
            setError(error, errno);
            return std::nullopt;
        }
        names.resize(size);
        // An empty list skips the second call, which with a size of 0 would only repeat the size
        // query.
        const ssize_t got = size == 0 ? 0 : call(names.data(), size_t(size));
        if (got >= 0) {
            names.resize(got);
            break;
        }
        // Only ERANGE, meaning the list outgrew the size just queried, is tried again; any other
        // error, or ERANGE on the last attempt, ends with that errno.
        if (errno != ERANGE || attempt == retries) {
            setError(error, errno);
            return std::nullopt;
        }
    }

    QStringList result;
    qsizetype start = 0;
    // Names are NUL-separated: "user.a\0security.b\0" gives just "a". The length test also drops a
    // bare "user.", and end < 0 covers a last name without its NUL.
    while (start < names.size()) {
        qsizetype end = names.indexOf('\0', start);
        if (end < 0)
            end = names.size();
        const char *name = names.constData() + start;
        const qsizetype length = end - start;
        if (length > userPrefixLength && qstrncmp(name, userPrefix, userPrefixLength) == 0) {
            if (auto decoded = decodeStrictly(name + userPrefixLength, length - userPrefixLength))
                result.append(*decoded);
        }
        start = end + 1;
    }
    setError(error, 0);
    return result;
}

// Whether the open descriptors can be named through /proc (it is mounted).
bool procDescriptorsAvailable()
{
    // Checked once per process; /proc mounted later is not noticed.
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

} // namespace

QByteArray ExtendedAttributes::systemName(const QString &name) { return QByteArray(userPrefix) + name.toUtf8(); }

std::optional<QStringList> ExtendedAttributes::list(const QString &path, bool followLinks, int *error)
{
    return listAt(QFile::encodeName(path).constData(), followLinks, error);
}

std::optional<QStringList> ExtendedAttributes::list(const FileSystem::Folder &folder, const QByteArray &name,
                                                    bool followLinks, int *error)
{
    // Through /proc the kernel jumps to the open folder and looks up the one name there; there
    // is no call that takes a folder's descriptor and a name.
    if (folder.isOpen() && procDescriptorsAvailable()) {
        // 48 bytes hold "/proc/self/fd/", any int descriptor, the slash and the NUL.
        char directory[48];
        std::snprintf(directory, sizeof directory, "/proc/self/fd/%d/", folder.descriptor());
        return listAt((QByteArray(directory) + name).constData(), followLinks, error);
    }
    const QByteArray &folderPath = folder.path();
    // Joining with "/" for the root folder would give "//name".
    return listAt((folderPath == "/" ? folderPath + name : folderPath + '/' + name).constData(), followLinks, error);
}

std::optional<QByteArray> ExtendedAttributes::read(const QString &path, const QString &name, qsizetype maxSize,
                                                   bool followLinks, int *error)
{
    const QByteArray file = QFile::encodeName(path);
    const QByteArray attribute = systemName(name);
    auto call = [&](void *buffer, size_t size) {
        return followLinks ? ::getxattr(file.constData(), attribute.constData(), buffer, size)
                           : ::lgetxattr(file.constData(), attribute.constData(), buffer, size);
    };
    QByteArray value;
    for (int attempt = 0;; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) {
            setError(error, errno);
            return std::nullopt;
        }
        // The size is checked before anything is allocated, so an oversized value is never
        // fetched.
        if (size > maxSize) {
            setError(error, E2BIG);
            return std::nullopt;
        }
        value.resize(size);
        const ssize_t got = size == 0 ? 0 : call(value.data(), size_t(size));
        if (got >= 0) {
            value.resize(got);
            setError(error, 0);
            return value;
        }
        if (errno != ERANGE || attempt == retries) {
            setError(error, errno);
            return std::nullopt;
        }
    }
}

bool ExtendedAttributes::write(const QString &path, const QString &name, const QByteArray &value, bool followLinks,
                               int *error)
{
    const QByteArray file = QFile::encodeName(path);
    const QByteArray attribute = systemName(name);
    const int result = followLinks
        ? ::setxattr(file.constData(), attribute.constData(), value.constData(), size_t(value.size()), 0)
        : ::lsetxattr(file.constData(), attribute.constData(), value.constData(), size_t(value.size()), 0);
    setError(error, result == 0 ? 0 : errno);
    return result == 0;
}

bool ExtendedAttributes::remove(const QString &path, const QString &name, bool followLinks, int *error)
{
    const QByteArray file = QFile::encodeName(path);
    const QByteArray attribute = systemName(name);
    const int result = followLinks ? ::removexattr(file.constData(), attribute.constData())
                                   : ::lremovexattr(file.constData(), attribute.constData());
    // ENODATA, no such attribute, is counted as success.
    if (result != 0 && errno != ENODATA) {
        setError(error, errno);
        return false;
    }
    setError(error, 0);
    return true;
}

bool ExtendedAttributes::isSupported(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    const ssize_t result = ::getxattr(file.constData(), "user.trovel-nubi.probe", nullptr, 0);
    // Only ENOTSUP means no support; ENODATA from the absent probe attribute, or ENOENT, counts as
    // support.
    return !(result < 0 && errno == ENOTSUP);
}

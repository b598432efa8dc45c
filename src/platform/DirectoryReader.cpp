#include "DirectoryReader.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// One buffer per read: large enough that a folder of a few thousand entries takes one call.
constexpr long bufferSize = 128 * 1024;

// Each thread keeps one buffer for its reads: a thread that probes many small folders one after
// another would otherwise get and give back a large block (and fault its pages in) per folder.
// A read started while the thread's buffer is taken (a visitor that reads another folder) gets
// a buffer of its own.
struct ThreadBuffer
{
    char *data = nullptr;
    bool taken = false;
    ~ThreadBuffer() { std::free(data); }
};

thread_local ThreadBuffer threadBuffer;

char *takeBuffer()
{
    if (threadBuffer.taken)
        return static_cast<char *>(std::malloc(bufferSize));
    if (!threadBuffer.data)
        threadBuffer.data = static_cast<char *>(std::malloc(bufferSize));
    if (threadBuffer.data)
        threadBuffer.taken = true;
    return threadBuffer.data;
}

void giveBack(char *buffer)
{
    if (buffer && buffer == threadBuffer.data)
        threadBuffer.taken = false;
    else
        std::free(buffer);
}
} // namespace

DirectoryReader::Stream::Stream(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    m_fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    startReading();
}

DirectoryReader::Stream::Stream(int dirfd, const char *name)
{
    if (dirfd < 0) {
        m_error = EBADF;
        return;
    }
    m_fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    startReading();
}

void DirectoryReader::Stream::startReading()
{
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    m_buffer = takeBuffer();
    if (!m_buffer)
        m_error = ENOMEM;
}

DirectoryReader::Stream::~Stream()
{
    giveBack(m_buffer);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DirectoryReader::Stream::fill()
{
    if (m_error != 0 || m_fd < 0)
        return false;
    for (;;) {
        const ssize_t n = ::getdents64(m_fd, m_buffer, bufferSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = errno;
            return false;
        }
        m_filled = n;
        return n > 0;
    }
}

int DirectoryReader::typeOfEntry(int dirfd, const char *name)
{
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Other;
    return typeOfMode(st.st_mode);
}

int DirectoryReader::typeOfMode(unsigned mode)
{
    if (S_ISREG(mode))
        return RegularFile;
    if (S_ISDIR(mode))
        return Directory;
    if (S_ISLNK(mode))
        return SymbolicLink;
    return Other;
}

std::optional<std::vector<DirectoryReader::Entry>> DirectoryReader::readAll(const QString &path, int *error)
{
    std::vector<Entry> entries;
    const int result = forEach(path, [&](const EntryView &e) {
        entries.push_back(Entry{QByteArray(e.name, qsizetype(e.nameLength)), e.type, e.fileID});
        return true;
    });
    if (error)
        *error = result;
    if (result != 0)
        return std::nullopt;
    return entries;
}

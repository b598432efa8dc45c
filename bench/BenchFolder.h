#pragma once

// What the folder benchmarks share: the generated folder (10% folders, 2% archives, 1% links —
// half to folders, half to archives — and plain files) and the baseline they are measured
// against, a plain getdents64 loop that takes names and types straight from the kernel.

#include <QByteArray>

#include <algorithm>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

// Entries read (with "." and ".."), or -1 when the folder cannot be opened; counts the
// folders among them into `folders` when given.
inline long plainGetdents(const char *path, long *folders = nullptr)
{
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    alignas(8) static char buffer[128 * 1024];
    long entries = 0;
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t offset = 0; offset < n;) {
            auto *entry = reinterpret_cast<dirent64 *>(buffer + offset);
            ++entries;
            if (folders && entry->d_type == DT_DIR)
                ++*folders;
            offset += entry->d_reclen;
        }
    }
    ::close(fd);
    return entries;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline bool makeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

struct FolderMix
{
    int folders, archives, links, files;
};

inline FolderMix folderMix(int total)
{
    const int folders = total / 10;
    const int archives = total / 50;
    const int links = total / 100;
    return {folders, archives, links, total - folders - archives - links};
}

// Fills `listed` with `total` entries of the mix; link targets go to `targets`.
inline void generateFolder(const QByteArray &listed, const QByteArray &targets, int total)
{
    const FolderMix mix = folderMix(total);
    for (int i = 0; i < mix.folders; ++i)
        ::mkdir((listed + "/folder " + QByteArray::number(i)).constData(), 0755);
    for (int i = 0; i < mix.archives; ++i)
        makeFile(listed + "/archive " + QByteArray::number(i) + (i % 2 ? ".zip" : ".tar.gz"));
    for (int i = 0; i < mix.files; ++i)
        makeFile(listed + "/document " + QByteArray::number(i) + ".txt");
    for (int i = 0; i < mix.links; ++i) {
        if (i % 2) {
            const QByteArray target = targets + "/dir " + QByteArray::number(i);
            ::mkdir(target.constData(), 0755);
            ::symlink(target.constData(), (listed + "/link " + QByteArray::number(i)).constData());
        } else {
            const QByteArray target = targets + "/a " + QByteArray::number(i) + ".zip";
            makeFile(target);
            ::symlink(target.constData(), (listed + "/link " + QByteArray::number(i) + ".zip").constData());
        }
    }
}

} // namespace bench

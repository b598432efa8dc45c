// Lists a generated folder of 100,000 entries with listChildren and, in the same run, with a
// plain getdents64 loop over the same folder, and prints both medians and their ratio.
// Goal: listChildren at most 1.5 times the plain loop.
//
// Run: scripts/bench list_children   (optimised build; the folder is made in $TMPDIR or /tmp
// and removed afterwards). Optional argument: number of entries.

#include "DirectoryReading.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The baseline: names and types straight from the kernel, nothing else.
long plainGetdents(const char *path, long *folders)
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
            if (entry->d_type == DT_DIR)
                ++*folders;
            offset += entry->d_reclen;
        }
    }
    ::close(fd);
    return entries;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool makeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::max(100, atoi(argv[1])) : 100000;
    const int folders = total / 10;      // 10 %
    const int archives = total / 50;     // 2 %
    const int links = total / 100;       // 1 %, half to folders, half to archives
    const int files = total - folders - archives - links;

    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QByteArray listed = QFile::encodeName(root.path() + "/listed");
    const QByteArray targets = QFile::encodeName(root.path() + "/targets");
    QDir().mkpath(QFile::decodeName(listed));
    QDir().mkpath(QFile::decodeName(targets));

    std::printf("making %d entries: %d folders, %d archives, %d links, %d plain files…\n", total, folders, archives,
                links, files);
    std::fflush(stdout);
    for (int i = 0; i < folders; ++i)
        ::mkdir((listed + "/folder " + QByteArray::number(i)).constData(), 0755);
    for (int i = 0; i < archives; ++i)
        makeFile(listed + "/archive " + QByteArray::number(i) + (i % 2 ? ".zip" : ".tar.gz"));
    for (int i = 0; i < files; ++i)
        makeFile(listed + "/document " + QByteArray::number(i) + ".txt");
    for (int i = 0; i < links; ++i) {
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

    const QUrl url = QUrl::fromLocalFile(QFile::decodeName(listed) + "/");
    const int rounds = 15;
    std::vector<double> plainTimes, listTimes;
    long plainEntries = 0, plainFolders = 0;
    qsizetype listed_children = 0;
    // Warm the caches with one untimed round of each, then alternate so both see the same state.
    plainGetdents(listed.constData(), &plainFolders);
    (void)listChildren(url);
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        plainFolders = 0;
        plainEntries = plainGetdents(listed.constData(), &plainFolders);
        plainTimes.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        const auto result = listChildren(url);
        listTimes.push_back(timer.nsecsElapsed() / 1e6);
        if (!result.ok()) {
            std::fprintf(stderr, "listChildren failed: %s\n", qPrintable(result.errorString()));
            return 1;
        }
        listed_children = result.value().size();
    }

    const double plain = median(plainTimes);
    const double list = median(listTimes);
    std::printf("entries read: %ld (%ld folders); children listed: %lld (expected %d)\n", plainEntries - 2,
                plainFolders - 2, static_cast<long long>(listed_children), folders + archives + links);
    std::printf("plain getdents64 median: %.2f ms\n", plain);
    std::printf("listChildren median:     %.2f ms\n", list);
    std::printf("ratio: %.2f (goal: at most 1.5)\n", list / plain);
    return 0;
}

// Lists a generated folder of 100,000 entries with listChildren and, in the same run, with a
// plain getdents64 loop over the same folder, and prints both medians and their ratio.
// Goal: listChildren at most 1.5 times the plain loop.
//
// The plain loop only walks the kernel's records; a listing must also check every file's name
// for an archive's extension, make a URL for each of the 13,000 children and resolve each of the
// 1,000 links (a readlinkat and an lstat: two system calls the loop does not make). Other
// processes' load changes both times, so the load average is printed beside the ratio.
//
// Run: scripts/bench list_children   (optimised build; the folder is made in $TMPDIR or /tmp
// and removed afterwards). Optional argument: number of entries.

#include "BenchFolder.h"
#include "DirectoryReading.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::max(100, atoi(argv[1])) : 100000;
    const FolderMix mix = folderMix(total);

    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QByteArray listed = QFile::encodeName(root.path() + "/listed");
    const QByteArray targets = QFile::encodeName(root.path() + "/targets");
    QDir().mkpath(QFile::decodeName(listed));
    QDir().mkpath(QFile::decodeName(targets));

    std::printf("making %d entries: %d folders, %d archives, %d links, %d plain files…\n", total, mix.folders,
                mix.archives, mix.links, mix.files);
    std::fflush(stdout);
    generateFolder(listed, targets, total);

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
                plainFolders - 2, static_cast<long long>(listed_children), mix.folders + mix.archives + mix.links);
    std::printf("plain getdents64 median: %.2f ms\n", plain);
    std::printf("listChildren median:     %.2f ms\n", list);
    std::printf("ratio listChildren / plain getdents64: %.2f (goal: at most 1.5; medians of %d rounds)\n", list / plain,
                rounds);
    double load1 = 0, load5 = 0, load15 = 0;
    if (std::ifstream("/proc/loadavg") >> load1 >> load5 >> load15)
        std::printf("load average: %.2f (1 min), %.2f (5 min), %.2f (15 min)\n", load1, load5, load15);
    return 0;
}

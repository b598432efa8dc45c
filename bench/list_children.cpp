// Lists a generated folder of 100,000 entries with listChildren and, in the same run, with a
// plain getdents64 loop over the same folder, and prints both medians and their ratio.
// Goal: listChildren at most 1.5 times the plain loop.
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
    std::printf("ratio: %.2f (goal: at most 1.5)\n", list / plain);
    return 0;
}

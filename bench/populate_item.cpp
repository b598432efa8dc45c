// Loads a generated folder of 100,000 entries through populateItem until the children are in
// place on the main thread, and lists the same folder with the plain getdents64 loop in the same
// run. Prints both medians, their ratio (goal: at most 4) and the resident memory per child node
// (goal: at most 1 KiB). The folder has the mix of the list_children benchmark: 10 % folders,
// 2 % archives, 1 % links, the rest plain files; the tree shows the folders, archives and links.
//
// Run: scripts/bench populate_item   (optimised build). Optional argument: number of entries.

#include "BenchFolder.h"
#include "DirItem.h"
#include "DirTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <malloc.h>
#include <unistd.h>

using namespace bench;

namespace {

// Resident size after handing freed heap memory back, so that only live memory counts.
long residentBytes()
{
    ::malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : 0;
}

// One load through populateItem (not limited) until the node holds its children on the main thread.
double loadThroughModel(const QString &folder, DirItemPtr *loaded)
{
    DirItemInit init;
    init.path = folder;
    init.prefix = QStringLiteral("bench:");
    DirItemPtr node = DirItem::make(init);
    DirTree &tree = sharedDirTree();
    tree.allData = {node};

    QElapsedTimer timer;
    timer.start();
    populateItem(tree.allData, node->idText(), false);
    while (!node->populated())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    tree.allData.clear();
    *loaded = node;
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QByteArray listed = QFile::encodeName(root.path() + "/listed");
    const QByteArray targets = QFile::encodeName(root.path() + "/targets");
    QDir().mkpath(QFile::decodeName(listed));
    QDir().mkpath(QFile::decodeName(targets));
    std::printf("making %d entries…\n", total);
    std::fflush(stdout);
    generateFolder(listed, targets, total);
    const QString folder = QFile::decodeName(listed);

    // Warm the caches with the plain loop, and run the model's code once on a small folder of
    // the same mix: the first load pages in several MiB of library code (collation, URL and
    // string code) that is the same for any number of nodes and would otherwise be counted per
    // node. Then measure the memory of the first load of the large folder: freed node memory of
    // later rounds could be reused and hide the growth.
    plainGetdents(listed.constData());
    {
        const QByteArray warm = QFile::encodeName(root.path() + "/warm");
        QDir().mkpath(QFile::decodeName(warm));
        generateFolder(warm, targets, 1000);
        DirItemPtr warmed;
        loadThroughModel(QFile::decodeName(warm), &warmed);
    }
    QCoreApplication::processEvents();
    const long before = residentBytes();
    DirItemPtr held;
    loadThroughModel(folder, &held);
    QCoreApplication::processEvents();
    const long after = residentBytes();
    const qsizetype children = held->children() ? held->children()->size() : 0;

    const int rounds = 9;
    std::vector<double> plainTimes, modelTimes;
    long entries = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        entries = plainGetdents(listed.constData());
        plainTimes.push_back(timer.nsecsElapsed() / 1e6);
        DirItemPtr loaded;
        modelTimes.push_back(loadThroughModel(folder, &loaded));
    }

    const double plain = median(plainTimes);
    const double model = median(modelTimes);
    std::printf("entries read: %ld; child nodes: %lld\n", entries - 2, static_cast<long long>(children));
    std::printf("plain getdents64 median:        %.2f ms\n", plain);
    std::printf("populateItem until applied:     %.2f ms\n", model);
    std::printf("ratio: %.2f (goal: at most 4)\n", plain > 0 ? model / plain : 0.0);
    if (children > 0)
        std::printf("resident memory per child node: %.0f bytes (goal: at most 1024)\n",
                    double(after - before) / double(children));
    return 0;
}

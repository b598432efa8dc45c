// The folder tree's item model on a large folder: Home holds "big" (10,000 subfolders and 90,000
// files, loaded) and "wide" (10,000 subfolders, loaded). The tree is made as the program's panel
// makes it (registered with the shared tree). Measures on the main thread
//  - expanding "big": from the expand call until its 10,000 rows are in the model (goal ≤ 30 ms;
//    the first rows come at once, the rest in batches on later turns of the event loop);
//  - reloadAll(false) with both folders open, 20,000 rows shown (goal ≤ 30 ms);
//  - the model's memory per shown row, beyond the nodes (goal ≤ 200 bytes), and apart from it the
//    chain identifier that each shown node keeps once asked and the data source's list of the
//    folder it listed last.
// Each time is the median of several runs. Beside the expansion and the memory per row stand a
// bare QFileSystemModel's (showing folders only): the time until it holds the 10,000 rows of
// "big", which it lists when asked, and its memory per row once it does.
//
// Run: scripts/bench tree_view   (optimised build). Optional argument: subfolders per folder.

#include "BenchTree.h"
#include "FolderTreeModel.h"
#include "MyOutlineView.h"
#include "TreeViewController.h"
#include "TreeViewDataSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <malloc.h>

using namespace bench;

namespace {

size_t heapInUse() { return mallinfo2().uordblks; }

struct BareFigures
{
    double expand = 0;   // ms until the model holds every subfolder of the folder
    double rowBytes = 0; // heap per row then
};

// A bare QFileSystemModel over `home`, folders only, asked for the rows of `folder`.
BareFigures bareExpand(const QString &home, const QString &folder, int subfolders)
{
    const size_t before = heapInUse();
    QFileSystemModel model;
    model.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    model.setRootPath(home);
    QElapsedTimer timer;
    timer.start();
    const QModelIndex row = model.index(folder);
    model.fetchMore(row);
    while (model.rowCount(row) < subfolders && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    BareFigures figures;
    figures.expand = timer.nsecsElapsed() / 1e6;
    figures.rowBytes = double(heapInUse() - before) / std::max(1, model.rowCount(row));
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    preferOffscreen();
    QApplication app(argc, argv);
    const int subfolders = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString home = QDir(dir.path()).canonicalPath();
    std::printf("making %d + %d subfolders and %d files…\n", subfolders, subfolders, subfolders * 9);
    std::fflush(stdout);
    makeFolders(home + QStringLiteral("/big"), subfolders, subfolders * 9);
    makeFolders(home + QStringLiteral("/wide"), subfolders);

    const DirItemPtr homeNode = loadHome(home);
    const DirItemPtr big = loadChild(homeNode, QStringLiteral("big"));
    const DirItemPtr wide = loadChild(homeNode, QStringLiteral("wide"));
    if (!big || !wide)
        return 1;
    std::printf("loaded: big %lld children, wide %lld children\n", qlonglong(big->children()->size()),
                qlonglong(wide->children()->size()));

    // The chain identifiers of the shown nodes are the node's own cache: asked once here, so that
    // the memory measured below is the model's alone.
    const size_t beforeChains = heapInUse();
    for (const DirItemPtr &node : *big->children())
        node->chainId();
    const double chainBytes = double(heapInUse() - beforeChains) / big->children()->size();
    for (const DirItemPtr &node : *wide->children())
        node->chainId();

    std::vector<double> expandTimes;
    std::vector<double> reloadTimes;
    double rowBytes = 0;
    double listBytes = 0;
    qsizetype rows = 0;
    for (int run = 0; run < 7; ++run) {
        auto controller = makeRegisteredTree();
        MyOutlineView *outline = controller->outlineView();
        outline->resize(300, 800);
        outline->show();
        QCoreApplication::processEvents();
        outline->expandItem(controller->wrap(homeNode));
        QCoreApplication::processEvents();

        const size_t before = heapInUse();
        const qsizetype recordsBefore = controller->model().recordCount();
        QElapsedTimer timer;
        timer.start();
        outline->expandItem(controller->wrap(big));
        while (controller->model().rowCount(outline->rowIndex(controller->wrap(big))) < big->children()->size())
            QCoreApplication::processEvents();
        expandTimes.push_back(timer.nsecsElapsed() / 1e6);
        const qsizetype added = controller->model().recordCount() - recordsBefore;
        // The expansion also laid the rows out in the view; the model's share is measured below.
        if (run == 0) {
            FolderTreeModel alone(controller->dataSource());
            const QModelIndex home = alone.index(0, 0);
            alone.fetchMore(home);
            const QModelIndex bigRow = alone.indexOf(controller->wrap(big));
            // The data source keeps the rows it listed last (one folder's, whatever the tree
            // shows); listed here first, they are counted apart from the model's rows.
            const size_t listBefore = heapInUse();
            controller->dataSource().visibleChildren(*alone.itemAt(bigRow));
            listBytes = double(heapInUse() - listBefore) / big->children()->size();
            const size_t modelBefore = heapInUse();
            alone.fetchMore(bigRow);
            // A large folder's rows come in batches.
            while (alone.rowCount(bigRow) < alone.listedRowCount(bigRow))
                QCoreApplication::processEvents();
            rowBytes = double(heapInUse() - modelBefore) / std::max<qsizetype>(1, alone.rowCount(bigRow));
            std::printf("model and view together: %.0f bytes per row\n", double(heapInUse() - before) / added);
        }

        outline->expandItem(controller->wrap(wide));
        // A large folder's rows come in batches: all of them are in before the reload.
        while (controller->model().rowCount(outline->rowIndex(controller->wrap(wide))) < wide->children()->size())
            QCoreApplication::processEvents();
        rows = controller->model().recordCount();
        timer.restart();
        controller->reloadAll(false);
        // With the rows laid out again, as the next paint would need them.
        outline->layoutNow();
        reloadTimes.push_back(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }

    std::vector<double> bareTimes;
    double bareRowBytes = 0;
    for (int run = 0; run < 7; ++run) {
        const BareFigures bare = bareExpand(home, home + QStringLiteral("/big"), subfolders);
        bareTimes.push_back(bare.expand);
        if (run == 0)
            bareRowBytes = bare.rowBytes;
    }

    std::printf("rows shown for the reload: %lld\n", qlonglong(rows));
    std::printf("expanding a folder of %d subfolders: %.1f ms (goal <= 30); bare Qt model: %.1f ms\n", subfolders,
                median(expandTimes), median(bareTimes));
    std::printf("reloadAll(false), %lld rows: %.1f ms (goal <= 30)\n", qlonglong(rows), median(reloadTimes));
    std::printf("model memory per shown row: %.0f bytes (goal <= 200); bare Qt model: %.0f bytes (its own "
                "nodes included); the node's cached chain id: %.0f bytes\n",
                rowBytes, bareRowBytes, chainBytes);
    std::printf("the data source's list of the folder it listed last: %.0f bytes per row of that folder\n", listBytes);
    return 0;
}

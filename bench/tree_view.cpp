// The folder tree's item model on a large folder: Home holds "big" (10,000 subfolders and 90,000
// files, loaded) and "wide" (10,000 subfolders, loaded). Measures on the main thread
//  - expanding "big": from the expand call until its 10,000 rows are in the model (goal ≤ 30 ms);
//  - reloadAll(false) with both folders open, 20,000 rows shown (goal ≤ 30 ms);
//  - the model's memory per shown row, beyond the nodes (goal ≤ 200 bytes), and apart from it the
//    chain identifier that each shown node keeps once asked.
// Each time is the median of several runs.
//
// Run: scripts/bench tree_view   (optimised build). Optional argument: subfolders per folder.

#include "BenchFolder.h"
#include "DirItem.h"
#include "DirTree.h"
#include "FolderTreeModel.h"
#include "MyOutlineView.h"
#include "TreeViewController.h"
#include "TreeViewDataSource.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <malloc.h>

using namespace bench;

namespace {

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

DirItemPtr childNamed(const DirItemPtr &parent, const QString &name)
{
    for (const DirItemPtr &child : parent->children().value_or(QList<DirItemPtr>{})) {
        if (child->description() == name)
            return child;
    }
    return nullptr;
}

void makeFolder(const QString &path, int folders, int files)
{
    QDir().mkpath(path);
    for (int i = 0; i < folders; ++i)
        QDir().mkdir(path + QStringLiteral("/folder %1").arg(i));
    for (int i = 0; i < files; ++i)
        makeFile(QFile::encodeName(path + QStringLiteral("/file %1.txt").arg(i)));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
    makeFolder(home + QStringLiteral("/big"), subfolders, subfolders * 9);
    makeFolder(home + QStringLiteral("/wide"), subfolders, 0);

    DirTree &tree = sharedDirTree();
    DirItemInit init;
    init.path = home;
    init.prefix = QStringLiteral("home:");
    init.nodeType = QStringLiteral("home");
    init.name = QStringLiteral("Home");
    const DirItemPtr homeNode = DirItem::make(init);
    tree.allData = {homeNode};
    populateDirSync(tree.allData, homeNode->idText());
    const DirItemPtr big = childNamed(homeNode, QStringLiteral("big"));
    const DirItemPtr wide = childNamed(homeNode, QStringLiteral("wide"));
    if (!big || !wide) {
        std::fprintf(stderr, "the folders did not load\n");
        return 1;
    }
    populateDirSync(tree.allData, big->idText());
    populateDirSync(tree.allData, wide->idText());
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
    qsizetype rows = 0;
    for (int run = 0; run < 7; ++run) {
        auto controller = TreeViewController::create(tree.allData, &DirItem::children, nullptr, {});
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
            const size_t modelBefore = heapInUse();
            alone.fetchMore(bigRow);
            rowBytes = double(heapInUse() - modelBefore) / std::max<qsizetype>(1, alone.rowCount(bigRow));
            std::printf("model and view together: %.0f bytes per row\n", double(heapInUse() - before) / added);
        }

        outline->expandItem(controller->wrap(wide));
        QCoreApplication::processEvents();
        rows = controller->model().recordCount();
        timer.restart();
        controller->reloadAll(false);
        reloadTimes.push_back(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }

    std::printf("rows shown for the reload: %lld\n", qlonglong(rows));
    std::printf("expanding a folder of %d subfolders: %.1f ms (goal <= 30)\n", subfolders, median(expandTimes));
    std::printf("reloadAll(false), %lld rows: %.1f ms (goal <= 30)\n", qlonglong(rows), median(reloadTimes));
    std::printf("model memory per shown row: %.0f bytes (goal <= 200); the node's cached chain id: %.0f bytes\n",
                rowBytes, chainBytes);
    return 0;
}

// The folder tree as a user sees it, on the main thread of a shown window:
//  - expanding "big" (10,000 loaded subfolders): the time from the expand call until the viewport
//    has painted its first rows (goal ≤ 50 ms), and the longest single block of the event loop
//    from that paint until the loop has been idle for a second (goal ≤ 16 ms);
//  - painting a viewport of 40 rows, each with its icon and two tag dots: the median time of one
//    synchronous repaint (goal ≤ 4 ms).
//
// Run: scripts/bench tree_paint   (optimised build). Optional argument: subfolders of "big".

#include "BenchFolder.h"
#include "DirItem.h"
#include "DirTree.h"
#include "MyOutlineView.h"
#include "TreeViewController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace bench;

namespace {

// Notes when a watched widget has finished a paint event.
class PaintClockApp : public QApplication
{
public:
    using QApplication::QApplication;
    QWidget *watched = nullptr;
    QElapsedTimer clock;
    qint64 lastPaintEnd = -1;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool handled = QApplication::notify(receiver, event);
        if (receiver == watched && event->type() == QEvent::Paint)
            lastPaintEnd = clock.nsecsElapsed();
        return handled;
    }
};

DirItemPtr childNamed(const DirItemPtr &parent, const QString &name)
{
    for (const DirItemPtr &child : parent->children().value_or(QList<DirItemPtr>{})) {
        if (child->description() == name)
            return child;
    }
    return nullptr;
}

void makeFolders(const QString &path, int count)
{
    QDir().mkpath(path);
    for (int i = 0; i < count; ++i)
        QDir().mkdir(path + QStringLiteral("/folder %1").arg(i));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PaintClockApp app(argc, argv);
    const int subfolders = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString home = QDir(dir.path()).canonicalPath();
    makeFolders(home + QStringLiteral("/big"), subfolders);
    makeFolders(home + QStringLiteral("/tagged"), 60);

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
    const DirItemPtr tagged = childNamed(homeNode, QStringLiteral("tagged"));
    if (!big || !tagged) {
        std::fprintf(stderr, "the folders did not load\n");
        return 1;
    }
    populateDirSync(tree.allData, big->idText());
    populateDirSync(tree.allData, tagged->idText());
    for (const DirItemPtr &node : *tagged->children())
        node->setColorTags({1, 5});

    std::vector<double> firstPaint;
    std::vector<double> longestBlock;
    for (int run = 0; run < 5; ++run) {
        auto controller = TreeViewController::create(tree.allData, &DirItem::children, nullptr, {});
        MyOutlineView *outline = controller->outlineView();
        QWidget *window = controller->widget();
        window->resize(300, 800);
        window->show();
        outline->expandItem(controller->wrap(homeNode));
        // Scrolled so that "big" is the top row: its subfolders fill the viewport when it opens.
        outline->layoutNow();
        outline->scrollRowToVisible(outline->rowIndex(controller->wrap(big)));
        for (int settle = 0; settle < 20; ++settle)
            QCoreApplication::processEvents();

        app.watched = outline->viewport();
        app.clock.start();
        app.lastPaintEnd = -1;
        outline->expandItem(controller->wrap(big));
        while (app.lastPaintEnd < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 painted = app.lastPaintEnd;
        firstPaint.push_back(painted / 1e6);

        // A zero timer fires once per turn of the loop: the widest gap between two turns is the
        // longest block. The loop is left once it has been idle for a second.
        qint64 previous = app.clock.nsecsElapsed();
        qint64 widest = 0;
        qint64 lastBusy = previous;
        QTimer tick;
        tick.setInterval(0);
        QEventLoop loop;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            const qint64 now = app.clock.nsecsElapsed();
            const qint64 gap = now - previous;
            widest = std::max(widest, gap);
            if (gap > 1000000)
                lastBusy = now;
            previous = now;
            if (now - lastBusy > 1000000000LL)
                loop.quit();
        });
        tick.start();
        loop.exec();
        longestBlock.push_back(widest / 1e6);
        app.watched = nullptr;
    }

    // 40 rows of tagged folders fill the viewport.
    auto controller = TreeViewController::create(tree.allData, &DirItem::children, nullptr, {});
    MyOutlineView *outline = controller->outlineView();
    controller->widget()->resize(300, 800);
    controller->widget()->show();
    outline->expandItem(controller->wrap(homeNode));
    outline->expandItem(controller->wrap(tagged));
    outline->layoutNow();
    const QModelIndex firstTagged = outline->rowIndex(controller->wrap(tagged->children()->first()));
    const int rowHeight = outline->visualRect(firstTagged).height();
    controller->widget()->resize(300, controller->widget()->height() - outline->viewport()->height() + 40 * rowHeight);
    outline->layoutNow();
    outline->scrollTo(firstTagged, QAbstractItemView::PositionAtTop);
    for (int settle = 0; settle < 20; ++settle)
        QCoreApplication::processEvents();
    int shownRows = 0;
    for (QModelIndex row = outline->indexAt(QPoint(10, 1)); row.isValid() && outline->visualRect(row).top() < outline->viewport()->height();
         row = outline->indexBelow(row))
        ++shownRows;

    std::vector<double> frames;
    QElapsedTimer timer;
    for (int frame = 0; frame < 300; ++frame) {
        timer.start();
        outline->viewport()->repaint();
        frames.push_back(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }

    std::printf("expanding a folder of %d subfolders: first rows painted after %.1f ms (goal <= 50)\n", subfolders,
                median(firstPaint));
    std::printf("longest event-loop block after that paint: %.1f ms (worst of runs %.1f; goal <= 16)\n",
                median(longestBlock), *std::max_element(longestBlock.begin(), longestBlock.end()));
    std::printf("painting %d rows with icons and tag dots: %.2f ms per frame, median of %zu (goal <= 4)\n", shownRows,
                median(frames), frames.size());
    return 0;
}

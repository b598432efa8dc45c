// The folder tree as a user sees it, on the main thread of a shown window:
//  - expanding "big" (10,000 loaded subfolders): the time from the expand call until the viewport
//    has painted its first rows (goal ≤ 50 ms), and the longest single block of the event loop
//    from that paint until the loop has been idle for a second (goal ≤ 16 ms), with the longest
//    single event apart;
//  - painting a viewport of 40 rows, each with its icon and two tag dots: the median time of one
//    synchronous repaint (goal ≤ 4 ms);
//  - scrolling a page per frame through "many" (20,000 subfolders not loaded yet, so that every
//    row drawn asks for its folder to load): the longest main-thread block (goal ≤ 16 ms at a
//    load of 8 on 8 cores; the load is printed with it).
//
// Run: scripts/bench tree_paint   (optimised build). Optional argument: subfolders of "big".
// `--load N` runs N busy processes beside it from start to end, so that the scrolling figure can be
// taken at a given load on a quiet machine (the load printed is the system's, theirs included).

#include "BenchTree.h"
#include "MyOutlineView.h"
#include "TreeViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bench;

namespace {

// Notes when a watched widget has finished a paint event, and from then on the longest time one
// event took to handle: on a busy machine the widest gap between turns of the loop also holds
// the time the process waited for a processor, which this does not.
class PaintClockApp : public QApplication
{
public:
    using QApplication::QApplication;
    QWidget *watched = nullptr;
    QElapsedTimer clock;
    qint64 lastPaintEnd = -1;
    qint64 longestEvent = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const qint64 start = clock.isValid() ? clock.nsecsElapsed() : 0;
        const bool isPaint = receiver == watched && event->type() == QEvent::Paint;
        const bool handled = QApplication::notify(receiver, event);
        if (!clock.isValid())
            return handled;
        const qint64 end = clock.nsecsElapsed();
        // Events begun after the first paint only (not the one that carried it).
        if (lastPaintEnd >= 0 && start >= lastPaintEnd)
            longestEvent = std::max(longestEvent, end - start);
        if (isPaint)
            lastPaintEnd = end;
        return handled;
    }
};

// Processes that only keep a processor busy, as other programs would, until they are ended.
class BusyProcesses
{
public:
    explicit BusyProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                // Nothing but the loop: the child of a process with threads may call no library.
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~BusyProcesses()
    {
        for (const pid_t child : m_children)
            kill(child, SIGKILL);
        for (const pid_t child : m_children)
            waitpid(child, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses &) = delete;
    BusyProcesses &operator=(const BusyProcesses &) = delete;
    int count() const { return int(m_children.size()); }

private:
    std::vector<pid_t> m_children;
};

} // namespace

int main(int argc, char **argv)
{
    preferOffscreen();
    int busy = 0;
    int subfolders = 10000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc)
            busy = std::max(0, std::atoi(argv[++i]));
        else
            subfolders = std::max(100, std::atoi(argv[i]));
    }
    // Started before the application makes its threads.
    const BusyProcesses load(busy);
    PaintClockApp app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString home = QDir(dir.path()).canonicalPath();
    makeFolders(home + QStringLiteral("/big"), subfolders);
    makeFolders(home + QStringLiteral("/tagged"), 60);
    const int scrolledRows = 20000;
    makeFolders(home + QStringLiteral("/many"), scrolledRows);

    DirTree &tree = sharedDirTree();
    const DirItemPtr homeNode = loadHome(home);
    const DirItemPtr big = loadChild(homeNode, QStringLiteral("big"));
    const DirItemPtr tagged = loadChild(homeNode, QStringLiteral("tagged"));
    const DirItemPtr many = loadChild(homeNode, QStringLiteral("many"));
    if (!big || !tagged || !many)
        return 1;
    for (const DirItemPtr &node : *tagged->children())
        node->setColorTags({1, 5});

    std::vector<double> firstPaint;
    std::vector<double> longestBlock;
    std::vector<double> longestEvent;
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
        app.longestEvent = 0;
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
            // On a loaded machine a turn is often longer only because the process waited for a
            // processor: ten seconds is enough in any case.
            if (now - lastBusy > 1000000000LL || now - painted > 10000000000LL)
                loop.quit();
        });
        tick.start();
        loop.exec();
        longestBlock.push_back(widest / 1e6);
        longestEvent.push_back(app.longestEvent / 1e6);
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
    for (QModelIndex row = outline->indexAt(QPoint(10, 1));
         row.isValid() && outline->visualRect(row).top() < outline->viewport()->height();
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

    // Scrolling through "many", a page per frame (60 frames a second), from its first row to its
    // last. Every row drawn is a folder not loaded yet, which drawing asks to load.
    double scrollBlock = 0;
    double scrollEvent = 0;
    int scrollFrames = 0;
    {
        auto scroller = TreeViewController::create(tree.allData, &DirItem::children, nullptr, {});
        MyOutlineView *view = scroller->outlineView();
        scroller->widget()->resize(300, 800);
        scroller->widget()->show();
        view->expandItem(scroller->wrap(homeNode));
        view->expandItem(scroller->wrap(many));
        view->layoutNow();
        view->scrollTo(view->rowIndex(scroller->wrap(many)), QAbstractItemView::PositionAtTop);
        for (int settle = 0; settle < 20; ++settle)
            QCoreApplication::processEvents();

        QScrollBar *bar = view->verticalScrollBar();
        app.watched = view->viewport();
        app.clock.start();
        app.lastPaintEnd = 0;
        app.longestEvent = 0;
        qint64 previous = app.clock.nsecsElapsed();
        qint64 widest = 0;
        qint64 lastBusy = previous;
        bool scrolledToEnd = false;
        qint64 endReached = 0;
        QEventLoop loop;
        QTimer frame;
        frame.setInterval(16);
        QObject::connect(&frame, &QTimer::timeout, &loop, [&] {
            ++scrollFrames;
            bar->setValue(bar->value() + bar->pageStep());
            if (bar->value() >= bar->maximum()) {
                scrolledToEnd = true;
                endReached = app.clock.nsecsElapsed();
                frame.stop();
            }
        });
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            const qint64 now = app.clock.nsecsElapsed();
            const qint64 gap = now - previous;
            widest = std::max(widest, gap);
            if (gap > 1000000)
                lastBusy = now;
            previous = now;
            // Once at the end, the loads the rows asked for are let finish.
            if (scrolledToEnd && (now - lastBusy > 1000000000LL || now - endReached > 10000000000LL))
                loop.quit();
        });
        frame.start();
        tick.start();
        loop.exec();
        scrollBlock = widest / 1e6;
        scrollEvent = app.longestEvent / 1e6;
        app.watched = nullptr;
    }
    double loadAverage[3] = {0, 0, 0};
    if (getloadavg(loadAverage, 3) < 1)
        loadAverage[0] = -1;

    std::printf("expanding a folder of %d subfolders: first rows painted after %.1f ms (goal <= 50)\n", subfolders,
                median(firstPaint));
    std::printf("longest event-loop block after that paint: %.1f ms (worst of runs %.1f; goal <= 16)\n",
                median(longestBlock), *std::max_element(longestBlock.begin(), longestBlock.end()));
    std::printf("  of which handling one event: %.1f ms (worst of runs %.1f)\n", median(longestEvent),
                *std::max_element(longestEvent.begin(), longestEvent.end()));
    std::printf("painting %d rows with icons and tag dots: %.2f ms per frame, median of %zu (goal <= 4)\n", shownRows,
                median(frames), frames.size());
    std::printf("scrolling %d rows not loaded yet (%d frames): longest main-thread block %.1f ms, longest "
                "single event %.1f ms (goal <= 16 at load 8 on 8 cores); load %.2f on %u cores, %d busy "
                "processes beside it\n",
                scrolledRows, scrollFrames, scrollBlock, scrollEvent, loadAverage[0],
                std::thread::hardware_concurrency(), load.count());
    return 0;
}

// The folder tree as a user sees it, on the main thread of a shown window, each figure beside the
// same one of a bare QTreeView over a QFileSystemModel. The trees are made as the program's panel
// makes them (registered with the shared tree), so that the loads that drawn rows ask for run.
//  - expanding "big" (10,000 subfolders, loaded as drawing its row has it loaded, never shown
//    open; the bare tree lists it when it opens): the time from the expand call until the
//    viewport has painted its first rows (goal ≤ 50 ms), and until it has painted with all of
//    them; the longest turn of the event loop from the first rows until the loop has been idle
//    for a second (goal ≤ 16 ms), with the longest single event apart;
//  - painting a viewport of 40 rows, each with its icon and two tag dots: the median time of one
//    synchronous repaint (goal ≤ 4 ms);
//  - scrolling a page per frame through "many" (20,000 subfolders, none of them loaded, so that
//    every row drawn asks for its folder to load): the longest turn of the event loop (goal
//    ≤ 16 ms at a load of 8 on 8 cores, and no more than the bare tree's on a quiet machine), and
//    how many of the folders the rows asked for were loaded.
//
// A turn is timed twice: in the main thread's processor time, the work the program did, and on
// the clock, which on a loaded machine adds the time the thread waited for a processor. The busy
// processes run at the bench's own priority, as another program started beside it would.
//
// Run: scripts/bench tree_paint   (optimised build). Optional argument: subfolders of "big";
// `--part expand|paint|scroll` runs one part alone.
// `--load N` runs N busy processes beside it from start to end, so that the scrolling figure can be
// taken at a given load on a quiet machine (the load printed is the system's, theirs included).

#include "BenchTree.h"
#include "FolderTreeModel.h"
#include "MyOutlineView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace bench;

namespace {

// Processor time of the calling thread: on a busy machine, unlike the time on the clock, it
// holds only the work done.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Notes when a watched widget has finished a paint event, the longest time one event took to
// handle, and the turns of the event loop, all among those begun after `since`. A turn runs from
// the first event handled after the loop last went to wait for events until it goes again: its
// time on the clock holds the time the thread waited for a processor too, which on a loaded
// machine is the system's doing, and its processor time the work alone.
class PaintClockApp : public QApplication
{
public:
    PaintClockApp(int &argc, char **argv)
        : QApplication(argc, argv)
    {
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { endTurn(); });
    }
    QWidget *watched = nullptr;
    QElapsedTimer clock;
    qint64 since = -1;
    qint64 longestEvent = 0;
    // What the longest event was: its type and the class of its receiver.
    QString longestWhat;
    // Processor time spent handling events, but those sent to `idleTick` (the measuring loop's).
    double eventsCpu = 0;
    QObject *idleTick = nullptr;
    int depth = 0;
    // The longest turn on the clock and in processor time (not always the same turn), what the
    // latter handled longest, and when the last turn with more than a millisecond of work ended.
    qint64 longestTurn = 0;
    double longestTurnCpu = 0;
    QString longestTurnWhat;
    qint64 lastBusyTurnEnd = -1;
    // Called after each paint of the watched widget, with the time it ended.
    std::function<void(qint64)> afterPaint;

    // Watches `widget` from now on, with a new clock.
    void watch(QWidget *widget)
    {
        watched = widget;
        clock.start();
        since = -1;
        longestEvent = 0;
        afterPaint = nullptr;
        longestWhat.clear();
        eventsCpu = 0;
        m_turnStart = -1;
        longestTurn = 0;
        longestTurnCpu = 0;
        longestTurnWhat.clear();
        lastBusyTurnEnd = -1;
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        const qint64 start = clock.isValid() ? clock.nsecsElapsed() : 0;
        const bool isPaint = receiver == watched && event->type() == QEvent::Paint;
        const bool outermost = depth == 0;
        const double cpuStart = outermost ? threadCpuMs() : 0;
        const bool measured = clock.isValid() && since >= 0 && start >= since;
        if (outermost && measured && m_turnStart < 0) {
            m_turnStart = start;
            m_turnCpuStart = cpuStart;
            m_turnLongestEvent = 0;
        }
        ++depth;
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        const double cpuEnd = outermost ? threadCpuMs() : 0;
        if (outermost && receiver != idleTick)
            eventsCpu += cpuEnd - cpuStart;
        if (!clock.isValid())
            return handled;
        const qint64 end = clock.nsecsElapsed();
        if (measured && end - start > longestEvent) {
            longestEvent = end - start;
            longestWhat = describe(receiver, event);
        }
        if (outermost && measured && m_turnStart >= 0 && cpuEnd - cpuStart > m_turnLongestEvent) {
            m_turnLongestEvent = cpuEnd - cpuStart;
            m_turnWhat = describe(receiver, event);
        }
        if (isPaint && afterPaint)
            afterPaint(end);
        return handled;
    }

private:
    static QString describe(QObject *receiver, QEvent *event)
    {
        return QStringLiteral("event %1 to %2")
            .arg(int(event->type()))
            .arg(QString::fromLatin1(receiver->metaObject()->className()));
    }

    void endTurn()
    {
        if (m_turnStart < 0 || !clock.isValid())
            return;
        const qint64 end = clock.nsecsElapsed();
        const double cpu = threadCpuMs() - m_turnCpuStart;
        longestTurn = std::max(longestTurn, end - m_turnStart);
        if (cpu > longestTurnCpu) {
            longestTurnCpu = cpu;
            longestTurnWhat = m_turnWhat;
        }
        if (cpu > 1)
            lastBusyTurnEnd = end;
        m_turnStart = -1;
    }

    qint64 m_turnStart = -1;
    double m_turnCpuStart = 0;
    double m_turnLongestEvent = 0;
    QString m_turnWhat;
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

void settle()
{
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
}

struct TurnFigures
{
    double longestTurn = 0;    // ms on the clock
    double longestTurnCpu = 0; // ms of the main thread's processor time
    QString longestTurnWhat;   // the event that took most of it
};

// Runs the event loop until `done` holds and no turn has had more than a millisecond of work for
// a second, or for at most `limit` seconds after `done` first held, and gives the longest turns
// after app.since. Between turns the loop waits for events, as the program's does: a loop kept
// spinning would itself be a busy process, which the system's scheduler has wait for a processor
// for whole time slices on a loaded machine, and that wait would be timed as a block.
TurnFigures turnsUntilIdle(PaintClockApp &app, const std::function<bool()> &done, qint64 limit = 10)
{
    qint64 doneAt = -1;
    QTimer tick;
    tick.setInterval(50);
    app.idleTick = &tick;
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = app.clock.nsecsElapsed();
        if (doneAt < 0 && done())
            doneAt = now;
        const qint64 quietSince = std::max(doneAt, app.lastBusyTurnEnd);
        if (doneAt >= 0 && (now - quietSince > 1000000000LL || now - doneAt > limit * 1000000000LL))
            loop.quit();
    });
    tick.start();
    loop.exec();
    app.idleTick = nullptr;
    return {app.longestTurn / 1e6, app.longestTurnCpu, app.longestTurnWhat};
}

// Waits for `condition`, handling events, for at most a minute; false when it never held.
bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

struct ExpandFigures
{
    double firstRows = -1; // ms from the expand call to the first paint with rows of the folder
    double allRows = -1;   // to the first paint with all of them
    double longestTurn = 0;
    double longestTurnCpu = 0;
    QString longestTurnWhat;
    double longestEvent = 0;
    QString longestWhat;
};

// Expands the row `folder()` of `view` with `expand` and measures until `expected` rows were
// painted and the loop is idle again.
ExpandFigures measureExpand(PaintClockApp &app, QTreeView *view, const std::function<QModelIndex()> &folder,
                            int expected, const std::function<void()> &expand)
{
    app.watch(view->viewport());
    qint64 firstRows = -1;
    qint64 allRows = -1;
    app.afterPaint = [&](qint64 end) {
        const int rows = view->model()->rowCount(folder());
        if (rows > 0 && firstRows < 0) {
            firstRows = end;
            app.since = end;
        }
        if (rows >= expected && allRows < 0)
            allRows = end;
    };
    expand();
    ExpandFigures figures;
    if (!waitFor([&] { return firstRows >= 0; })) {
        std::fprintf(stderr, "the expanded folder never showed a row\n");
        return figures;
    }
    figures.firstRows = firstRows / 1e6;
    const TurnFigures turns = turnsUntilIdle(
        app, [&] { return allRows >= 0; }, 20);
    figures.longestTurn = turns.longestTurn;
    figures.longestTurnCpu = turns.longestTurnCpu;
    figures.longestTurnWhat = turns.longestTurnWhat;
    figures.allRows = allRows / 1e6;
    figures.longestEvent = app.longestEvent / 1e6;
    figures.longestWhat = app.longestWhat;
    app.watch(nullptr);
    return figures;
}

// The median time of one synchronous repaint of the viewport.
double medianRepaint(QTreeView *view)
{
    std::vector<double> frames;
    QElapsedTimer timer;
    for (int frame = 0; frame < 300; ++frame) {
        timer.start();
        view->viewport()->repaint();
        frames.push_back(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    return median(frames);
}

struct ScrollFigures
{
    TurnFigures turns;
    double longestEvent = 0;
    QString longestWhat;
    int frames = 0;
    double mainThreadCpu = 0; // ms of processor time the main thread spent on events
};

// Scrolls `view` a page per frame (60 frames a second) from its top to its end, then lets what
// the rows asked for finish.
ScrollFigures measureScroll(PaintClockApp &app, QTreeView *view)
{
    QScrollBar *bar = view->verticalScrollBar();
    app.watch(view->viewport());
    app.since = 0;
    ScrollFigures figures;
    bool scrolledToEnd = false;
    QTimer frame;
    frame.setInterval(16);
    QObject::connect(&frame, &QTimer::timeout, [&] {
        ++figures.frames;
        bar->setValue(bar->value() + bar->pageStep());
        if (bar->value() >= bar->maximum()) {
            scrolledToEnd = true;
            frame.stop();
        }
    });
    frame.start();
    figures.turns = turnsUntilIdle(app, [&] { return scrolledToEnd; });
    figures.mainThreadCpu = app.eventsCpu;
    figures.longestEvent = app.longestEvent / 1e6;
    figures.longestWhat = app.longestWhat;
    app.watch(nullptr);
    return figures;
}

// A bare Qt tree over the folder `home`, shown, its top level listed.
struct BareTree
{
    QFileSystemModel model;
    QTreeView view;

    explicit BareTree(const QString &home)
    {
        model.setRootPath(home);
        view.setModel(&model);
        view.setRootIndex(model.index(home));
        for (int column = 1; column < model.columnCount(); ++column)
            view.hideColumn(column);
        view.resize(300, 800);
        view.show();
        waitFor([&] { return model.rowCount(view.rootIndex()) > 0 && !model.canFetchMore(view.rootIndex()); });
        settle();
    }
};

void printBoth(const char *what, double ours, double bare, const char *goal)
{
    std::printf("  %-44s %8.1f ms   bare Qt tree %8.1f ms%s\n", what, ours, bare, goal);
}

// Expanding a fresh "big", ours and the bare tree's; prints the figures.
bool expandPart(PaintClockApp &app, const QString &home, int subfolders)
{
    const QString bigPath = home + QStringLiteral("/big");
    makeFolders(bigPath, subfolders);
    const auto medianOf = [](const std::vector<ExpandFigures> &runs, double ExpandFigures::*field) {
        std::vector<double> values;
        for (const ExpandFigures &run : runs)
            values.push_back(run.*field);
        return median(values);
    };
    const auto worstOf = [](const std::vector<ExpandFigures> &runs, double ExpandFigures::*field) {
        double worst = 0;
        for (const ExpandFigures &run : runs)
            worst = std::max(worst, run.*field);
        return worst;
    };

    // Each run opens a fresh "big": Home and "big" are listed anew (as drawing their rows would
    // have them loaded), so that no view has shown a row of them yet.
    std::vector<ExpandFigures> expands;
    for (int run = 0; run < 5; ++run) {
        const DirItemPtr homeNode = loadHome(home);
        const DirItemPtr big = loadChild(homeNode, QStringLiteral("big"));
        if (!big)
            return false;
        auto controller = makeRegisteredTree();
        MyOutlineView *outline = controller->outlineView();
        controller->widget()->resize(300, 800);
        controller->widget()->show();
        outline->expandItem(controller->wrap(homeNode));
        // Scrolled so that "big" is the top row: its subfolders fill the viewport when it opens.
        outline->layoutNow();
        outline->scrollTo(outline->rowIndex(controller->wrap(big)), QAbstractItemView::PositionAtTop);
        settle();
        expands.push_back(measureExpand(
            app, outline, [&] { return outline->rowIndex(controller->wrap(big)); }, subfolders,
            [&] { outline->expandItem(controller->wrap(big)); }));
    }
    std::vector<ExpandFigures> bareExpands;
    for (int run = 0; run < 5; ++run) {
        BareTree bare(home);
        bare.view.scrollTo(bare.model.index(bigPath), QAbstractItemView::PositionAtTop);
        settle();
        bareExpands.push_back(measureExpand(
            app, &bare.view, [&] { return bare.model.index(bigPath); }, subfolders,
            [&] { bare.view.expand(bare.model.index(bigPath)); }));
    }

    std::printf("expanding a fresh folder of %d subfolders (median of %zu runs):\n", subfolders, expands.size());
    printBoth("first rows painted after", medianOf(expands, &ExpandFigures::firstRows),
              medianOf(bareExpands, &ExpandFigures::firstRows), "   (goal <= 50)");
    printBoth("all rows painted after", medianOf(expands, &ExpandFigures::allRows),
              medianOf(bareExpands, &ExpandFigures::allRows), "");
    printBoth("longest loop turn after first rows, processor", medianOf(expands, &ExpandFigures::longestTurnCpu),
              medianOf(bareExpands, &ExpandFigures::longestTurnCpu), "   (goal <= 16)");
    printBoth("  worst of runs", worstOf(expands, &ExpandFigures::longestTurnCpu),
              worstOf(bareExpands, &ExpandFigures::longestTurnCpu), "");
    printBoth("longest loop turn after first rows, clock", medianOf(expands, &ExpandFigures::longestTurn),
              medianOf(bareExpands, &ExpandFigures::longestTurn), "");
    printBoth("  of which handling one event", medianOf(expands, &ExpandFigures::longestEvent),
              medianOf(bareExpands, &ExpandFigures::longestEvent), "");
    std::printf("    longest event, first run: ours %s; bare %s\n", qPrintable(expands.front().longestWhat),
                qPrintable(bareExpands.front().longestWhat));
    std::printf("    most of the longest turn, first run: ours %s; bare %s\n",
                qPrintable(expands.front().longestTurnWhat), qPrintable(bareExpands.front().longestTurnWhat));
    return true;
}

// Repainting 40 rows of tagged folders, ours and the bare tree's; prints the figures.
bool paintPart(const QString &home)
{
    const QString taggedPath = home + QStringLiteral("/tagged");
    makeFolders(taggedPath, 60);
    const DirItemPtr homeNode = loadHome(home);
    const DirItemPtr tagged = loadChild(homeNode, QStringLiteral("tagged"));
    if (!tagged)
        return false;
    for (const DirItemPtr &node : *tagged->children())
        node->setColorTags({1, 5});
    double paintFrame = 0;
    int shownRows = 0;
    int viewportHeight = 0;
    {
        auto controller = makeRegisteredTree();
        MyOutlineView *outline = controller->outlineView();
        controller->widget()->resize(300, 800);
        controller->widget()->show();
        outline->expandItem(controller->wrap(homeNode));
        outline->expandItem(controller->wrap(tagged));
        outline->layoutNow();
        const QModelIndex firstTagged = outline->rowIndex(controller->wrap(tagged->children()->first()));
        const int rowHeight = outline->visualRect(firstTagged).height();
        controller->widget()->resize(300,
                                     controller->widget()->height() - outline->viewport()->height() + 40 * rowHeight);
        outline->layoutNow();
        outline->scrollTo(firstTagged, QAbstractItemView::PositionAtTop);
        settle();
        viewportHeight = outline->viewport()->height();
        for (QModelIndex row = outline->indexAt(QPoint(10, 1));
             row.isValid() && outline->visualRect(row).top() < viewportHeight; row = outline->indexBelow(row))
            ++shownRows;
        paintFrame = medianRepaint(outline);
    }
    double barePaintFrame = 0;
    {
        BareTree bare(home);
        bare.view.expand(bare.model.index(taggedPath));
        waitFor([&] { return bare.model.rowCount(bare.model.index(taggedPath)) >= 60; });
        bare.view.resize(300, bare.view.height() - bare.view.viewport()->height() + viewportHeight);
        bare.view.scrollTo(bare.model.index(taggedPath + QStringLiteral("/folder 0")),
                           QAbstractItemView::PositionAtTop);
        settle();
        barePaintFrame = medianRepaint(&bare.view);
    }
    std::printf("painting %d rows with icons and tag dots, median of 300 frames:\n", shownRows);
    std::printf("  %-44s %8.2f ms   bare Qt tree %8.2f ms   (goal <= 4)\n", "one frame", paintFrame, barePaintFrame);
    return true;
}

// Scrolling through "many" a page per frame, from its first row to its last, ours and the bare
// tree's; prints the figures. Every row drawn is a folder not loaded yet, which drawing asks to
// load.
bool scrollPart(PaintClockApp &app, const QString &home)
{
    const QString manyPath = home + QStringLiteral("/many");
    const int scrolledRows = 20000;
    makeFolders(manyPath, scrolledRows);
    const DirItemPtr homeNode = loadHome(home);
    const DirItemPtr many = loadChild(homeNode, QStringLiteral("many"));
    if (!many)
        return false;
    ScrollFigures scroll;
    {
        auto scroller = makeRegisteredTree();
        MyOutlineView *view = scroller->outlineView();
        scroller->widget()->resize(300, 800);
        scroller->widget()->show();
        view->expandItem(scroller->wrap(homeNode));
        view->expandItem(scroller->wrap(many));
        view->layoutNow();
        view->scrollTo(view->rowIndex(scroller->wrap(many)), QAbstractItemView::PositionAtTop);
        // The rows of a large folder come in batches: all of them are in before the scrolling.
        waitFor([&] {
            const QModelIndex row = view->rowIndex(scroller->wrap(many));
            return scroller->model().rowCount(row) == scrolledRows;
        });
        settle();
        scroll = measureScroll(app, view);
    }
    const qsizetype loadedRows = std::count_if(many->children()->cbegin(), many->children()->cend(),
                                               [](const DirItemPtr &node) { return node->populated(); });
    ScrollFigures bareScroll;
    {
        BareTree bare(home);
        bare.view.expand(bare.model.index(manyPath));
        waitFor([&] { return bare.model.rowCount(bare.model.index(manyPath)) >= scrolledRows; });
        bare.view.scrollTo(bare.model.index(manyPath), QAbstractItemView::PositionAtTop);
        settle();
        bareScroll = measureScroll(app, &bare.view);
    }
    std::printf("scrolling %d rows whose folders are not loaded (%d and %d frames):\n", scrolledRows, scroll.frames,
                bareScroll.frames);
    printBoth("longest loop turn, main thread's processor", scroll.turns.longestTurnCpu,
              bareScroll.turns.longestTurnCpu, "   (goal <= 16 at load 8 on 8 cores)");
    printBoth("longest loop turn, clock", scroll.turns.longestTurn, bareScroll.turns.longestTurn, "");
    printBoth("longest single event", scroll.longestEvent, bareScroll.longestEvent, "");
    std::printf("    longest event: ours %s; bare %s\n", qPrintable(scroll.longestWhat),
                qPrintable(bareScroll.longestWhat));
    std::printf("    most of the longest turn: ours %s; bare %s\n", qPrintable(scroll.turns.longestTurnWhat),
                qPrintable(bareScroll.turns.longestTurnWhat));
    std::printf("  %-44s %8.1f ms   bare Qt tree %8.1f ms   (its events)\n",
                "processor time of the main thread per frame", scroll.mainThreadCpu / std::max(1, scroll.frames),
                bareScroll.mainThreadCpu / std::max(1, bareScroll.frames));
    std::printf("  folders the drawn rows had loaded: %lld of %d\n", qlonglong(loadedRows), scrolledRows);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    preferOffscreen();
    int busy = 0;
    int subfolders = 10000;
    QByteArray part;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc)
            busy = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--part") == 0 && i + 1 < argc)
            part = argv[++i];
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
    const auto runs = [&part](const char *name) { return part.isEmpty() || part == name; };
    if (runs("expand") && !expandPart(app, home, subfolders))
        return 1;
    if (runs("paint") && !paintPart(home))
        return 1;
    if (runs("scroll") && !scrollPart(app, home))
        return 1;
    double loadAverage[3] = {0, 0, 0};
    if (getloadavg(loadAverage, 3) < 1)
        loadAverage[0] = -1;
    std::printf("load %.2f on %u cores at the end, %d busy processes beside it\n", loadAverage[0],
                std::thread::hardware_concurrency(), load.count());
    return 0;
}

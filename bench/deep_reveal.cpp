// Revealing deep folders in a shown tree, as the panel does for a dialog's folder: the path is
// looked up (the folders on the way not loaded yet are read, on a worker when they are many),
// the tree selects the node and opens its ancestors, then paints. For folders 100, 500 and 2,000
// levels deep it prints the longest main-thread block: the one that starts the reveal, or the
// longest event the loop handled afterwards (the one that puts the folders read in place and
// reveals the node among them) until it was idle for a second. Goal: ≤ 50 ms at 2,000 levels,
// growing linearly with the depth. Each depth's folder is then followed by its parent in the same
// tree, whose reload re-applies the rows the first reveal opened. Then a path past PATH_MAX,
// which is refused at once.
//
// Run: scripts/bench deep_reveal   (optimised build). Optional arguments: the depths.

#include "BenchTree.h"
#include "Identifiers.h"
#include "MyOutlineView.h"
#include "TreeViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include <time.h>

using namespace bench;

namespace {

// The longest time one event took to handle, from the moment the clock is started.
class EventClockApp : public QApplication
{
public:
    using QApplication::QApplication;
    QElapsedTimer clock;
    qint64 longestEvent = 0;
    qint64 eventStart = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!clock.isValid())
            return QApplication::notify(receiver, event);
        const qint64 start = clock.nsecsElapsed();
        const qint64 outer = std::exchange(eventStart, start);
        const bool handled = QApplication::notify(receiver, event);
        eventStart = outer;
        longestEvent = std::max(longestEvent, clock.nsecsElapsed() - start);
        return handled;
    }

    // How long the event being handled has taken so far.
    double currentEventMs() const { return (clock.nsecsElapsed() - eventStart) / 1e6; }
};

// Runs the loop until it has been idle (no turn longer than a millisecond) for a second, or for
// ten seconds: on a loaded machine turns are often longer only because the process waited for a
// processor.
void settle()
{
    QElapsedTimer clock;
    clock.start();
    qint64 previous = clock.nsecsElapsed();
    qint64 lastBusy = previous;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - previous > 1000000)
            lastBusy = now;
        previous = now;
        if (now - lastBusy > 1000000000LL || now > 10000000000LL)
            loop.quit();
    });
    tick.start();
    loop.exec();
}

// The processor time the calling thread has used: on a loaded machine a block's wall time counts
// the waits for a processor as well.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    preferOffscreen();
    EventClockApp app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString home = QDir(dir.path()).canonicalPath();
    DirTree &tree = sharedDirTree();
    const DirItemPtr homeNode = loadHome(home);
    // Paths are looked up under the section roots' folders: Home's is the generated one here.
    tree.registerIdPrefix(QStringLiteral("home:"), QUrl::fromLocalFile(home + QLatin1Char('/')));

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 1)
        load[0] = -1;
    std::printf("load %.2f on %u cores\n", load[0], std::thread::hardware_concurrency());
    std::fflush(stdout);

    // One chain of one-letter folders per depth, each under a folder of its own; the 2,000-level
    // path stays under PATH_MAX. The depths can be given as arguments (say, to profile one).
    QList<int> depths;
    for (int i = 1; i < argc; ++i) {
        if (const int depth = std::atoi(argv[i]); depth > 0)
            depths.append(depth);
    }
    if (depths.isEmpty())
        depths = {100, 500, 2000};
    for (const int depth : std::as_const(depths)) {
        QString path = home + QStringLiteral("/deep%1").arg(depth);
        for (int level = 1; level < depth; ++level)
            path += QStringLiteral("/d");
        if (!QDir().mkpath(path)) {
            std::fprintf(stderr, "cannot make %d levels\n", depth);
            return 1;
        }
        // A fresh view of the tree as the program has it after start-up: Home loaded.
        refreshItem(tree.allData, homeNode->idText(), false);
        settle();
        auto controller = makeRegisteredTree();
        controller->widget()->resize(300, 800);
        controller->widget()->show();
        settle();

        // As the panel shows a dialog's folder: the path looked up (the folders on the way read
        // on a worker when they are many, and put in place on the main thread in one call), then
        // the roots reloaded (which re-applies the rows expanded before) and the node revealed.
        const auto reveal = [&](const QString &folder, const char *what) {
            app.clock.start();
            app.longestEvent = 0;
            QElapsedTimer block;
            block.start();
            const double cpuStart = threadCpuMs();
            // Main-thread time of each step: the lookup (its part before the worker and the
            // putting in place after), the reload of the roots, the reveal.
            double lookup = 0;
            double reload = 0;
            double revealTime = 0;
            double cpu = 0;
            double first = 0; // the block that starts the reveal
            double shownAfter = -1;
            DirItemPtr node;
            const auto show = [&](const QString &id, double since) {
                QElapsedTimer step;
                step.start();
                node = findItemById(tree.allData, nameBasedUUID(id));
                lookup += since + step.nsecsElapsed() / 1e6;
                const double beforeReload = step.nsecsElapsed() / 1e6;
                controller->reloadRoots(tree.allData);
                reload = step.nsecsElapsed() / 1e6 - beforeReload;
                const double beforeReveal = step.nsecsElapsed() / 1e6;
                if (node)
                    controller->revealItem(node);
                revealTime = step.nsecsElapsed() / 1e6 - beforeReveal;
                shownAfter = block.nsecsElapsed() / 1e6;
            };
            const std::optional<QString> id =
                itemIdForPathInBackground(tree.allData, folder, [&](const QString &found) {
                    // Called at the end of the event that put the folders in place.
                    const double cpuAtStart = threadCpuMs();
                    show(found, app.currentEventMs());
                    cpu += threadCpuMs() - cpuAtStart;
                });
            lookup = block.nsecsElapsed() / 1e6;
            if (id)
                show(*id, 0);
            first = block.nsecsElapsed() / 1e6;
            cpu += threadCpuMs() - cpuStart;
            settle();
            const double afterwards = app.longestEvent / 1e6;
            app.clock.invalidate();
            const std::optional<TreeViewItem> selected = controller->selectedTreeItem();
            const bool shown = node && selected && selected->value() == node;
            std::printf("%s: longest main-thread block %.1f ms (lookup and reveal %.1f, of which lookup %.1f and "
                        "reloading the roots %.1f; processor time of lookup and reveal %.1f; longest event "
                        "afterwards %.1f; %s; shown after %.1f)%s\n",
                        what, std::max(first, afterwards), lookup + reload + revealTime, lookup, reload, cpu,
                        afterwards, id ? "read at once" : "read on a worker", shownAfter, shown ? "" : " - NOT SHOWN");
            std::fflush(stdout); // a slow case shows the figures before it
        };
        const QByteArray first =
            QStringLiteral("revealing a folder %1 levels deep (%2 characters)").arg(depth).arg(path.size()).toUtf8();
        reveal(path, first.constData());
        // The next dialog shows the folder above it, in the same tree.
        reveal(path.left(path.lastIndexOf(QLatin1Char('/'))), "  then its parent in the same tree");
    }

    // A path longer than the system takes: refused without a walk.
    QString tooLong = home;
    while (tooLong.size() <= 22000)
        tooLong += QStringLiteral("/d");
    QElapsedTimer refused;
    refused.start();
    const QString id = itemIdForPath(tree.allData, tooLong, false);
    const bool found = findItemById(tree.allData, nameBasedUUID(id)) != nullptr;
    std::printf("a path of %lld characters (PATH_MAX %d): %s after %.2f ms\n", static_cast<long long>(tooLong.size()),
                PATH_MAX, found ? "found" : "not found", refused.nsecsElapsed() / 1e6);
    return 0;
}

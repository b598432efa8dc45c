// The companion panel on a real desktop, with the program's own companion and panel, over ten
// Save dialogs each of zenity and of a Qt program:
// - reveal: from the dialog's window appearing on the X server to the panel showing, with the
//   dialog's folder selected in its tree;
// - click: from a real mouse click (XTest) on another folder's row to the dialog showing that
//   folder (read through its accessibility tree, as the companion reads it);
// - follow: from the dialog standing at a new place on the X server (the window manager moved
//   it) to the panel standing 4 px beside it, as tall, bottoms level; three moves per dialog.
// Goals: reveal at most 200 ms median, click at most 600 ms median, follow at most 50 ms median.
//
// Without a desktop of its own it runs itself inside tests/desktop-session (Xvfb, session bus,
// accessibility bus, openbox), so `scripts/bench companion_panel` needs nothing else.

#include "BenchDesktop.h"
#include "CompanionActivation.h"
#include "CompanionRoots.h"
#include "DesktopLayers.h"
#include "DialogCompanion.h"
#include "DialogCompanionPanel.h"
#include "DialogRecognition.h"
#include "DialogTracker.h"
#include "DirItem.h"
#include "DirTree.h"
#include "GoToFolderField.h"
#include "MyOutlineView.h"
#include "TreeViewController.h"
#include "X11Display.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 10;
constexpr int kMovesPerDialog = 3;
double elapsedMs(const QElapsedTimer &clock) { return double(clock.nsecsElapsed()) / 1e6; }

double waitFor(const std::function<bool()> &condition, const QElapsedTimer &clock, int ms, int pollMs = 2)
{
    return bench::waitFor(condition, clock, ms, pollMs, 300);
}

void pause(int ms)
{
    QElapsedTimer clock;
    clock.start();
    waitFor([] { return false; }, clock, ms);
}

// Where the X server shows a window, in root coordinates.
QRect rootGeometry(Display *display, Window window)
{
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0;
    int y = 0;
    if (!XGetWindowAttributes(display, window, &attributes)
        || !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return {};
    return QRect(x, y, attributes.width, attributes.height);
}

bool standsBeside(const QRect &panel, const QRect &dialog)
{
    return panel.right() + 1 + 4 == dialog.left() && panel.height() == std::max(200, dialog.height())
        && panel.bottom() == dialog.bottom();
}

QString selectedPath(DialogCompanionPanel *panel)
{
    const std::optional<TreeViewItem> item = panel->treeController()->selectedTreeItem();
    return item ? QDir::cleanPath(item->value()->destinationUrl().toLocalFile()) : QString();
}

struct Samples
{
    QList<double> shown; // of the reveal, the companion's part: until the panel shows
    QList<double> reveal;
    QList<double> click;
    QList<double> follow;
};

void runOnce(Display *display, X11Display *x11, DialogCompanion &companion, const QString &kind, const QString &start,
             const QString &target, int serial, Samples &samples)
{
    const QString title = QStringLiteral("Bench %1").arg(serial);
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    if (kind == QLatin1String("qt"))
        program.start(QStringLiteral(TN_QTFILEDIALOG), {QStringLiteral("save"), start, title});
    else
        program.start(QStringLiteral("zenity"),
                      {QStringLiteral("--file-selection"), QStringLiteral("--save"), QStringLiteral("--title=") + title,
                       QStringLiteral("--filename=") + start + QStringLiteral("/name.txt")});
    if (!program.waitForStarted(10000)) {
        samples.reveal.append(-1);
        return;
    }
    const pid_t pid = pid_t(program.processId());
    auto panel = [&] { return static_cast<DialogCompanionPanel *>(companion.tracker().panel()); };

    // Shown and revealed.
    QElapsedTimer clock;
    clock.start();
    double appeared = -1;
    double shown = -1;
    const double revealed = waitFor(
        [&] {
            if (appeared < 0) {
                for (const X11Display::ClientWindow &w : x11->clientWindows()) {
                    if (w.pid == pid && w.title == title)
                        appeared = elapsedMs(clock);
                }
            }
            if (appeared >= 0 && shown < 0 && panel() && panel()->isVisible())
                shown = elapsedMs(clock);
            return shown >= 0 && selectedPath(panel()) == start;
        },
        clock, 20000);
    samples.shown.append(appeared >= 0 && shown >= 0 ? shown - appeared : -1);
    samples.reveal.append(appeared >= 0 && revealed >= 0 ? revealed - appeared : -1);

    if (revealed >= 0 && companion.tracker().attachedDialog()) {
        const AXElement dialog = *companion.tracker().attachedDialog();
        // A user clicks a folder some time after the dialog appeared.
        pause(400);
        MyOutlineView *outline = panel()->treeController()->outlineView();
        const QList<DirItemPtr> nodes = itemsWithPath(sharedDirTree().allData, target);
        const QModelIndex row =
            nodes.isEmpty() ? QModelIndex() : outline->rowIndex(panel()->treeController()->wrap(nodes.first()));
        if (row.isValid()) {
            outline->scrollTo(row);
            pause(50);
            const QPoint at = outline->viewport()->mapToGlobal(outline->visualRect(row).center());
            XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
            XSync(display, False);
            pause(100);
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XSync(display, False);
            pause(60);
            QElapsedTimer click;
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
            click.start();
            samples.click.append(
                waitFor([&] { return dialogCurrentFolder(dialog, std::nullopt) == QUrl::fromLocalFile(target); }, click,
                        6000, 20));
            waitFor([&] { return !companion.navigator().navigatingTo(); }, click, 6000);
        } else {
            samples.click.append(-1);
        }

        // Moved by the window manager, which honours the program's request to move its window.
        const AXResult<quint32> number = dialog.windowNumber();
        const Window panelWindow = Window(panel()->winId());
        for (int move = 0; move < kMovesPerDialog; ++move) {
            std::optional<X11Display::ClientWindow> before =
                number.ok() ? x11->clientWindow(number.value) : std::nullopt;
            if (!before) {
                samples.follow.append(-1);
                continue;
            }
            pause(300);
            const QPoint offset(move % 2 ? -60 : 60, move % 2 ? -25 : 25);
            QElapsedTimer follow;
            follow.start();
            XMoveWindow(display, Window(number.value), before->client.x() + offset.x(),
                        before->client.y() + offset.y());
            XSync(display, False);
            double moved = -1;
            const double followed = waitFor(
                [&] {
                    const std::optional<X11Display::ClientWindow> now = x11->clientWindow(number.value);
                    if (!now)
                        return false;
                    if (moved < 0 && now->frame.topLeft() != before->frame.topLeft())
                        moved = elapsedMs(follow);
                    return moved >= 0 && standsBeside(rootGeometry(display, panelWindow), now->frame);
                },
                follow, 3000, 1);
            samples.follow.append(moved >= 0 && followed >= 0 ? followed - moved : -1);
        }
    }
    program.terminate();
    if (!program.waitForFinished(3000)) {
        program.kill();
        program.waitForFinished(3000);
    }
    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return !companion.tracker().attachedDialog(); }, settle, 3000);
}

QString summary(QList<double> values)
{
    if (values.isEmpty() || values.contains(-1.0))
        return QStringLiteral("FAILED (%1 of %2 did not complete)").arg(values.count(-1.0)).arg(values.size());
    std::sort(values.begin(), values.end());
    return QStringLiteral("median %1 ms, min %2 ms, max %3 ms (%4 samples)")
        .arg(values.at(values.size() / 2), 0, 'f', 1)
        .arg(values.first(), 0, 'f', 1)
        .arg(values.last(), 0, 'f', 1)
        .arg(values.size());
}

bool medianAtMost(QList<double> values, double goal)
{
    if (values.isEmpty() || values.contains(-1.0))
        return false;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2) <= goal;
}

} // namespace

int main(int argc, char **argv)
{
    if (!bench::insideDesktopSession())
        return bench::runInsideDesktopSession(argc, argv);

    QApplication app(argc, argv);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "companion_panel: no X server\n");
        return 1;
    }
    DesktopLayers layers;
    if (!layers.display() || !layers.atspi().isConnected()) {
        std::fprintf(stderr, "companion_panel: no accessibility bus\n");
        return 1;
    }
    AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
    GoToFolderField goToFolder(layers.atspi(), layers.keystrokes());
    // The session's home is private to it: the tree's Home section lists the folders made here.
    buildCompanionRoots();
    DialogCompanion companion([](DialogNavigator &navigator) { return DialogCompanion::makePanel(navigator); },
                              layers.atspi(), layers.keystrokes(), &goToFolder);
    companion.activation().updateRunningState();

    bool allMet = true;
    int serial = 0;
    for (const QString &kind : {QStringLiteral("gtk save"), QStringLiteral("qt")}) {
        Samples samples;
        for (int run = 0; run < kRuns; ++run) {
            ++serial;
            const QString base = QDir::home().filePath(QStringLiteral("bench %1").arg(serial));
            const QString start = base + QStringLiteral("/start");
            const QString target = base + QStringLiteral("/target");
            QDir().mkpath(start);
            QDir().mkpath(target);
            runOnce(display, layers.display(), companion, kind, start, target, serial, samples);
        }
        std::printf("%s, %d dialogs\n", qPrintable(kind), kRuns);
        std::printf("  window shown -> panel shown:                  %s\n", qPrintable(summary(samples.shown)));
        std::printf("  window shown -> folder revealed in the panel: %s\n", qPrintable(summary(samples.reveal)));
        std::printf("  click on a row -> dialog shows the folder:    %s\n", qPrintable(summary(samples.click)));
        std::printf("  dialog moved -> panel beside it:              %s\n", qPrintable(summary(samples.follow)));
        const bool met =
            medianAtMost(samples.reveal, 200) && medianAtMost(samples.click, 600) && medianAtMost(samples.follow, 50);
        std::printf("  goals (medians: reveal <= 200 ms, click <= 600 ms, follow <= 50 ms): %s\n",
                    met ? "met" : "MISSED");
        allMet = allMet && met;
    }
    XCloseDisplay(display);
    return allMet ? 0 : 1;
}

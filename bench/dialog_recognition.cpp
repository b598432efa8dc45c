// Cost of recognising another application's file dialog and reading the folder it shows: the
// companion does this each time the focused window of the front application changes.
//
// One dialog of each toolkit (GTK 3, Qt, GTK 4, KDE's own, the desktop portal's) shows a folder
// of 200 files on a private headless desktop (the portal's Open dialog its Recent view, which
// lists the same 200 files); for each, the program reads the application's focused window, its
// dialog candidates, recognises the dialog and reads its folder, and prints the number of
// accessibility requests and the median time of such a pass.
//
// Without a desktop of its own it runs itself inside tests/desktop-session (Xvfb, session bus,
// accessibility bus, openbox), so `scripts/bench dialog_recognition` needs nothing else.

#include "AccessibilityHelpers.h"
#include "AtspiBackend.h"
#include "BenchDesktop.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"
#include "X11Display.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFiles = 200;
constexpr int kRounds = 30;
bool waitFor(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return condition();
}

struct Pass
{
    bool recognised = false;
    std::optional<QUrl> folder;
    quint64 requests = 0;
    double ms = 0;
};

Pass recognise(AtspiBackend &backend, pid_t pid)
{
    Pass pass;
    const quint64 before = backend.requestCount();
    QElapsedTimer timer;
    timer.start();
    const std::optional<AXElement> window =
        axElementAttribute(backend.applicationElement(pid), AXAttribute::FocusedWindow);
    if (window) {
        for (const AXElement &candidate : dialogCandidates(*window)) {
            if (isOpenSaveDialog(candidate)) {
                pass.recognised = true;
                pass.folder = dialogCurrentFolder(candidate, std::nullopt);
                break;
            }
        }
    }
    pass.ms = double(timer.nsecsElapsed()) / 1e6;
    pass.requests = backend.requestCount() - before;
    return pass;
}

struct Case
{
    const char *name;
    DialogProgram program;
    DialogMode mode;
    bool showsFolder;   // false: the dialog opens in its Recent view, which shows none
    bool locationEntry; // GTK 3 with its location entry open (Ctrl+L)
};

const Case kCases[] = {
    {"GTK 3 Open (zenity)", DialogProgram::Zenity, DialogMode::Open, true, false},
    {"GTK 3 Save (zenity)", DialogProgram::Zenity, DialogMode::Save, true, false},
    {"GTK 3 Open, location entry open", DialogProgram::Zenity, DialogMode::Open, true, true},
    {"GTK 3 select folder (zenity)", DialogProgram::Zenity, DialogMode::Folder, true, false},
    {"Qt 6 Open", DialogProgram::Qt, DialogMode::Open, true, false},
    {"Qt 6 Save", DialogProgram::Qt, DialogMode::Save, true, false},
    {"GTK 4 Open", DialogProgram::Gtk4, DialogMode::Open, true, false},
    {"GTK 4 Save", DialogProgram::Gtk4, DialogMode::Save, true, false},
    {"KDE Open (kdialog)", DialogProgram::Kde, DialogMode::Open, true, false},
    {"KDE Save (kdialog)", DialogProgram::Kde, DialogMode::Save, true, false},
    {"portal Open (in Recent)", DialogProgram::Portal, DialogMode::Open, false, false},
    {"portal Save", DialogProgram::Portal, DialogMode::Save, true, false},
};

void endProcess(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// Benchmarks one dialog; false when it could not be met or a pass read it wrong.
bool benchmark(AtspiBackend &backend, const Case &c, const QString &folder)
{
    const QString title = QStringLiteral("Bench %1").arg(QString::fromUtf8(c.name));
    const DialogLaunch launch = dialogLaunch(c.program, c.mode, folder, title);
    QProcess process;
    process.setProcessEnvironment(launch.environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(launch.program, launch.arguments);
    if (!process.waitForStarted(10000)) {
        std::printf("%-34s  did not start\n", c.name);
        return false;
    }
    const std::optional<QUrl> expected =
        c.showsFolder ? std::optional<QUrl>(QUrl::fromLocalFile(folder)) : std::nullopt;

    // The dialog's process: the one that owns the front window once it shows the dialog (the
    // portal's, not the caller's, for a portal dialog).
    pid_t pid = 0;
    waitFor(
        [&] {
            const std::optional<AXElement> app =
                axElementAttribute(backend.systemWideElement(), AXAttribute::FocusedApplication);
            const std::optional<AXElement> window =
                app ? axElementAttribute(*app, AXAttribute::FocusedWindow) : std::nullopt;
            if (!window || axStringAttribute(*window, AXAttribute::Title) != title)
                return false;
            pid = window->pid().value;
            return true;
        },
        30000);
    Pass first;
    const bool ready = pid > 0
        && waitFor(
                           [&] {
                               first = recognise(backend, pid);
                               return first.recognised && first.folder == expected;
                           },
                           30000);
    if (!ready) {
        std::printf("%-34s  not recognised with its folder\n", c.name);
        endProcess(process);
        return false;
    }
    if (c.locationEntry) {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+l")});
        waitFor([] { return false; }, 500);
    }
    // Let the dialog settle (it lists its folder after it shows), then measure.
    waitFor([] { return false; }, 1000);
    QList<double> times;
    quint64 requests = 0;
    bool allRight = true;
    for (int i = 0; i < kRounds; ++i) {
        const Pass pass = recognise(backend, pid);
        allRight = allRight && pass.recognised && pass.folder == expected;
        times.append(pass.ms);
        requests = pass.requests;
        QCoreApplication::processEvents();
    }
    std::sort(times.begin(), times.end());
    const double median = times.at(times.size() / 2);
    std::printf("%-34s  first %7.2f ms | %3llu requests, median %6.2f ms, max %6.2f ms  %s%s\n", c.name, first.ms,
                static_cast<unsigned long long>(requests), median, times.last(), median < 50.0 ? "met" : "MISSED",
                allRight ? "" : "  (SOME PASSES WRONG)");
    endProcess(process);
    return allRight;
}

// Lists the files in the desktop session's recently used files, as a user's would be full: the
// portal's Open dialog starts in its Recent view, which then shows them. Only the session's own
// list is written, never the user's.
bool fillRecentFiles(const QString &folder)
{
    const QString session = qEnvironmentVariable("TN_DESKTOP_SESSION");
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (session.isEmpty() || !QDir::cleanPath(dataHome).startsWith(QDir::cleanPath(session) + QLatin1Char('/')))
        return false;
    QDir().mkpath(dataHome);
    QFile file(QDir(dataHome).filePath(QStringLiteral("recently-used.xbel")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<xbel version=\"1.0\"\n"
                                 "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
                                 "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n");
    const QString stamp = QStringLiteral("2026-01-01T10:00:00Z");
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files)) {
        const QString href = QString::fromUtf8(QUrl::fromLocalFile(entry.filePath()).toEncoded()).toHtmlEscaped();
        xml += QStringLiteral("<bookmark href=\"%1\" added=\"%2\" modified=\"%2\" visited=\"%2\"><info>"
                              "<metadata owner=\"http://freedesktop.org\"><mime:mime-type type=\"text/plain\"/>"
                              "<bookmark:applications><bookmark:application name=\"bench\" exec=\"bench %u\" "
                              "modified=\"%2\" count=\"1\"/></bookmark:applications></metadata></info></bookmark>\n")
                   .arg(href, stamp);
    }
    xml += QStringLiteral("</xbel>\n");
    return file.write(xml.toUtf8()) > 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!bench::insideDesktopSession())
        return bench::runInsideDesktopSession(argc, argv);

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString shown = dir.filePath(QStringLiteral("two hundred fïles"));
    QDir().mkpath(shown);
    for (int i = 0; i < kFiles; ++i) {
        QFile file(QDir(shown).filePath(QStringLiteral("document %1.txt").arg(i, 3, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
    }

    if (!fillRecentFiles(shown))
        std::fprintf(stderr, "dialog_recognition: the session's recent files could not be listed\n");

    const std::unique_ptr<X11Display> display = X11Display::open();
    AtspiBackend backend(display.get());
    if (!backend.isConnected()) {
        std::fprintf(stderr, "dialog_recognition: no accessibility bus\n");
        return 1;
    }
    AccessibilityBackendScope scope(&backend);

    std::printf("Focused window, candidates, recognition and folder, per pass (%d passes; goal: median under 50 ms);\n"
                "each dialog shows a folder of %d files\n",
                kRounds, kFiles);
    bool allRight = true;
    for (const Case &c : kCases)
        allRight = benchmark(backend, c, shown) && allRight;
    return allRight ? 0 : 1;
}

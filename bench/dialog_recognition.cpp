// Cost of recognising another application's Open dialog and reading the folder it shows: the
// companion does this each time the focused window of the front application changes.
//
// A zenity Open dialog shows a folder of 200 files on a private headless desktop; the program
// reads the application's focused window, its dialog candidates, recognises the dialog and reads
// its folder, and prints the number of accessibility requests and the time of one such pass.
//
// Without a desktop of its own it runs itself inside tests/desktop-session (Xvfb, session bus,
// accessibility bus, openbox), so `scripts/bench dialog_recognition` needs nothing else.

#include "AccessibilityHelpers.h"
#include "AtspiBackend.h"
#include "DialogRecognition.h"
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

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFiles = 200;
constexpr int kRounds = 30;
// Set by tests/desktop-session for the programs it runs.
const char *const kInSession = "TN_DESKTOP_SESSION";

// Re-runs this program inside a private desktop session; returns only when that fails.
int runInsideDesktopSession(int argc, char **argv)
{
    const QString script =
        QFileInfo(QStringLiteral(__FILE__)).dir().absoluteFilePath(QStringLiteral("../tests/desktop-session"));
    if (!QFileInfo(script).isExecutable()) {
        std::fprintf(stderr, "dialog_recognition: %s not found\n", qPrintable(script));
        return 1;
    }
    QByteArray scriptPath = QFile::encodeName(QFileInfo(script).canonicalFilePath());
    std::vector<char *> args{scriptPath.data()};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(scriptPath.constData(), args.data());
    std::perror("dialog_recognition: exec");
    return 1;
}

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

struct Pass {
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
        axElementAttribute(backend.applicationElement(pid), QStringLiteral("AXFocusedWindow"));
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

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty(kInSession))
        return runInsideDesktopSession(argc, argv);

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString shown = dir.filePath(QStringLiteral("two hundred"));
    QDir().mkpath(shown);
    for (int i = 0; i < kFiles; ++i) {
        QFile file(QDir(shown).filePath(QStringLiteral("document %1.txt").arg(i, 3, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
    }

    AtspiBackend backend;
    if (!backend.isConnected()) {
        std::fprintf(stderr, "dialog_recognition: no accessibility bus\n");
        return 1;
    }
    AccessibilityBackendScope scope(&backend);

    QProcess zenity;
    zenity.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    zenity.setStandardErrorFile(QProcess::nullDevice());
    zenity.start(QStringLiteral("zenity"), {QStringLiteral("--file-selection"), QStringLiteral("--title=Bench Open"),
                                            QStringLiteral("--filename=") + shown + QLatin1Char('/')});
    if (!zenity.waitForStarted(10000)) {
        std::fprintf(stderr, "dialog_recognition: zenity did not start\n");
        return 1;
    }
    const pid_t pid = pid_t(zenity.processId());
    const QUrl expected = QUrl::fromLocalFile(shown);

    // Let the dialog show and settle (zenity lists the folder after its window appears, and
    // answers no request while it does) without asking it anything, so that the first pass is
    // the cost of meeting a dialog that is already on screen.
    X11Display *display = X11Display::shared();
    const bool shownOnScreen = display && waitFor(
        [&] {
            for (const X11Display::ClientWindow &w : display->clientWindows()) {
                if (w.pid == pid)
                    return true;
            }
            return false;
        },
        30000);
    if (shownOnScreen)
        waitFor([] { return false; }, 2000);

    // The first pass, repeated only if the dialog was not ready yet.
    Pass first;
    int attempts = 0;
    const bool ready = waitFor(
        [&] {
            ++attempts;
            first = recognise(backend, pid);
            return first.recognised && first.folder == expected;
        },
        30000);
    if (!ready) {
        std::fprintf(stderr, "dialog_recognition: the dialog was not recognised with its folder\n");
        zenity.kill();
        zenity.waitForFinished(3000);
        return 1;
    }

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

    std::printf("zenity Open dialog, folder of %d files: focused window, candidates, recognition, folder\n", kFiles);
    std::printf("  first pass:  %llu requests, %.2f ms%s\n", static_cast<unsigned long long>(first.requests), first.ms,
                attempts > 1 ? " (the dialog was still loading before)" : "");
    std::printf("  later passes (%d): %llu requests each, median %.2f ms, min %.2f ms, max %.2f ms%s\n", kRounds,
                static_cast<unsigned long long>(requests), times.at(times.size() / 2), times.first(), times.last(),
                allRight ? "" : "  (SOME PASSES WRONG)");
    std::printf("  goal: under 50 ms per pass: %s\n", times.at(times.size() / 2) < 50.0 && first.ms < 50.0 ? "met" : "MISSED");

    zenity.terminate();
    if (!zenity.waitForFinished(3000)) {
        zenity.kill();
        zenity.waitForFinished(3000);
    }
    return allRight ? 0 : 1;
}

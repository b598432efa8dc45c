// The companion's two promises on a real desktop, measured over ten dialogs each of zenity's
// Open, Save and folder-choosing dialogs and a Qt file dialog:
// - attach: from the dialog's window appearing on the X server to the companion attaching to it;
// - navigation: from navigateDialog to the dialog showing the chosen folder (read through its
//   accessibility tree, as the companion reads it).
// Goals: attach at most 150 ms median; navigation at most 600 ms median and 2 s worst.
//
// Without a desktop of its own it runs itself inside tests/desktop-session (Xvfb, session bus,
// accessibility bus, openbox), so `scripts/bench dialog_companion` needs nothing else.

#include "BenchDesktop.h"
#include "DesktopLayers.h"
#include "DialogCompanion.h"
#include "DialogRecognition.h"
#include "X11Display.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 10;
// When the panel was last ordered front: the moment a user sees it attached.
QElapsedTimer *g_clock = nullptr;
double g_panelShown = -1;

// A panel that only tells whether and when it is shown.
class QuietPanel final : public CompanionPanel
{
public:
    void orderFront() override
    {
        if (!m_visible && g_clock)
            g_panelShown = double(g_clock->nsecsElapsed()) / 1e6;
        m_visible = true;
    }
    void orderOut() override { m_visible = false; }
    bool isVisible() const override { return m_visible; }
    int level() const override { return m_level; }
    void setLevel(int level) override { m_level = level; }
    void orderAbove(quint32) override { }
    void placeBesideDialog(const QRectF &) override { }
    void revealInTree(const QUrl &, int) override { }

private:
    bool m_visible = false;
    int m_level = 0;
};

double waitFor(const std::function<bool()> &condition, const QElapsedTimer &clock, int ms, int pollMs = 5)
{
    return bench::waitFor(condition, clock, ms, pollMs, 500);
}

struct Sample
{
    double attach = -1;
    double navigate = -1;
};

Sample runOnce(DialogCompanion &companion, const QString &kind, const QString &start, const QString &target, int serial)
{
    Sample sample;
    const QString title = QStringLiteral("Bench %1").arg(serial);
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    if (kind == QLatin1String("qt")) {
        program.start(QStringLiteral(TN_QTFILEDIALOG), {QStringLiteral("open"), start, title});
    } else {
        QStringList args{QStringLiteral("--file-selection"), QStringLiteral("--title=") + title};
        if (kind == QLatin1String("gtk save"))
            args << QStringLiteral("--save") << QStringLiteral("--filename=") + start + QStringLiteral("/name.txt");
        else
            args << QStringLiteral("--filename=") + start + QLatin1Char('/');
        if (kind == QLatin1String("gtk folder"))
            args << QStringLiteral("--directory");
        program.start(QStringLiteral("zenity"), args);
    }
    if (!program.waitForStarted(10000))
        return sample;
    const pid_t pid = pid_t(program.processId());
    X11Display *display = X11Display::shared();

    // The window's appearance: the X server lists it. The attach: the companion shows the panel.
    QElapsedTimer clock;
    clock.start();
    g_clock = &clock;
    g_panelShown = -1;
    double appeared = -1;
    waitFor(
        [&] {
            if (appeared < 0) {
                for (const X11Display::ClientWindow &w : display->clientWindows()) {
                    if (w.pid == pid && w.title == title)
                        appeared = double(clock.nsecsElapsed()) / 1e6;
                }
            }
            return appeared >= 0 && g_panelShown >= 0 && companion.dialogFolder() == QUrl::fromLocalFile(start);
        },
        clock, 20000);
    g_clock = nullptr;
    if (appeared >= 0 && g_panelShown >= 0)
        sample.attach = g_panelShown - appeared;

    if (companion.attachedDialog()) {
        // A user clicks a folder some time after the dialog appeared, not while it still lists
        // its first folder.
        QElapsedTimer pause;
        pause.start();
        waitFor([] { return false; }, pause, 400);
        const AXElement dialog = *companion.attachedDialog();
        QElapsedTimer navigation;
        navigation.start();
        companion.navigateDialog(QUrl::fromLocalFile(target));
        sample.navigate =
            waitFor([&] { return dialogCurrentFolder(dialog, std::nullopt) == QUrl::fromLocalFile(target); },
                    navigation, 6000, 20);
        waitFor([&] { return !companion.navigatingTo(); }, navigation, 6000);
    }
    program.terminate();
    if (!program.waitForFinished(3000)) {
        program.kill();
        program.waitForFinished(3000);
    }
    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return !companion.attachedDialog(); }, settle, 3000);
    return sample;
}

QString summary(QList<double> values)
{
    if (values.contains(-1.0))
        return QStringLiteral("FAILED (%1 of %2 runs did not complete)").arg(values.count(-1.0)).arg(values.size());
    std::sort(values.begin(), values.end());
    return QStringLiteral("median %1 ms, min %2 ms, max %3 ms")
        .arg(values.at(values.size() / 2), 0, 'f', 1)
        .arg(values.first(), 0, 'f', 1)
        .arg(values.last(), 0, 'f', 1);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    if (!bench::insideDesktopSession())
        return bench::runInsideDesktopSession(argc, argv);

    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    DesktopLayers layers;
    if (!layers.atspi().isConnected()) {
        std::fprintf(stderr, "dialog_companion: no accessibility bus\n");
        return 1;
    }
    AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
    DialogCompanion companion([](std::function<void(const QUrl &)>) { return std::make_unique<QuietPanel>(); });
    companion.updateRunningState();

    bool allMet = true;
    int serial = 0;
    for (const QString &kind :
         {QStringLiteral("gtk open"), QStringLiteral("gtk save"), QStringLiteral("gtk folder"), QStringLiteral("qt")}) {
        QList<double> attach, navigate;
        for (int run = 0; run < kRuns; ++run) {
            const QString start = dir.filePath(QStringLiteral("start %1").arg(++serial));
            const QString target = dir.filePath(QStringLiteral("target %1/inner").arg(serial));
            QDir().mkpath(start);
            QDir().mkpath(target);
            const Sample s = runOnce(companion, kind, start, target, serial);
            attach.append(s.attach);
            navigate.append(s.navigate);
        }
        std::printf("%s, %d dialogs\n", qPrintable(kind), kRuns);
        std::printf("  window shown -> attached:         %s\n", qPrintable(summary(attach)));
        std::printf("  navigateDialog -> folder shown:   %s\n", qPrintable(summary(navigate)));
        const bool met = !attach.contains(-1.0) && !navigate.contains(-1.0) && median(attach) <= 150
            && median(navigate) <= 600 && *std::max_element(navigate.begin(), navigate.end()) <= 2000;
        std::printf("  goals (attach <= 150 ms median; navigation <= 600 ms median, <= 2 s worst): %s\n",
                    met ? "met" : "MISSED");
        allMet = allMet && met;
    }
    return allMet ? 0 : 1;
}

// The companion's two promises on a real desktop, measured over ten dialogs of each kind the
// companion knows: GTK 3's Open, Save and folder forms (zenity), GTK 4's, Qt 6's and Qt 5's own
// dialogs, KDE's dialog and the desktop portal's (the dialog programs of the desktop tests):
// - attach: from the dialog's window appearing on the X server to the companion attaching to it;
// - navigation: from navigateDialog to the dialog showing the chosen folder (read through its
//   accessibility tree, as the companion reads it).
// Goals: attach at most 150 ms median; navigation at most 600 ms median and 2 s worst.
//
// Without a desktop of its own it runs itself inside tests/desktop-session (Xvfb, session bus,
// accessibility bus, openbox), so `scripts/bench dialog_companion` needs nothing else; parts of
// kinds' names given as arguments measure only those kinds.

#include "AccessibilityHelpers.h"
#include "BenchDesktop.h"
#include "DesktopLayers.h"
#include "DialogCompanion.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"
#include "X11Display.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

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
    void showNoFolder() override { }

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

// One kind of dialog of the matrix: the program and form, and whether the companion drives it
// (GTK 4's folder form it leaves where it is) and whether it opens showing its folder (the
// portal's Open and folder forms open in Recent).
struct Kind
{
    QString name;
    DialogProgram program;
    DialogMode mode;
    bool driven = true;
    bool showsStart = true;
    bool plainQt5 = false; // kdialog without KDE's theme: Qt 5's own dialog
};

Sample runOnce(DialogCompanion &companion, const Kind &kind, const QString &start, const QString &target, int serial)
{
    Sample sample;
    const QString title = QStringLiteral("Bench %1").arg(serial);
    DialogLaunch launch = dialogLaunch(kind.program, kind.mode, start, title);
    if (kind.program == DialogProgram::Qt)
        launch.program = QStringLiteral(TN_QTFILEDIALOG);
    if (kind.plainQt5)
        launch.environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    QProcess program;
    program.setProcessEnvironment(launch.environment);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(launch.program, launch.arguments);
    if (!program.waitForStarted(10000))
        return sample;
    X11Display *display = X11Display::shared();

    // The window's appearance: the X server lists it (the portal's in another process, so by
    // its title). The attach: the companion shows the panel.
    QElapsedTimer clock;
    clock.start();
    g_clock = &clock;
    g_panelShown = -1;
    double appeared = -1;
    auto attachedHere = [&] {
        const std::optional<AXElement> dialog = companion.attachedDialog();
        return dialog && axStringAttribute(*dialog, AXAttribute::Title) == title;
    };
    waitFor(
        [&] {
            if (appeared < 0) {
                for (const X11Display::ClientWindow &w : display->clientWindows()) {
                    if (w.title == title)
                        appeared = double(clock.nsecsElapsed()) / 1e6;
                }
            }
            return appeared >= 0 && g_panelShown >= 0 && attachedHere()
                && (!kind.showsStart || companion.dialogFolder() == QUrl::fromLocalFile(start));
        },
        clock, 30000);
    g_clock = nullptr;
    if (appeared >= 0 && g_panelShown >= 0)
        sample.attach = g_panelShown - appeared;

    if (attachedHere() && kind.driven) {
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
    DialogCompanion companion([](std::function<void(const QUrl &)>) { return std::make_unique<QuietPanel>(); },
                              &layers.goToFolder());
    companion.updateRunningState();

    const auto open = DialogMode::Open, save = DialogMode::Save, folder = DialogMode::Folder;
    const QList<Kind> kinds = {
        {QStringLiteral("GTK 3 open"), DialogProgram::Zenity, open},
        {QStringLiteral("GTK 3 save"), DialogProgram::Zenity, save},
        {QStringLiteral("GTK 3 folder"), DialogProgram::Zenity, folder},
        {QStringLiteral("GTK 4 open"), DialogProgram::Gtk4, open},
        {QStringLiteral("GTK 4 save"), DialogProgram::Gtk4, save},
        {QStringLiteral("GTK 4 folder (not driven)"), DialogProgram::Gtk4, folder, false},
        {QStringLiteral("Qt 6 open"), DialogProgram::Qt, open},
        {QStringLiteral("Qt 6 save"), DialogProgram::Qt, save},
        {QStringLiteral("Qt 5 open"), DialogProgram::Kde, open, true, true, true},
        {QStringLiteral("Qt 5 save"), DialogProgram::Kde, save, true, true, true},
        {QStringLiteral("KDE open"), DialogProgram::Kde, open},
        {QStringLiteral("KDE save"), DialogProgram::Kde, save},
        {QStringLiteral("KDE folder"), DialogProgram::Kde, folder},
        {QStringLiteral("portal open (opens in Recent)"), DialogProgram::Portal, open, true, false},
        {QStringLiteral("portal save"), DialogProgram::Portal, save},
        {QStringLiteral("portal folder (opens in Recent)"), DialogProgram::Portal, folder, true, false},
    };
    // Only some kinds when named on the command line (a part of a kind's name is enough).
    const QStringList wanted = QCoreApplication::arguments().mid(1);

    bool allMet = true;
    int serial = 0;
    bool firstOfSession = true;
    for (const Kind &kind : kinds) {
        if (!wanted.isEmpty()
            && std::none_of(wanted.begin(), wanted.end(), [&](const QString &w) { return kind.name.contains(w); }))
            continue;
        QList<double> attach, navigate;
        for (int run = 0; run < kRuns; ++run) {
            const QString start = dir.filePath(QStringLiteral("start %1").arg(++serial));
            const QString target = dir.filePath(QStringLiteral("target %1/inner").arg(serial));
            QDir().mkpath(start);
            QDir().mkpath(target);
            const Sample s = runOnce(companion, kind, start, target, serial);
            if (firstOfSession) {
                std::printf("first dialog of the session (%s): attached after %.1f ms\n", qPrintable(kind.name),
                            s.attach);
                firstOfSession = false;
            }
            attach.append(s.attach);
            if (kind.driven)
                navigate.append(s.navigate);
        }
        std::printf("%s, %d dialogs\n", qPrintable(kind.name), kRuns);
        std::printf("  window shown -> attached:         %s\n", qPrintable(summary(attach)));
        if (kind.driven)
            std::printf("  navigateDialog -> folder shown:   %s\n", qPrintable(summary(navigate)));
        const bool met = !attach.contains(-1.0) && median(attach) <= 150
            && (!kind.driven
                || (!navigate.contains(-1.0) && median(navigate) <= 600
                    && *std::max_element(navigate.begin(), navigate.end()) <= 2000));
        std::printf("  goals (attach <= 150 ms median; navigation <= 600 ms median, <= 2 s worst): %s\n",
                    met ? "met" : "MISSED");
        std::fflush(stdout);
        allMet = allMet && met;
    }
    return allMet ? 0 : 1;
}

// The companion's two promises on a real desktop, measured over dialogs of each kind the
// companion knows: GTK 3's Open, Save and folder forms (zenity), GTK 4's, Qt 6's and Qt 5's own
// dialogs, KDE's dialog and the desktop portal's (the dialog programs of the desktop tests):
// - attach: from the dialog's window appearing on the X server to the companion attaching to it;
// - navigation: from navigateDialog to the dialog showing the chosen folder (read through its
//   accessibility tree, as the companion reads it).
// Each kind runs in a desktop session of its own (tests/desktop-session: Xvfb, session bus,
// accessibility bus, openbox), started afresh, so that each has a first dialog of the session;
// ten more dialogs follow it. Goals: attach at most 150 ms median, the first dialog within
// 200 ms of that; navigation at most 600 ms median and 2 s worst. The machine's load is printed
// with the figures. `scripts/bench dialog_companion` needs nothing else; parts of kinds' names
// given as arguments measure only those kinds.

#include "AccessibilityHelpers.h"
#include "BenchDesktop.h"
#include "CompanionActivation.h"
#include "DebugLog.h"
#include "DesktopLayers.h"
#include "DialogCompanion.h"
#include "DialogRecognition.h"
#include "DialogTracker.h"
#include "FileDialogPrograms.h"
#include "GoToFolderField.h"
#include "X11Display.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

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
    void showStatus(const QString &) override { }

private:
    bool m_visible = false;
    int m_level = 0;
};

double waitFor(const std::function<bool()> &condition, const QElapsedTimer &clock, int ms, int pollMs = 5)
{
    return bench::waitFor(condition, clock, ms, pollMs, 500);
}

// Whether a window's title is `title`: KDE's dialogs add their program's name ("Bench 3 — KDialog").
bool isTitled(const QString &text, const QString &title)
{
    return text == title || text.startsWith(title + QStringLiteral(" \u2014 "));
}

struct Sample
{
    double attach = -1;
    double navigate = -1;
    // From the dialog showing the folder to the companion telling it (its panel highlights it).
    double noticed = -1;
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
    bool plainQt5 = false;  // kdialog without KDE's theme: Qt 5's own dialog
    bool underHome = false; // its folders lie below the home folder rather than below /tmp
};

Sample runOnce(X11Display *display, DialogCompanion &companion, const Kind &kind, const QString &start,
               const QString &target, int serial)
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

    // The window's appearance: the X server lists it (the portal's in another process, so by
    // its title). The attach: the companion shows the panel.
    QElapsedTimer clock;
    clock.start();
    g_clock = &clock;
    g_panelShown = -1;
    double appeared = -1;
    auto attachedHere = [&] {
        const std::optional<AXElement> dialog = companion.tracker().attachedDialog();
        return dialog && isTitled(axStringAttribute(*dialog, AXAttribute::Title).value_or(QString()), title);
    };
    waitFor(
        [&] {
            if (appeared < 0) {
                for (const X11Display::ClientWindow &w : display->clientWindows()) {
                    if (isTitled(w.title, title) && appeared < 0) {
                        appeared = double(clock.nsecsElapsed()) / 1e6;
                        // With TROVEL_NUBI_DEBUG=1 the companion's log tells what followed.
                        TN_DEBUG(QStringLiteral("[bench] the window appeared: ") + title);
                    }
                }
            }
            return appeared >= 0 && g_panelShown >= 0 && attachedHere()
                && (!kind.showsStart || companion.tracker().dialogFolder() == QUrl::fromLocalFile(start));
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
        const AXElement dialog = *companion.tracker().attachedDialog();
        QElapsedTimer navigation;
        navigation.start();
        TN_DEBUG(QStringLiteral("[bench] click"));
        companion.navigator().navigateDialog(QUrl::fromLocalFile(target));
        // The dialog's folder is read every 10 ms; the companion's word, at every turn.
        const QUrl wanted = QUrl::fromLocalFile(target);
        QElapsedTimer sinceRead;
        double noticed = -1;
        sample.navigate = waitFor(
            [&] {
                if (noticed < 0 && companion.tracker().dialogFolder() == wanted)
                    noticed = double(navigation.nsecsElapsed()) / 1e6;
                if (sinceRead.isValid() && sinceRead.elapsed() < 10)
                    return false;
                sinceRead.start();
                const bool shown = dialogCurrentFolder(dialog, std::nullopt) == wanted;
                if (shown)
                    TN_DEBUG(QStringLiteral("[bench] folder shown"));
                return shown;
            },
            navigation, 6000, 0);
        waitFor(
            [&] {
                if (noticed < 0 && companion.tracker().dialogFolder() == wanted)
                    noticed = double(navigation.nsecsElapsed()) / 1e6;
                return !companion.navigator().navigatingTo();
            },
            navigation, 6000, 0);
        if (sample.navigate >= 0 && noticed >= 0)
            sample.noticed = noticed - sample.navigate;
    }
    program.terminate();
    if (!program.waitForFinished(3000)) {
        program.kill();
        program.waitForFinished(3000);
    }
    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return !companion.tracker().attachedDialog(); }, settle, 3000);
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

// The machine's load over the last minute, as `uptime` tells it.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0);
}

const QList<Kind> &allKinds()
{
    const auto open = DialogMode::Open, save = DialogMode::Save, folder = DialogMode::Folder;
    static const QList<Kind> kinds = {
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
        {QStringLiteral("portal folder below home (opens in Recent)"), DialogProgram::Portal, folder, true, false,
         false, true},
    };
    return kinds;
}

const QString kKindOption = QStringLiteral("--kind=");

// Inside a desktop session of its own: the first dialog of the session, then kRuns more.
int measureKind(const Kind &kind)
{
    // Below the session's home folder, or below /tmp: a chooser in Recent gets to the first
    // from the home folder, to the second from the root.
    const std::unique_ptr<QTemporaryDir> temporary = kind.underHome
        ? std::make_unique<QTemporaryDir>(QDir::home().filePath(QStringLiteral("bench-XXXXXX")))
        : std::make_unique<QTemporaryDir>();
    QTemporaryDir &dir = *temporary;
    if (!dir.isValid())
        return 1;
    DesktopLayers layers;
    if (!layers.atspi().isConnected()) {
        std::fprintf(stderr, "dialog_companion: no accessibility bus\n");
        return 1;
    }
    AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
    GoToFolderField goToFolder(layers.atspi(), layers.keystrokes());
    DialogCompanion companion([](DialogNavigator &) { return std::make_unique<QuietPanel>(); }, layers.atspi(),
                              layers.keystrokes(), &goToFolder);
    companion.activation().updateRunningState();

    const QString loadBefore = loadAverage();
    Sample first;
    QList<double> attach, navigate, noticed;
    for (int run = 0; run <= kRuns; ++run) {
        const QString start = dir.filePath(QStringLiteral("start %1").arg(run));
        const QString target = dir.filePath(QStringLiteral("target %1/inner").arg(run));
        QDir().mkpath(start);
        QDir().mkpath(target);
        const Sample s = runOnce(layers.display(), companion, kind, start, target, run);
        if (run == 0) {
            first = s;
            continue;
        }
        attach.append(s.attach);
        if (kind.driven) {
            navigate.append(s.navigate);
            noticed.append(s.noticed);
        }
    }
    std::printf("%s, %d dialogs after the first of the session (load %s, then %s)\n", qPrintable(kind.name), kRuns,
                qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("  window shown -> attached:         %s\n", qPrintable(summary(attach)));
    if (kind.driven) {
        std::printf("  navigateDialog -> folder shown:   %s\n", qPrintable(summary(navigate)));
        std::printf("  folder shown -> companion knows:  %s\n", qPrintable(summary(noticed)));
    }
    const bool firstAttached = first.attach >= 0 && !attach.contains(-1.0);
    std::printf("  first dialog of the session:      attached after %.1f ms", first.attach);
    if (kind.driven)
        std::printf(", navigated in %.1f ms", first.navigate);
    std::printf("\n");
    const bool met = !attach.contains(-1.0) && median(attach) <= 150
        && (!kind.driven
            || (!navigate.contains(-1.0) && median(navigate) <= 600
                && *std::max_element(navigate.begin(), navigate.end()) <= 2000))
        && firstAttached && first.attach - median(attach) <= 200;
    std::printf("  goals (attach <= 150 ms median, first within 200 ms of it; navigation <= 600 ms median, "
                "<= 2 s worst): %s\n",
                met ? "met" : "MISSED");
    std::fflush(stdout);
    return met ? 0 : 1;
}

// From a plain shell: each kind in a desktop session of its own, so that each has a first
// dialog of the session; parts of kinds' names given as arguments measure only those kinds.
int measureAllKinds(int argc, char **argv)
{
    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    QStringList wanted;
    for (int i = 1; i < argc; ++i)
        wanted.append(QString::fromLocal8Bit(argv[i]));
    std::printf("dialog_companion: load %s at the start\n", qPrintable(loadAverage()));
    std::fflush(stdout);
    int missed = 0;
    for (qsizetype k = 0; k < allKinds().size(); ++k) {
        const QString &name = allKinds().at(k).name;
        if (!wanted.isEmpty()
            && std::none_of(wanted.begin(), wanted.end(), [&](const QString &w) { return name.contains(w); }))
            continue;
        QByteArray selfPath = QFile::encodeName(self);
        QByteArray option = (kKindOption + QString::number(k)).toLatin1();
        char *args[] = {selfPath.data(), option.data(), nullptr};
        const pid_t child = fork();
        if (child == 0) {
            bench::runInsideDesktopSession(2, args);
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++missed;
    }
    std::printf("dialog_companion: load %s at the end; %d kind(s) missed a goal\n", qPrintable(loadAverage()), missed);
    return missed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (!bench::insideDesktopSession())
        return measureAllKinds(argc, argv);
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    for (const QString &argument : arguments) {
        if (!argument.startsWith(kKindOption))
            continue;
        bool ok = false;
        const qsizetype index = argument.mid(kKindOption.size()).toLongLong(&ok);
        if (!ok || index < 0 || index >= allKinds().size())
            return 2;
        return measureKind(allKinds().at(index));
    }
    std::fprintf(stderr, "dialog_companion: inside a desktop session, give %skind-number\n", qPrintable(kKindOption));
    return 2;
}

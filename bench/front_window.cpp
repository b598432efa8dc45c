// What the running program costs beside an ordinary window, not a dialog, in front: a plain Qt
// window holding a table of 10,000 rows, and a bare tree view of 10,000 nodes (bench/bare/
// rows_window.cpp), each in front for a while, beside the bare Qt program (bench/bare/
// bare_tree.cpp) in the same place. Then the same table window stopped (SIGSTOP: it never answers
// the accessibility bus again), and the program alone with no window in front. On a private
// headless desktop (tests/desktop-session), with a fresh home for each start.
//
// Per run: the program's main-thread processor time (% of one core), its wake-ups per second
// (voluntary context switches of all its threads), its longest turn of the main loop and the
// turns of 16 ms or more (trovel-nubi tells them in its debug log; the bare program does not),
// and the front application's processor time (all its threads). Goals, trovel-nubi: main thread
// <= 1 % of a core and no turn over 16 ms beside a window that answers, the front application's
// time <= 1 % of a core more than beside the bare program; <= 1 wake-up per second beside the
// stopped window (counted from 5 s after it stopped) and with no window.
//
// Run: scripts/bench front_window   (optimised build). Optional argument: the seconds each run
// measures (60 by default).

#include "BenchDesktop.h"
#include "X11Display.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// Processor time in seconds: utime and stime of a /proc stat file.
double cpuSeconds(const QString &statPath)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // The fields after the command name, which may hold spaces, closed by the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double mainThreadCpu(pid_t pid) { return cpuSeconds(QStringLiteral("/proc/%1/task/%1/stat").arg(pid)); }
double processCpu(pid_t pid) { return cpuSeconds(QStringLiteral("/proc/%1/stat").arg(pid)); }

// Voluntary context switches of each thread of `pid`, by thread.
QHash<QString, qint64> switchesByThread(pid_t pid)
{
    QHash<QString, qint64> switches;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                switches.insert(task, line.mid(line.indexOf(':') + 1).trimmed().toLongLong());
        }
    }
    return switches;
}

// The wake-ups between two counts: threads that came meanwhile count from 0.
qint64 wakeUps(const QHash<QString, qint64> &before, const QHash<QString, qint64> &after)
{
    qint64 sum = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        sum += it.value() - before.value(it.key(), 0);
    return sum;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2) : QString();
}

void pause(int ms)
{
    QElapsedTimer clock;
    clock.start();
    bench::waitFor([] { return false; }, clock, ms, 1000, 20000);
}

// The program measured: trovel-nubi or the bare Qt program, with a fresh home and its standard
// error in a file.
class Subject
{
public:
    Subject(const char *name, const QString &path)
        : m_name(name)
        , m_path(path)
    {
    }
    ~Subject() { stop(); }

    const char *name() const { return m_name; }
    bool tellsTurns() const { return m_path == QStringLiteral(TN_TROVEL_NUBI); }

    bool start()
    {
        if (!m_root.isValid())
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"home/Projects/one", "home/Docs", "config", "data", "cache", "state"})
            QDir().mkpath(m_root.filePath(QLatin1String(folder)));
        environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_root.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("TROVEL_NUBI_DEBUG"), QStringLiteral("1"));
        m_log = m_root.filePath(QStringLiteral("stderr.log"));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(m_log);
        m_process.start(m_path, {});
        if (!m_process.waitForStarted(10000))
            return false;
        // Started and settled: its start-up reads and lists folders.
        pause(5000);
        return m_process.state() == QProcess::Running;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
        // TN_BENCH_LOGS names a folder that keeps each program's debug log.
        if (const QString keep = qEnvironmentVariable("TN_BENCH_LOGS"); !keep.isEmpty()) {
            QDir().mkpath(keep);
            QFile::copy(m_log, QStringLiteral("%1/%2.log").arg(keep, QLatin1String(m_name)));
        }
    }

    pid_t pid() const { return pid_t(m_process.processId()); }
    qint64 logSize() const { return QFileInfo(m_log).size(); }
    // The turns the program told in its debug log after `from` bytes of it, and how many of its
    // pieces of work told that they held the main thread (50 ms or more).
    QList<int> turnsSince(qint64 from, int *slowWork) const
    {
        QFile file(m_log);
        QList<int> turns;
        *slowWork = 0;
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
            return turns;
        static const QRegularExpression turn(QStringLiteral("\\[MainLoop\\] a turn held the main thread (\\d+) ms"));
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QRegularExpressionMatch match = turn.match(QString::fromUtf8(line));
            if (match.hasMatch())
                turns.append(match.captured(1).toInt());
            else if (line.contains("[DialogCompanion]") && line.contains("held the main thread"))
                ++*slowWork;
        }
        return turns;
    }

private:
    const char *m_name;
    QString m_path;
    QTemporaryDir m_root;
    QString m_log;
    QProcess m_process;
};

struct Figures
{
    double mainCpuPercent = 0;
    double wakeUpsPerSecond = 0;
    double frontCpuPercent = -1;
    QList<int> longTurns; // ms, of 16 ms or more
    int slowLooks = 0;    // pieces of the companion's work that held the main thread 50 ms or more
};

// Measures `subject` for `seconds`, and the front application `front` (0: none) meanwhile.
Figures measure(Subject &subject, pid_t front, int seconds)
{
    const pid_t pid = subject.pid();
    const qint64 logFrom = subject.logSize();
    const double mainBefore = mainThreadCpu(pid);
    const double frontBefore = front ? processCpu(front) : 0;
    const QHash<QString, qint64> switchesBefore = switchesByThread(pid);
    QElapsedTimer clock;
    clock.start();
    pause(seconds * 1000);
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    Figures figures;
    figures.mainCpuPercent = 100 * (mainThreadCpu(pid) - mainBefore) / elapsed;
    figures.wakeUpsPerSecond = double(wakeUps(switchesBefore, switchesByThread(pid))) / elapsed;
    if (front)
        figures.frontCpuPercent = 100 * (processCpu(front) - frontBefore) / elapsed;
    if (subject.tellsTurns())
        figures.longTurns = subject.turnsSince(logFrom, &figures.slowLooks);
    return figures;
}

QString turnsText(const Subject &subject, const Figures &figures)
{
    if (!subject.tellsTurns())
        return QStringLiteral("(not told)");
    const QString slow = QStringLiteral(", %1 slow looks").arg(figures.slowLooks);
    if (figures.longTurns.isEmpty())
        return QStringLiteral("none >= 16 ms") + slow;
    return QStringLiteral("%1 >= 16 ms, longest %2 ms")
               .arg(figures.longTurns.size())
               .arg(*std::max_element(figures.longTurns.cbegin(), figures.longTurns.cend()))
        + slow;
}

void print(const char *scenario, const Subject &subject, const Figures &figures)
{
    std::printf(
        "  %-22s %-12s main thread %6.2f %%   wake-ups %6.2f/s   turns %-42s front app %s\n", scenario, subject.name(),
        figures.mainCpuPercent, figures.wakeUpsPerSecond, qPrintable(turnsText(subject, figures)),
        figures.frontCpuPercent < 0 ? "-" : qPrintable(QStringLiteral("%1 %").arg(figures.frontCpuPercent, 0, 'f', 2)));
    std::fflush(stdout);
}

// The front window: started, and in front (the window manager's active window) before it counts.
class FrontWindow
{
public:
    ~FrontWindow() { stop(); }

    // `stopped`: stopped (SIGSTOP) as soon as its window is listed, before it comes to the front:
    // it never answers a look at it.
    bool start(X11Display &display, const QString &kind, bool stopped = false)
    {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(TN_ROWS_WINDOW), {kind, QStringLiteral("10000")});
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        const pid_t own = pid();
        if (stopped) {
            const auto listed = [&] {
                const QList<X11Display::ClientWindow> windows = display.clientWindows();
                return std::any_of(windows.cbegin(), windows.cend(),
                                   [&](const X11Display::ClientWindow &w) { return w.pid == own; });
            };
            if (bench::waitFor(listed, clock, 30000, 1, 200) < 0)
                return false;
            ::kill(own, SIGSTOP);
        }
        if (bench::waitFor([&] { return display.activeWindowPid() == own; }, clock, 30000, 100, 2000) < 0)
            return false;
        // Its first paint and the program's first look at it are not what is measured.
        pause(5000);
        return true;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid(), SIGCONT);
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    pid_t pid() const { return pid_t(m_process.processId()); }

private:
    QProcess m_process;
};

// Switches the desktop's accessibility on, as the program's first start asks the user to.
void switchAccessibilityOn()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
}

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    if (!bench::insideDesktopSession()) {
        // Eight runs of `seconds`, and the starts and waits around them.
        if (qEnvironmentVariableIsEmpty("TN_DESKTOP_TIMEOUT"))
            qputenv("TN_DESKTOP_TIMEOUT", QByteArray::number(10 * seconds + 300));
        return bench::runInsideDesktopSession(argc, argv);
    }
    QApplication app(argc, argv);
    std::unique_ptr<X11Display> display = X11Display::open();
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    switchAccessibilityOn();
    std::printf("%d s per run, load average before: %s\n", seconds, qPrintable(loadAverage()));
    std::fflush(stdout);

    bool failed = false;
    bool goalsMet = true;
    double frontBeside[2][2] = {{0, 0}, {0, 0}}; // by window kind, by program (bare, trovel-nubi)
    const char *const kinds[] = {"rows", "tree"};
    for (int p = 0; p < 2 && !failed; ++p) {
        Subject subject(p == 0 ? "bare" : "trovel-nubi",
                        p == 0 ? QStringLiteral(TN_BARE_TREE) : QStringLiteral(TN_TROVEL_NUBI));
        if (!subject.start()) {
            std::fprintf(stderr, "%s did not start\n", subject.name());
            failed = true;
            break;
        }
        const bool ours = p == 1;
        for (int k = 0; k < 2 && !failed; ++k) {
            FrontWindow front;
            if (!front.start(*display, QLatin1String(kinds[k]))) {
                std::fprintf(stderr, "the %s window did not come to the front\n", kinds[k]);
                failed = true;
                break;
            }
            const Figures figures = measure(subject, front.pid(), seconds);
            const QByteArray scenario = QByteArray(kinds[k]) + " window (10,000)";
            print(scenario.constData(), subject, figures);
            frontBeside[k][p] = figures.frontCpuPercent;
            if (ours) {
                const bool met = figures.mainCpuPercent <= 1 && figures.longTurns.isEmpty() && figures.slowLooks == 0;
                goalsMet = goalsMet && met;
            }
        }
        if (failed)
            break;
        {
            FrontWindow front;
            if (!front.start(*display, QStringLiteral("rows"), true)) {
                std::fprintf(stderr, "the stopped rows window did not come to the front\n");
                failed = true;
                break;
            }
            const Figures figures = measure(subject, 0, seconds);
            print("stopped rows window", subject, figures);
            if (ours)
                goalsMet = goalsMet && figures.wakeUpsPerSecond <= 1;
        }
        pause(3000);
        const Figures idle = measure(subject, 0, seconds);
        print("no window", subject, idle);
        if (ours)
            goalsMet = goalsMet && idle.wakeUpsPerSecond <= 1;
    }
    if (failed)
        return 1;
    for (int k = 0; k < 2; ++k) {
        const double answering = frontBeside[k][1] - frontBeside[k][0];
        std::printf("  %s window: the front application spent %.2f %% of a core more beside trovel-nubi than beside "
                    "the bare program (goal <= 1 %%)\n",
                    kinds[k], answering);
        goalsMet = goalsMet && answering <= 1;
    }
    std::printf("goals %s; load average after: %s\n", goalsMet ? "met" : "NOT met", qPrintable(loadAverage()));
    return 0;
}

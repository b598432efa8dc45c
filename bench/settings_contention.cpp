// Settings changed in the real program while another program holds the settings lock, and while
// another program writes the settings file slowly (by the lock protocol: it holds the lock and
// rewrites the file in place, half of it, then the rest seconds later). On a private headless
// desktop the benchmark opens the settings window from the tray and switches "Show top-level
// nodes in bold" with real clicks while the other program works. Meanwhile it follows the
// program's main thread through /proc (the system call it waits in, every 2 ms: in poll it waits
// for events, anything else is a turn of work or a wait on something) and reads the switch's
// name over the accessibility bus every 100 ms. Last it holds the lock again and ends the
// program with SIGTERM. Prints per run: the main thread's longest turn (all of them, and those
// not within a second of a click on the switch, whose own work is restyling the trees), the
// slowest accessibility read, the time SIGTERM took, and whether a key of either program was
// lost. Goals: turns away from the clicks ≤ 50 ms, every read answered (≤ 1 s), SIGTERM ≤ 2 s,
// no key lost.
//
// Run: scripts/bench settings_contention [runs=20] [lock seconds=30] [slow writer seconds=5]

#include "Accessibility.h"
#include "AccessibilityHelpers.h"
#include "BenchDesktop.h"
#include "DesktopLayers.h"
#include "PropertyList.h"
#include "UserDefaults.h"
#include "XTestInput.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace bench;

namespace {

const QString boldTitle = QStringLiteral("Show top-level nodes in bold");
const QString boldKey = QStringLiteral("boldTreeNodes");

QString settingsFolder(const QString &config) { return config + QStringLiteral("/trovel-nubi"); }
QString settingsFile(const QString &config)
{
    return settingsFolder(config) + QLatin1Char('/') + UserDefaults::standardDomain() + QStringLiteral(".plist");
}
QString lockFile(const QString &config)
{
    return settingsFolder(config) + QStringLiteral("/.") + UserDefaults::standardDomain()
        + QStringLiteral(".plist.lock");
}

// The other program, as a child of this one: holds the lock for `seconds`, then adds its key
// (by the protocol: read, change, put the new file in place, under the lock). With `slow`, it
// takes the lock, truncates the file and writes half of the new content, and the rest after
// `seconds`.
int otherProgram(const QString &config, double seconds, const QString &key, bool slow)
{
    const PropertyList::FileLock lock(lockFile(config), PropertyList::FileLock::Target::LockFile);
    if (!lock.isLocked())
        return 2;
    std::printf("locked\n");
    std::fflush(stdout);
    const QString path = settingsFile(config);
    if (!slow) {
        QThread::msleep(ulong(seconds * 1000));
        QVariantMap values = PropertyList::readFile(path).values;
        values.insert(key, true);
        QString error;
        return PropertyList::writeFileAtomically(path, *PropertyList::encode(values), &error) ? 0 : 3;
    }
    QVariantMap values = PropertyList::readFile(path).values;
    values.insert(key, true);
    const QByteArray bytes = *PropertyList::encode(values);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 3;
    file.write(bytes.left(bytes.size() / 2));
    file.flush();
    QThread::msleep(ulong(seconds * 1000));
    file.write(bytes.mid(bytes.size() / 2));
    file.close();
    return 0;
}

// Follows a thread's system calls: the longest stretch it spent outside poll (a turn of its
// event loop, or a wait on something that is not an event).
class TurnWatch
{
public:
    explicit TurnWatch(pid_t pid)
        : m_path(QStringLiteral("/proc/%1/task/%1/syscall").arg(pid).toLocal8Bit())
    {
        m_thread = QThread::create([this] { run(); });
        m_thread->start();
    }
    ~TurnWatch()
    {
        m_stop = true;
        m_thread->wait();
        delete m_thread;
    }
    void reset()
    {
        QMutexLocker locker(&m_longLock);
        m_longestUs = 0;
        m_long.clear();
    }
    double longestMs() const { return double(m_longestUs.load()) / 1000.0; }
    // The turns longer than 30 ms since reset(): when each began (ms on the watch's clock) and
    // how long it took, to tell them apart from the clicks.
    QList<QPair<qint64, qint64>> longTurns() const
    {
        QMutexLocker locker(&m_longLock);
        return m_long;
    }
    qint64 nowMs() const { return m_clock.elapsed(); }

private:
    void run()
    {
        const QElapsedTimer &clock = m_clock;
        qint64 busySince = -1;
        char buffer[64];
        while (!m_stop) {
            const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
            ::close(fd);
            if (n <= 0)
                break;
            buffer[n] = 0;
            // poll 7, ppoll 271, epoll_wait 232, epoll_pwait 281.
            const long call = std::strncmp(buffer, "running", 7) == 0 ? -2 : std::strtol(buffer, nullptr, 10);
            const bool waiting = call == 7 || call == 271 || call == 232 || call == 281;
            const qint64 now = clock.nsecsElapsed() / 1000;
            if (!waiting && busySince < 0)
                busySince = now;
            if (waiting && busySince >= 0) {
                m_longestUs = std::max<qint64>(m_longestUs, now - busySince);
                if (now - busySince > 30000) {
                    QMutexLocker locker(&m_longLock);
                    m_long.append({busySince / 1000, (now - busySince) / 1000});
                }
                busySince = -1;
            }
            QThread::usleep(2000);
        }
    }

    QByteArray m_path;
    QElapsedTimer m_clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    mutable QMutex m_longLock;
    QList<QPair<qint64, qint64>> m_long;
    QThread *m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_longestUs{0};
};

struct RunResult
{
    double lockTurnMs = -1, slowTurnMs = -1; // the main thread's longest turn in each phase
    // The same, leaving out the turns that began within a second of a click on the switch (the
    // window's own work on the click: restyling the trees), at least 30 ms.
    double lockAwayMs = 30, slowAwayMs = 30;
    double slowestReadMs = -1;   // the slowest accessibility read
    int unanswered = 0;          // reads that failed or took more than a second
    double termMs = -1;          // SIGTERM to exit, the lock held
    bool logSaysUnsaved = false; // the debug log says what could not be written
    int lost = 0;                // keys of either program missing
    QString problem;             // why the run could not be measured
};

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer limit;
    limit.start();
    while (limit.elapsed() < ms) {
        if (condition())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return condition();
}

QString runTool(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// The element titled `title` in the program's windows, and its frame on screen.
std::optional<std::pair<AXElement, QRect>> findTitled(pid_t pid, const QString &title)
{
    std::optional<std::pair<AXElement, QRect>> found;
    const AXElement app = AccessibilityBackend::current().applicationElement(pid);
    int budget = 3000;
    walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
        if (found)
            return false;
        if (axStringAttribute(element, AXAttribute::Title).value_or(QString()) == title) {
            if (const std::optional<QRectF> frame = axFrame(element); frame && frame->width() > 1)
                found = std::make_pair(element, frame->toRect());
        }
        return true;
    });
    return found;
}

bool openSettings(pid_t pid)
{
    QString icon;
    waitUntil(
        [&] {
            const QStringList windows =
                runTool(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--classname", "^trovel-nubi$"})
                    .split(u'\n', Qt::SkipEmptyParts);
            for (const QString &window : windows) {
                if (runTool(QStringLiteral("xdotool"), {"getwindowgeometry", window}).contains(QStringLiteral("22x22")))
                    icon = window;
            }
            return !icon.isEmpty();
        },
        40000);
    if (icon.isEmpty())
        return false;
    runTool(QStringLiteral("xdotool"), {"mousemove", "--window", icon, "11", "11", "click", "1"});
    if (!waitUntil([&] { return !XTestInput::popupWindows(pid).isEmpty(); }, 10000))
        return false;
    QThread::msleep(300);
    runTool(QStringLiteral("xdotool"), {"key", "ctrl+comma"});
    std::optional<std::pair<AXElement, QRect>> appearance;
    if (!waitUntil([&] { return (appearance = findTitled(pid, QStringLiteral("Appearance"))).has_value(); }, 20000))
        return false;
    XTestInput::click(appearance->second.center());
    return waitUntil([&] { return findTitled(pid, boldTitle).has_value(); }, 20000);
}

RunResult oneRun(DesktopLayers &layers, double lockSeconds, double slowSeconds)
{
    Q_UNUSED(layers);
    RunResult result;
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home")), config = root.filePath(QStringLiteral("config"));
    QDir().mkpath(home);
    QDir().mkpath(settingsFolder(config));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("TROVEL_NUBI_DEBUG"), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    const QString log = root.filePath(QStringLiteral("debug.log"));
    program.setStandardErrorFile(log);
    program.start(QStringLiteral(TN_TROVEL_NUBI), {});
    if (!program.waitForStarted()) {
        result.problem = QStringLiteral("the program did not start");
        return result;
    }
    const pid_t pid = pid_t(program.processId());
    if (!openSettings(pid)) {
        result.problem = QStringLiteral("the settings window did not open");
        program.kill();
        program.waitForFinished();
        return result;
    }

    TurnWatch turns(pid);
    QList<qint64> clicks; // when the switch was clicked, on the watch's clock
    bool bold = PropertyList::readFile(settingsFile(config)).values.value(boldKey).toBool();
    const auto toggle = [&] {
        if (const auto element = findTitled(pid, boldTitle)) {
            clicks.append(turns.nowMs());
            XTestInput::click(element->second.center());
            bold = !bold;
            // The click has reached the program once the switch's state changed; the stored
            // value is checked at the end.
            QThread::msleep(200);
        }
    };
    const std::optional<std::pair<AXElement, QRect>> watched = findTitled(pid, boldTitle);
    double slowestRead = 0;
    const auto readOnce = [&] {
        QElapsedTimer read;
        read.start();
        const bool answered =
            watched && axStringAttribute(watched->first, AXAttribute::Title).value_or(QString()) == boldTitle;
        const double ms = double(read.nsecsElapsed()) / 1e6;
        slowestRead = std::max(slowestRead, ms);
        if (!answered || ms > 1000)
            ++result.unanswered;
    };

    // A phase: another program works for `seconds` while the user switches the setting every 2 s
    // and the window is read every 100 ms.
    const auto phase = [&](const QString &key, double seconds, bool slow, double *away) -> double {
        QProcess other;
        other.start(QCoreApplication::applicationFilePath(),
                    {slow ? QStringLiteral("--slow-writer") : QStringLiteral("--hold-lock"), config,
                     QString::number(seconds), key});
        if (!other.waitForReadyRead(10000))
            return -1;
        turns.reset();
        QElapsedTimer clock;
        clock.start();
        qint64 lastToggle = -2000;
        while (other.state() != QProcess::NotRunning) {
            if (clock.elapsed() - lastToggle >= 2000) {
                lastToggle = clock.elapsed();
                toggle();
            }
            readOnce();
            other.waitForFinished(100);
        }
        const double longest = turns.longestMs();
        // Which long turns followed a click within a second (the window's own work on it).
        for (const auto &[start, length] : turns.longTurns()) {
            const bool afterClick = std::any_of(clicks.cbegin(), clicks.cend(), [start](qint64 click) {
                return start >= click && start - click < 1000;
            });
            std::printf("  %s: a turn of %lld ms%s\n", qPrintable(key), length,
                        afterClick ? ", within 1 s of a click on the switch" : "");
            if (!afterClick)
                *away = std::max(*away, double(length));
        }
        const bool saved = waitUntil(
            [&] {
                const QVariantMap values = PropertyList::readFile(settingsFile(config)).values;
                return values.value(key).toBool() && values.value(boldKey).toBool() == bold;
            },
            15000);
        if (!saved)
            ++result.lost;
        return longest;
    };
    result.lockTurnMs = phase(QStringLiteral("heldLockKey"), lockSeconds, false, &result.lockAwayMs);
    result.slowTurnMs = phase(QStringLiteral("slowWriterKey"), slowSeconds, true, &result.slowAwayMs);
    result.slowestReadMs = slowestRead;
    const QVariantMap values = PropertyList::readFile(settingsFile(config)).values;
    for (const QString &key : {QStringLiteral("heldLockKey"), QStringLiteral("slowWriterKey")})
        result.lost += values.value(key).toBool() ? 0 : 1;

    // The session ends while another program holds the lock, with a change not yet saved.
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--hold-lock"), config, QStringLiteral("10"), QStringLiteral("lastKey")});
    holder.waitForReadyRead(10000);
    toggle();
    QThread::msleep(300);
    QElapsedTimer term;
    term.start();
    ::kill(pid, SIGTERM);
    program.waitForFinished(30000);
    result.termMs = double(term.nsecsElapsed()) / 1e6;
    holder.kill();
    holder.waitForFinished();
    QFile logFile(log);
    if (logFile.open(QIODevice::ReadOnly))
        result.logSaysUnsaved = logFile.readAll().contains("were not written");
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && (std::strcmp(argv[1], "--hold-lock") == 0 || std::strcmp(argv[1], "--slow-writer") == 0)) {
        QCoreApplication app(argc, argv);
        return otherProgram(QString::fromLocal8Bit(argv[2]), std::atof(argv[3]), QString::fromLocal8Bit(argv[4]),
                            std::strcmp(argv[1], "--slow-writer") == 0);
    }
    if (!insideDesktopSession()) {
        ::setenv("TN_DESKTOP_TRAY", "1", 1); // the settings window opens from the tray's menu
        // A run takes the lock's and the slow writer's time and about half a minute more.
        const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
        const double perRun = (argc > 2 ? std::atof(argv[2]) : 30) + (argc > 3 ? std::atof(argv[3]) : 5) + 60;
        ::setenv("TN_DESKTOP_TIMEOUT", QByteArray::number(int(runs * perRun) + 60).constData(), 1);
        return runInsideDesktopSession(argc, argv);
    }
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const double lockSeconds = argc > 2 ? std::atof(argv[2]) : 30;
    const double slowSeconds = argc > 3 ? std::atof(argv[3]) : 5;
    DesktopLayers layers;
    AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
    waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }, 15000);

    double worstTurn = 0, worstAway = 0, worstRead = 0, worstTerm = 0;
    int unanswered = 0, lost = 0, failedRuns = 0, unsaid = 0;
    for (int run = 1; run <= runs; ++run) {
        const RunResult r = oneRun(layers, lockSeconds, slowSeconds);
        if (!r.problem.isEmpty()) {
            std::printf("run %d: not measured: %s\n", run, qPrintable(r.problem));
            ++failedRuns;
            continue;
        }
        std::printf("run %d: longest turn %.1f ms (lock held %.0f s) / %.1f ms (slow writer %.0f s), away from the "
                    "clicks %.0f / %.0f ms; slowest read %.1f ms, %d unanswered; SIGTERM with the lock held %.0f ms%s; "
                    "%d keys lost\n",
                    run, r.lockTurnMs, lockSeconds, r.slowTurnMs, slowSeconds, r.lockAwayMs, r.slowAwayMs,
                    r.slowestReadMs, r.unanswered, r.termMs,
                    r.logSaysUnsaved ? " (the log says what was not written)" : " (nothing said in the log)", r.lost);
        std::fflush(stdout);
        worstTurn = std::max({worstTurn, r.lockTurnMs, r.slowTurnMs});
        worstAway = std::max({worstAway, r.lockAwayMs, r.slowAwayMs});
        worstRead = std::max(worstRead, r.slowestReadMs);
        worstTerm = std::max(worstTerm, r.termMs);
        unanswered += r.unanswered;
        lost += r.lost;
        unsaid += r.logSaysUnsaved ? 0 : 1;
    }
    const bool met = failedRuns < runs && worstAway <= 50 && unanswered == 0 && worstTerm <= 2000 && lost == 0;
    std::printf("%d runs (%d not measured): longest turn %.1f ms (%.0f ms away from the clicks), slowest read %.1f "
                "ms, %d unanswered, SIGTERM %.0f ms at most, %d keys lost, %d runs without the log line; load %s\n",
                runs, failedRuns, worstTurn, worstAway, worstRead, unanswered, worstTerm, lost, unsaid,
                qPrintable(runTool(QStringLiteral("cat"), {QStringLiteral("/proc/loadavg")})));
    std::printf("goal (turns away from the clicks ≤ 50 ms, every read answered, SIGTERM ≤ 2 s, nothing lost): %s\n",
                met ? "met" : "NOT met");
    return 0;
}

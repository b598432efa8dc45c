// Start-up: from exec to the event loop's first turn, of the real trovel-nubi program and of a bare
// Qt program that shows folders (a QTreeView on a QFileSystemModel of the home folder,
// bench/bare/bare_tree.cpp), started one after the other, alternately, on a private headless
// desktop. Each start gets a fresh home, XDG folders and runtime folder, as a first start on a new
// account. trovel-nubi runs with its debug log on and tells its first turn there; the bare program
// writes its own line. Prints each program's median, minimum and maximum, their ratio (goal:
// trovel-nubi ≤ 1.2× the bare program) and the load average beside them: the machine may be
// shared, and only figures measured together compare.
//
// Run: scripts/bench startup   (optimised build). Optional argument: starts of each program.

#include "BenchDesktop.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace bench;

namespace {

struct Program
{
    const char *name;
    QString path;
    QByteArray firstTurnLine; // what it writes to standard error at its first turn
};

// The environment of one start: this one's, with a fresh home and XDG folders under `root`, and
// the debug log on.
std::vector<QByteArray> freshEnvironment(const QString &root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QList<std::pair<QString, QString>> folders = {
        {QStringLiteral("HOME"), QStringLiteral("home")},
        {QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("config")},
        {QStringLiteral("XDG_DATA_HOME"), QStringLiteral("data")},
        {QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("cache")},
        {QStringLiteral("XDG_STATE_HOME"), QStringLiteral("state")},
        {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("runtime")},
    };
    for (const auto &[variable, folder] : folders) {
        const QString path = root + QLatin1Char('/') + folder;
        QDir().mkpath(path);
        environment.insert(variable, path);
    }
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("TROVEL_NUBI_DEBUG"), QStringLiteral("1"));
    std::vector<QByteArray> entries;
    for (const QString &entry : environment.toStringList())
        entries.push_back(entry.toLocal8Bit());
    return entries;
}

// Reads a program's standard error from `fd` until `line` appears (true) or the stream ends or
// `deadlineMs` of `clock` pass (false).
bool waitForLine(int fd, const QByteArray &line, const QElapsedTimer &clock, qint64 deadlineMs)
{
    QByteArray seen;
    char buffer[4096];
    while (clock.elapsed() < deadlineMs) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, int(std::max<qint64>(1, deadlineMs - clock.elapsed())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        seen.append(buffer, n);
        if (seen.contains(line))
            return true;
        // Only the unfinished last line can still complete the marker.
        seen = seen.mid(seen.lastIndexOf('\n') + 1);
    }
    return false;
}

// Ends `pid` (TERM, then KILL after 10 s), reading its standard error to the end meanwhile so
// that it never blocks on a full pipe.
void endProgram(pid_t pid, int fd)
{
    kill(pid, SIGTERM);
    QElapsedTimer clock;
    clock.start();
    char buffer[4096];
    bool killed = false;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (!killed && clock.elapsed() > 10000) {
            kill(pid, SIGKILL);
            killed = true;
        }
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 50) > 0 && read(fd, buffer, sizeof buffer) <= 0)
            usleep(10000);
    }
    close(fd);
}

// Milliseconds from exec until the program told its first turn; nothing when it did not within
// a minute or could not be started.
std::optional<double> timeOneStart(const Program &program)
{
    QTemporaryDir root;
    if (!root.isValid())
        return std::nullopt;
    std::vector<QByteArray> environment = freshEnvironment(root.path());
    std::vector<char *> envp;
    for (QByteArray &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray path = QFile::encodeName(program.path);
    char *argv[] = {path.data(), nullptr};

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", path.constData(), std::strerror(spawned));
        return std::nullopt;
    }
    const bool told = waitForLine(pipeFds[0], program.firstTurnLine, clock, 60000);
    const double ms = clock.nsecsElapsed() / 1e6;
    endProgram(pid, pipeFds[0]);
    if (!told) {
        std::fprintf(stderr, "%s did not tell its first turn\n", program.name);
        return std::nullopt;
    }
    return ms;
}

struct Figures
{
    double median = 0;
    double min = 0;
    double max = 0;
};

Figures summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return {median, times.front(), times.back()};
}

QString loadAverage()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

} // namespace

int main(int argc, char *argv[])
{
    if (!insideDesktopSession())
        return runInsideDesktopSession(argc, argv);
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const Program programs[] = {
        {"trovel-nubi", QStringLiteral(TN_TROVEL_NUBI), "Start-up: the event loop's first turn\n"},
        {"bare tree", QStringLiteral(TN_BARE_TREE), "bare tree: the event loop's first turn\n"},
    };
    std::printf("exec -> first event-loop turn, %d starts each, alternately (load average before: %s)\n", starts,
                qPrintable(loadAverage()));
    // One start of each first, not counted: it brings the libraries into the page cache.
    for (const Program &program : programs)
        timeOneStart(program);
    std::vector<double> times[2];
    for (int i = 0; i < starts; ++i) {
        for (int p = 0; p < 2; ++p) {
            if (const std::optional<double> ms = timeOneStart(programs[p]))
                times[p].push_back(*ms);
            else
                return 1;
        }
    }
    Figures figures[2];
    for (int p = 0; p < 2; ++p) {
        figures[p] = summarise(times[p]);
        std::printf("  %-12s median %6.1f ms   min %6.1f   max %6.1f\n", programs[p].name, figures[p].median,
                    figures[p].min, figures[p].max);
    }
    std::printf("  ratio of the medians %.2f (goal <= 1.20)   load average after: %s\n",
                figures[0].median / figures[1].median, qPrintable(loadAverage()));
    return 0;
}

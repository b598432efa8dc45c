// 1,000 settings writes from one process and from two at once on one settings file: first
// paced as a user's changes arrive, one set() per event-loop turn with a millisecond of real
// time between them, so the store's gathering delay runs on the real clock as it does for a
// user; then all in one burst. Prints each writer's busy time (the time its main thread did
// not wait in the event loop's poll, from making the store to its final flush: the write work,
// taking in the other writer's files included, as a user would feel it), the wall time, how many
// new files the writer saw put in place, and checks that no key was lost.
// Goal: at most 1 s of busy time for 1,000 writes, from one process and from two.
//
// Run: scripts/bench settings_writes   (the settings folder is made in $TMPDIR or /tmp).

#include "PropertyList.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <glib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

const QString domain = QStringLiteral("com.example.bench");
constexpr int writes = 1000;

struct WriterResult
{
    double busySeconds = 0;
    double cpuSeconds = 0; // the main thread's processor time over the same span
    int filesSeen = 0;     // new files found in place of the settings file while writing
};

// The time the main thread's event loop spends waiting in poll (Qt's main loop runs on GLib's
// default context).
GPollFunc systemPoll = nullptr;
qint64 polledNs = 0;

gint timedPoll(GPollFD *fds, guint count, gint timeout)
{
    QElapsedTimer timer;
    timer.start();
    const gint result = systemPoll(fds, count, timeout);
    polledNs += timer.nsecsElapsed();
    return result;
}

double threadCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One writer: `writes` values under keys "<prefix>-<n>", one per millisecond on a timer or all
// in one burst; then the flush the application's quit does.
WriterResult writeAll(const QString &directory, const QString &prefix, bool burst)
{
    systemPoll = g_main_context_get_poll_func(g_main_context_default());
    g_main_context_set_poll_func(g_main_context_default(), timedPoll);
    QElapsedTimer wall;
    wall.start();
    const double cpuAtStart = threadCpuSeconds();

    WriterResult result;
    std::optional<UserDefaults> store(std::in_place, domain, directory);
    ino_t lastInode = 0;
    auto notePlacedFile = [&] {
        struct stat info
        { };
        if (::stat(QFile::encodeName(store->filePath()).constData(), &info) == 0 && info.st_ino != lastInode) {
            lastInode = info.st_ino;
            ++result.filesSeen;
        }
    };
    if (burst) {
        for (int n = 0; n < writes; ++n)
            store->set(QStringLiteral("%1-%2").arg(prefix).arg(n), n);
        QCoreApplication::processEvents();
    } else {
        QEventLoop loop;
        QTimer pace;
        pace.setTimerType(Qt::PreciseTimer);
        pace.setInterval(1);
        int n = 0;
        QObject::connect(&pace, &QTimer::timeout, [&] {
            notePlacedFile();
            if (n == writes) {
                loop.quit();
                return;
            }
            store->set(QStringLiteral("%1-%2").arg(prefix).arg(n), n);
            ++n;
        });
        pace.start();
        loop.exec();
    }
    store->flush();
    notePlacedFile();
    result.busySeconds = double(wall.nsecsElapsed() - polledNs) / 1e9;
    result.cpuSeconds = threadCpuSeconds() - cpuAtStart;
    store.reset();
    return result;
}

struct Run
{
    double wallSeconds = 0;
    QList<WriterResult> writers;
};

Run runProcesses(const QString &directory, int processes, bool burst)
{
    QElapsedTimer timer;
    timer.start();
    QList<QProcess *> children;
    for (int p = 0; p < processes; ++p) {
        auto *child = new QProcess;
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--writer"), directory, QStringLiteral("p%1").arg(p),
                      burst ? QStringLiteral("burst") : QStringLiteral("paced")});
        children << child;
    }
    Run run;
    for (QProcess *child : children) {
        child->waitForFinished(-1);
        // The writer's one line: "<busy seconds> <processor seconds> <files seen>".
        const QList<QByteArray> fields = child->readAllStandardOutput().simplified().split(' ');
        WriterResult writer;
        if (fields.size() == 3) {
            writer.busySeconds = fields.at(0).toDouble();
            writer.cpuSeconds = fields.at(1).toDouble();
            writer.filesSeen = fields.at(2).toInt();
        } else {
            writer.busySeconds = -1;
        }
        run.writers << writer;
        delete child;
    }
    run.wallSeconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

int lostKeys(const QString &directory, int processes)
{
    const QVariantMap values =
        PropertyList::readFile(directory + QLatin1Char('/') + domain + QStringLiteral(".plist")).values;
    int lost = 0;
    for (int p = 0; p < processes; ++p) {
        for (int n = 0; n < writes; ++n)
            lost += values.contains(QStringLiteral("p%1-%2").arg(p).arg(n)) ? 0 : 1;
    }
    return lost;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--writer") == 0) {
        const WriterResult result = writeAll(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                             std::strcmp(argv[4], "burst") == 0);
        std::printf("%.6f %.6f %d\n", result.busySeconds, result.cpuSeconds, result.filesSeen);
        return 0;
    }
    bool met = true;
    for (const bool burst : {false, true}) {
        for (const int processes : {1, 2}) {
            QTemporaryDir dir;
            const Run run = runProcesses(dir.path(), processes, burst);
            const int lost = lostKeys(dir.path(), processes);
            double busiest = 0;
            QStringList busy, cpu, seen;
            for (const WriterResult &writer : run.writers) {
                busiest = std::max(busiest, writer.busySeconds < 0 ? 1e9 : writer.busySeconds); // < 0: no result
                busy << QString::number(writer.busySeconds, 'f', 3);
                cpu << QString::number(writer.cpuSeconds, 'f', 3);
                seen << QString::number(writer.filesSeen);
            }
            std::printf(
                "%d writes from each of %d process%s, %s: busy %s s (processor %s s), wall %.3f s (process start "
                "included), files put in place seen %s, %d keys lost\n",
                writes, processes, processes == 1 ? "" : "es", burst ? "one burst" : "one per turn, 1 ms apart",
                qPrintable(busy.join(QLatin1Char('/'))), qPrintable(cpu.join(QLatin1Char('/'))), run.wallSeconds,
                qPrintable(seen.join(QLatin1Char('/'))), lost);
            met = met && busiest <= 1.0 && lost == 0;
        }
    }
    std::printf("goal (at most 1 s busy per writer, nothing lost): %s\n", met ? "met" : "NOT met");
    return 0;
}

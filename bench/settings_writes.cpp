// 1,000 settings writes from one process and from two at once on one settings file, each write
// a set() in its own turn of the event loop, as a user's changes arrive; then the same as one
// burst, written once. Prints the wall time of each and checks that no key was lost.
// Goal: at most 1 s for 1,000 writes, from one process and from two.
//
// Run: scripts/bench settings_writes   (the settings folder is made in $TMPDIR or /tmp).

#include "PropertyList.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

const QString domain = QStringLiteral("com.example.bench");
constexpr int writes = 1000;

// One writer: `writes` values under keys "<prefix>-<n>", each in its own event loop turn
// (one file write per turn) or all in one burst; then the quit's flush.
void writeAll(const QString &directory, const QString &prefix, bool burst)
{
    UserDefaults store(domain, directory);
    for (int n = 0; n < writes; ++n) {
        store.set(QStringLiteral("%1-%2").arg(prefix).arg(n), n);
        if (!burst)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    store.flush();
}

double runProcesses(const QString &directory, int processes, bool burst)
{
    QElapsedTimer timer;
    timer.start();
    QList<QProcess *> children;
    for (int p = 0; p < processes; ++p) {
        auto *child = new QProcess;
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--writer"), directory, QStringLiteral("p%1").arg(p),
                      burst ? QStringLiteral("burst") : QStringLiteral("turns")});
        children << child;
    }
    for (QProcess *child : children) {
        child->waitForFinished(-1);
        delete child;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

int lostKeys(const QString &directory, int processes)
{
    const QVariantMap values = PropertyList::readFile(directory + QLatin1Char('/') + domain + QStringLiteral(".plist")).values;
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
        writeAll(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::strcmp(argv[4], "burst") == 0);
        return 0;
    }
    bool met = true;
    for (const bool burst : {false, true}) {
        for (const int processes : {1, 2}) {
            QTemporaryDir dir;
            const double seconds = runProcesses(dir.path(), processes, burst);
            const int lost = lostKeys(dir.path(), processes);
            std::printf("%d writes from %d process%s, %s: %.3f s (process start included), %d keys lost\n", writes,
                        processes, processes == 1 ? "" : "es", burst ? "one burst" : "one per event loop turn",
                        seconds, lost);
            met = met && seconds <= 1.0 && lost == 0;
        }
    }
    std::printf("goal (at most 1 s each, nothing lost): %s\n", met ? "met" : "NOT met");
    return 0;
}

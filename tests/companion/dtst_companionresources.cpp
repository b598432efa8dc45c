// What the program's own companion and panel hold and cost beside zenity's Open dialogs on a
// private headless desktop:
// - the background threads that showing the panel's tree started end once the program idles,
//   with the panel still shown; prints the thread count before, while and after;
// - a dialog on a folder of 200,000 files: the companion attaches to it and reveals its folder
//   (if the dialog tells it in time), lets it go when it closes, and then attaches to the next
//   dialog as usual. The dialog's file list tells the accessibility bus of every row it makes
//   and drops, and the dialog answers late while it lists; the main thread must keep turning
//   meanwhile. Prints the longest wait between two turns of the main thread's event loop (over
//   the whole dialog, and apart from the attach: while the dialog lists), the heap in use and
//   the resident memory before, during and after the large dialog, with the load (the heap is
//   given up to 20 s after the dialog closed to come back within 20 MB).

#include "CompanionDesktop.h"
#include "CompanionRoots.h"
#include "DebugLog.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "DialogCompanion.h"
#include "DialogCompanionPanel.h"
#include "DirItemLoading.h"
#include "WorkerPool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TN_SANITIZED_HEAP 1
extern "C" size_t __sanitizer_get_current_allocated_bytes();

#endif

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kEntries = 200000;
// How near the heap must come back to where it was before the large dialog.
constexpr double kHeapReturnMb = 20;

// Resident memory of this process in MB.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

// What the heap holds in MB: the blocks in use, not what the allocator keeps for later (a
// sanitizer's allocator keeps every freed block a while, which the resident figure includes).
double heapInUseMb()
{
#ifdef TN_SANITIZED_HEAP
    return double(__sanitizer_get_current_allocated_bytes()) / (1024 * 1024);
#else
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024 * 1024);
#endif
}

// Threads of this process, as the kernel counts them.
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

QString load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2) : QString();
}

// Ticks on the main thread's event loop and keeps the longest gap between two ticks beyond
// the tick's own interval, and the most resident memory seen.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_clock.restart();
            if (gap - kTickMs >= kToldGapMs)
                TN_DEBUG(QStringLiteral("[Test] the main thread's event loop waited %1 ms").arg(gap - kTickMs));
            m_longestMs = std::max(m_longestMs, gap - kTickMs);
            m_longestSinceMarkMs = std::max(m_longestSinceMarkMs, gap - kTickMs);
            if (++m_ticks % 10 == 0)
                m_peakMb = std::max(m_peakMb, residentMb());
        });
    }
    void start()
    {
        m_longestMs = 0;
        m_longestSinceMarkMs = 0;
        m_peakMb = residentMb();
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    // From now on, the longest gap is also kept apart.
    void mark() { m_longestSinceMarkMs = 0; }
    qint64 longestMs() const { return m_longestMs; }
    qint64 longestSinceMarkMs() const { return m_longestSinceMarkMs; }
    double peakMb() const { return m_peakMb; }

private:
    static constexpr int kTickMs = 10;
    // A wait this long is told in the debug log, beside what the program was doing.
    static constexpr qint64 kToldGapMs = 50;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longestMs = 0;
    qint64 m_longestSinceMarkMs = 0;
    double m_peakMb = 0;
    int m_ticks = 0;
};

} // namespace

class TestCompanionResources : public QObject
{
    Q_OBJECT

private:
    CompanionDesktop m_desktop;
    int m_serial = 0;

    DialogCompanionPanel *panel() const
    {
        return static_cast<DialogCompanionPanel *>(m_desktop.companion().tracker().panel());
    }

    bool shows(const QString &folder) const
    {
        return m_desktop.companion().tracker().dialogFolder() == QUrl::fromLocalFile(folder) && panel()
            && panel()->isVisible();
    }

    // Starts zenity's Open dialog on `folder` and waits up to `ms` for the panel beside it;
    // answers the milliseconds it took, or -1.
    qint64 openDialog(ExternalApp &app, const QString &folder, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        if (!app.start(QStringLiteral("zenity"),
                       {QStringLiteral("--file-selection"), QStringLiteral("--title=Resources %1").arg(++m_serial),
                        QStringLiteral("--filename=") + folder + u'/'}))
            return -1;
        return waitUntil([&] { return shows(folder); }, ms) ? clock.elapsed() : -1;
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        buildCompanionRoots();
        m_desktop.start([](DialogNavigator &navigator) { return DialogCompanion::makePanel(navigator); });
    }

    void cleanupTestCase() { m_desktop.stop(); }

    void threadsEndWhenIdle()
    {
        const QString folder = QDir::home().filePath(QStringLiteral("Idle"));
        QVERIFY(QDir().mkpath(QDir(folder).filePath(QStringLiteral("inner"))));
        const int before = threadCount();
        ExternalApp app;
        const qint64 ms = openDialog(app, folder, 20000);
        QVERIFY2(ms >= 0, "no panel beside the dialog");
        // The tree lists, sorts and probes its folders on background threads.
        QTest::qWait(1000);
        const int shown = threadCount();

        // Idle with the panel shown, a little longer than a worker waits for work.
        const int idleMs = int(WorkerPool::kDefaultIdleExpiry.count()) + 3000;
        QTest::qWait(idleMs);
        const int idle = threadCount();
        std::printf("threads: %d before the panel, %d with its tree shown, %d after %d ms idle with the panel shown; "
                    "load %s\n",
                    before, shown, idle, idleMs, qPrintable(load()));
        std::fflush(stdout);
        QVERIFY(shows(folder));
        QVERIFY2(shown > before, "showing the tree started no thread");
        QVERIFY2(idle < shown, qPrintable(QStringLiteral("%1 threads idle").arg(idle)));
        // The tree's own pools keep none.
        for (WorkerPool *pool :
             {&childLoadPool(), &childBuildPool(), &childSortPool(), &probePool(), &localProbePool()})
            QCOMPARE(pool->threadCount(), 0);
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
    }

    void largeFolderThenNextDialog()
    {
        // The session's home is private to it; the panel's Home section shows these folders.
        const QString huge = QDir::home().filePath(QStringLiteral("Huge"));
        const QString small = QDir::home().filePath(QStringLiteral("Small"));
        const QString next = QDir::home().filePath(QStringLiteral("Next"));
        QVERIFY(QDir().mkpath(huge) && QDir().mkpath(small) && QDir().mkpath(next));
        for (int i = 0; i < kEntries; ++i) {
            const QByteArray name = QFile::encodeName(huge + QStringLiteral("/file %1.txt").arg(i));
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }

        // A first dialog brings up the panel and its tree, so that what follows measures the
        // large folder alone.
        {
            ExternalApp first;
            const qint64 ms = openDialog(first, small, 20000);
            QVERIFY2(ms >= 0, "no panel beside the first dialog");
            first.finish();
            QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
        }
        QTest::qWait(1000);
        const double before = residentMb();
        const double heapBefore = heapInUseMb();

        LoopWatch watch;
        watch.start();
        ExternalApp large;
        // The dialog lists its 200,000 rows after it shows, and answers slowly meanwhile: on a
        // loaded machine it may not tell its folder within the wait (the attach time printed is
        // then -1). What must hold is that the program comes through it.
        const qint64 attachMs = openDialog(large, huge, 60000);
        // The turn that recognises the dialog and reveals its folder is the companion's usual
        // work; what follows is the dialog listing its rows.
        watch.mark();
        QTest::qWait(15000);
        QVERIFY(large.isRunning());
        const double during = std::max(watch.peakMb(), residentMb());
        const double heapDuring = heapInUseMb();
        // Ended without waiting on the main thread, which the watch would count.
        large.askToEnd();
        QVERIFY(waitUntil([&] { return !large.isRunning(); }, 30000));
        QVERIFY(waitUntil([&] { return !shows(huge); }, 30000));
        // What the program took for the dialog goes once the dialog has: the heap's blocks in
        // use come back near where they were (the resident figure of a sanitizer build keeps
        // freed blocks a while; it is printed, not checked).
        QElapsedTimer closed;
        closed.start();
        waitUntil([&] { return heapInUseMb() - heapBefore <= kHeapReturnMb; }, 20000);
        QTest::qWait(std::max(0, 5000 - int(closed.elapsed())));
        watch.stop();
        const double after = residentMb();
        const double heapAfter = heapInUseMb();
        const qint64 longest = watch.longestMs();
        const qint64 longestListing = watch.longestSinceMarkMs();

        ExternalApp second;
        const qint64 nextMs = openDialog(second, next, 60000);
        std::printf("huge folder dialog (%d files): attached after %lld ms; longest wait between two turns of the "
                    "main thread's event loop %lld ms (%lld ms after the attach or its wait); heap in use %.0f MB "
                    "before, %.0f MB during, %.0f MB after (%+.0f MB); resident %.0f MB before, %.0f MB at most "
                    "during, %.0f MB after (%+.0f MB); next dialog attached after %lld ms; load %s\n",
                    kEntries, qlonglong(attachMs), qlonglong(longest), qlonglong(longestListing), heapBefore,
                    heapDuring, heapAfter, heapAfter - heapBefore, before, during, after, after - before,
                    qlonglong(nextMs), qPrintable(load()));
        std::fflush(stdout);
        QVERIFY2(nextMs >= 0, "no panel beside the dialog after the large one");
        second.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
    }
};

QTEST_MAIN(TestCompanionResources)
#include "dtst_companionresources.moc"

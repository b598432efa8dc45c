// The watch on the main thread's event loop, as another thread (the hang watchdog) reads it: an
// idle loop is waiting, not at work however long it idles, and a turn that goes on is seen at work
// since it began.

#include "MainLoopWatch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// How long the main thread's present turn has gone on, by the watch; zero while it waits.
MainLoopWatch::Clock::duration heldFor()
{
    const std::optional<MainLoopWatch::Clock::time_point> since = MainLoopWatch::busySince();
    return since ? MainLoopWatch::Clock::now() - *since : MainLoopWatch::Clock::duration::zero();
}

} // namespace

class MainLoopWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!MainLoopWatch::install())
            QSKIP("the event loop does not run on GLib's main context here");
        QVERIFY(MainLoopWatch::isWatching());
    }

    // Three seconds of an idle loop: never seen at work for as long (a watch that missed the
    // loop's waits would tell one turn of three seconds, a hang to the watchdog).
    void anIdleLoopIsWaiting()
    {
        std::atomic<bool> done{false};
        std::atomic<qint64> longestMs{0};
        std::atomic<int> waitingSeen{0};
        std::thread sampler([&] {
            while (!done.load()) {
                const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(heldFor()).count();
                if (held == 0)
                    ++waitingSeen;
                longestMs.store(std::max<qint64>(longestMs.load(), held));
                std::this_thread::sleep_for(5ms);
            }
        });
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        done.store(true);
        sampler.join();
        QCOMPARE_GT(waitingSeen.load(), 0);
        QCOMPARE_LT(longestMs.load(), 2000);
    }

    // A turn that does not return is seen at work from its start, by as long as it has gone on.
    void aLongTurnIsSeenAtWork()
    {
        std::atomic<bool> seen{false};
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done.load() && !seen.load()) {
                if (heldFor() >= 300ms)
                    seen.store(true);
                std::this_thread::sleep_for(5ms);
            }
        });
        bool ran = false;
        QTimer::singleShot(0, this, [&] {
            ran = true;
            // Held until the other thread saw it held 300 ms (at most 20 s on a very busy machine).
            for (int i = 0; i < 2000 && !seen.load(); ++i)
                std::this_thread::sleep_for(10ms);
        });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 30000);
        done.store(true);
        sampler.join();
        QVERIFY(seen.load());
    }
};

QTEST_GUILESS_MAIN(MainLoopWatchTest)
#include "tst_mainloopwatch.moc"

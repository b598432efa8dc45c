#include "WorkerPool.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A count that threads raise and wait on, with standard-library locks only.
class Counter
{
public:
    void raise()
    {
        std::lock_guard<std::mutex> locker(m_lock);
        ++m_value;
        m_changed.notify_all();
    }
    bool waitFor(int value, int milliseconds)
    {
        std::unique_lock<std::mutex> locker(m_lock);
        return m_changed.wait_for(locker, std::chrono::milliseconds(milliseconds), [&] { return m_value >= value; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_value = 0;
};

// A pool is never freed while a thread of it may still run, so tests never free one; they are
// kept here, as the program keeps its own, once their threads have ended.
WorkerPool &newPool(int threads, std::chrono::milliseconds idleExpiry = WorkerPool::kDefaultIdleExpiry)
{
    static auto &pools = *new std::vector<WorkerPool *>;
    pools.push_back(new WorkerPool(threads, idleExpiry));
    return *pools.back();
}

// The threads of this process, as the kernel counts them.
int processThreads()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

} // namespace

class WorkerPoolTest : public QObject
{
    Q_OBJECT

private slots:
    void oneThreadRunsTasksInOrder()
    {
        WorkerPool &pool = newPool(1);
        std::mutex lock;
        QList<int> order;
        Counter done;
        for (int i = 0; i < 40; ++i) {
            pool.start([&, i] {
                {
                    std::lock_guard<std::mutex> locker(lock);
                    order << i;
                }
                done.raise();
            });
        }
        QVERIFY(done.waitFor(40, 10000));
        QList<int> expected;
        for (int i = 0; i < 40; ++i)
            expected << i;
        std::lock_guard<std::mutex> locker(lock);
        QCOMPARE(order, expected);
        QCOMPARE(pool.threadCount(), 1);
    }

    void neverRunsMoreThanItsThreads()
    {
        WorkerPool &pool = newPool(2);
        std::mutex lock;
        int running = 0, most = 0;
        Counter done;
        for (int i = 0; i < 12; ++i) {
            pool.start([&] {
                {
                    std::lock_guard<std::mutex> locker(lock);
                    most = std::max(most, ++running);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2)); // let the tasks overlap
                {
                    std::lock_guard<std::mutex> locker(lock);
                    --running;
                }
                done.raise();
            });
        }
        QVERIFY(done.waitFor(12, 10000));
        QVERIFY(pool.threadCount() <= 2);
        std::lock_guard<std::mutex> locker(lock);
        QVERIFY(most <= 2);
        QVERIFY(most >= 1);
    }

    void idleThreadDoesNotStandForTwoTasks()
    {
        // One thread idles; two tasks that each wait for the other can only finish when the
        // pool gives them a thread each.
        WorkerPool &pool = newPool(4);
        Counter warm;
        pool.start([&] { warm.raise(); });
        QVERIFY(warm.waitFor(1, 10000));
        QTRY_COMPARE(pool.idleThreadCount(), 1);

        Counter a, b, done;
        std::atomic<int> met{0};
        pool.start([&] {
            a.raise();
            met += b.waitFor(1, 5000);
            done.raise();
        });
        pool.start([&] {
            b.raise();
            met += a.waitFor(1, 5000);
            done.raise();
        });
        QVERIFY(done.waitFor(2, 15000));
        QCOMPARE(met.load(), 2);
        QCOMPARE(pool.threadCount(), 2);
    }

    void tasksMayStartTasks()
    {
        WorkerPool &pool = newPool(2);
        Counter done;
        pool.start([&pool, &done] {
            for (int i = 0; i < 5; ++i)
                pool.start([&] { done.raise(); });
        });
        QVERIFY(done.waitFor(5, 10000));
    }

    void idleThreadsEndAndNewWorkStartsThem()
    {
        WorkerPool &pool = newPool(3, std::chrono::milliseconds(200));
        const int before = processThreads();
        QVERIFY(before > 0);

        // Three tasks that wait for each other hold three threads at once.
        Counter arrived, done;
        for (int i = 0; i < 3; ++i) {
            pool.start([&] {
                arrived.raise();
                arrived.waitFor(3, 10000);
                done.raise();
            });
        }
        QVERIFY(done.waitFor(3, 15000));
        QCOMPARE(pool.threadCount(), 3);
        QVERIFY(processThreads() >= before + 3);

        // Idle past the expiry, the threads end: the pool counts none and the kernel has them gone.
        QTRY_COMPARE_WITH_TIMEOUT(pool.threadCount(), 0, 10000);
        QCOMPARE(pool.idleThreadCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processThreads() <= before, 10000);

        // New work makes threads again, as many as it needs.
        Counter a, b, met;
        pool.start([&] {
            a.raise();
            if (b.waitFor(1, 10000))
                met.raise();
        });
        pool.start([&] {
            b.raise();
            if (a.waitFor(1, 10000))
                met.raise();
        });
        QVERIFY(met.waitFor(2, 15000));
        QCOMPARE(pool.threadCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(pool.threadCount(), 0, 10000);
    }

    void taskStartedAsAThreadExpiresStillRuns()
    {
        // Tasks started around the moment the one thread gives up waiting: each must run, on the
        // thread that stays or on a new one, and never two at once.
        WorkerPool &pool = newPool(1, std::chrono::milliseconds(5));
        std::mutex lock;
        int running = 0, most = 0;
        Counter done;
        constexpr int kTasks = 60;
        for (int i = 0; i < kTasks; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(3000 + (i % 5) * 1000));
            pool.start([&] {
                {
                    std::lock_guard<std::mutex> locker(lock);
                    most = std::max(most, ++running);
                }
                {
                    std::lock_guard<std::mutex> locker(lock);
                    --running;
                }
                done.raise();
            });
        }
        QVERIFY(done.waitFor(kTasks, 20000));
        std::lock_guard<std::mutex> locker(lock);
        QCOMPARE(most, 1);
    }
};

QTEST_GUILESS_MAIN(WorkerPoolTest)
#include "tst_workerpool.moc"

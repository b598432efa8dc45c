#include "WorkerPool.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// Pools live for the process: their threads wait on them for good, so tests never free one.
WorkerPool &newPool(int threads) { return *new WorkerPool(threads); }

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
};

QTEST_GUILESS_MAIN(WorkerPoolTest)
#include "tst_workerpool.moc"

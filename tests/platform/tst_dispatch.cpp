/*
 * Tests DispatchQueue: named serial queues, global queues chosen by QoS or priority, the
 * main-thread queue, cancellable work items, and main-thread timers driven by a virtual clock.
 * Work posted to other threads is waited for through sync(), semaphores or QTRY_ macros. The QTRY_
 * macros run the event loop while they wait, and that is what lets blocks posted to the main queue
 * run during the test.
 */
#include "Dispatch.h"
#include "VirtualScheduler.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>

class DispatchTest : public QObject
{
    Q_OBJECT

private slots:
    void serialQueueRunsInOrderOneAtATime()
    {
        // serial() with the same name returns the same queue object.
        DispatchQueue &queue = DispatchQueue::serial(QStringLiteral("test.serial"));
        QCOMPARE(&queue, &DispatchQueue::serial(QStringLiteral("test.serial")));
        QMutex lock;
        QList<int> order;
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        for (int i = 0; i < 50; ++i) {
            queue.async([&, i] {
                // A nonzero count before the increment means another task was still running.
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                if (!queue.isCurrent())
                    overlapped = true;
                {
                    QMutexLocker locker(&lock);
                    order << i;
                }
                running.fetch_sub(1);
            });
        }
        // sync() waits behind the 50 tasks already queued, so order is complete once it returns.
        queue.sync([] {}); // everything queued before has run
        QList<int> expected;
        for (int i = 0; i < 50; ++i)
            expected << i;
        QCOMPARE(order, expected);
        QVERIFY(!overlapped);
        // Outside a queued task, the test thread is not the queue's current one.
        QVERIFY(!queue.isCurrent());
    }

    void syncOnTheQueueItselfRunsAtOnce()
    {
        DispatchQueue &queue = DispatchQueue::serial(QStringLiteral("test.reentrant"));
        bool inner = false;
        // A sync() from a task already on the queue runs its block at once; waiting behind the
        // outer task would never end.
        queue.sync([&] { queue.sync([&] { inner = true; }); });
        QVERIFY(inner);
    }

    void globalQueuesRunConcurrentlyAndKnowTheirPriority()
    {
        // Two tasks that each wait for the other can only finish when they run at once.
        QSemaphore a, b;
        QSemaphore done;
        std::atomic<int> met{0};
        DispatchQueue::global(QoS::Utility).async([&] {
            a.release();
            // Each task waits up to five seconds for the other's release, and met counts the
            // successful waits, so 2 means both tasks ran at the same time.
            met += b.tryAcquire(1, 5000);
            done.release();
        });
        DispatchQueue::global(QoS::Utility).async([&] {
            b.release();
            met += a.tryAcquire(1, 5000);
            done.release();
        });
        QVERIFY(done.tryAcquire(2, 10000));
        QCOMPARE(met.load(), 2);

        std::atomic<int> seen{0};
        DispatchQueue::global(TaskPriority::Medium).async([&] {
            // Reads the priority of the task now running on this global queue.
            seen = int(DispatchQueue::currentTaskPriority());
            done.release();
        });
        QVERIFY(done.tryAcquire(1, 10000));
        QCOMPARE(seen.load(), 21);
        // High maps to UserInitiated, Low to Utility, and Background to Background.
        QCOMPARE(qosForPriority(TaskPriority::High), QoS::UserInitiated);
        QCOMPARE(qosForPriority(TaskPriority::Low), QoS::Utility);
        QCOMPARE(qosForPriority(TaskPriority::Background), QoS::Background);
    }

    void mainQueueRunsOnTheMainThread()
    {
        std::atomic<bool> onMain{false};
        std::atomic<bool> ran{false};
        DispatchQueue::global(QoS::Default).async([&] {
            // Posted from a worker thread, the block must still run on the application's thread.
            Dispatch::main([&] {
                onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
                ran = true;
            });
        });
        // QTRY_VERIFY spins the event loop, which is where main-queue blocks run.
        QTRY_VERIFY(ran.load());
        QVERIFY(onMain.load());
    }

    void mainQueueKeepsTheOrderOfPosts()
    {
        QList<int> order;
        std::atomic<bool> posted{false};
        DispatchQueue::global(QoS::Default).async([&] {
            for (int i = 0; i < 100; ++i)
                Dispatch::main([&order, i] { order << i; });
            posted = true;
        });
        QTRY_VERIFY(posted.load());
        // Blocks posted one after another from one thread must arrive in the same order.
        QTRY_COMPARE(order.size(), 100);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(order.at(i), i);
    }

    void mainSyncFromAWorkerWaitsForTheMainThread()
    {
        std::atomic<bool> onMain{false};
        std::atomic<bool> sawResult{false};
        std::atomic<bool> finished{false};
        DispatchQueue::global(QoS::UserInitiated).async([&] {
            int value = 0;
            // The main thread is inside QTRY_VERIFY below, running events, so this sync can finish
            // instead of blocking for good.
            DispatchQueue::main().sync([&] {
                onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
                value = 7;
            });
            sawResult = value == 7; // written on the main thread before sync() returned
            finished = true;
        });
        QTRY_VERIFY(finished.load());
        QVERIFY(onMain.load());
        QVERIFY(sawResult.load());

        bool inline_ = false;
        // Called on the main thread, so the block runs inline and inline_ is set before sync()
        // returns.
        DispatchQueue::main().sync([&] { inline_ = true; }); // on the main thread: at once
        QVERIFY(inline_);
    }

    void cancelledWorkItemsDoNotRun()
    {
        int runs = 0;
        DispatchWorkItem kept([&] { ++runs; });
        DispatchWorkItem cancelled([&] { runs += 100; });
        DispatchQueue &queue = DispatchQueue::serial(QStringLiteral("test.items"));
        queue.sync([&] {
            // Queued behind this task, so the cancel below comes before they run.
            queue.async(kept);
            queue.async(cancelled);
            // Cancelling after the item is queued but before it runs is enough to skip it.
            cancelled.cancel();
        });
        queue.sync([] {});
        // kept adds 1 and cancelled would add 100, so a total of 1 shows that only kept ran.
        QCOMPARE(runs, 1);
        QVERIFY(cancelled.isCancelled());
    }

    void mainTimersFollowTheSchedulerClock()
    {
        // While the scope lives, main timers follow scope.clock, which moves only through
        // advance().
        VirtualClockScope scope;
        int once = 0, repeated = 0;
        Dispatch::mainAfter(0.5, [&] { ++once; });
        TaskHandle cancelled = Dispatch::mainAfter(0.5, [&] { once += 100; });
        cancelled.cancel();
        TaskHandle timer = Dispatch::mainEvery(0.2, [&] { ++repeated; });
        // At 0.45 s the repeating timer has fired at 0.2 s and 0.4 s, and the 0.5 s timer has not
        // fired yet.
        scope.clock.advance(0.45);
        QCOMPARE(once, 0);
        QCOMPARE(repeated, 2);
        // At 0.55 s the 0.5 s timer fires once, the cancelled one never adds 100, and the next
        // repeat at 0.6 s is not yet due.
        scope.clock.advance(0.1);
        QCOMPARE(once, 1);
        timer.cancel();
        // After cancel() no further repeats fire, even a whole second later.
        scope.clock.advance(1.0);
        QCOMPARE(repeated, 2);
        QCOMPARE(once, 1);
    }
};

QTEST_GUILESS_MAIN(DispatchTest)
#include "tst_dispatch.moc"

/*
 * Tests a counting semaphore whose wait() takes a priority, a dispatch queue and a continuation
 * that receives a Permit. The permit goes back to the count, or straight to the next waiter, when
 * the Permit is dropped, released, overwritten or destroyed while an exception unwinds. Queued
 * waiters are served by priority, then by arrival. signal() with no waiters raises the count above
 * its starting value. Where the main queue is passed, QTRY_ macros spin the event loop until the
 * continuations have run; the two-argument wait() instead resumes on a worker thread at the given
 * priority.
 */
#include "AsyncSemaphore.h"

#include <QTest>
#include <QThread>

#include <stdexcept>

// The continuations of these tests resume on the main queue, so the order in which permits are
// handed out is what the test sees.
class AsyncSemaphoreTest : public QObject
{
    Q_OBJECT

    using Permit = AsyncSemaphore::Permit;

private slots:
    // Five waits on four permits: the first four continuations run and keep their permits, and the
    // fifth stays queued, which gives a count of 0 and one waiter.
    void permitsAreLimitedToTheCount()
    {
        AsyncSemaphore semaphore(4);
        std::vector<Permit> held;
        for (int i = 0; i < 5; ++i)
            semaphore.wait(TaskPriority::Medium, DispatchQueue::main(),
                           [&](Permit p) { held.push_back(std::move(p)); });
        // QTRY_COMPARE spins the event loop, so the continuations queued on the main queue get to
        // run.
        QTRY_COMPARE(int(held.size()), 4);
        QCOMPARE(semaphore.count(), 0);
        QCOMPARE(semaphore.waiterCount(), 1);

        // Giving one back hands it to the waiter: the count stays at 0.
        held.erase(held.begin());
        // Destroying the erased Permit hands its permit to the queued waiter at once, so
        // waiterCount is already 0. The waiter's continuation only runs once the next QTRY spins
        // the loop.
        QCOMPARE(semaphore.waiterCount(), 0);
        QTRY_COMPARE(int(held.size()), 4);
        QCOMPARE(semaphore.count(), 0);

        // Destroying all four Permits returns every permit, so the count is back at 4.
        held.clear();
        QCOMPARE(semaphore.count(), 4);
    }

    void waitersGoByPriorityThenByArrival()
    {
        AsyncSemaphore semaphore(1);
        std::optional<Permit> first;
        // Takes the only permit first, so every later wait queues instead of running.
        semaphore.wait(TaskPriority::Low, DispatchQueue::main(), [&](Permit p) { first = std::move(p); });
        QTRY_VERIFY(first.has_value());

        QStringList order;
        std::optional<Permit> current;
        auto waiter = [&](const QString &name) {
            // name is captured by value because the QString passed to waiter is a temporary that
            // is gone by the time the continuation runs. order and current are captured by
            // reference.
            return [&, name](Permit p) {
                order << name;
                current = std::move(p);
            };
        };
        semaphore.wait(TaskPriority::Medium, DispatchQueue::main(), waiter(QStringLiteral("medium 1")));
        semaphore.wait(TaskPriority::High, DispatchQueue::main(), waiter(QStringLiteral("high")));
        semaphore.wait(TaskPriority::Medium, DispatchQueue::main(), waiter(QStringLiteral("medium 2")));
        semaphore.wait(TaskPriority::Low, DispatchQueue::main(), waiter(QStringLiteral("low")));
        semaphore.wait(TaskPriority::Background, DispatchQueue::main(), waiter(QStringLiteral("background")));
        semaphore.wait(TaskPriority::High, DispatchQueue::main(), waiter(QStringLiteral("high 2")));
        QCOMPARE(semaphore.waiterCount(), 6);

        // Each loop turn waits for the next continuation to run, checks that the permit is out
        // (count 0), then resets current so the permit passes to the following waiter.
        first.reset(); // each holder gives its permit back in turn
        // Priorities go High, Medium, Low, Background. Within one priority the earlier arrival
        // goes first, so "medium 1" precedes "medium 2".
        const QStringList expected{"high", "high 2", "medium 1", "medium 2", "low", "background"};
        for (int i = 0; i < expected.size(); ++i) {
            QTRY_COMPARE(order.size(), i + 1);
            QCOMPARE(semaphore.count(), 0);
            current.reset();
        }
        QCOMPARE(order, expected);
        // After the last holder resets there is no waiter left, so the permit goes back to the
        // count.
        QCOMPARE(semaphore.count(), 1);
    }

    void signalWithoutWaitersRaisesTheCountPastItsStart()
    {
        AsyncSemaphore semaphore(4);
        // With no waiter to take it, signal() adds a permit, so 4 becomes 5.
        semaphore.signal();
        QCOMPARE(semaphore.count(), 5);
        QVERIFY(!semaphore.lifo());
        // populateSemaphore() returns one shared semaphore, the same address on each call, whose
        // count is 4 here.
        QCOMPARE(populateSemaphore().count(), 4);
        QCOMPARE(&populateSemaphore(), &populateSemaphore());
    }

    // The permit comes back however the holder leaves: dropped unused, released twice, moved
    // away, or thrown through.
    void thePermitComesBackOnEveryPath()
    {
        AsyncSemaphore semaphore(1);
        int ran = 0;
        // The unnamed Permit is dropped unused when the continuation returns, and the count is 1
        // again.
        semaphore.wait(TaskPriority::Medium, DispatchQueue::main(), [&](Permit) { ++ran; });
        QTRY_COMPARE(ran, 1);
        QCOMPARE(semaphore.count(), 1);

        semaphore.wait(TaskPriority::Medium, DispatchQueue::main(), [&](Permit p) {
            // Releasing twice gives back only one permit: the count is 1, not 2.
            p.release();
            p.release();
            QVERIFY(!p.isHeld());
            ++ran;
        });
        QTRY_COMPARE(ran, 2);
        QCOMPARE(semaphore.count(), 1);

        semaphore.wait(TaskPriority::Medium, DispatchQueue::main(), [&](Permit p) {
            try {
                // The moved-to Permit is destroyed as the exception unwinds and returns the
                // permit. The moved-from p returns nothing more, so the count stays 1.
                Permit moved = std::move(p);
                throw std::runtime_error("listing failed");
            } catch (const std::exception &) {
                ++ran;
            }
        });
        QTRY_COMPARE(ran, 3);
        QCOMPARE(semaphore.count(), 1);

        // Assigning over a held permit gives the old one back.
        std::vector<Permit> held;
        AsyncSemaphore two(2);
        for (int i = 0; i < 2; ++i)
            two.wait(TaskPriority::Medium, DispatchQueue::main(), [&](Permit p) { held.push_back(std::move(p)); });
        QTRY_COMPARE(int(held.size()), 2);
        // Move-assigning returns held[0]'s permit, and the moved-from held[1] gives nothing back,
        // so the count goes from 0 to 1.
        held[0] = std::move(held[1]);
        QCOMPARE(two.count(), 1);
    }

    // By default a continuation resumes on a worker thread, never inside wait().
    void continuationsRunOnTheQueueOfTheirPriority()
    {
        AsyncSemaphore semaphore(1);
        // Atomics are needed because the continuation writes these on a worker thread while the
        // main thread polls them.
        std::atomic<bool> ran{false};
        std::atomic<bool> onWorker{false};
        std::atomic<int> priority{0};
        // With no queue argument, the continuation runs off the application's thread, and
        // currentTaskPriority() there reports the priority given to wait().
        semaphore.wait(TaskPriority::Utility, [&](Permit) {
            onWorker = QThread::currentThread() != QCoreApplication::instance()->thread();
            priority = int(DispatchQueue::currentTaskPriority());
            ran = true;
        });
        QTRY_VERIFY(ran.load());
        QVERIFY(onWorker.load());
        QCOMPARE(priority.load(), int(TaskPriority::Utility));
        // QTRY is needed because the permit only comes back when the worker destroys the Permit,
        // which can happen after ran is set.
        QTRY_COMPARE(semaphore.count(), 1);
    }
};

QTEST_GUILESS_MAIN(AsyncSemaphoreTest)
#include "tst_asyncsemaphore.moc"

/*
 * Tests two schedulers that take tasks through after and every and return a TaskHandle whose
 * cancel stops the task. VirtualScheduler moves time only when advance is called, so due order,
 * the time a task sees and repetition can be checked exactly. QtScheduler runs tasks on the
 * application's main thread after real delays, and spreads heavy tasks that fall due together over
 * separate event-loop turns. The last slot checks that Scheduler::main() is replaced only while a
 * VirtualClockScope lives.
 */
#include "Scheduler.h"
#include "VirtualScheduler.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

class SchedulerTest : public QObject
{
    Q_OBJECT

private slots:
    // The first advance stops at 1.0 and runs only the task due at 0.5; inside it now() reads 0.5,
    // the due time, not the 1.0 the advance reaches. The second advance runs the two tasks due at
    // 2.0 in the order they were scheduled, b before c, and leaves the clock at exactly 2.
    void virtualClockRunsTasksInDueOrder()
    {
        VirtualScheduler clock;
        QStringList ran;
        clock.after(2.0, [&] { ran << QStringLiteral("b@%1").arg(clock.now()); });
        clock.after(0.5, [&] { ran << QStringLiteral("a@%1").arg(clock.now()); });
        clock.after(2.0, [&] { ran << QStringLiteral("c@%1").arg(clock.now()); });
        clock.advance(1.0);
        QCOMPARE(ran, QStringList{"a@0.5"});
        clock.advance(1.0);
        QCOMPARE(ran, (QStringList{"a@0.5", "b@2", "c@2"}));
        QCOMPARE(clock.now(), 2.0);
        QCOMPARE(clock.pendingCount(), 0);
    }

    // The task due at 1.0 schedules tasks for 2.0 and 6.0. One advance(3.0) still runs the one at
    // 2.0 because it falls before 3.0, and leaves the one at 6.0 pending.
    void tasksScheduledWhileAdvancingRunWhenDueWithinTheSameAdvance()
    {
        VirtualScheduler clock;
        QList<double> times;
        clock.after(1.0, [&] {
            times << clock.now();
            clock.after(1.0, [&] { times << clock.now(); });
            clock.after(5.0, [&] { times << clock.now(); });
        });
        clock.advance(3.0);
        QCOMPARE(times, (QList<double>{1.0, 2.0}));
        QCOMPARE(clock.pendingCount(), 1);
    }

    void cancelledTasksDoNotRun()
    {
        VirtualScheduler clock;
        int runs = 0;
        TaskHandle handle = clock.after(1.0, [&] { ++runs; });
        handle.cancel();
        clock.advance(2.0);
        QCOMPARE(runs, 0);
        QCOMPARE(clock.pendingCount(), 0);
    }

    // handle is declared before the task is scheduled so the lambda, which captures it by
    // reference, can cancel its own repetition. Runs at 0.5, 1.0 and 1.5 are recorded, and the
    // third run cancels, so the rest of the 10 seconds adds nothing.
    void repeatingTaskRunsEveryIntervalUntilCancelled()
    {
        VirtualScheduler clock;
        QList<double> times;
        TaskHandle handle;
        handle = clock.every(0.5, [&] {
            times << clock.now();
            if (times.size() == 3)
                handle.cancel();
        });
        clock.advance(10.0);
        QCOMPARE(times, (QList<double>{0.5, 1.0, 1.5}));
    }

    // The tasks are scheduled from a worker thread but must run on the main thread. QTRY_VERIFY
    // spins the event loop until the first task runs; the elapsed check only requires 45 ms for a
    // 0.05 s delay. The extra 50 ms wait lets the cancelled task pass its due time without
    // running.
    void qtSchedulerRunsOnTheMainThreadAfterTheDelay()
    {
        QtScheduler scheduler;
        QThread *ranOn = nullptr;
        bool cancelledRan = false;
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QThread> worker(QThread::create([&] {
            scheduler.after(0.05, [&] { ranOn = QThread::currentThread(); });
            scheduler.after(0.05, [&] { cancelledRan = true; }).cancel();
        }));
        worker->start();
        worker->wait();
        QTRY_VERIFY(ranOn != nullptr);
        QCOMPARE(ranOn, QCoreApplication::instance()->thread());
        QVERIFY(timer.elapsed() >= 45);
        QTest::qWait(50);
        QVERIFY(!cancelledRan);
    }

    // Tasks due together that each hold the thread longer than a turn's share run at turns of
    // their own, in the order they fell due, and so does work posted to share turns; a task
    // cancelled while it waits for its turn does not run.
    void qtSchedulerSpreadsHeavyTasksDueTogetherOverTurns()
    {
        QtScheduler scheduler;
        // Each awake signal from the main dispatcher counts as one turn, so a task can record the
        // turn it ran in.
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        QVERIFY(dispatcher);
        int turn = 0;
        const QMetaObject::Connection counting =
            connect(dispatcher, &QAbstractEventDispatcher::awake, this, [&] { ++turn; });
        // Busy-waits instead of sleeping, so the thread stays held for the whole time, just as a
        // heavy task would hold it.
        const auto hold = [](double seconds) {
            QElapsedTimer clock;
            clock.start();
            while (clock.nsecsElapsed() < qint64(seconds * 1e9)) { }
        };
        QList<std::pair<char, int>> ran;
        TaskHandle last;
        for (char name : {'a', 'b'}) {
            scheduler.after(0.02, [&, name] {
                ran.append({name, turn});
                hold(QtScheduler::turnShare + 0.01);
                if (name == 'b')
                    last.cancel();
            });
        }
        // last is assigned after the loop; b captures it by reference and cancels c while c waits
        // for a turn of its own.
        last = scheduler.after(0.02, [&] { ran.append({'c', turn}); });
        QTRY_COMPARE(ran.size(), 2);
        // Gives c time to have run if the cancel had not reached it, so the size check below means
        // something.
        QTest::qWait(50);
        QCOMPARE(ran.size(), 2);
        QCOMPARE(ran.at(0).first, 'a');
        QCOMPARE(ran.at(1).first, 'b');
        QVERIFY2(ran.at(1).second > ran.at(0).second, "both heavy tasks ran in one turn");

        // Work posted to share turns waits behind a heavy task as another task would.
        ran.clear();
        // d falls due at once and holds the thread past a turn's share; e is posted afterwards and
        // must wait for a later turn.
        scheduler.after(0, [&] {
            ran.append({'d', turn});
            hold(QtScheduler::turnShare + 0.01);
        });
        QtScheduler::postInTurn(this, [&] { ran.append({'e', turn}); });
        QTRY_COMPARE(ran.size(), 2);
        QCOMPARE(ran.at(0).first, 'd');
        QCOMPARE(ran.at(1).first, 'e');
        QVERIFY2(ran.at(1).second > ran.at(0).second, "the posted work ran in the heavy task's turn");
        // The counting lambda captures the local turn by reference, so it is disconnected before
        // the slot returns and turn goes away.
        disconnect(counting);
    }

    void mainIsReplaceableForTests()
    {
        // With no scope, main() is a QtScheduler; the scope installs its own clock for its
        // lifetime, and main() is a QtScheduler again once the scope ends.
        QVERIFY(dynamic_cast<QtScheduler *>(&Scheduler::main()));
        {
            VirtualClockScope scope;
            QCOMPARE(&Scheduler::main(), &scope.clock);
        }
        QVERIFY(dynamic_cast<QtScheduler *>(&Scheduler::main()));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, which gives QtScheduler an event loop and a main
// thread without any GUI.
QTEST_GUILESS_MAIN(SchedulerTest)
#include "tst_scheduler.moc"

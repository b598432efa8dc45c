#include "Gate.h"
#include "TimedProbe.h"

#include <QTest>

#include <atomic>
#include <memory>

class TimedProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void aCallThatReturnsAnswersTrue()
    {
        std::atomic<int> calls{0};
        QVERIFY(TimedProbe::run(QStringLiteral("fast"), 5.0, [&] { ++calls; }));
        QCOMPARE(calls.load(), 1);
    }

    // Calls in quick succession each run their own function: a call that has returned is never
    // joined, even while its thread is still taking it off the table.
    void aReturnedCallIsNotJoined()
    {
        std::atomic<int> calls{0};
        for (int i = 0; i < 500; ++i) {
            QVERIFY(TimedProbe::run(QStringLiteral("/mnt/quick"), 5.0, [&] { ++calls; }));
            QCOMPARE(calls.load(), i + 1);
        }
    }

    void aHungCallTimesOutAndIsJoinedNotRepeated()
    {
        auto gate = std::make_shared<Gate>();
        const QString key = QStringLiteral("/mnt/hung");
        QVERIFY(!TimedProbe::run(key, 0.05, [gate] { gate->pass(); }));
        QVERIFY(TimedProbe::isInFlight(key));

        // A second question about the same key joins the stuck call: no second thread.
        QVERIFY(!TimedProbe::run(key, 0.05, [gate] { gate->pass(); }));
        QTRY_COMPARE(gate->entered.load(), 1); // the hung thread may start late on a busy machine

        // Another key is not held up by it.
        QVERIFY(TimedProbe::run(QStringLiteral("/mnt/other"), 5.0, [] {}));

        gate->release();
        QTRY_VERIFY(!TimedProbe::isInFlight(key));
        QVERIFY(TimedProbe::run(key, 5.0, [gate] { gate->pass(); }));
        QCOMPARE(gate->entered.load(), 2);
    }

    void aJoinerSeesTheStuckCallFinish()
    {
        auto gate = std::make_shared<Gate>();
        const QString key = QStringLiteral("/mnt/slow");
        QVERIFY(!TimedProbe::run(key, 0.01, [gate] { gate->pass(); }));
        // The gate opens well after the second call below has joined; it only has to get from
        // here into run() meanwhile, which a loaded machine does in far less than this.
        std::thread opener([gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gate->release();
        });
        QVERIFY(TimedProbe::run(key, 10.0, [] { QFAIL("a second call was started"); }));
        opener.join();
        QCOMPARE(gate->entered.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TimedProbeTest)
#include "tst_timedprobe.moc"

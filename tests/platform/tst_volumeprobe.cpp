/*
 * Tests probeMountRoot, which classifies a mount root as Answered, Dead or TimedOut from the
 * errno-style code of a stat call, either one the test supplies or the real one. The table test
 * pins the mapping from codes to outcomes. The gated tests hold a stat call in flight with a
 * shared Gate, checking that a probe gives up after its timeout in seconds, that one root is
 * stat'ed once however many probes ask, and that a late outcome reaches every waiting caller. The
 * last test runs the real stat on a temporary directory.
 */
#include "Gate.h"
#include "VolumeProbe.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <thread>

class TestVolumeProbe : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void hungRoot();
    void simultaneousProbesShareOneOutcome();
    void realStat();
};

void TestVolumeProbe::outcomes_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<MountProbeResult>("result");

    QTest::newRow("answers") << 0 << MountProbeResult::Answered;
    QTest::newRow("ENOTCONN") << ENOTCONN << MountProbeResult::Dead;
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << MountProbeResult::Dead;
    // Only ENOTCONN and ETIMEDOUT mark a mount as dead; any other error, such as ENOENT, EACCES or
    // EIO, still proves the root responded, so it counts as answered.
    QTest::newRow("ENOENT") << ENOENT << MountProbeResult::Answered;
    QTest::newRow("EACCES") << EACCES << MountProbeResult::Answered;
    QTest::newRow("EIO") << EIO << MountProbeResult::Answered;
}

void TestVolumeProbe::outcomes()
{
    QFETCH(int, error);
    QFETCH(MountProbeResult, result);
    // Each row probes its own root, for example "/mnt/share-EIO", so that no row can join a stat
    // that another row left running on the same root.
    const QString root = QStringLiteral("/mnt/share-") + QTest::currentDataTag();
    QString seen;
    QCOMPARE(probeMountRoot(root, 5.0,
                            [&](const QString &path) {
                                seen = path;
                                return error;
                            }),
             result);
    // The callable must receive the root path unchanged.
    QCOMPARE(seen, root);
}

// A root that does not answer times out, is stat'ed once however often it is asked about, and a
// connection error it gives late reaches the callers still waiting for it.
void TestVolumeProbe::hungRoot()
{
    const QString root = QStringLiteral("/mnt/hung");
    auto gate = std::make_shared<Gate>();
    // The test expects this call to block in gate->pass() until the gate is released, and then to
    // report ENOTCONN.
    const RootStatCall hanging = [gate](const QString &) {
        gate->pass();
        return ENOTCONN;
    };
    QCOMPARE(probeMountRoot(root, 0.02, hanging), MountProbeResult::TimedOut);
    // The second timeout must not start a new stat: entered stays at 1 because the first call is
    // still blocked.
    QCOMPARE(probeMountRoot(root, 0.02, hanging), MountProbeResult::TimedOut);
    QCOMPARE(gate->entered.load(), 1);

    // Releases the hung stat after 300 ms, well inside the third probe's 30 s wait.
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gate->release();
    });
    // The callable given here would answer 0, yet Dead is expected: the probe must wait on the
    // stat already in flight and take its late ENOTCONN.
    QCOMPARE(probeMountRoot(root, 30.0, [](const QString &) { return 0; }), MountProbeResult::Dead);
    opener.join();
    // A count still at 1 shows the answering callable never ran.
    QCOMPARE(gate->entered.load(), 1);
}

// Two probes of one root started at the same moment: whichever joins the other's stat must read
// that stat's outcome, not answer for a stat of its own that never ran.
void TestVolumeProbe::simultaneousProbesShareOneOutcome()
{
    // A fresh root each round and 200 rounds widen the chance of hitting the moment when both
    // probes arrive together.
    for (int round = 0; round < 200; ++round) {
        const QString root = QStringLiteral("/mnt/race-%1").arg(round);
        auto gate = std::make_shared<Gate>();
        const RootStatCall dead = [gate](const QString &) {
            gate->pass();
            return ENOTCONN;
        };
        std::atomic<int> ready{0};
        MountProbeResult results[2] = {MountProbeResult::Answered, MountProbeResult::Answered};
        // A spin barrier: each thread busy-waits until both have checked in, so the two
        // probeMountRoot calls start as close together as possible.
        auto probe = [&](int index) {
            ++ready;
            while (ready.load() < 2) { }
            results[index] = probeMountRoot(root, 30.0, dead);
        };
        std::thread first(probe, 0);
        std::thread second(probe, 1);
        // Polls until one stat is inside the gate, so at least one probe is in flight before
        // release.
        QTRY_COMPARE(gate->entered.load(), 1);
        gate->release();
        first.join();
        second.join();
        QCOMPARE(results[0], MountProbeResult::Dead);
        QCOMPARE(results[1], MountProbeResult::Dead);
        // A second stat may run if the second probe starts after the first stat has finished; in
        // every case, both probes must report Dead.
        QVERIFY(gate->entered.load() <= 2);
    }
}

void TestVolumeProbe::realStat()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Without a callable the real stat is used; a missing entry inside an existing directory still
    // counts as answered, like the ENOENT row.
    QCOMPARE(probeMountRoot(dir.path(), 5.0), MountProbeResult::Answered);
    QCOMPARE(probeMountRoot(dir.filePath("missing"), 5.0), MountProbeResult::Answered);
}

QTEST_GUILESS_MAIN(TestVolumeProbe)
#include "tst_volumeprobe.moc"

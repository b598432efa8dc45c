/*
 * Tests rootStatFailsFast, which runs a stat function on a path under a time limit in seconds. It
 * returns true only when the stat reports ENOTCONN or ETIMEDOUT. Success, other errors and a stat
 * still running when the limit ends all return false. A stat that hangs is abandoned rather than
 * awaited, and its thread finishes later on its own.
 */
#include "DeadMountProbe.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <condition_variable>
#include <mutex>

class TestDeadMountProbe : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void statOutlastingItsLimit();
    void realStat();
};

void TestDeadMountProbe::outcomes_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("dead");

    QTest::newRow("answers") << 0 << false;
    QTest::newRow("ENOTCONN") << ENOTCONN << true;
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << true;
    QTest::newRow("ENOENT") << ENOENT << false;
    QTest::newRow("EACCES") << EACCES << false;
    QTest::newRow("EIO") << EIO << false;
}

void TestDeadMountProbe::outcomes()
{
    QFETCH(int, error);
    QFETCH(bool, dead);
    QString seen;
    // The injected stat records the path it was given, to show the probe passes the path through
    // unchanged.
    const bool result = rootStatFailsFast("/mnt/share", 2.0, [&](const QString &path) {
        seen = path;
        return error;
    });
    QCOMPARE(result, dead);
    QCOMPARE(seen, QString("/mnt/share"));
}

void TestDeadMountProbe::statOutlastingItsLimit()
{
    // A stat that only returns once the test lets it, after the probe has given up on it.
    struct Gate
    {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        bool finished = false;
    };
    auto gate = std::make_shared<Gate>();
    // With a 0.05 s limit the stat is still blocked on the gate, so the probe gives up and returns
    // false before the gate opens.
    const bool result = rootStatFailsFast("/mnt/hung", 0.05, [gate](const QString &) {
        std::unique_lock hold(gate->lock);
        gate->changed.wait(hold, [&] { return gate->open; });
        gate->finished = true;
        gate->changed.notify_all();
        return ENOTCONN; // a late connection error is never read
    });
    QVERIFY(!result);
    std::unique_lock hold(gate->lock);
    gate->open = true;
    gate->changed.notify_all();
    // The abandoned thread ends on its own once released.
    QVERIFY(gate->changed.wait_for(hold, std::chrono::seconds(10), [&] { return gate->finished; }));
}

void TestDeadMountProbe::realStat()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Uses the default stat on real paths. A missing path fails with an ordinary error, not a
    // dead-mount one, so it also returns false.
    QVERIFY(!rootStatFailsFast(dir.path(), 2.0));
    QVERIFY(!rootStatFailsFast(dir.filePath("missing"), 2.0));
}

QTEST_GUILESS_MAIN(TestDeadMountProbe)
#include "tst_deadmountprobe.moc"

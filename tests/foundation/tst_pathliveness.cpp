#include "PathLiveness.h"
#include "VirtualScheduler.h"

#include "ExtendedAttributes.h"
#include "Scheduler.h"
#include "TestEnvironment.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

class PathLivenessTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QStringList m_probed;
    bool m_answer = true;

private slots:
    void init()
    {
        m_probed.clear();
        m_answer = true;
        m_env = std::make_unique<TestEnvironment>();
        m_env->volumeChecks().scriptRoots([this](const QString &root, double limit) {
            m_probed << QStringLiteral("%1@%2").arg(root).arg(limit);
            return m_answer;
        });
    }

    void cleanup() { m_env.reset(); }

    void pathsWithoutARootAreLiveWithoutAProbe()
    {
        for (const char *path : {"/Volumes/", "/Volumes", "/home/ann", "/", "/mnt", "/media/ann"})
            QVERIFY2(isPathLive(QString::fromUtf8(path)), path);
        QVERIFY(m_probed.isEmpty());
    }

    void theRootIsProbedForTwoSeconds()
    {
        QVERIFY(isPathLive("/Volumes/Disk/a/b"));
        QVERIFY(isPathLive("/media/ann/USB/x"));
        QCOMPARE(m_probed, (QStringList{"/Volumes/Disk@2", "/media/ann/USB@2"}));
    }

    void aFailureIsRememberedFor120Seconds()
    {
        VirtualClockScope clock;
        m_answer = false;
        QVERIFY(!isPathLive("/Volumes/Net"));
        QCOMPARE(m_probed.size(), 1);

        clock.clock.advance(119.0);
        QVERIFY(!isPathLive("/Volumes/Net/a/b"));
        QCOMPARE(m_probed.size(), 1); // answered from memory

        // Other roots are not affected.
        QVERIFY(!isPathLive("/Volumes/Other"));
        QCOMPARE(m_probed.size(), 2);

        clock.clock.advance(1.0); // 120 s after the failure: probe again
        m_answer = true;
        QVERIFY(isPathLive("/Volumes/Net/a/b"));
        QCOMPARE(m_probed.size(), 3);
        QCOMPARE(m_probed.last(), QStringLiteral("/Volumes/Net@2"));
    }

    void aSuccessForgetsTheFailure()
    {
        VirtualClockScope clock;
        m_answer = false;
        QVERIFY(!isPathLive("/mnt/nas/x"));
        clock.clock.advance(120.0);
        m_answer = true;
        QVERIFY(isPathLive("/mnt/nas/y"));
        // The next stall costs a full probe again instead of being answered from memory.
        m_answer = false;
        QVERIFY(!isPathLive("/mnt/nas/z"));
        QCOMPARE(m_probed.size(), 3);
        // …and is remembered from its own time.
        clock.clock.advance(60.0);
        QVERIFY(!isPathLive("/mnt/nas"));
        QCOMPARE(m_probed.size(), 3);
    }

    // What one set of volume checks found is not what others know: checks installed afresh (the
    // next test, the next program) probe a root that failed before at once.
    void aFailureBelongsToTheChecksThatFoundIt()
    {
        VirtualClockScope clock;
        m_answer = false;
        QVERIFY(!isPathLive("/Volumes/Net"));
        QVERIFY(!isPathLive("/Volumes/Net/a"));
        QCOMPARE(m_probed.size(), 1); // answered from memory

        ScriptedVolumeChecks other;
        QStringList probedByOther;
        other.scriptRoots([&probedByOther](const QString &root, double) {
            probedByOther << root;
            return true;
        });
        const VolumeChecks::Scope installed(&other);
        QVERIFY(isPathLive("/Volumes/Net/a"));
        QCOMPARE(probedByOther, QStringList{"/Volumes/Net"});
    }

    void theRealProbeAnswersForResponsivePaths()
    {
        QTemporaryDir dir;
        QVERIFY(probePath(dir.path(), 5.0));
        QVERIFY(probePath(dir.path() + "/missing", 5.0)); // answering at all counts
    }

    void extendedAttributeSupportIsDecidedOncePerRoot()
    {
        QTemporaryDir dir;
        // A path that does not exist: the query fails, which counts as support, for its root.
        QVERIFY(volumeSupportsExtendedAttributes("/Volumes/NoSuchDisk/x"));
        QVERIFY(volumeSupportsExtendedAttributes("/Volumes/NoSuchDisk/y"));

        // Every path without a root shares one answer: the first one asked.
        const bool first = ExtendedAttributes::isSupported(dir.path());
        QCOMPARE(volumeSupportsExtendedAttributes(dir.path()), first);
        QCOMPARE(volumeSupportsExtendedAttributes("/no/such/path"), first);
        QCOMPARE(volumeSupportsExtendedAttributes("/proc/self/status"), first);
    }
};

QTEST_GUILESS_MAIN(PathLivenessTest)
#include "tst_pathliveness.moc"

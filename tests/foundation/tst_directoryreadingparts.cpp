/*
 * Checks that listChildren, given a callback, reports its listing in parts while the folder is
 * read, and that a missing folder fails before any part is reported. Each callback call receives
 * the whole listing so far together with the index where its new entries begin. The test appends
 * only those new entries, so the collected runs must rebuild the start of the final result, which
 * must also equal a listing made without a callback.
 */
#include "DirectoryReading.h"
#include "TestEnvironment.h"

#include <QtTest>

// A listing handed out in parts while the folder is read gives the same entries as a listing in
// one piece, and the parts are consecutive runs of its beginning.
class TestDirectoryReadingParts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(m_env->isValid());
    }

    void partsAreConsecutiveRunsOfTheListing()
    {
        QTemporaryDir dir;
        QTemporaryDir targets;
        QVERIFY(dir.isValid() && targets.isValid());
        // 2100 folders plus three links make 2103 entries, enough for the read to be reported in
        // at least two parts.
        for (int i = 0; i < 2100; ++i)
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder %1").arg(i)));
        for (int i = 0; i < 3; ++i) {
            const QString target = targets.filePath(QStringLiteral("target %1").arg(i));
            QVERIFY(QDir().mkdir(target));
            QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("link %1").arg(i))));
        }
        // The trailing slash makes the URL name the folder itself, whose children are listed.
        const QUrl url = QUrl::fromLocalFile(dir.path() + '/');

        QList<URLResolution> handed;
        int parts = 0;
        const FileResult<QList<URLResolution>> streamed =
            listChildren(url, [&](qsizetype first, const QList<URLResolution> &entries) {
                // Each part must begin exactly where the previous one ended, so the runs have no
                // gaps and no repeats.
                QCOMPARE(first, handed.size());
                QVERIFY(entries.size() > first);
                handed.append(entries.mid(first));
                ++parts;
            });
        QVERIFY(streamed.ok());
        const FileResult<QList<URLResolution>> whole = listChildren(url);
        QVERIFY(whole.ok());
        QCOMPARE(streamed.value(), whole.value());
        QCOMPARE(whole.value().size(), qsizetype(2103));
        QVERIFY(parts >= 2);
        QVERIFY(handed.size() <= 2100); // links are resolved after the read, never in a part
        QCOMPARE(handed, whole.value().mid(0, handed.size()));
        // The last three entries, indexes 2100 to 2102, must come back resolved even though no
        // part reached them.
        for (qsizetype i = 2100; i < 2103; ++i)
            QVERIFY(whole.value()[i].isResolved);
    }

    void unreadableFolderFailsWithoutParts()
    {
        int parts = 0;
        const auto listing = listChildren(QUrl::fromLocalFile("/nonexistent-folder-of-the-test/"),
                                          [&](qsizetype, const QList<URLResolution> &) { ++parts; });
        QVERIFY(!listing.ok());
        QCOMPARE(listing.error(), ENOENT);
        QCOMPARE(parts, 0);
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
};

QTEST_GUILESS_MAIN(TestDirectoryReadingParts)
#include "tst_directoryreadingparts.moc"

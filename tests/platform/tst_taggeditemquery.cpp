/*
 * Tests a query that finds items under a home folder carrying a non-empty tag attribute, both
 * through its bare crawl and through its notifying object. initTestCase must run first: it builds
 * a tree of tagged, untagged, hidden, empty-attribute and symlinked entries and records the four
 * paths the crawl must return. The crawl tests check that result, each cap in turn and a missing
 * root. The last test starts a query with a callback and counts notifications across gathering,
 * updates, disabled updates and duplicates.
 */
#include "AttributeFolder.h"
#include "ExtendedAttributes.h"
#include "MainQueue.h"
#include "TaggedItemQuery.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The crawl that stands in for the tagged-items query, and the query's notifications.
class TestTaggedItemQuery : public QObject
{
    Q_OBJECT

private:
    const QString attribute = QStringLiteral("com.apple.metadata:_kMDItemUserTags");

    bool tag(const QString &path)
    {
        // The bytes need not form a valid property list. Only an empty value counts as no tag,
        // which empty.txt shows by contrast.
        return ExtendedAttributes::write(path, attribute, QByteArray("bplist00-any-bytes"));
    }
    static bool touch(const QString &path)
    {
        QFile file(path);
        // Opening for writing creates an empty file; false means the path could not be created.
        return file.open(QIODevice::WriteOnly);
    }

    AttributeFolder m_home;
    QTemporaryDir m_outside;
    // Filled by initTestCase and shared by every later test; its order does not matter, since the
    // tests that use it sort or search it.
    QStringList m_expected;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_home.problem().isEmpty(), qPrintable(m_home.problem()));
        QVERIFY(m_outside.isValid());
        const QString h = m_home.path();
        //  home/
        //    a/            tagged folder
        //      note.txt    tagged file
        //      b/c/        tagged folder, two levels down
        //    plain.txt     no tags
        //    empty.txt     an empty attribute: no tags
        //    .hidden/x     tagged, inside a hidden folder: skipped
        //    .dotfile      tagged hidden file: found
        //    link -> outside/ (holds a tagged file): not followed
        QVERIFY(QDir().mkpath(h + "/a/b/c"));
        QVERIFY(QDir().mkpath(h + "/.hidden"));
        for (const char *file : {"/a/note.txt", "/plain.txt", "/empty.txt", "/.hidden/x", "/.dotfile"})
            QVERIFY(touch(h + file));
        QVERIFY(touch(m_outside.path() + "/far.txt"));
        QVERIFY(tag(h + "/a"));
        QVERIFY(tag(h + "/a/note.txt"));
        QVERIFY(tag(h + "/a/b/c"));
        QVERIFY(tag(h + "/.hidden/x"));
        QVERIFY(tag(h + "/.dotfile"));
        QVERIFY(tag(m_outside.path() + "/far.txt"));
        QVERIFY(ExtendedAttributes::write(h + "/empty.txt", attribute, QByteArray()));
        QVERIFY(QFile::link(m_outside.path(), h + "/link"));
        // .hidden/x and the tagged file reached through link are left out, since the crawl must
        // skip both.
        m_expected = QStringList{h + "/a", h + "/.dotfile", h + "/a/note.txt", h + "/a/b/c"};
    }

    void crawlFindsTaggedItemsOnly()
    {
        const TaggedItemQuery::CrawlResult result = TaggedItemQuery::crawl(m_home.path(), {});
        QStringList found = result.paths;
        QStringList expected = m_expected;
        found.sort();
        expected.sort();
        QCOMPARE(found, expected);
        QVERIFY(!result.stoppedByCap);
    }

    void crawlRespectsItsCaps_data()
    {
        QTest::addColumn<qint64>("maxEntries");
        QTest::addColumn<double>("maxSeconds");
        QTest::addColumn<qint64>("maxResults");
        QTest::addColumn<int>("maxDepth");
        QTest::addColumn<int>("expectedFound");
        QTest::addColumn<bool>("stoppedByCap");

        // The root holds 6 entries; "a" holds 2, "b" 1, "c" 0.
        QTest::newRow("entries") << qint64(3) << 15.0 << qint64(100) << 40 << -1 << true;
        // A result cap of 2 stops the crawl as soon as it holds two paths, so exactly 2 come back
        // and the cap is reported.
        QTest::newRow("results") << qint64(1000) << 15.0 << qint64(2) << 40 << 2 << true;
        // With no time allowed the crawl stops before finding anything.
        QTest::newRow("no time at all") << qint64(1000) << 0.0 << qint64(100) << 40 << 0 << true;
        // Depth 0 reads the root only: "a" and ".dotfile" are tagged there, so 2.
        QTest::newRow("root level only") << qint64(1000) << 15.0 << qint64(100) << 0 << 2 << false;
        // Depth 1 adds a/note.txt for 3; a/b/c lies two levels down and stays out.
        QTest::newRow("one level down") << qint64(1000) << 15.0 << qint64(100) << 1 << 3 << false;
    }

    void crawlRespectsItsCaps()
    {
        QFETCH(qint64, maxEntries);
        QFETCH(double, maxSeconds);
        QFETCH(qint64, maxResults);
        QFETCH(int, maxDepth);
        QFETCH(int, expectedFound);
        QFETCH(bool, stoppedByCap);

        const TaggedItemQuery::Limits limits{maxEntries, maxSeconds, maxResults, maxDepth};
        const TaggedItemQuery::CrawlResult result = TaggedItemQuery::crawl(m_home.path(), limits);
        QCOMPARE(result.stoppedByCap, stoppedByCap);
        // The entry cap bounds what is read, not just what is returned.
        QVERIFY(result.entriesSeen <= maxEntries);
        // -1 marks the rows whose count depends on read order; they only require fewer than all
        // four.
        if (expectedFound >= 0)
            QCOMPARE(result.paths.size(), expectedFound);
        else
            QVERIFY(result.paths.size() < m_expected.size());
        for (const QString &path : result.paths)
            QVERIFY2(m_expected.contains(path), qPrintable(path));
    }

    void missingRootFindsNothing()
    {
        const auto result = TaggedItemQuery::crawl(m_home.path() + "/nonexistent", {});
        QVERIFY(result.paths.isEmpty());
        // A root that cannot be opened counts no entries at all.
        QCOMPARE(result.entriesSeen, qint64(0));
    }

    void notifiesWhenGatheredAndOnUpdates()
    {
        TaggedItemQuery query(m_home.path());
        int notified = 0;
        query.start([&] { ++notified; });
        // An item added during gathering is kept and placed after the crawled paths, so 4 + 1 = 5
        // results with it last.
        query.addItem(m_outside.path() + "/far.txt"); // noted while the crawl runs
        QTRY_COMPARE(notified, 1);
        QVERIFY(!query.isGathering());
        QCOMPARE(query.results().size(), m_expected.size() + 1);
        QCOMPARE(query.results().last(), m_outside.path() + "/far.txt");

        query.addItem(m_home.path() + "/plain.txt");
        QTRY_COMPARE(notified, 2);

        // While disabled, news wait; enabling announces them once.
        query.disableUpdates();
        query.addItem(m_home.path() + "/one");
        query.addItem(m_home.path() + "/two");
        // Running the queued main-thread work first makes an absent notification certain rather
        // than merely not yet delivered.
        QVERIFY(drainMainQueue());
        QCOMPARE(notified, 2);
        query.enableUpdates();
        // Two waiting items give a single notification.
        QTRY_COMPARE(notified, 3);
        QVERIFY(drainMainQueue());
        QCOMPARE(notified, 3);

        // An item already known is no news.
        query.addItem(m_home.path() + "/one");
        QVERIFY(drainMainQueue());
        QCOMPARE(notified, 3);
        QCOMPARE(query.results().count(m_home.path() + "/one"), 1);
    }
};

QTEST_GUILESS_MAIN(TestTaggedItemQuery)
#include "tst_taggeditemquery.moc"

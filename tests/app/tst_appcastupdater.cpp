/*
 * Tests the update checker in three layers. evaluateFeed judges a feed's bytes against a running
 * version of 1.2 with no network. isAcceptableFeedUrl and canCheckForUpdates decide which feed
 * addresses may be fetched at all. A check against a local HTTP server runs the whole path, from
 * the request through the checkFinished signal to the stored time of the last check. The helper
 * feed writes the RSS text most rows use, and Result is registered once so the signal spy can
 * carry it.
 */
#include "AppcastUpdater.h"
#include "LocalHttpServer.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

// Lets a QVariant hold a Result; QSignalSpy stores checkFinished's arguments as QVariants, and the
// server test reads the Result back with value<Result>().
Q_DECLARE_METATYPE(AppcastUpdater::Result)

namespace {

// Builds a small RSS 2.0 feed with one item per (version, page) pair: the title and link come from
// the pair, and the enclosure carries the version in its r:version attribute. An empty list gives
// a channel with no item at all, the "no release" row.
QByteArray feed(const QList<QPair<QString, QString>> &releases) // version, page
{
    // The r prefix is declared on the rss element so that the enclosure's r:version attribute is
    // well-formed XML.
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:r=\"https://quellar.com/xml/releases\">\n<channel>\n<title>Trovel Nubi</title>\n";
    for (const auto &[version, page] : releases) {
        // Version and page are spliced in without escaping, so markup in either would change the
        // document's structure; the rows pass no such text, and rows that need broken XML give raw
        // bytes instead.
        xml += "<item><title>Version " + version.toUtf8() + "</title><link>" + page.toUtf8()
            + "</link>"
              "<enclosure url=\"https://quellar.com/d/nubi.tar.gz\" r:version=\""
            + version.toUtf8() + "\" length=\"1\" type=\"application/octet-stream\"/></item>\n";
    }
    // Closes the channel and the rss element so every helper-built feed is well-formed.
    return xml + "</channel>\n</rss>\n";
}

// The only page a newer-version result is expected to carry; feeds() compares result.page with it,
// while the rows with other links show when a link is refused.
const QString page = QStringLiteral("https://quellar.com/nubi/");

} // namespace

class AppcastUpdaterTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

private slots:
    void initTestCase()
    {
        // Made once for the whole case rather than per row, so every row and test runs in the same
        // environment until the test object is destroyed.
        m_env = std::make_unique<TestEnvironment>();
        // QSignalSpy can record an argument only if its type is registered with the meta-type
        // system at run time.
        qRegisterMetaType<AppcastUpdater::Result>();
    }

    // Each row gives the bytes, the expected outcome as an int (the enum is cast so it fits a
    // column), the expected version text and a part of the failure text. An empty error column
    // matches any text, since QString::contains of an empty string is true.
    void feeds_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("error"); // part of the failure text

        const int newer = int(AppcastUpdater::Outcome::NewerVersion);
        const int same = int(AppcastUpdater::Outcome::UpToDate);
        const int failed = int(AppcastUpdater::Outcome::Failed);
        // 1.3 is above the running 1.2, so the result is NewerVersion with the feed's page.
        QTest::newRow("newer") << feed({{"1.3", page}}) << newer << "1.3"
                               << "";
        // The newest is found by number per segment and not by position or text: as text "1.2.10"
        // sorts before "1.2.9", but as numbers 10 > 9, and 1.2.10 is above 1.2.
        QTest::newRow("newest of several, in any order")
            << feed({{"1.2.9", page}, {"1.2.10", page}, {"1.1", page}}) << newer << "1.2.10"
            << "";
        QTest::newRow("same") << feed({{"1.2", page}}) << same << "1.2"
                              << "";
        // 1.2.0 compares equal to 1.2, so it is up to date, and the reported version keeps the
        // feed's own spelling "1.2.0".
        QTest::newRow("same with a trailing zero") << feed({{"1.2.0", page}}) << same << "1.2.0"
                                                   << "";
        // An older release is not a failure: the outcome is UpToDate and its version is still
        // reported.
        QTest::newRow("older") << feed({{"1.1.7", page}}) << same << "1.1.7"
                               << "";
        // The page is judged only when a newer version is offered: a plain-http link on 1.0 still
        // gives UpToDate, with an empty page.
        QTest::newRow("an older release may link anywhere") << feed({{"1.0", "http://quellar.com/"}}) << same << "1.0"
                                                            << "";
        // A suffix makes the whole version unreadable; the result is Failed with no version rather
        // than the readable 1.3 part.
        QTest::newRow("version that is not a version") << feed({{"1.3-beta", page}}) << failed << ""
                                                       << "not a version";
        QTest::newRow("version text") << feed({{"latest", page}}) << failed << ""
                                      << "not a version";
        // A newer release whose page is not HTTPS fails, so a newer version is never reported with
        // such a page.
        QTest::newRow("http download page") << feed({{"2.0", "http://quellar.com/nubi/"}}) << failed << ""
                                            << "HTTPS";
        QTest::newRow("script download page") << feed({{"2.0", "javascript:alert(1)"}}) << failed << ""
                                              << "HTTPS";
        QTest::newRow("no release") << feed({}) << failed << ""
                                    << "no release";
        // Parses as XML but its root is not rss.
        QTest::newRow("not RSS") << QByteArray("<html><body>Moved</body></html>") << failed << ""
                                 << "not an RSS feed";
        // The elements are never closed, so parsing stops before the end.
        QTest::newRow("malformed") << QByteArray("<rss><channel><item>") << failed << ""
                                   << "not well-formed";
        // Bytes that are not XML at all; the empty error column only requires that some error text
        // exists, which feeds() demands for every Failed result.
        QTest::newRow("not XML") << QByteArray("\x89PNG\r\n\x1a\n") << failed << ""
                                 << "";
        // The document type declares a as ten characters, b as ten a and c as ten b, so &c; would
        // stand for 1000 characters; the feed is refused at its document type declaration instead
        // of being expanded.
        QTest::newRow("entity bomb") << QByteArray(
            "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\">"
            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
            "<rss><channel><item><title>&c;</title></item></channel></rss>")
                                     << failed << ""
                                     << "document type";
        // A SYSTEM entity names a local file whose content would be pulled into the title; it is
        // refused on the same document-type rule.
        QTest::newRow("external entity") << QByteArray(
            "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
            "<rss><channel><item><title>&x;</title></item></channel></rss>")
                                         << failed << ""
                                         << "document type";
    }

    void feeds()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, outcome);
        QFETCH(QString, version);
        QFETCH(QString, error);
        // Every row is judged against a running version of 1.2.
        const AppcastUpdater::Result result = AppcastUpdater::evaluateFeed(xml, QVersionNumber(1, 2));
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.version, version);
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        // Only a newer version carries a page; every other outcome must leave it empty.
        if (result.outcome == AppcastUpdater::Outcome::NewerVersion)
            QCOMPARE(result.page, QUrl(page));
        else
            QVERIFY(result.page.isEmpty());
        // Error text is present exactly when the outcome is Failed, never for UpToDate or
        // NewerVersion.
        QCOMPARE(result.outcome == AppcastUpdater::Outcome::Failed, !result.error.isEmpty());
    }

    // HTTPS is accepted anywhere, plain http only on the loopback address or localhost; other
    // schemes and an empty address are refused.
    void feedAddresses_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("https") << QUrl("https://quellar.com/appcast.xml") << true;
        QTest::newRow("http on loopback") << QUrl("http://127.0.0.1:8000/appcast.xml") << true;
        QTest::newRow("http on localhost") << QUrl("http://localhost/appcast.xml") << true;
        QTest::newRow("http elsewhere") << QUrl("http://quellar.com/appcast.xml") << false;
        QTest::newRow("file") << QUrl("file:///tmp/appcast.xml") << false;
        QTest::newRow("empty") << QUrl() << false;
    }

    void feedAddresses()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, acceptable);
        QCOMPARE(AppcastUpdater::isAcceptableFeedUrl(url), acceptable);
        // An updater made with an address that is refused can never start a check; the running
        // version given here plays no part.
        QCOMPARE(AppcastUpdater(url, QStringLiteral("1.0")).canCheckForUpdates(), acceptable);
    }

    // The local server answers with the status and body of each row; the updater runs version 1.2.
    void checksAgainstAServer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("version");

        // Of 0.9 and 1.4.1 the newer, 1.4.1, is above 1.2.
        QTest::newRow("newer") << 200 << feed({{"0.9", page}, {"1.4.1", page}})
                               << int(AppcastUpdater::Outcome::NewerVersion) << "1.4.1";
        QTest::newRow("same") << 200 << feed({{"1.2", page}}) << int(AppcastUpdater::Outcome::UpToDate) << "1.2";
        // A truncated body served with status 200 still fails.
        QTest::newRow("malformed") << 200 << QByteArray("<rss><channel><item><enclosure version=\"2\"")
                                   << int(AppcastUpdater::Outcome::Failed) << "";
        QByteArray huge = feed({{"9.0", page}});
        // Two MiB of spaces go in just after "<channel>" (9 characters long), so the feed stays
        // well-formed and still offers 9.0; its failure can only come from its size.
        huge.insert(huge.indexOf("<channel>") + 9, QByteArray(2 * 1024 * 1024, ' '));
        QTest::newRow("oversized") << 200 << huge << int(AppcastUpdater::Outcome::Failed) << "";
        // A 404 fails even though a body is sent.
        QTest::newRow("not found") << 404 << QByteArray("gone") << int(AppcastUpdater::Outcome::Failed) << "";
    }

    void checksAgainstAServer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(QString, version);

        LocalHttpServer server;
        server.respond(status, body);
        // The updater's feed is the server's /appcast.xml and its running version is 1.2.
        AppcastUpdater updater(server.url(QStringLiteral("/appcast.xml")), QStringLiteral("1.2"));
        QSignalSpy finished(&updater, &AppcastUpdater::checkFinished);
        QVERIFY(updater.canCheckForUpdates());
        updater.checkForUpdates();
        QVERIFY(!updater.canCheckForUpdates()); // one check at a time
        updater.checkForUpdates();              // ignored while one runs
        // Waits up to 20 seconds for checkFinished, which comes on a later turn of the event loop.
        QVERIFY(finished.wait(20000));
        // Exactly one request reached the server, so the second checkForUpdates made none.
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests.first().path, QByteArray("/appcast.xml"));
        // The first signal argument is the Result, the second whether the user asked for the
        // check.
        const auto result = finished.first().at(0).value<AppcastUpdater::Result>();
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.version, version);
        QVERIFY(finished.first().at(1).toBool()); // the user asked
        // Once the check has ended, another may start.
        QVERIFY(updater.canCheckForUpdates());
        // A check records when it ran, whatever its outcome, including the failed rows.
        QVERIFY(UserDefaults::standard().object(AppcastUpdater::lastCheckKey()).isValid());
    }
};

QTEST_MAIN(AppcastUpdaterTest)
#include "tst_appcastupdater.moc"

#include "Identifiers.h"

#include <QTest>

class IdentifiersTest : public QObject
{
    Q_OBJECT

private slots:
    void nameBasedUUID_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("abc") << "abc"
                             << "90015098-3cd2-5fb0-9696-3f7d28e17f72";
        QTest::newRow("empty") << ""
                               << "d41d8cd9-8f00-5204-a980-0998ecf8427e";
        QTest::newRow("home path") << "home:/Users/a"
                                   << "af9ed42f-ac73-5de3-8435-1fd6bcf7665e";
    }

    void nameBasedUUID()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QUuid uuid = ::nameBasedUUID(text);
        QCOMPARE(uuid.toString(QUuid::WithoutBraces), expected);
        QCOMPARE(int(uuid.version()), 5);
        QCOMPARE(uuid.variant(), QUuid::DCE);
    }

    void nameBasedUUIDUsesTheComposedForm()
    {
        const QString composed = QStringLiteral("caf\u00e9");
        const QString decomposed = QStringLiteral("cafe\u0301");
        QVERIFY(composed != decomposed);
        QCOMPARE(::nameBasedUUID(composed), ::nameBasedUUID(decomposed));
        QVERIFY(::nameBasedUUID(QStringLiteral("Home")) != ::nameBasedUUID(QStringLiteral("home")));
    }

    void stableURLHash_data()
    {
        QTest::addColumn<QString>("absoluteString");
        QTest::addColumn<qint64>("hash");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("abc") << "abc" << qint64(417419622498) << "3025f862:";
        QTest::newRow("volume") << "file:///Volumes/Data/" << qint64(-551332449641572002) << "e1f7d95e:";
        QTest::newRow("root") << "file:///" << qint64(-405128912243108175) << "998256b1:";
        QTest::newRow("empty") << "" << qint64(0) << "0:";
    }

    void stableURLHash()
    {
        QFETCH(QString, absoluteString);
        QFETCH(qint64, hash);
        QFETCH(QString, prefix);
        QCOMPARE(::stableURLHash(absoluteString), hash);
        QCOMPARE(volumeIdPrefixForHash(hash), prefix);
        if (!absoluteString.isEmpty()) {
            const QUrl url(absoluteString);
            QCOMPARE(::stableURLHash(url), hash);
            QCOMPARE(volumeIdPrefix(url), prefix);
        }
    }

    void stableURLHashReadsTheStringAsStored()
    {
        // A file URL made from a path hashes its percent-encoded form.
        QCOMPARE(::stableURLHash(QUrl::fromLocalFile(QStringLiteral("/Volumes/Data/"))), qint64(-551332449641572002));
        QCOMPARE(::stableURLHash(QUrl::fromLocalFile(QStringLiteral("/a b"))),
                 ::stableURLHash(QStringLiteral("file:///a%20b")));
        QVERIFY(::stableURLHash(QStringLiteral("file:///Volumes/Data/"))
                != ::stableURLHash(QStringLiteral("file:///Volumes/Data")));
        // A scalar outside the basic plane counts once with its whole code point.
        QCOMPARE(::stableURLHash(QStringLiteral("a\U0001F600")), qint64(97) * 65599 + 128512);
    }
};

QTEST_GUILESS_MAIN(IdentifiersTest)
#include "tst_identifiers.moc"

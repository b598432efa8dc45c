#include "Identifiers.h"

#include <QCryptographicHash>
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
        // A name written composed, and the same name decomposed: the bytes of each are hashed.
        QTest::newRow("composed name") << "home:/caf\u00e9"
                                       << "820736fb-1cfe-53ed-b0c7-24c05f56a512";
        QTest::newRow("decomposed name") << "home:/cafe\u0301"
                                         << "655cb60a-657d-5ee2-b534-9b717d3597a5";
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

    // Two folders whose names differ only in normalisation are two folders: their texts keep
    // identities of their own (Ohm sign and Omega, "é" in one character and in two).
    void nameBasedUUIDKeepsTextsThatNormaliseAlikeApart()
    {
        const QString composed = QStringLiteral("caf\u00e9");
        const QString decomposed = QStringLiteral("cafe\u0301");
        QCOMPARE(composed.normalized(QString::NormalizationForm_C),
                 decomposed.normalized(QString::NormalizationForm_C));
        QVERIFY(::nameBasedUUID(composed) != ::nameBasedUUID(decomposed));
        QVERIFY(::nameBasedUUID(QStringLiteral("home:/\u2126")) != ::nameBasedUUID(QStringLiteral("home:/\u03a9")));
        QVERIFY(::nameBasedUUID(QStringLiteral("home:"), QStringLiteral("/cafe\u0301"))
                != ::nameBasedUUID(QStringLiteral("home:"), QStringLiteral("/caf\u00e9")));
        QVERIFY(::nameBasedUUID(QStringLiteral("Home")) != ::nameBasedUUID(QStringLiteral("home")));
    }

    // The identifier of a text in two pieces (a node's prefix and path) and of a long text (read
    // in slices) is the one of the whole text, worked out here the plain way.
    void nameBasedUUIDOfPieces_data()
    {
        QTest::addColumn<QString>("head");
        QTest::addColumn<QString>("tail");
        const QString longPath = QStringLiteral("/d").repeated(300); // 600 units: more than a slice
        // A surrogate pair across the place where a slice would end, and a lone one there.
        const QString pairAtSlice = QStringLiteral("/").repeated(511) + QStringLiteral("\U0001F600/x");
        const QString loneAtSlice = QStringLiteral("/").repeated(511) + QChar(0xD83D) + QStringLiteral("/x");
        QTest::newRow("prefix and path") << "home:"
                                         << "/Users/a";
        QTest::newRow("no prefix") << ""
                                   << "/Users/a";
        QTest::newRow("section node") << "home:"
                                      << "";
        QTest::newRow("root") << ""
                              << "/";
        QTest::newRow("trailing slash") << "home:"
                                        << "/Users/a/";
        QTest::newRow("dot-dot") << "home:"
                                 << "/Users/a/../b";
        QTest::newRow("volume prefix") << "e1f7d95e:"
                                       << "/Volumes/Data/x";
        QTest::newRow("decomposed name") << "home:"
                                         << "/cafe\u0301/x";
        QTest::newRow("mark after the slash") << "home:"
                                              << "/\u0338a";
        QTest::newRow("mark before the slash") << "home:e"
                                               << "/\u0301";
        QTest::newRow("decomposed head") << "cafe\u0301:"
                                         << "/x";
        QTest::newRow("byte order mark") << "home:"
                                         << "/\uFEFFname/\uFEFF";
        QTest::newRow("astral") << "home:"
                                << "/\U0001F600/\U00010000";
        QTest::newRow("tail without slash") << "home:/a"
                                            << "\u0301b";
        QTest::newRow("long") << "home:" << longPath;
        QTest::newRow("long decomposed") << "home:" << longPath + QStringLiteral("/e\u0301");
        QTest::newRow("pair at a slice end") << "" << pairAtSlice;
        QTest::newRow("lone surrogate at a slice end") << "" << loneAtSlice;
        QTest::newRow("long head") << longPath << "/x";
        QTest::newRow("pair across the pieces")
            << QStringLiteral("home:/") + QChar(0xD83D) << QChar(0xDE00) + QStringLiteral("/x");
    }

    void nameBasedUUIDOfPieces()
    {
        QFETCH(QString, head);
        QFETCH(QString, tail);
        const QString text = head + tail;
        QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5);
        digest[6] = char((quint8(digest[6]) & 0x0F) | 0x50);
        digest[8] = char((quint8(digest[8]) & 0x3F) | 0x80);
        const QUuid expected = QUuid::fromRfc4122(digest);
        QCOMPARE(::nameBasedUUID(text), expected);
        QCOMPARE(::nameBasedUUID(head, tail), expected);

        // Carried: the state after the head and the tail up to any "/", followed by the rest,
        // and the state built one "/" piece at a time, as a walk down the path builds it.
        QCOMPARE(NameHashState(head, tail).uuid(), expected);
        qsizetype walkedTo = tail.indexOf(QLatin1Char('/'), 1);
        if (walkedTo < 0)
            walkedTo = tail.size();
        NameHashState walked(head, tail.left(walkedTo));
        for (qsizetype at = 0; at < tail.size(); ++at) {
            if (tail.at(at) != QLatin1Char('/'))
                continue;
            NameHashState split(head, tail.left(at));
            split.append(QStringView(tail).sliced(at));
            QVERIFY2(split.uuid() == expected, qPrintable(QStringLiteral("split at %1").arg(at)));
            if (at > walkedTo) {
                walked.append(QStringView(tail).sliced(walkedTo, at - walkedTo));
                walkedTo = at;
            }
        }
        walked.append(QStringView(tail).sliced(walkedTo));
        QCOMPARE(walked.uuid(), expected);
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

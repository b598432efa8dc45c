/*
 * Checks that firstCharacterText returns the first user-perceived character of a string. Combining
 * marks, skin-tone modifiers, joined emoji, flag pairs and keycaps each stay whole, and empty text
 * gives no value.
 */
#include "FirstCharacterText.h"

#include <QTest>

class FirstCharacterTextTest : public QObject
{
    Q_OBJECT

private slots:
    void takesOneUserPerceivedCharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("first");
        QTest::newRow("letters") << "abc"
                                 << "a";
        QTest::newRow("combining accent") << QString::fromUtf8("e\u0301tude") << QString::fromUtf8("e\u0301");
        QTest::newRow("emoji with skin tone") << QString::fromUtf8("👍🏽👍") << QString::fromUtf8("👍🏽");
        QTest::newRow("joined family") << QString::fromUtf8("👩‍👩‍👧x")
                                       << QString::fromUtf8("👩‍👩‍👧");
        QTest::newRow("flags") << QString::fromUtf8("🇫🇷🇩🇪") << QString::fromUtf8("🇫🇷");
        QTest::newRow("keycap") << QString::fromUtf8("1️⃣2") << QString::fromUtf8("1️⃣");
        QTest::newRow("single astral") << QString::fromUtf8("📁") << QString::fromUtf8("📁");
        // A lone high surrogate is not a complete character, yet the expected result keeps it by
        // itself rather than dropping it or joining it to the following "a".
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("a") << QString(QChar(0xD800));
    }

    void takesOneUserPerceivedCharacter()
    {
        QFETCH(QString, text);
        QFETCH(QString, first);
        const std::optional<QString> result = firstCharacterText(text);
        // Every row has non-empty text, so a value must come back before its contents are
        // compared.
        QVERIFY(result);
        QCOMPARE(*result, first);
    }

    void emptyTextHasNone()
    {
        // A null QString and an empty literal are treated alike: each gives an empty optional
        // rather than an empty string.
        QVERIFY(!firstCharacterText(QString()));
        QVERIFY(!firstCharacterText(QStringLiteral("")));
    }
};

QTEST_GUILESS_MAIN(FirstCharacterTextTest)
#include "tst_firstcharactertext.moc"

/*
 * Checks the settings model against a store each test starts empty by making a TestEnvironment
 * before the model. Data-driven rows give the value each key reads as by default. Other rows cover
 * stored values that are read converted or replaced by the default without being rewritten.
 * Further tests check that an undecodable section order falls back to the default order and that
 * the changed signal fires once per visible change, whether the write came from the model, the
 * same store or another process's file.
 */
#include "SettingsModel.h"
#include "SpecialFolders.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QSignalSpy>
#include <QTest>

class TestSettingsModel : public QObject
{
    Q_OBJECT

private slots:
    // A fresh store shows every setting's default and writes nothing.
    void defaults_data()
    {
        // Each row pairs a key with the exact QVariant the model must return for it when nothing
        // is stored.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("settingsSelectedTab") << QStringLiteral("settingsSelectedTab") << QVariant(0);
        QTest::newRow("iCloudSync") << QStringLiteral("iCloudSync") << QVariant(false);
        QTest::newRow("updates") << SettingsModel::automaticUpdateChecksKey << QVariant(true);
        // The terminal row follows whatever defaultTerminalPath() returns, so it does not fix a
        // path.
        QTest::newRow("terminalAppPath") << QStringLiteral("terminalAppPath") << QVariant(defaultTerminalPath());
        QTest::newRow("preferredScheme") << QStringLiteral("preferredScheme") << QVariant(QStringLiteral("None"));
        QTest::newRow("themeColorIndex") << QStringLiteral("themeColorIndex") << QVariant(17);
        QTest::newRow("fontSize") << QStringLiteral("fontSize") << QVariant(0.0);
        QTest::newRow("treeGap") << QStringLiteral("treeGap") << QVariant(0.0);
        // Switches are grouped by default: this list reads false, the next reads true.
        for (const char *key :
             {"boldTreeNodes", "showTreeHScroll", "showIndentGuides", "showFolderColor", "foldersInheritColor",
              "reorderFavorites", "expandFavorites", "expandICloud", "expandCS"})
            QTest::newRow(key) << QString::fromLatin1(key) << QVariant(false);
        for (const char *key :
             {"truncateFoldersAtEnd", "showFolderIcon", "showFavorites", "showHome", "showHD", "showED", "showND",
              "showRemote", "showICloud", "showCS", "expandHome", "autoScrollTree", "autoExpandTree"})
            QTest::newRow(key) << QString::fromLatin1(key) << QVariant(true);
    }

    void defaults()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        TestEnvironment env;
        SettingsModel model;
        QCOMPARE(model.value(key), value);
        // Reading the defaults writes nothing back, so the store's dictionary stays empty.
        QVERIFY(model.store().dictionary().isEmpty());
    }

    // Stored values of the wrong type or out of range read as the default and stay stored as
    // they were; usable ones are read converted.
    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("shown");
        // fontSize 99 is out of range and reads 0.0, while 8.0 passes. An integer -1 is converted
        // to -1.0, so being an integer does not make it unusable. NaN reads as the default.
        QTest::newRow("font size 99") << QStringLiteral("fontSize") << QVariant(99.0) << QVariant(0.0);
        QTest::newRow("font size 8") << QStringLiteral("fontSize") << QVariant(8.0) << QVariant(8.0);
        QTest::newRow("font size as integer") << QStringLiteral("fontSize") << QVariant(qint64(-1)) << QVariant(-1.0);
        QTest::newRow("font size not a number") << QStringLiteral("fontSize") << QVariant(qQNaN()) << QVariant(0.0);
        QTest::newRow("gap -3") << QStringLiteral("treeGap") << QVariant(-3.0) << QVariant(0.0);
        // themeColorIndex accepts 5 but rejects -3 and 18. The text "5" is not converted even
        // though it holds a number.
        QTest::newRow("theme colour -3") << QStringLiteral("themeColorIndex") << QVariant(qint64(-3)) << QVariant(17);
        QTest::newRow("theme colour 18") << QStringLiteral("themeColorIndex") << QVariant(qint64(18)) << QVariant(17);
        QTest::newRow("theme colour 5") << QStringLiteral("themeColorIndex") << QVariant(qint64(5)) << QVariant(5);
        QTest::newRow("theme colour text")
            << QStringLiteral("themeColorIndex") << QVariant(QStringLiteral("5")) << QVariant(17);
        // A switch stored as the text "no" is not parsed and reads its default true, while the
        // integer 0 converts to false.
        QTest::newRow("switch as text") << QStringLiteral("showHome") << QVariant(QStringLiteral("no"))
                                        << QVariant(true);
        QTest::newRow("switch as 0") << QStringLiteral("showHome") << QVariant(qint64(0)) << QVariant(false);
        QTest::newRow("unknown scheme") << QStringLiteral("preferredScheme") << QVariant(QStringLiteral("Sepia"))
                                        << QVariant(QStringLiteral("None"));
        // An empty terminal path is unusable and reads as the default path.
        QTest::newRow("empty terminal") << QStringLiteral("terminalAppPath") << QVariant(QString())
                                        << QVariant(defaultTerminalPath());
        QTest::newRow("tab 3") << QStringLiteral("settingsSelectedTab") << QVariant(qint64(3)) << QVariant(3);
    }

    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, shown);
        TestEnvironment env;
        // The value goes into the shared store before the model is constructed.
        UserDefaults::standard().set(key, stored);
        SettingsModel model;
        QCOMPARE(model.value(key), shown);
        // An unchanged typeId shows that reading the value neither rewrote nor converted what is
        // stored.
        QVERIFY(UserDefaults::standard().object(key).typeId() == stored.typeId());
    }

    // A section order that does not decode reads as the default order and is kept.
    void brokenTreeOrder()
    {
        TestEnvironment env;
        // This is a truncated JSON array, so the order cannot decode.
        UserDefaults::standard().set(SettingsModel::treeOrderKey, QByteArray("[{\"id\":"));
        SettingsModel model;
        QCOMPARE(model.treeOrder(), defaultTreeOrder());
        QCOMPARE(UserDefaults::standard().object(SettingsModel::treeOrderKey).toByteArray(), QByteArray("[{\"id\":"));
    }

    // Each change of a value as read is announced once, whoever wrote it; writes that change
    // nothing the model shows announce nothing.
    void announcements()
    {
        TestEnvironment env;
        SettingsModel model;
        // The spy records the changed signal, whose first argument is the key. takeFirst consumes
        // each record, so every count below counts only signals since the previous check.
        QSignalSpy spy(&model, &SettingsModel::changed);

        model.setValue(QStringLiteral("showHD"), false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("showHD"));
        QCOMPARE(model.boolValue(QStringLiteral("showHD")), false);

        // Writing the same value again changes nothing the model shows. An out-of-range fontSize
        // still reads 0. So neither write emits.
        model.setValue(QStringLiteral("showHD"), false);
        UserDefaults::standard().set(QStringLiteral("fontSize"), 42.0); // out of range: still 0
        QCOMPARE(spy.count(), 0);

        // Another writer in this process (the panel's options bar, the synchronisation).
        UserDefaults::standard().set(QStringLiteral("themeColorIndex"), qint64(5));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("themeColorIndex"));

        QList<TreeOrderItem2> order = defaultTreeOrder();
        // Moving the first section to index 3 gives an order that differs from the default.
        order.move(0, 3);
        model.setTreeOrder(order);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toString(), SettingsModel::treeOrderKey);
        QCOMPARE(model.treeOrder(), order);

        // Another process writes the file: the change arrives when the store reloads it.
        UserDefaults other(UserDefaults::standardDomain(), env.defaultsDirectory());
        other.set(QStringLiteral("boldTreeNodes"), true);
        UserDefaults::standard().synchronize();
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("boldTreeNodes"));

        // Unknown keys are refused.
        model.setValue(QStringLiteral("noSuchSetting"), true);
        QVERIFY(!UserDefaults::standard().object(QStringLiteral("noSuchSetting")).isValid());
    }
};

// The tests need no widgets, so they run under a core application only.
QTEST_GUILESS_MAIN(TestSettingsModel)
#include "tst_settingsmodel.moc"

// A navigation leaves a real Save dialog as the user left it, on a private headless desktop (run
// through tests/desktop-session): after two clicks in a row on folders in the panel, a Save
// dialog shows the second folder, its completion pop-up is closed (it would hold the pointer and
// eat the user's next click), and the typed name comes back with the selection the user had, or
// stays empty when the user had emptied it.

#include "NavigationDesktop.h"
#include "XTestInput.h"

class TestNavigationLeftoversOnDesktop : public QObject, NavigationDesktop
{
    Q_OBJECT

private slots:
    void initTestCase() { startDesktop(); }

    void cleanupTestCase() { m_desktop.stop(); }

    void twoClicksAfterTypedName_data()
    {
        QTest::addColumn<DialogProgram>("program");
        // Typed on the keyboard rather than written through accessibility: Qt's name fields offer
        // completions only once the user typed in them.
        QTest::addColumn<bool>("onKeyboard");
        // The user emptied the name: it stays empty, with nothing of the folder left in it.
        QTest::addColumn<bool>("emptied");
        QTest::newRow("GTK 3 save") << DialogProgram::Zenity << false << false;
        QTest::newRow("Qt 6 save") << DialogProgram::Qt << false << false;
        QTest::newRow("Qt 6 save, typed") << DialogProgram::Qt << true << false;
        QTest::newRow("portal save") << DialogProgram::Portal << false << false;
        QTest::newRow("GTK 4 save") << DialogProgram::Gtk4 << false << false;
        QTest::newRow("GTK 3 save, typed") << DialogProgram::Zenity << true << false;
        QTest::newRow("KDE save, typed") << DialogProgram::Kde << true << false;
        QTest::newRow("GTK 3 save, no name") << DialogProgram::Zenity << false << true;
        QTest::newRow("Qt 6 save, no name") << DialogProgram::Qt << false << true;
        QTest::newRow("Qt 5 save, no name") << DialogProgram::Qt5 << false << true;
        QTest::newRow("KDE save, no name") << DialogProgram::Kde << false << true;
        QTest::newRow("portal save, no name") << DialogProgram::Portal << false << true;
        QTest::newRow("GTK 4 save, no name") << DialogProgram::Gtk4 << false << true;
    }
    void twoClicksAfterTypedName()
    {
        QFETCH(DialogProgram, program);
        QFETCH(bool, onKeyboard);
        QFETCH(bool, emptied);
        const int serial = m_desktop.nextSerial();
        const QString start = folder(QStringLiteral("Start %1").arg(serial));
        const QString first = folder(QStringLiteral("Target %1").arg(serial));
        const QString second = folder(QStringLiteral("Other %1").arg(serial));
        const QString title = QStringLiteral("Leftovers %1").arg(serial);
        const QString typed = emptied ? QString() : QStringLiteral("inbox %1.txt").arg(serial);

        ExternalApp app;
        // GTK 3's dialog is opened without a name, the others have theirs emptied.
        const bool opensWithoutName = emptied && program == DialogProgram::Zenity;
        const AXElement dialog = attach(app, program, DialogMode::Save, start, title, true, opensWithoutName);
        QVERIFY(!dialog.isNull());
        std::optional<AXElement> name;
        QVERIFY(waitUntil([&] {
            return bool(name = fieldHolding(dialog, opensWithoutName ? QString() : QStringLiteral("out.txt")));
        }));
        if (opensWithoutName)
            QCOMPARE(axStringAttribute(*name, AXAttribute::Identifier), QStringLiteral("saveAsNameTextField"));
        if (onKeyboard) {
            // Emptied, clicked into, and typed.
            QCOMPARE(name->setAttributeValue(AXAttribute::Value, QString()), AXError::Success);
            const std::optional<QRectF> field = axFrame(*name);
            QVERIFY(field);
            XTestInput::click(field->center().toPoint());
            QTest::qWait(200);
            for (const QChar c : typed) {
                const QByteArray key = c == QLatin1Char(' ') ? QByteArray("space")
                    : c == QLatin1Char('.')                  ? QByteArray("period")
                                                             : QString(c).toLatin1();
                XTestInput::key(key.constData());
                QTest::qWait(30);
            }
        } else {
            QCOMPARE(name->setAttributeValue(AXAttribute::Value, typed), AXError::Success);
        }
        QVERIFY(waitUntil([&] { return axStringAttribute(*name, AXAttribute::Value) == typed; }));
        // The user selected the name without its extension, as a Save dialog offers it.
        const auto selected = std::pair<qint64, qint64>(0, std::max<qsizetype>(typed.indexOf(QLatin1Char('.')), 0));
        if (!emptied) {
            QCOMPARE(name->setAttributeValue(AXAttribute::SelectedTextRange,
                                             AXValue::range(selected.first, selected.second)),
                     AXError::Success);
            QVERIFY(waitUntil([&] { return selectionOf(*name) == selected; }, 3000));
        }
        QTest::qWait(400);

        for (const QString &target : {first, second}) {
            QVERIFY(click(target));
            std::optional<QUrl> shown;
            QVERIFY2(
                waitUntil(
                    [&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) == QUrl::fromLocalFile(target); },
                    4000),
                qPrintable(shown.value_or(QUrl()).toString()));
            std::optional<QString> value;
            QVERIFY2(waitUntil([&] { return (value = axStringAttribute(*name, AXAttribute::Value)) == typed; }, 4000),
                     qPrintable(value.value_or(QStringLiteral("<none>"))));
            // Give a pop-up the time to open, then nothing may hold the user's next click.
            QTest::qWait(1500);
            QCOMPARE(XTestInput::heldInput(), QString());
            QVERIFY(app.isRunning());
            QVERIFY(dialog.copyAttributeValue(AXAttribute::Role).ok());
            QCOMPARE(axStringAttribute(*name, AXAttribute::Value), std::optional<QString>(typed));
            if (emptied)
                continue;
            const std::optional<std::pair<qint64, qint64>> range = selectionOf(*name);
            QVERIFY(range);
            QCOMPARE(*range, selected);
        }
        QCOMPARE(m_desktop.panel().reveals.last().first, QUrl::fromLocalFile(second));
        QVERIFY(app.readOutput().isEmpty());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }, 5000));
    }
};

QTEST_MAIN(TestNavigationLeftoversOnDesktop)
#include "dtst_navigationleftovers.moc"

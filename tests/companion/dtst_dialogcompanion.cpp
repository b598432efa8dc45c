// The companion against real dialogs of other programs on a private headless desktop (run
// through tests/desktop-session): it attaches to zenity's and a Qt program's Open and Save
// dialogs, drives them to another folder with real keystrokes and accessibility writes, keeps
// the name typed into a Save dialog, takes a folder-choosing dialog to the folder without
// choosing it, never makes a dialog answer, and detaches when they close.

#include "AccessibilityHelpers.h"
#include "CompanionDesktop.h"
#include "DialogRecognition.h"
#include "DialogTracker.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

class TestDialogCompanionOnDesktop : public QObject
{
    Q_OBJECT

private:
    CompanionDesktop m_desktop;

    // The dialog's name field: GTK's Save entry, or the Qt dialog's "File name:".
    static std::optional<AXElement> nameField(const AXElement &dialog)
    {
        return CompanionDesktop::findInDialog(dialog, 400, 10, [](const AXElement &e) {
            return axStringAttribute(e, AXAttribute::Identifier) == QLatin1String("saveAsNameTextField")
                || (axStringAttribute(e, AXAttribute::Role) == AXRole::TextField
                    && axStringAttribute(e, AXAttribute::Title) == QLatin1String("File name:"));
        });
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        m_desktop.start();
    }

    void cleanupTestCase() { m_desktop.stop(); }

    void navigatesRealDialogs_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("mode");   // open, save, dir
        QTest::addColumn<QString>("target"); // below the test's folder
        // In an empty folder GTK's default button is insensitive at first and its location field
        // ignores Return for a moment.
        QTest::addColumn<bool>("startsEmpty");
        QTest::newRow("zenity open") << QStringLiteral("zenity") << QStringLiteral("open")
                                     << QStringLiteral("target %1/inner") << false;
        QTest::newRow("zenity open, from an empty folder")
            << QStringLiteral("zenity") << QStringLiteral("open") << QStringLiteral("target %1/inner") << true;
        QTest::newRow("zenity save") << QStringLiteral("zenity") << QStringLiteral("save")
                                     << QStringLiteral("target %1/inner") << false;
        // A folder chooser goes up to a common folder first, then down; or straight down.
        QTest::newRow("zenity folder, elsewhere")
            << QStringLiteral("zenity") << QStringLiteral("dir") << QStringLiteral("target %1/inner") << false;
        QTest::newRow("zenity folder, below")
            << QStringLiteral("zenity") << QStringLiteral("dir") << QStringLiteral("start %1/deeper/deepest") << false;
        QTest::newRow("qt open") << QStringLiteral("qt") << QStringLiteral("open") << QStringLiteral("target %1/inner")
                                 << false;
        QTest::newRow("qt save") << QStringLiteral("qt") << QStringLiteral("save") << QStringLiteral("target %1/inner")
                                 << false;
    }
    void navigatesRealDialogs()
    {
        QFETCH(QString, program);
        QFETCH(QString, mode);
        QFETCH(QString, target);
        QFETCH(bool, startsEmpty);
        const int serial = m_desktop.nextSerial();
        const QString start = m_desktop.folder(QStringLiteral("start %1").arg(serial));
        target = m_desktop.folder(target.arg(serial));
        const QString listedName = QStringLiteral("listed %1").arg(serial);
        QVERIFY(QDir(target).mkdir(listedName));
        // A decoy: a folder chooser lists the folder it leaves for a moment, and this one holds a
        // folder named like the first one on the way to the target.
        if (!startsEmpty)
            m_desktop.folder(QStringLiteral("start %1/target %1").arg(serial));
        const QString title = QStringLiteral("Companion %1").arg(serial);
        const QString typed = QStringLiteral("typed name %1.txt").arg(serial);
        DialogCompanion &companion = m_desktop.companion();
        RecordingPanel::Record &panel = m_desktop.panel();

        ExternalApp app;
        if (program == QLatin1String("zenity")) {
            QStringList args{QStringLiteral("--file-selection"), QStringLiteral("--title=") + title};
            if (mode == QLatin1String("save"))
                args << QStringLiteral("--save") << QStringLiteral("--filename=") + start + QLatin1Char('/') + typed;
            else
                args << QStringLiteral("--filename=") + start + QLatin1Char('/');
            if (mode == QLatin1String("dir"))
                args << QStringLiteral("--directory");
            QVERIFY(app.start(QStringLiteral("zenity"), args));
        } else {
            QVERIFY(app.start(qtDialogHelperPath(), {mode, start, title}));
        }

        // Attached once it appears, with the panel beside it and the folder revealed.
        QVERIFY2(waitUntil([&] { return companion.tracker().dialogFolder() == QUrl::fromLocalFile(start); }),
                 qPrintable(companion.tracker().dialogFolder().value_or(QUrl()).toString()));
        const AXElement dialog = *companion.tracker().attachedDialog();
        QVERIFY(panel.visible);
        // Placed at once, or (a dialog too busy to tell its frame in time) at the next round of
        // the position timer.
        QVERIFY(
            waitUntil([&] { return !panel.placements.isEmpty(); }, int(DialogTracker::positionInterval * 1000) + 1000));
        QCOMPARE(panel.reveals.last().first, QUrl::fromLocalFile(start));

        std::optional<AXElement> name = nameField(dialog);
        if (mode == QLatin1String("save")) {
            QVERIFY(name);
            if (program == QLatin1String("qt"))
                QCOMPARE(name->setAttributeValue(AXAttribute::Value, typed), AXError::Success);
            QVERIFY(waitUntil([&] { return axStringAttribute(*name, AXAttribute::Value) == typed; }));
        }

        // The verification ends at the latest 5.3 s after Return, plus the time its reads take.
        QVERIFY(m_desktop.chooseFolder(target, 15000));
        const QUrl expected = QUrl::fromLocalFile(target);
        std::optional<QUrl> shown;
        QVERIFY2(waitUntil([&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) == expected; }, 3000),
                 qPrintable(shown.value_or(QUrl()).toString()));
        QVERIFY(waitUntil([&] { return panel.reveals.last().first == expected; }, 3000));
        // And it lists what the folder holds: a GTK location field that took Return too early
        // stays open over an empty list while the dialog tells the folder's name.
        const auto listsIt = [&] {
            bool found = false;
            int budget = 3000;
            walkAXTree(dialog, 0, budget, 20, [&](const AXElement &e, int) {
                found = found || axStringAttribute(e, AXAttribute::Title) == listedName
                    || axStringAttribute(e, AXAttribute::Value) == listedName;
                return !found;
            });
            return found;
        };
        QVERIFY2(waitUntil(listsIt, 3000), "the dialog does not list the folder it was driven to");

        // The dialog is still open and answered nothing (a folder chooser would print the folder
        // it chose), and the typed name is still there.
        m_desktop.verifyStillOpen(app, dialog, mode == QLatin1String("save") ? name : std::nullopt, typed, 300);
        if (QTest::currentTestFailed())
            return;

        // Closing it detaches and hides the panel.
        app.finish();
        QVERIFY(waitUntil([&] { return !companion.tracker().attachedDialog(); }, 5000));
        QVERIFY(!panel.visible);
    }
};

QTEST_MAIN(TestDialogCompanionOnDesktop)
#include "dtst_dialogcompanion.moc"

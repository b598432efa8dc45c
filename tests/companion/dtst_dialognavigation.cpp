// The companion drives real dialogs of every toolkit to another folder on a private headless
// desktop (run through tests/desktop-session): GTK 4's, KDE's own and the desktop portal's, in
// each form they have (GTK 3's and Qt's are driven in dtst_dialogcompanion). After a click on a
// folder the dialog shows that folder, keeps the name typed into it, and is still open; a dialog
// that cannot be driven without answering it is left where it was, unanswered. Accepting the
// dialog afterwards (as its user would) answers with the folder reached and the typed name.

#include "CompanionDesktop.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"

Q_DECLARE_METATYPE(DialogProgram)
Q_DECLARE_METATYPE(DialogMode)

class TestDialogNavigationOnDesktop : public QObject
{
    Q_OBJECT

private:
    CompanionDesktop m_desktop;

    // The text field of the dialog that holds `text` (the name a Save dialog starts with).
    static std::optional<AXElement> fieldHolding(const AXElement &dialog, const QString &text)
    {
        return CompanionDesktop::findInDialog(dialog, 600, 16, [&](const AXElement &e) {
            return axStringAttribute(e, AXAttribute::Role) == AXRole::TextField
                && axStringAttribute(e, AXAttribute::Value) == text;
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

    void navigates_data()
    {
        QTest::addColumn<DialogProgram>("program");
        QTest::addColumn<DialogMode>("mode");
        // Empty: the dialog is driven to the folder. Else why it is left where it is.
        QTest::addColumn<QString>("notDriven");
        // The portal's Open dialog starts in Recent, which shows no folder.
        QTest::addColumn<bool>("startsInFolder");
        // Where the folders are: below the home folder (whose path-bar button GTK 4 shows with an
        // icon beside its name), or below the test's own folder.
        QTest::addColumn<bool>("belowHome");
        // The user opened the dialog's location field before the click, and it has the focus.
        QTest::addColumn<bool>("locationOpen");
        const auto open = DialogMode::Open, save = DialogMode::Save, folder = DialogMode::Folder;
        QTest::newRow("GTK 4 open") << DialogProgram::Gtk4 << open << QString() << true << false << false;
        QTest::newRow("GTK 4 open, its location field open")
            << DialogProgram::Gtk4 << open << QString() << true << false << true;
        QTest::newRow("GTK 4 open below home") << DialogProgram::Gtk4 << open << QString() << true << true << false;
        QTest::newRow("GTK 4 save") << DialogProgram::Gtk4 << save << QString() << true << false << false;
        QTest::newRow("GTK 4 folder")
            << DialogProgram::Gtk4 << folder
            << QStringLiteral("its location entry chooses the folder on Return and goes nowhere without it") << true
            << false << false;
        QTest::newRow("KDE open") << DialogProgram::Kde << open << QString() << true << false << false;
        QTest::newRow("KDE save") << DialogProgram::Kde << save << QString() << true << false << false;
        QTest::newRow("KDE folder") << DialogProgram::Kde << folder << QString() << true << false << false;
        QTest::newRow("portal open") << DialogProgram::Portal << open << QString() << false << false << false;
        QTest::newRow("portal save") << DialogProgram::Portal << save << QString() << true << false << false;
    }
    void navigates()
    {
        QFETCH(DialogProgram, program);
        QFETCH(DialogMode, mode);
        QFETCH(QString, notDriven);
        QFETCH(bool, startsInFolder);
        QFETCH(bool, belowHome);
        QFETCH(bool, locationOpen);
        const QString base = belowHome ? QStringLiteral("~/") : QString();
        const int serial = m_desktop.nextSerial();
        const QString start = m_desktop.folder(base + QStringLiteral("start %1").arg(serial));
        const QString target = m_desktop.folder(base + QStringLiteral("tärget %1/wïth spåces").arg(serial));
        const QString title = QStringLiteral("Navigation %1").arg(serial);
        const QString typed = QStringLiteral("typed name %1.txt").arg(serial);
        DialogCompanion &companion = m_desktop.companion();

        const DialogLaunch launch = dialogLaunch(program, mode, start, title);
        ExternalApp app;
        app.setEnvironment(launch.environment);
        QVERIFY(app.start(launch.program, launch.arguments));

        // Attached once it appears, showing the folder it was opened in.
        QVERIFY(waitUntil(
            [&] {
                const std::optional<AXElement> dialog = companion.tracker().attachedDialog();
                return dialog && axStringAttribute(*dialog, AXAttribute::Title) == title
                    && (!startsInFolder || companion.tracker().dialogFolder() == QUrl::fromLocalFile(start));
            },
            30000));
        const AXElement dialog = *companion.tracker().attachedDialog();

        std::optional<AXElement> name;
        if (mode == DialogMode::Save) {
            QVERIFY(waitUntil([&] { return bool(name = fieldHolding(dialog, QStringLiteral("out.txt"))); }));
            QCOMPARE(name->setAttributeValue(AXAttribute::Value, typed), AXError::Success);
            QVERIFY(waitUntil([&] { return axStringAttribute(*name, AXAttribute::Value) == typed; }));
        }

        if (locationOpen) {
            QVERIFY(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+l")})
                    == 0);
            QVERIFY(waitUntil([&] {
                const std::optional<AXElement> focused = axElementAttribute(dialog, AXAttribute::FocusedUIElement);
                return focused && axStringAttribute(*focused, AXAttribute::Role) == AXRole::TextField;
            }));
        }

        QVERIFY(m_desktop.chooseFolder(target, 20000));

        const std::optional<QUrl> before =
            startsInFolder ? std::optional<QUrl>(QUrl::fromLocalFile(start)) : std::nullopt;
        const std::optional<QUrl> expected =
            notDriven.isEmpty() ? std::optional<QUrl>(QUrl::fromLocalFile(target)) : before;
        std::optional<QUrl> shown;
        QVERIFY2(waitUntil([&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) == expected; }, 10000),
                 qPrintable(shown.value_or(QUrl()).toString()));
        if (notDriven.isEmpty())
            QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == expected; }, 3000));
        else
            qInfo("%s is left where it is: %s", QTest::currentDataTag(), qPrintable(notDriven));

        // Still open and unanswered, the typed name still there.
        m_desktop.verifyStillOpen(app, dialog, name, typed, 500);
        if (QTest::currentTestFailed())
            return;

        // Accepted by its user, the dialog answers with the folder it shows and the typed name
        // (an Open dialog has no file chosen to answer with).
        if (mode != DialogMode::Open) {
            const std::optional<AXElement> accept = axElementAttribute(dialog, AXAttribute::DefaultButton);
            QVERIFY(accept);
            QCOMPARE(accept->performAction(AXAction::Press), AXError::Success);
            QVERIFY(app.waitForExit(10000));
            const QString answer = QString::fromUtf8(app.readOutput()).trimmed();
            const QString shownFolder = expected ? expected->toLocalFile() : start;
            QCOMPARE(answer, mode == DialogMode::Save ? QDir(shownFolder).filePath(typed) : shownFolder);
        }

        app.finish();
        QVERIFY(waitUntil([&] { return !companion.tracker().attachedDialog(); }, 5000));
    }
};

QTEST_MAIN(TestDialogNavigationOnDesktop)
#include "dtst_dialognavigation.moc"

#include "SettingsFixture.h"

#include "Autostart.h"
#include "GeneralSettingsTab.h"
#include "SettingsWidgets.h"
#include "SpecialFolders.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

namespace {

// A file with the given text and permissions.
QString writeFile(const QString &path, const QByteArray &text, QFileDevice::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text);
    file.close();
    file.setPermissions(permissions);
    return path;
}

const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
const QFileDevice::Permissions plain = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

class TestGeneralSettings : public QObject
{
    Q_OBJECT

private slots:
    // Without the permission the tab offers to ask for it; once the desktop grants it and the
    // application is active again, it says so and the companion is told once.
    void permission()
    {
        SettingsFixture f;
        GeneralSettingsTab &tab = *f.view().generalTab();
        QVERIFY(tab.permissionLabel()->text().contains(QStringLiteral("needs the Accessibility permission")));
        QCOMPARE(tab.permissionButton()->text(), QStringLiteral("Request Access…"));
        tab.permissionButton()->click();
        QCOMPARE(f.recorder.accessRequests, 1);
        QCOMPARE(f.recorder.runningStateUpdates, 0); // the companion's own watch starts it

        f.recorder.trusted = true;
        tab.refreshPermissionStates();
        QCOMPARE(tab.permissionLabel()->text(), QStringLiteral("Trovel Nubi can work with dialogs of other apps."));
        QCOMPARE(tab.permissionButton()->text(), QStringLiteral("Open System Settings"));
        QCOMPARE(f.recorder.runningStateUpdates, 1);
        tab.refreshPermissionStates();
        QCOMPARE(f.recorder.runningStateUpdates, 1);
    }

    // The switch writes and removes the autostart entry; a folder that cannot be written gives an
    // alert and the switch shows off.
    void loginItem()
    {
        SettingsFixture f;
        GeneralSettingsTab &tab = *f.view().generalTab();
        QVERIFY(!tab.loginToggle()->isChecked());
        tab.loginToggle()->click();
        QCOMPARE(Autostart::status(), Autostart::Status::Enabled);
        QFile entry(Autostart::entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("Exec=/usr/bin/trovel-nubi\n"));
        QVERIFY(tab.loginToggle()->isChecked());

        tab.loginToggle()->click();
        QVERIFY(!QFile::exists(Autostart::entryPath()));
        QVERIFY(!tab.loginToggle()->isChecked());
        QVERIFY(f.recorder.alerts.isEmpty());

        QVERIFY(QDir(Autostart::directory()).removeRecursively());
        QVERIFY(!writeFile(Autostart::directory(), "not a folder", plain).isEmpty());
        tab.loginToggle()->click();
        QCOMPARE(f.recorder.alerts.size(), 1);
        QVERIFY(f.recorder.alerts.first().contains(Autostart::entryPath()));
        QVERIFY(!tab.loginToggle()->isChecked());
        QCOMPARE(tab.loginItemStatus(), Autostart::Status::NotRegistered);
    }

    // The terminal chooser refuses what cannot be started, keeps what can, warns about programs
    // that do not open folders, and "Restore default" returns to the default.
    void terminalChoice()
    {
        SettingsFixture f;
        GeneralSettingsTab &tab = *f.view().generalTab();
        const QString root = f.env.root();
        const QString folder = root + QStringLiteral("/a-folder");
        QVERIFY(QDir().mkpath(folder));
        const QString script = writeFile(root + QStringLiteral("/no-run-bit.sh"), "#!/bin/sh\n", plain);
        const QString brokenEntry =
            writeFile(root + QStringLiteral("/broken.desktop"), "[Desktop Entry]\nName=x\n", plain);
        const QString before = f.model->stringValue(QStringLiteral("terminalAppPath"));

        for (const QString &bad : {folder, script, brokenEntry, root + QStringLiteral("/missing")}) {
            f.recorder.chosenTerminal = bad;
            tab.chooseTerminalApp();
            QCOMPARE(f.model->stringValue(QStringLiteral("terminalAppPath")), before);
        }
        QCOMPARE(f.recorder.alerts.size(), 4);

        // A program of its own: kept, with the warning (no desktop entry says it opens folders).
        const QString program = writeFile(root + QStringLiteral("/bin/myterm"), "#!/bin/sh\n", executable);
        f.recorder.chosenTerminal = program;
        tab.chooseTerminalApp();
        QCOMPARE(f.model->stringValue(QStringLiteral("terminalAppPath")), program);
        QCOMPARE(tab.terminalName()->text(), QStringLiteral("myterm"));
        QVERIFY(!tab.terminalSupportsFolders());
        QVERIFY(!tab.terminalWarning()->isHidden());
        QVERIFY(tab.restoreTerminalButton()->isEnabled());

        // A desktop entry that opens folders: no warning.
        const QString entry = writeFile(f.env.dataHome() + QStringLiteral("/applications/myterm.desktop"),
                                        "[Desktop Entry]\nType=Application\nName=My Term\nExec=" + program.toUtf8()
                                            + "\nMimeType=inode/directory;\n",
                                        plain);
        f.recorder.chosenTerminal = entry;
        tab.chooseTerminalApp();
        QCOMPARE(f.model->stringValue(QStringLiteral("terminalAppPath")), entry);
        QVERIFY(tab.terminalSupportsFolders());
        QVERIFY(tab.terminalWarning()->isHidden());

        // Cancelling changes nothing.
        f.recorder.chosenTerminal.reset();
        tab.chooseTerminalApp();
        QCOMPARE(f.model->stringValue(QStringLiteral("terminalAppPath")), entry);

        tab.restoreTerminalButton()->click();
        QCOMPARE(f.model->stringValue(QStringLiteral("terminalAppPath")), defaultTerminalPath());
        QVERIFY(!tab.restoreTerminalButton()->isEnabled());
    }

    // A stored terminal that was removed gives way to the default when the tab is shown.
    void removedTerminal()
    {
        SettingsFixture f;
        UserDefaults::standard().set(QStringLiteral("terminalAppPath"), f.env.root() + QStringLiteral("/gone"));
        f.view().generalTab()->tabShown();
        QCOMPARE(f.model->stringValue(QStringLiteral("terminalAppPath")), defaultTerminalPath());
    }

    // Synchronisation: switching it on starts the first sync once, off calls nothing; without an
    // account the switch is disabled with the note, and losing the account switches it off.
    void synchronisation()
    {
        SettingsFixture f;
        GeneralSettingsTab &tab = *f.view().generalTab();
        QVERIFY(tab.syncToggle()->isEnabled());
        QVERIFY(!tab.syncNote()->isVisibleTo(&tab));
        tab.syncToggle()->click();
        QCOMPARE(f.model->store().object(QStringLiteral("iCloudSync")), QVariant(true));
        QCOMPARE(f.recorder.firstSyncs, 1);
        tab.syncToggle()->click();
        QCOMPARE(f.model->store().object(QStringLiteral("iCloudSync")), QVariant(false));
        QCOMPARE(f.recorder.firstSyncs, 1);

        tab.syncToggle()->click();
        QVERIFY(f.recorder.cloudAccountChanged);
        f.recorder.cloudAccount = false;
        f.recorder.cloudAccountChanged();
        QCOMPARE(f.model->boolValue(QStringLiteral("iCloudSync")), false);
        QVERIFY(!tab.syncToggle()->isEnabled());
        QVERIFY(tab.syncNote()->isVisibleTo(&tab));
        QCOMPARE(tab.syncNote()->text(), GeneralSettingsTab::syncFolderExplanation());

        // The account is watched only while the tab is shown.
        f.view().selectTab(NubiSettingsView::FolderTree);
        QVERIFY(!f.recorder.cloudAccountChanged);
    }

    // Without a sync folder the note says which folder to make (under the data folder, shown
    // from "~" when that is inside the home folder), and never sends the user to an account.
    void syncFolderExplanation_data()
    {
        QTest::addColumn<bool>("dataInHome");
        QTest::addColumn<QString>("folder");
        QTest::newRow("default data folder") << true << QStringLiteral("~/.local/share/Trovel Nubi/CloudStore/");
        QTest::newRow("data folder elsewhere") << false << QStringLiteral("/srv/data/Trovel Nubi/CloudStore/");
    }

    void syncFolderExplanation()
    {
        QFETCH(bool, dataInHome);
        QFETCH(QString, folder);
        SettingsFixture f;
        qputenv("XDG_DATA_HOME",
                dataInHome ? QFile::encodeName(f.env.home() + QStringLiteral("/.local/share"))
                           : QByteArray("/srv/data"));
        f.recorder.cloudAccount = false;
        GeneralSettingsTab &tab = *f.view().generalTab();
        QVERIFY(tab.syncNote()->isVisibleTo(&tab));
        const QString note = tab.syncNote()->text();
        QVERIFY2(note.contains(QStringLiteral("create the folder ") + folder), qPrintable(note));
        QVERIFY2(note.contains(QStringLiteral("link to a folder")), qPrintable(note));
        QVERIFY2(!note.contains(QStringLiteral("Sign in")) && !note.contains(QStringLiteral("System Settings")),
                 qPrintable(note));
        // The path can be selected and copied.
        QVERIFY(tab.syncNote()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        // The switch keeps its name.
        QCOMPARE(tab.syncToggle()->accessibleName(), QStringLiteral("Sync Settings through a Synced Folder"));
    }

    // "Check for updates automatically" is bound to the updater's key (on when missing) when the
    // build has an update feed. Without one the switch shows off and is disabled, a note says
    // why, and the stored choice stays as it is.
    void updates_data()
    {
        QTest::addColumn<bool>("feed");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("feed, nothing stored") << true << QVariant();
        QTest::newRow("no feed, nothing stored") << false << QVariant();
        QTest::newRow("no feed, on stored") << false << QVariant(true);
        QTest::newRow("no feed, off stored") << false << QVariant(false);
    }

    void updates()
    {
        QFETCH(bool, feed);
        QFETCH(QVariant, stored);
        SettingsFixture f;
        f.recorder.updateFeed = feed;
        if (stored.isValid())
            f.model->setValue(SettingsModel::automaticUpdateChecksKey, stored);
        GeneralSettingsTab &tab = *f.view().generalTab();
        NubiThemedToggle *toggle = tab.updatesToggle();
        QVERIFY(toggle);
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Check for updates automatically"));
        if (feed) {
            QVERIFY(toggle->isEnabled());
            QVERIFY(toggle->isChecked());
            QVERIFY(!tab.updatesNote());
            toggle->click();
            QCOMPARE(f.model->store().object(SettingsModel::automaticUpdateChecksKey), QVariant(false));
            return;
        }
        QVERIFY(!toggle->isEnabled());
        QVERIFY(!toggle->isChecked());
        QVERIFY(tab.updatesNote());
        QVERIFY(tab.updatesNote()->isVisibleTo(&tab));
        QCOMPARE(tab.updatesNote()->text(), QStringLiteral("This build of Trovel Nubi does not check for updates."));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(f.model->store().object(SettingsModel::automaticUpdateChecksKey), stored);
        // A change from elsewhere (synchronisation) is kept, and the switch still shows off.
        f.model->setValue(SettingsModel::automaticUpdateChecksKey, true);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(f.model->store().object(SettingsModel::automaticUpdateChecksKey), QVariant(true));
    }
};

QTEST_MAIN(TestGeneralSettings)
#include "tst_generalsettings.moc"

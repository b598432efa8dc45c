// The program's assembly: the links it makes at run time are made, and the panel it makes for
// the companion gives its tree the row actions (context menu, eject buttons) the user reaches
// with the mouse.

#include "AppAssembly.h"
#include "CompanionAppDelegate.h"
#include "CompanionRoots.h"
#include "DialogCompanion.h"
#include "DialogCompanionPanel.h"
#include "DialogNavigator.h"
#include "DirTree.h"
#include "FileCloudStore.h"
#include "Keystrokes.h"
#include "MonitorPathIndex.h"
#include "MyOutlineView.h"
#include "PreferencesSync.h"
#include "ProgramStarter.h"
#include "RecordingKeystrokes.h"
#include "RecordingPanel.h"
#include "Scheduler.h"
#include "SettingsWindowController.h"
#include "TaggedItemQuery.h"
#include "TestEnvironment.h"
#include "TreeViewController.h"
#include "UserDefaults.h"
#include "VirtualScheduler.h"
#include "VolumeChecks.h"
#include "VolumeEvents.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QTest>

class TestAppAssembly : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    RecordingKeystrokes m_keys;

private slots:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // The settings that arrive from the user's other machines reach the appearance, the trees and
    // the panel while the assembly lives, and those links are taken back with it; the tray menu's
    // "Settings…" shows the settings window. (The other links are constructor arguments.)
    void connectsEveryHook()
    {
        const auto record = std::make_shared<RecordingPanel::Record>();
        {
            AppAssembly assembly(m_keys, RecordingPanel::factory(record));
            QVERIFY(PreferencesSync::shared().hooks());
            QVERIFY(!assembly.settingsWindow().window());
            assembly.delegate().showSettings();
            QVERIFY(assembly.settingsWindow().window());
        }
        QVERIFY(!PreferencesSync::shared().hooks());
    }

    // While the assembly lives, the model's process-wide objects are the program's: the system's
    // volume checks and program starter, and a tree, volume events and drawn-folder index of its
    // own; those installed before are back once it is gone.
    void installsTheProgramsProcessWideObjects()
    {
        VolumeChecks *const checks = &VolumeChecks::current();
        ProgramStarter *const starter = &ProgramStarter::current();
        DirTree *const tree = &sharedDirTree();
        VolumeEvents *const events = &VolumeEvents::current();
        MonitorPathIndex *const drawn = &MonitorPathIndex::current();
        {
            AppAssembly assembly(m_keys, RecordingPanel::factory(std::make_shared<RecordingPanel::Record>()));
            QVERIFY(dynamic_cast<SystemVolumeChecks *>(&VolumeChecks::current()));
            QVERIFY(dynamic_cast<SystemProgramStarter *>(&ProgramStarter::current()));
            QVERIFY(&sharedDirTree() != tree);
            QVERIFY(&VolumeEvents::current() != events);
            QVERIFY(&MonitorPathIndex::current() != drawn);
        }
        QCOMPARE(&VolumeChecks::current(), checks);
        QCOMPARE(&ProgramStarter::current(), starter);
        QCOMPARE(&sharedDirTree(), tree);
        QCOMPARE(&VolumeEvents::current(), events);
        QCOMPARE(&MonitorPathIndex::current(), drawn);
    }

    // The user defaults (on the config folder), the cloud store (on the data folder) and the
    // tagged-item query that the parts reach are the assembly's own while it lives; once it is gone, the ones from
    // before are back.
    void installsItsProcessWideObjectsForItsLifetime()
    {
        CloudKeyValueStore &storeBefore = CloudKeyValueStore::current();
        TaggedItemQuery &queryBefore = TaggedItemQuery::current();
        UserDefaults &defaultsBefore = UserDefaults::standard();
        const QString tagged = QDir::home().filePath(QStringLiteral("Tagged"));
        {
            AppAssembly assembly(m_keys, RecordingPanel::factory(std::make_shared<RecordingPanel::Record>()));
            QVERIFY(&UserDefaults::standard() != &defaultsBefore);
            QCOMPARE(UserDefaults::standard().filePath(), defaultsBefore.filePath());
            auto *store = dynamic_cast<FileCloudStore *>(&CloudKeyValueStore::current());
            QVERIFY(store && store != &storeBefore);
            QCOMPARE(store->folder(), FileCloudStore::defaultFolder());
            QVERIFY(&TaggedItemQuery::current() != &queryBefore);
            TaggedItemQuery::noteTaggedItem(tagged);
            QCOMPARE(TaggedItemQuery::current().results(), QStringList{tagged});
        }
        QCOMPARE(&CloudKeyValueStore::current(), &storeBefore);
        QCOMPARE(&TaggedItemQuery::current(), &queryBefore);
        QCOMPARE(&UserDefaults::standard(), &defaultsBefore);
        QVERIFY(!queryBefore.results().contains(tagged));
    }

    // The panel's tree opens the folder menu on a right click, through the view's own event.
    void panelTreeHasItsRowActions()
    {
        VirtualScheduler clock;
        Scheduler::setCurrent(&clock);
        const QString work = QDir::home().filePath(QStringLiteral("Work"));
        QVERIFY(QDir().mkpath(work));
        buildCompanionRoots();
        struct NoDialog final : DialogNavigator::TargetSource
        {
            std::optional<DialogNavigator::Target> navigationTarget() const override { return std::nullopt; }
        } noDialog;
        DialogNavigator navigator(noDialog, AccessibilityBackend::current(), m_keys);
        std::unique_ptr<CompanionPanel> made = AppAssembly::makeCompanionPanel(navigator);
        auto *panel = dynamic_cast<DialogCompanionPanel *>(made.get());
        QVERIFY(panel);
        panel->resize(240, 400);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        panel->revealInTree(QUrl::fromLocalFile(work), 8);
        for (int turn = 0; turn < 20; ++turn) {
            QTest::qWait(5);
            clock.runDue();
        }
        MyOutlineView *outline = panel->treeController()->outlineView();
        const QModelIndex row = outline->currentSelectedRow();
        QVERIFY(row.isValid());
        QCOMPARE(QDir::cleanPath(outline->itemAt(row)->value()->destinationUrl().toLocalFile()), work);

        const QPoint at = outline->visualRect(row).center();
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, outline->viewport()->mapToGlobal(at));
        QApplication::sendEvent(outline->viewport(), &request);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QStringList titles;
        for (const QAction *action : menu->actions())
            titles.append(action->text());
        QVERIFY2(titles.contains(QStringLiteral("Copy as Path")), qPrintable(titles.join(u',')));
        QVERIFY(titles.contains(QStringLiteral("Tags")));
        menu->close();

        made.reset();
        clock.advance(10);
        Scheduler::setCurrent(nullptr);
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestAppAssembly)
#include "tst_appassembly.moc"

#include "CloudKeyValueStore.h"
#include "FileCloudStore.h"
#include "FileItem.h"
#include "PreferencesSync.h"
#include "Scheduler.h"
#include "TaggedItemQuery.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "VolumeEvents.h"

#include <QDir>
#include <QtTest>

#include <memory>

// Each test function runs in its own environment: what one leaves in the shared objects must not
// reach the next. Every case here first uses a shared object in one environment, then checks it
// in a second one that a forgotten reset would leave bound to the first.
class TestTestEnvironment : public QObject
{
    Q_OBJECT

private slots:
    // The settings synchronisation binds the stores it finds when it is made: after a reset it
    // reads and writes the new environment's standard store and cloud store.
    void settingsSyncUsesTheStoresOfTheCurrentEnvironment()
    {
        {
            TestEnvironment first;
            PreferencesSync &sync = PreferencesSync::shared();
            sync.start();
            QTRY_VERIFY(sync.didStart());
        }

        TestEnvironment second;
        QVERIFY(QDir().mkpath(FileCloudStore::defaultFolder())); // the cloud account is there
        QVERIFY(CloudKeyValueStore::current().set(QStringLiteral("fontSize"), 3.0));
        UserDefaults::standard().set(QStringLiteral("iCloudSync"), true);
        PreferencesSync::shared().start();
        QTRY_COMPARE(UserDefaults::standard().object(QStringLiteral("fontSize")), QVariant(3.0));
        QVERIFY(CloudKeyValueStore::current().hasAccount());
    }

    // What a test started or noted is gone in the next environment.
    void startedServicesAndNotedItemsDoNotCarryOver()
    {
        {
            TestEnvironment first;
            VolumeEvents::current().start();
            QVERIFY(VolumeEvents::current().isStarted());
            TaggedItemQuery::noteTaggedItem(first.home() + QStringLiteral("/Tagged"));
            QCOMPARE(TaggedItemQuery::current().results().size(), 1);
            FileItem::setTextTagNames({QStringLiteral("Work")});
        }

        TestEnvironment second;
        QVERIFY(!VolumeEvents::current().isStarted());
        QVERIFY(TaggedItemQuery::current().results().isEmpty());
        QVERIFY(FileItem::textTagNames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTestEnvironment)
#include "tst_testenvironment.moc"

// Whether the companion may watch: the accessibility permission and the pause while the sibling
// edition runs, as told through runningStateUpdated().

#include "CompanionActivation.h"
#include "FakeWorkspace.h"
#include "ScriptedAccessibility.h"
#include "VirtualScheduler.h"

#include <QSignalSpy>
#include <QTest>

class TestCompanionActivation : public QObject
{
    Q_OBJECT

private slots:
    void runsWhenTrustedAndNoSiblingRuns_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("running"); // bundle identifier of a running application
        QTest::addColumn<bool>("terminated");
        QTest::addColumn<bool>("run");
        const QString sibling = CompanionActivation::siblingBundleIdentifier;
        QTest::newRow("trusted") << true << QStringLiteral("org.other") << false << true;
        QTest::newRow("not trusted") << false << QStringLiteral("org.other") << false << false;
        QTest::newRow("sibling running") << true << sibling << false << false;
        QTest::newRow("sibling terminated") << true << sibling << true << true;
    }
    void runsWhenTrustedAndNoSiblingRuns()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, running);
        QFETCH(bool, terminated);
        QFETCH(bool, run);
        VirtualClockScope clock;
        ScriptedAccessibility ax;
        ax.setTrusted(trusted);
        AccessibilityBackendScope axScope(&ax);
        FakeWorkspace workspace;
        WorkspaceScope workspaceScope(&workspace);
        workspace.setRunningApplications({RunningApplication{99, QStringLiteral("App"), running, terminated}});

        CompanionActivation activation;
        QSignalSpy updated(&activation, &CompanionActivation::runningStateUpdated);
        activation.updateDefersToCompanion(false);
        QCOMPARE(updated.count(), 0); // told only when asked to reconcile
        activation.updateRunningState();
        QCOMPARE(updated.count(), 1);
        QCOMPARE(updated.last().first().toBool(), run);
        QCOMPARE(activation.isTrusted(), trusted);
    }

    // The system's word that the permission changed is acted on half a second later, and only
    // when the permission did change; the running applications are looked at on the next turn.
    void changesAreReconciledLater()
    {
        VirtualClockScope clock;
        ScriptedAccessibility ax;
        ax.setTrusted(false);
        AccessibilityBackendScope axScope(&ax);
        FakeWorkspace workspace;
        WorkspaceScope workspaceScope(&workspace);
        CompanionActivation activation;
        activation.observeRunningApplications();
        QSignalSpy updated(&activation, &CompanionActivation::runningStateUpdated);
        QSignalSpy trusted(&activation, &CompanionActivation::isTrustedChanged);

        ax.setTrusted(true);
        clock.clock.advance(CompanionActivation::trustRecheckDelay - 0.01);
        QCOMPARE(updated.count(), 0);
        clock.clock.advance(0.01);
        QCOMPARE(trusted.count(), 1);
        QCOMPARE(updated.count(), 1);
        QVERIFY(updated.last().first().toBool());

        workspace.setRunningApplications(
            {RunningApplication{99, QStringLiteral("Sibling"), CompanionActivation::siblingBundleIdentifier, false}});
        QVERIFY(!activation.defersToCompanion());
        clock.clock.runDue();
        QVERIFY(activation.defersToCompanion());
        QCOMPARE(updated.count(), 2);
        QVERIFY(!updated.last().first().toBool());
        // Unchanged: nothing more is told.
        workspace.setRunningApplications(workspace.runningApplications());
        clock.clock.runDue();
        QCOMPARE(updated.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestCompanionActivation)
#include "tst_companionactivation.moc"

/*
 * Tests ModalState, which decides whether a hang report is dropped. Reports are dropped while a
 * modal run is open (counted as a nesting depth), while a recognised menu is tracked, or within a
 * short time after the recorded launch uptime. A fresh TestEnvironment is built before each test
 * and destroyed after it, so the depth, menu count and launch start out cleared.
 */
#include "ModalState.h"
#include "TestEnvironment.h"

#include <QTest>

#include <memory>

// Stands in for a menu: the state recognises menus by their class name.
class QMenu : public QObject
{
    Q_OBJECT
};

class ModalStateTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

private slots:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void nestedModalRunsDropReportsThroughout()
    {
        const double later = 1000.0; // no launch recorded: only the depth matters
        QVERIFY(!ModalState::shouldDropHangReport(later));
        {
            ModalState::Scope outer;
            // Each Scope raises the depth on construction and lowers it on destruction, so nested
            // scopes give 1 and then 2, and leaving each one steps back down.
            QCOMPARE(ModalState::modalRunDepth(), 1);
            QVERIFY(ModalState::shouldDropHangReport(later));
            {
                ModalState::Scope inner;
                QCOMPARE(ModalState::modalRunDepth(), 2);
                QVERIFY(ModalState::shouldDropHangReport(later));
            }
            QCOMPARE(ModalState::modalRunDepth(), 1);
            QVERIFY(ModalState::shouldDropHangReport(later));
        }
        QCOMPARE(ModalState::modalRunDepth(), 0);
        QVERIFY(!ModalState::shouldDropHangReport(later));

        // An unbalanced end leaves the depth at 0, and the next run counts from there.
        ModalState::endModalRun();
        QCOMPARE(ModalState::modalRunDepth(), 0);
        ModalState::beginModalRun();
        QCOMPARE(ModalState::modalRunDepth(), 1);
    }

    void trackedMenusDropReportsWhileOpen()
    {
        QMenu menu;
        QObject notAMenu;
        ModalState::menuBeganTracking(&notAMenu);
        // The object of the local QMenu class above is recognised by its class name, while a plain
        // QObject and a null pointer are ignored and leave the count at zero.
        ModalState::menuBeganTracking(nullptr);
        QCOMPARE(ModalState::trackedMenuCount(), 0);

        ModalState::menuBeganTracking(&menu);
        QVERIFY(ModalState::shouldDropHangReport(1000.0));
        // Ending tracking for an object that never began is ignored and does not lower the count
        // held for the real menu.
        ModalState::menuEndedTracking(&notAMenu);
        QCOMPARE(ModalState::trackedMenuCount(), 1);
        ModalState::menuEndedTracking(&menu);
        QCOMPARE(ModalState::trackedMenuCount(), 0);
        QVERIFY(!ModalState::shouldDropHangReport(1000.0));
    }

    void reportsSoonAfterLaunchAreDropped()
    {
        QVERIFY(!ModalState::launchUptime().has_value());
        QVERIFY(!ModalState::shouldDropHangReport(0.0));
        ModalState::recordLaunch(100.0);
        ModalState::recordLaunch(200.0); // written once
        QCOMPARE(ModalState::launchUptime(), std::optional(100.0));
        // With launch at 100.0, a report at 106.4 (6.4 s later) is dropped and one at 106.5 is
        // kept, so the cutoff lies between 6.4 s and 6.5 s after launch.
        QVERIFY(ModalState::shouldDropHangReport(106.4));
        QVERIFY(!ModalState::shouldDropHangReport(106.5));

        TestEnvironment::resetSharedState(); // a new launch
        ModalState::recordLaunch();
        // The forms without an argument use the current uptime, so a check made right after
        // recording the launch falls inside the window.
        QVERIFY(ModalState::shouldDropHangReport()); // just launched
    }
};

QTEST_GUILESS_MAIN(ModalStateTest)
#include "tst_modalstate.moc"

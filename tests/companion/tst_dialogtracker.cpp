// The tracking of a dialog on its own, on scripted accessibility trees and the virtual clock:
// what it owes the navigation (the dialog held while one drives it, read anew when it ends)
// and what it tells (the dialog let go of).

#include "DialogRecognition.h"
#include "DialogTracker.h"
#include "FakeWindowServer.h"
#include "FakeWorkspace.h"
#include "RecordingPanel.h"
#include "ScriptedAccessibility.h"
#include "ScriptedDesktop.h"
#include "VirtualScheduler.h"
#include "WindowServer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

AXNode dialogNode(const QString &folder, quint32 windowNumber = kDialogWindow)
{
    return AXNode(AXRole::Window)
        .id(QStringLiteral("open-panel"))
        .document(QUrl::fromLocalFile(folder).toString())
        .frame(QRectF(100, 80, 500, 400))
        .windowNumber(windowNumber)
        .children({
            AXNode(AXRole::Button).title(QStringLiteral("Open")).isDefault(),
            AXNode(AXRole::Button).title(QStringLiteral("Cancel")).isCancel(),
        });
}

} // namespace

class TestDialogTracker : public QObject, ScriptedDesktop
{
    Q_OBJECT

private:
    std::shared_ptr<RecordingPanel::Record> m_panel;
    bool m_navigating = false;
    std::unique_ptr<DialogTracker> m_tracker;

    AXElement focusWindow(const AXNode &node)
    {
        const AXElement window = m_ax->addWindow(kHost, node);
        m_ax->setFocusedWindow(kHost, window);
        m_ax->post(window, AXNotification::FocusedWindowChanged);
        return window;
    }
    AXElement attachedDialog(const QString &shows)
    {
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        const AXElement dialog = focusWindow(dialogNode(shows));
        clock().advance(DialogTracker::reevaluateDelay);
        return dialog;
    }

private slots:
    void init()
    {
        QVERIFY(setUpDesktop());
        m_panel = std::make_shared<RecordingPanel::Record>();
        m_navigating = false;
        m_tracker = std::make_unique<DialogTracker>(
            [record = m_panel] { return std::make_unique<RecordingPanel>(record); }, [this] { return m_navigating; });
    }
    void cleanup()
    {
        // A process left silent by a test is not so for the next one.
        AXQuickReads::forgetUnanswered(kHost);
        m_tracker.reset();
        tearDownDesktop();
    }

    // While a navigation drives the dialog, the dialog keeps the panel whatever takes the focus
    // (the dialog's own field, a pop-up), and what it shows on the way is not read; when the
    // navigation ends, the folder is read at once and the focus is looked at again.
    void aNavigationHoldsTheDialog()
    {
        const AXElement dialog = attachedDialog(folder(QStringLiteral("start")));
        QVERIFY(m_tracker->attachedDialog());
        const qsizetype reveals = m_panel->reveals.size();

        m_navigating = true;
        focusWindow(AXNode(AXRole::Window).frame(QRectF(700, 80, 300, 200)));
        m_ax->setAttribute(dialog, AXAttribute::Document,
                           QUrl::fromLocalFile(folder(QStringLiteral("on the way"))).toString());
        m_ax->post(dialog, AXNotification::ValueChanged);
        clock().advance(2);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
        QCOMPARE(m_panel->reveals.size(), reveals);

        m_ax->setAttribute(dialog, AXAttribute::Document,
                           QUrl::fromLocalFile(folder(QStringLiteral("target"))).toString());
        m_navigating = false;
        QSignalSpy attached(m_tracker.get(), &DialogTracker::attachedChanged);
        m_tracker->navigationEnded();
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        QCOMPARE(m_tracker->dialogFolder(), std::optional<QUrl>(QUrl::fromLocalFile(folder(QStringLiteral("target")))));
        // The focus is elsewhere: the dialog is let go of once its grace is over.
        clock().advance(DialogTracker::reevaluateDelay + DialogTracker::focusRecheck + 0.01);
        QCOMPARE(attached.count(), 1);
        QVERIFY(!m_tracker->attachedDialog());
    }

    // The dialog is told let go of only when it goes with its panel (closed), not when another
    // dialog takes its place.
    void itTellsTheDialogLetGoOf()
    {
        const AXElement first = attachedDialog(folder(QStringLiteral("a")));
        QSignalSpy released(m_tracker.get(), &DialogTracker::dialogReleased);

        const AXElement second = m_ax->addWindow(kHost, dialogNode(folder(QStringLiteral("c")), 78));
        m_ax->setFocusedWindow(kHost, second);
        m_ax->destroy(first);
        clock().advance(DialogTracker::reevaluateDelay);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(second));
        QCOMPARE(released.count(), 0);

        m_ax->destroy(second);
        clock().advance(DialogTracker::reevaluateDelay);
        QVERIFY(!m_tracker->attachedDialog());
        QCOMPARE(released.count(), 1);
        QVERIFY(!m_panel->visible);
    }
    // A dialog's file list tells of every row it makes, drops, renames or selects while it
    // lists a large folder. The storm costs no request per notice: the folder is read once
    // the list has settled, and a window that takes the focus meanwhile is still noticed.
    void aFileListsStormCostsNoRequestPerNotice()
    {
        const AXElement dialog = attachedDialog(folder(QStringLiteral("start")));
        const AXElement list = m_ax->add(dialog, AXNode(AXRole::Outline));
        QList<AXElement> rows;
        for (int i = 0; i < 50; ++i)
            rows.append(m_ax->add(list, AXNode(AXRole::Row).title(QStringLiteral("file %1").arg(i))));
        const QUrl large = QUrl::fromLocalFile(folder(QStringLiteral("large")));
        m_ax->setAttribute(dialog, AXAttribute::Document, large.toString());
        const qsizetype reveals = m_panel->reveals.size();
        m_ax->resetRequestCount();

        static const QStringList storm = {AXNotification::RowCountChanged, AXNotification::ValueChanged,
                                          AXNotification::TitleChanged, AXNotification::SelectedRowsChanged};
        constexpr int kNotices = 20000;
        for (int i = 0; i < kNotices; ++i) {
            m_ax->post(i % 2 ? list : rows.at(i % rows.size()), storm.at(i % storm.size()));
            if (i % 1000 == 999)
                clock().advance(DialogTracker::rereadDebounce / 2);
        }
        // Only the panel's own following of the dialog asked anything meanwhile.
        QVERIFY2(m_ax->requestCount() < 40, qPrintable(QString::number(m_ax->requestCount())));
        QCOMPARE(m_panel->reveals.size(), reveals);
        clock().advance(DialogTracker::rereadDebounce);
        QCOMPARE(m_panel->reveals.size(), reveals + 1);
        QCOMPARE(m_panel->reveals.last().first, large);

        // Another dialog takes the focus in the middle of a second storm.
        const QUrl other = QUrl::fromLocalFile(folder(QStringLiteral("other")));
        AXElement next;
        for (int i = 0; i < kNotices; ++i) {
            m_ax->post(list, storm.at(i % storm.size()));
            if (i == kNotices / 2) {
                AXNode node = dialogNode(other.toLocalFile(), kDialogWindow + 1);
                next = focusWindow(node.frame(QRectF(150, 100, 500, 400)));
            }
        }
        m_windows->setLayer(kDialogWindow + 1, 0);
        // The first dialog still lives: it is let go of after its grace.
        clock().advance(DialogTracker::reevaluateDelay + DialogTracker::focusRecheck + DialogTracker::focusGrace);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(next));
        QCOMPARE(m_tracker->dialogFolder(), std::optional<QUrl>(other));
    }

    // An ordinary window in front, not a dialog, is looked at when it takes the focus (and by the
    // few checks that follow a window event) with a bounded number of requests however many rows
    // it holds: a bare list as the window is not read whole for sheets. Then nothing of it is
    // read again, however long it stays in front and whatever its rows tell; a window event (a
    // dialog of the application taking the focus, then the window again) looks anew.
    void anOrdinaryWindowIsLookedAtOnce_data()
    {
        QTest::addColumn<bool>("bareList"); // the window is the list itself
        QTest::newRow("a window holding a table") << false;
        QTest::newRow("a list as the window") << true;
    }
    void anOrdinaryWindowIsLookedAtOnce()
    {
        QFETCH(bool, bareList);
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        clock().advance(1);
        constexpr int kRows = 5000;
        QList<AXNode> rows;
        for (int i = 0; i < kRows; ++i)
            rows.append(AXNode(AXRole::Row).children({AXNode(AXRole::Cell).title(QStringLiteral("row %1").arg(i))}));
        const AXNode window = bareList
            ? AXNode(AXRole::Window).children(rows)
            : AXNode(AXRole::Window)
                  .children({
                      AXNode(AXRole::Toolbar).children({AXNode(AXRole::Button).title(QStringLiteral("Add"))}),
                      AXNode(AXRole::ScrollArea).children({AXNode(AXRole::Table).children(rows)}),
                      AXNode(AXRole::Button).title(QStringLiteral("Close")),
                  });
        m_ax->resetRequestCount();
        const AXElement plain = focusWindow(window);
        double settle = DialogTracker::reevaluateDelay;
        for (const double step : DialogTracker::settleSteps)
            settle += step;
        clock().advance(settle + 0.1);
        QVERIFY(!m_tracker->attachedDialog());
        const int looked = m_ax->requestCount();
        // Each of the five looks (the first, then the settle checks) reads the window and a
        // few of its first children, never its rows one by one.
        QCOMPARE_GT(looked, 0);
        QCOMPARE_LT(looked, 5 * (2 * int(sheetSearchLimit) + 20));

        for (int i = 0; i < 600; ++i) {
            static const QStringList told = {AXNotification::RowCountChanged, AXNotification::SelectedRowsChanged,
                                             AXNotification::ValueChanged, AXNotification::FocusedUIElementChanged};
            m_ax->post(plain, told.at(i % told.size()));
            clock().advance(0.1);
        }
        QCOMPARE(m_ax->requestCount(), looked);

        const AXElement dialog = focusWindow(dialogNode(folder(QStringLiteral("start"))));
        clock().advance(DialogTracker::reevaluateDelay);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
        m_ax->destroy(dialog);
        m_ax->setFocusedWindow(kHost, plain);
        clock().advance(DialogTracker::reevaluateDelay);
        QVERIFY(!m_tracker->attachedDialog());
        m_ax->resetRequestCount();
        m_ax->post(plain, AXNotification::FocusedWindowChanged);
        clock().advance(DialogTracker::reevaluateDelay);
        QCOMPARE_GT(m_ax->requestCount(), 0);
    }

    // The toolkit tells a window's activation again after the window manager did: that word does
    // not put off the look the first one asked for.
    void theToolkitsEchoOfAnActivationDoesNotPutTheLookOff()
    {
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        clock().advance(1);
        const AXElement dialog = focusWindow(dialogNode(folder(QStringLiteral("start"))));
        clock().advance(DialogTracker::reevaluateDelay * 0.6);
        m_ax->post(dialog, AXNotification::FocusedWindowChanged);
        clock().advance(DialogTracker::reevaluateDelay * 0.4 + 0.001);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
    }

    // A focused window whose application never answers (stopped, or hung) is asked again ever
    // less often, never more than once every maxSilentRetry once that is reached, instead of
    // every busyRetry for as long as it stays in front. A window event asks at once, and once
    // the application tells something again it is asked soon and its dialog attached.
    void aWindowThatNeverAnswersIsAskedEverLessOften()
    {
        m_tracker->setRunning(true);
        const AXElement app = m_ax->applicationElement(kHost);
        const AXElement dialog = m_ax->addWindow(kHost, dialogNode(folder(QStringLiteral("start"))));
        m_ax->setFocusedWindow(kHost, dialog);
        m_ax->setAttributeError(app, AXAttribute::FocusedWindow, AXError::CannotComplete);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        m_ax->resetRequestCount();
        clock().advance(30);
        // After 0.1 s, then 0.5, 1, 2, 4 and 8 s apart.
        QCOMPARE_LE(m_ax->requestCount(AXAttribute::FocusedWindow), 7);
        m_ax->resetRequestCount();
        clock().advance(10 * DialogTracker::maxSilentRetry);
        QCOMPARE_LE(m_ax->requestCount(AXAttribute::FocusedWindow), 11);
        QCOMPARE_GE(m_ax->requestCount(AXAttribute::FocusedWindow), 9);
        QVERIFY(!m_tracker->attachedDialog());

        m_ax->resetRequestCount();
        m_ax->post(dialog, AXNotification::FocusedWindowChanged);
        clock().advance(DialogTracker::reevaluateDelay);
        QCOMPARE(m_ax->requestCount(AXAttribute::FocusedWindow), 1);

        // Back to the longest wait, then the application answers and tells something.
        clock().advance(30);
        m_ax->clearAttributeError(app, AXAttribute::FocusedWindow);
        m_ax->post(dialog, AXNotification::ValueChanged);
        clock().advance(DialogTracker::busyRetry);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
    }

    // A dialog that does not answer while it is recognised (busy listing a large folder) costs
    // one unanswered request per look rather than one per read; it is looked at again for as
    // long as it stays silent, past the checks a window event brings, and attached once it
    // answers.
    void aBusyDialogIsAttachedOnceItAnswers()
    {
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        const QString shows = folder(QStringLiteral("large"));
        const AXElement dialog = m_ax->addWindow(kHost, dialogNode(shows));
        m_ax->setElementError(dialog, AXError::CannotComplete);
        m_ax->setFocusedWindow(kHost, dialog);
        m_ax->resetRequestCount();
        m_ax->post(dialog, AXNotification::FocusedWindowChanged);
        clock().advance(DialogTracker::reevaluateDelay);
        QVERIFY(!m_tracker->attachedDialog());
        // The focused window, then the dialog's first read, which went unanswered.
        QCOMPARE(m_ax->requestCount(), 2);

        clock().advance(5);
        QVERIFY(!m_tracker->attachedDialog());
        // Done listing, it tells of its list.
        m_ax->setElementError(dialog, AXError::Success);
        m_ax->post(dialog, AXNotification::RowCountChanged);
        clock().advance(DialogTracker::busyRetry);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
        QCOMPARE(m_tracker->dialogFolder(), std::optional<QUrl>(QUrl::fromLocalFile(shows)));
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(shows));
    }

    // A dialog that answers, but slowly (each answer 100 ms, while it is built or lists), is not
    // asked for longer than a look's budget and one answer in one turn of the event loop: the
    // look goes on soon after where it stopped, not after the wait for a dialog that does not
    // answer, and the dialog is attached and its folder read in the end, though each answer
    // takes longer than a whole budget.
    void aSlowDialogIsLookedAtOverSeveralTurns()
    {
        static double slowNow = 0;
        AXQuickReads::setClock([] { return slowNow; });
        constexpr double kAnswer = 0.1;
        m_ax->setRequestHook([](const QString &) { slowNow += kAnswer; });
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        const QString shows = folder(QStringLiteral("slow"));
        m_ax->resetRequestCount();
        const AXElement dialog = focusWindow(dialogNode(shows));
        clock().advance(DialogTracker::reevaluateDelay);
        QVERIFY(!m_tracker->attachedDialog());
        // The focused window: the dialog's first read would start past the budget.
        QVERIFY(DialogTracker::readBudget < kAnswer);
        QCOMPARE(m_ax->requestCount(), 1);

        clock().advance(DialogTracker::budgetRetry);
        QCOMPARE_GT(m_ax->requestCount(), 1);
        clock().advance(DialogTracker::busyRetry);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
        QVERIFY(m_panel->visible);
        QCOMPARE(m_tracker->dialogFolder(), std::optional<QUrl>(QUrl::fromLocalFile(shows)));
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(shows));
        m_ax->setRequestHook({});
        AXQuickReads::setClock(nullptr);
    }

    // Recognising a dialog, placing its panel and reading its folder each take a turn of their
    // own: a dialog that answers slowly (listing a large folder) may cost each the time of one.
    void theAttachPlacesThePanelAndReadsTheFolderAtLaterTurns()
    {
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        const QString shows = folder(QStringLiteral("turns"));
        const AXElement dialog = focusWindow(dialogNode(shows));
        for (int turns = 0; !m_tracker->attachedDialog() && turns < 20; ++turns)
            QVERIFY(clock().step(1));
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
        QVERIFY(m_panel->placements.isEmpty());
        QVERIFY(!m_panel->visible);

        QVERIFY(clock().step(0));
        QCOMPARE(m_panel->placements.size(), 1);
        QVERIFY(m_panel->visible);
        QVERIFY(m_panel->reveals.isEmpty());
        QVERIFY(!m_tracker->dialogFolder());

        QVERIFY(clock().step(0));
        QCOMPARE(m_tracker->dialogFolder(), std::optional<QUrl>(QUrl::fromLocalFile(shows)));
        QCOMPARE(m_panel->reveals.size(), 1);
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(shows));
    }

    // A request of several round trips that does not fit a look's budget is given a longer one
    // at the next turns, but never an unbounded one: while a dialog lists a large folder, each
    // of its round trips is slow and such a request fits no budget a turn may take. The dialog
    // is attached once it answers quickly again.
    void aRequestThatFitsNoBudgetHoldsNoTurnUnbounded()
    {
        static double slowNow = 0;
        static double roundTrip = 0.05;
        static double longestBudget = 0;
        AXQuickReads::setClock([] { return slowNow; });
        m_ax->setRoundTrips(AXAttribute::Identifier, 5);
        // The looks at the window that has the focus (the attach's own reads take no budget).
        m_ax->setRequestHook([this](const QString &) {
            if (const AXQuickReads *quick = AXQuickReads::current(); quick && !m_tracker->attachedDialog())
                longestBudget = std::max(longestBudget, quick->deadline() - slowNow);
            slowNow += roundTrip;
        });
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        const QString shows = folder(QStringLiteral("listing"));
        const AXElement dialog = focusWindow(dialogNode(shows));
        for (int i = 0; i < 400; ++i)
            clock().advance(DialogTracker::budgetRetry);
        QVERIFY(!m_tracker->attachedDialog());
        QCOMPARE_LE(longestBudget, DialogTracker::maxReadBudget + 1e-9);
        QCOMPARE_GT(m_ax->requestCount(AXAttribute::Identifier), 3);
        // Asked no more often than a dialog that does not answer, once no budget fits.
        const int asked = m_ax->requestCount(AXAttribute::Identifier);
        clock().advance(2);
        QCOMPARE_LE(m_ax->requestCount(AXAttribute::Identifier) - asked, int(2 / DialogTracker::busyRetry) + 1);

        // Done listing, it tells of its list.
        roundTrip = 0.005;
        m_ax->post(dialog, AXNotification::RowCountChanged);
        clock().advance(DialogTracker::busyRetry + DialogTracker::budgetRetry);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
        QCOMPARE(m_tracker->dialogFolder(), std::optional<QUrl>(QUrl::fromLocalFile(shows)));
        QCOMPARE_LE(longestBudget, DialogTracker::maxReadBudget + 1e-9);
        m_ax->setRequestHook({});
        AXQuickReads::setClock(nullptr);
    }

    // Some toolkits join the accessibility bus with a dialog's window up but before its buttons
    // and folder bar exist, and tell nothing when they are done: after such a join the window is
    // looked at again soon, then less and less often, so that a dialog ready within a fraction of
    // a second is attached right after, and one still being built after more than a second is
    // still found. After a window's own event the checks keep their even pace.
    void aDialogStillBeingBuiltIsAttachedSoonAfterItIsReady_data()
    {
        QTest::addColumn<bool>("joined");       // told by the joining application, or the window
        QTest::addColumn<double>("ready");      // after the first look at the window
        QTest::addColumn<double>("attachedBy"); // after the first look at the window
        QTest::addColumn<bool>("notBefore");    // still not attached just before `attachedBy`
        QTest::newRow("joined, at once") << true << 0.02 << 0.1 << false;
        QTest::newRow("joined, soon") << true << 0.08 << 0.15 << false;
        QTest::newRow("joined, a quarter second") << true << 0.25 << 0.34 << false;
        QTest::newRow("joined, over a second") << true << 1.25 << 1.401 << false;
        QTest::newRow("window event, soon") << false << 0.08 << 0.351 << true;
        QTest::newRow("window event, over a second") << false << 1.25 << 1.401 << true;
    }
    void aDialogStillBeingBuiltIsAttachedSoonAfterItIsReady()
    {
        QFETCH(bool, joined);
        QFETCH(double, ready);
        QFETCH(double, attachedBy);
        QFETCH(bool, notBefore);
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        clock().advance(1);
        const AXElement window =
            m_ax->addWindow(kHost, AXNode(AXRole::Window).frame(QRectF(100, 80, 500, 400)).windowNumber(kDialogWindow));
        m_ax->setFocusedWindow(kHost, window);
        if (joined) {
            m_ax->post(m_ax->applicationElement(kHost), AXNotification::WindowCreated);
            clock().advance(0.001);
        } else {
            m_ax->post(window, AXNotification::FocusedWindowChanged);
            clock().advance(DialogTracker::reevaluateDelay);
        }
        QVERIFY(!m_tracker->attachedDialog());

        clock().advance(ready);
        QVERIFY(!m_tracker->attachedDialog());
        const QUrl shows = QUrl::fromLocalFile(folder(QStringLiteral("start")));
        m_ax->setAttribute(window, AXAttribute::Identifier, QStringLiteral("open-panel"));
        m_ax->setAttribute(window, AXAttribute::Document, shows.toString());
        if (notBefore) {
            clock().advance(attachedBy - ready - 0.01);
            QVERIFY(!m_tracker->attachedDialog());
            clock().advance(0.01);
        } else {
            clock().advance(attachedBy - ready);
        }
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(window));
        QVERIFY(m_panel->visible);
        QCOMPARE(m_tracker->dialogFolder(), std::optional<QUrl>(shows));
    }

    // An application that joins the accessibility bus once its dialog's window is up (GTK 4)
    // tells so once, by its own element: the window is looked at right away. A window's own
    // events still wait to be merged.
    void anApplicationJoiningWithItsDialogIsLookedAtRightAway()
    {
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        clock().advance(1);
        const AXElement dialog = m_ax->addWindow(kHost, dialogNode(folder(QStringLiteral("start"))));
        m_ax->setFocusedWindow(kHost, dialog);
        m_ax->post(m_ax->applicationElement(kHost), AXNotification::WindowCreated);
        clock().advance(0.001);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
        QVERIFY(m_panel->visible);

        const AXElement next = m_ax->addWindow(kHost, dialogNode(folder(QStringLiteral("next")), kDialogWindow + 1));
        m_ax->setFocusedWindow(kHost, next);
        m_ax->destroy(dialog);
        m_ax->post(next, AXNotification::WindowCreated);
        clock().advance(0.001);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
        clock().advance(DialogTracker::reevaluateDelay);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(next));
    }

    // An application that does not answer right after a window event (GTK 4 still putting up
    // the window it just joined the bus with) is asked again as soon as the settle checks would
    // look, not after the wait for an application busy listing a folder.
    void anApplicationSilentRightAfterAWindowEventIsAskedAgainSoon()
    {
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        const QString shows = folder(QStringLiteral("start"));
        const AXElement dialog = m_ax->addWindow(kHost, dialogNode(shows));
        m_ax->setElementError(dialog, AXError::CannotComplete);
        m_ax->setFocusedWindow(kHost, dialog);
        m_ax->post(m_ax->applicationElement(kHost), AXNotification::WindowCreated);
        clock().advance(0.001);
        QVERIFY(!m_tracker->attachedDialog());

        clock().advance(0.03);
        m_ax->setElementError(dialog, AXError::Success);
        clock().advance(0.1);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
        QCOMPARE(m_tracker->dialogFolder(), std::optional<QUrl>(QUrl::fromLocalFile(shows)));
    }

    // An application looked for before it joined the bus left the look unanswered; once it
    // joins, it is asked at once, not taken as silent still for the while such a process is.
    void anApplicationThatJoinsIsAskedAfreshAfterItsSilenceBefore()
    {
        m_tracker->setRunning(true);
        const AXElement app = m_ax->applicationElement(kHost);
        m_ax->setAttributeError(app, AXAttribute::FocusedWindow, AXError::CannotComplete);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        clock().advance(DialogTracker::reevaluateDelay);
        QVERIFY(!m_tracker->attachedDialog());

        clock().advance(AXQuickReads::unansweredMemory / 4);
        m_ax->clearAttributeError(app, AXAttribute::FocusedWindow);
        const AXElement dialog = m_ax->addWindow(kHost, dialogNode(folder(QStringLiteral("start"))));
        m_ax->setFocusedWindow(kHost, dialog);
        m_ax->post(app, AXNotification::WindowCreated);
        clock().advance(0.001);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
    }

    // A dialog recognised before it shows its folder (its folder bar still being filled) is read
    // again soon, without waiting for a notice the toolkit may never send; one that shows no
    // folder for good (its Recent view) is not asked over and over.
    void aFolderReadableOnlyAfterTheAttachIsReadSoon()
    {
        m_tracker->setRunning(true);
        m_workspace->activate(RunningApplication{kHost, QStringLiteral("Editor"), QString(), false});
        const AXElement dialog = focusWindow(AXNode(AXRole::Window)
                                                 .id(QStringLiteral("open-panel"))
                                                 .frame(QRectF(100, 80, 500, 400))
                                                 .windowNumber(kDialogWindow));
        clock().advance(DialogTracker::reevaluateDelay);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(dialog));
        QVERIFY(!m_tracker->dialogFolder());

        clock().advance(0.1);
        const QUrl shows = QUrl::fromLocalFile(folder(QStringLiteral("start")));
        m_ax->setAttribute(dialog, AXAttribute::Document, shows.toString());
        clock().advance(0.1);
        QCOMPARE(m_tracker->dialogFolder(), std::optional<QUrl>(shows));
        QCOMPARE(m_panel->reveals.last().first, shows);

        // Another dialog, in its Recent view for good.
        const AXElement recent = focusWindow(AXNode(AXRole::Window)
                                                 .id(QStringLiteral("open-panel"))
                                                 .frame(QRectF(100, 80, 500, 400))
                                                 .windowNumber(kDialogWindow + 1));
        m_ax->destroy(dialog);
        clock().advance(DialogTracker::reevaluateDelay);
        QCOMPARE(m_tracker->attachedDialog(), std::optional<AXElement>(recent));
        clock().advance(3);
        const int asked = m_ax->requestCount(AXAttribute::Document);
        QCOMPARE_GT(asked, 1);
        clock().advance(10);
        QCOMPARE(m_ax->requestCount(AXAttribute::Document), asked);
        QVERIFY(!m_tracker->dialogFolder());
    }
};

QTEST_MAIN(TestDialogTracker)
#include "tst_dialogtracker.moc"

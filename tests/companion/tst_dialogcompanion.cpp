// The companion on scripted accessibility trees, a fake workspace and the virtual clock: its
// lifecycle, the tracking of one dialog and the navigation of a dialog to a folder.

#include "CompanionActivation.h"
#include "DialogCompanion.h"
#include "DialogNavigator.h"
#include "DialogTracker.h"
#include "FakeWindowServer.h"
#include "FakeWorkspace.h"
#include "Keystrokes.h"
#include "RecordingKeystrokes.h"
#include "RecordingPanel.h"
#include "ScriptedAccessibility.h"
#include "ScriptedDesktop.h"
#include "VirtualScheduler.h"
#include "WindowServer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <numeric>

#include <unistd.h>

namespace {

const QRectF kDialogFrame(100, 80, 500, 400);
// From a window event to past the last of the checks that follow it.
const double kPastSettleChecks = DialogTracker::reevaluateDelay
    + std::accumulate(DialogTracker::settleSteps.begin(), DialogTracker::settleSteps.end(), 0.0) + 0.01;

AXNode dialogNode(const QString &folder, quint32 windowNumber = kDialogWindow)
{
    return AXNode(AXRole::Window)
        .id(QStringLiteral("open-panel"))
        .document(QUrl::fromLocalFile(folder).toString())
        .frame(kDialogFrame)
        .windowNumber(windowNumber)
        .children({
            AXNode(AXRole::TextField).value(QStringLiteral("name.txt")),
            AXNode(AXRole::Button).title(QStringLiteral("Open")).isDefault(),
            AXNode(AXRole::Button).title(QStringLiteral("Cancel")).isCancel(),
        });
}

AXNode plainWindow(const QRectF &frame = QRectF(700, 80, 300, 200))
{
    return AXNode(AXRole::Window)
        .title(QStringLiteral("Document"))
        .frame(frame)
        .children({
            AXNode(AXRole::Button).title(QStringLiteral("OK")).isDefault(),
        });
}

} // namespace

class TestDialogCompanion : public QObject, ScriptedDesktop
{
    Q_OBJECT

private:
    std::shared_ptr<RecordingPanel::Record> m_panel;
    int m_panelsMade = 0;
    std::unique_ptr<DialogCompanion> m_companion;

    RunningApplication host() const { return {kHost, QStringLiteral("Editor"), QString(), false}; }

    void startObservingHost()
    {
        m_companion->activation().updateRunningState();
        m_workspace->activate(host());
    }
    // A window of the host takes the focus, as the toolkit tells it.
    AXElement showWindow(const AXNode &node)
    {
        const AXElement window = m_ax->addWindow(kHost, node);
        m_ax->setFocusedWindow(kHost, window);
        m_ax->post(window, AXNotification::FocusedWindowChanged);
        return window;
    }
    void focus(const AXElement &window, bool tell = true)
    {
        m_ax->setFocusedWindow(kHost, window);
        if (tell)
            m_ax->post(window, AXNotification::FocusedWindowChanged);
    }
    AXElement attachedDialog(const QString &shows)
    {
        startObservingHost();
        const AXElement dialog = showWindow(dialogNode(shows));
        clock().advance(0.1);
        return dialog;
    }
    bool attached() const { return m_companion->tracker().attachedDialog().has_value(); }

private slots:
    void init()
    {
        QVERIFY(setUpDesktop());
        m_panel = std::make_shared<RecordingPanel::Record>();
        m_panelsMade = 0;
        m_companion =
            std::make_unique<DialogCompanion>(RecordingPanel::factory(m_panel, &m_panelsMade), *m_ax, *m_keys);
    }

    void cleanup()
    {
        m_companion.reset();
        tearDownDesktop();
    }

    // ---- lifecycle ----

    void startsOnlyWhenTrusted()
    {
        m_ax->setTrusted(false);
        m_companion = std::make_unique<DialogCompanion>(RecordingPanel::factory(m_panel), *m_ax, *m_keys);
        QSignalSpy trusted(&m_companion->activation(), &CompanionActivation::isTrustedChanged);
        m_workspace->activate(host());
        m_companion->activation().updateRunningState();
        QVERIFY(!m_companion->tracker().isRunning());
        QCOMPARE(m_ax->observerCount(kHost), 0);

        // The permission arrives: half a second after the notice the companion runs.
        m_ax->setTrusted(true);
        clock().advance(0.49);
        QVERIFY(!m_companion->tracker().isRunning());
        clock().advance(0.01);
        QVERIFY(m_companion->activation().isTrusted());
        QCOMPARE(trusted.count(), 1);
        QVERIFY(m_companion->tracker().isRunning());
        QCOMPARE(m_companion->tracker().hostPid(), std::optional<pid_t>(kHost));

        // Revoked: it stops, drops the observers and the panel.
        showWindow(dialogNode(folder(QStringLiteral("a"))));
        clock().advance(0.1);
        QVERIFY(m_companion->tracker().panel());
        m_ax->setTrusted(false);
        clock().advance(0.5);
        QVERIFY(!m_companion->tracker().isRunning());
        QCOMPARE(m_ax->observerCount(kHost), 0);
        QVERIFY(!m_companion->tracker().panel());
        QVERIFY(!m_panel->visible);
    }

    void pausesWhileTheSiblingRuns_data()
    {
        QTest::addColumn<bool>("terminated");
        QTest::newRow("sibling running") << false;
        QTest::newRow("sibling already terminated") << true;
    }
    void pausesWhileTheSiblingRuns()
    {
        QFETCH(bool, terminated);
        m_companion->activation().observeRunningApplications();
        m_companion->activation().updateDefersToCompanion(false);
        startObservingHost();
        QVERIFY(m_companion->tracker().isRunning());

        const RunningApplication sibling{99, QStringLiteral("Sibling"), CompanionActivation::siblingBundleIdentifier,
                                         terminated};
        m_workspace->setRunningApplications(
            {RunningApplication{98, QStringLiteral("Other"), QStringLiteral("org.other"), false}, sibling});
        QVERIFY(m_companion->tracker().isRunning()); // reconciled on the next turn
        clock().runDue();
        QCOMPARE(m_companion->activation().defersToCompanion(), !terminated);
        QCOMPARE(m_companion->tracker().isRunning(), terminated);

        m_workspace->setRunningApplications({});
        clock().runDue();
        QVERIFY(!m_companion->activation().defersToCompanion());
        QVERIFY(m_companion->tracker().isRunning());
    }

    void followsTheFrontmostApplication()
    {
        startObservingHost();
        QCOMPARE(m_ax->observerCount(kHost), 1);

        // Our own process is never observed.
        m_workspace->activate(RunningApplication{::getpid(), QStringLiteral("self"), QString(), false});
        QVERIFY(!m_companion->tracker().hostPid());
        QCOMPARE(m_ax->observerCount(kHost), 0);

        m_workspace->activate(host());
        QCOMPARE(m_companion->tracker().hostPid(), std::optional<pid_t>(kHost));
        const AXElement dialog = showWindow(dialogNode(folder(QStringLiteral("a"))));
        clock().advance(0.1);
        QVERIFY(attached());

        // Another application ending changes nothing; the host's end detaches and forgets it.
        m_workspace->terminate(5555);
        QVERIFY(attached());
        m_workspace->terminate(kHost);
        QVERIFY(!attached());
        QVERIFY(!m_companion->tracker().hostPid());
        QVERIFY(!m_panel->visible);
        QCOMPARE(m_ax->observerCount(kHost), 0);
    }

    // ---- tracking ----

    void attachesATenthOfASecondAfterTheWindowEvent()
    {
        const QString shown = folder(QStringLiteral("shown"));
        startObservingHost();
        showWindow(dialogNode(shown));
        clock().advance(0.095);
        QVERIFY(!attached());
        clock().advance(0.01);
        QVERIFY(attached());
        QCOMPARE(m_panelsMade, 1);
        QVERIFY(m_panel->visible);
        QVERIFY(!m_panel->placements.isEmpty());
        QCOMPARE(m_panel->placements.last().size(), kDialogFrame.size());
        QCOMPARE(m_panel->orderedAbove, QList<quint32>{kDialogWindow});
        QCOMPARE(m_panel->level, 1);
        QCOMPARE(m_panel->reveals.size(), 1);
        QCOMPARE(m_panel->reveals.first().first, QUrl::fromLocalFile(shown));
        QCOMPARE(m_panel->reveals.first().second, 8);
    }

    void panelLevelFollowsTheDialogWindow_data()
    {
        QTest::addColumn<quint32>("windowNumber");
        QTest::addColumn<int>("layer"); // -1: the window server cannot tell
        QTest::addColumn<int>("level");
        QTest::newRow("normal window") << kDialogWindow << 0 << 1;
        QTest::newRow("window kept above") << kDialogWindow << 3 << 4;
        QTest::newRow("layer unknown: level stays") << kDialogWindow << -1 << 0;
        QTest::newRow("window number unknown") << quint32(0) << 0 << 8;
    }
    void panelLevelFollowsTheDialogWindow()
    {
        QFETCH(quint32, windowNumber);
        QFETCH(int, layer);
        QFETCH(int, level);
        if (layer < 0)
            m_windows->removeWindow(kDialogWindow);
        else
            m_windows->setLayer(kDialogWindow, layer);
        startObservingHost();
        showWindow(dialogNode(folder(QStringLiteral("a")), windowNumber));
        clock().advance(0.1);
        QVERIFY(attached());
        QCOMPARE(m_panel->level, level);
        QVERIFY(m_panel->visible);
    }

    void closingTheDialogDetachesThenSettles()
    {
        const AXElement dialog = attachedDialog(folder(QStringLiteral("a")));
        const AXElement document = m_ax->addWindow(kHost, plainWindow());
        m_ax->setFocusedWindow(kHost, document);
        m_ax->destroy(dialog);
        clock().advance(0.1);
        QVERIFY(!attached());
        QVERIFY(!m_panel->visible);

        // Settle checks find a dialog that appears without any event of its own...
        clock().advance(0.5);
        const AXElement late = m_ax->addWindow(kHost, dialogNode(folder(QStringLiteral("b"))));
        m_ax->setFocusedWindow(kHost, late);
        clock().advance(0.35);
        QVERIFY(attached());
        QCOMPARE(*m_companion->tracker().attachedDialog(), late);
        QCOMPARE(m_panelsMade, 1);

        // ...but only for a while.
        m_ax->setFocusedWindow(kHost, document);
        m_ax->destroy(late);
        clock().advance(kPastSettleChecks);
        QVERIFY(!attached());
        const AXElement tooLate = m_ax->addWindow(kHost, dialogNode(folder(QStringLiteral("c"))));
        m_ax->setFocusedWindow(kHost, tooLate);
        clock().advance(5);
        QVERIFY(!attached());
    }

    // The panel highlights a folder only while the dialog shows it: a dialog that opens in its
    // Recent view clears the last dialog's folder, and one that goes there clears its own.
    void theHighlightFollowsOnlyAShownFolder()
    {
        const QString a = folder(QStringLiteral("a")), b = folder(QStringLiteral("b"));
        const AXElement first = attachedDialog(a);
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(a));
        const AXElement document = m_ax->addWindow(kHost, plainWindow());
        m_ax->setFocusedWindow(kHost, document);
        m_ax->destroy(first);
        clock().advance(0.1);
        QVERIFY(!attached());

        const AXElement recent = showWindow(dialogNode(a).error(AXAttribute::Document, AXError::NoValue));
        clock().advance(0.1);
        QVERIFY(attached());
        QCOMPARE(m_panel->reveals.last().first, QUrl());
        QVERIFY(!m_companion->tracker().dialogFolder());
        const qsizetype told = m_panel->reveals.size();
        m_ax->post(recent, AXNotification::ValueChanged);
        clock().advance(0.2);
        QCOMPARE(m_panel->reveals.size(), told); // told once

        m_ax->clearAttributeError(recent, AXAttribute::Document);
        m_ax->setAttribute(recent, AXAttribute::Document, QUrl::fromLocalFile(b).toString());
        m_ax->post(recent, AXNotification::ValueChanged);
        clock().advance(0.2);
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(b));
        m_ax->setAttributeError(recent, AXAttribute::Document, AXError::NoValue);
        m_ax->post(recent, AXNotification::ValueChanged);
        clock().advance(0.2);
        QCOMPARE(m_panel->reveals.last().first, QUrl());
    }

    // A dialog showing a folder by a name it could not decode (not UTF-8, shown with U+FFFD):
    // the panel highlights no folder, not even one whose name looks the same, and says why,
    // once; when the dialog moves to a folder of its own the panel shows that one.
    void aFolderWhoseNameIsNotUtf8IsToldNotGuessed()
    {
        const QString a = folder(QStringLiteral("a"));
        const QString lookAlike = folder(QStringLiteral("bad\uFFFD\uFFFDname"));
        const AXElement dialog = attachedDialog(a);
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(a));
        QVERIFY(m_panel->statuses.isEmpty());

        m_ax->setAttribute(dialog, AXAttribute::Document, QUrl::fromLocalFile(lookAlike).toString());
        m_ax->post(dialog, AXNotification::ValueChanged);
        clock().advance(0.2);
        QCOMPARE(m_panel->reveals.last().first, QUrl());
        QVERIFY(!m_companion->tracker().dialogFolder());
        QCOMPARE(m_panel->statuses.size(), 1);
        QVERIFY(m_panel->statuses.last().contains(QLatin1String("UTF-8")));
        m_ax->post(dialog, AXNotification::ValueChanged);
        clock().advance(0.2);
        QCOMPARE(m_panel->statuses.size(), 1); // told once

        m_ax->setAttribute(dialog, AXAttribute::Document, QUrl::fromLocalFile(a).toString());
        m_ax->post(dialog, AXNotification::ValueChanged);
        clock().advance(0.2);
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(a));
    }

    // A dialog that showed no folder passes through others on its way to the one asked for:
    // the navigation waits for that one, and the panel never highlights the ones between.
    void aDialogInRecentIsVerifiedByTheFolderAskedFor()
    {
        startObservingHost();
        const AXElement dialog =
            showWindow(dialogNode(folder(QStringLiteral("a"))).error(AXAttribute::Document, AXError::NoValue));
        clock().advance(0.1);
        QVERIFY(attached());
        const QString target = folder(QStringLiteral("target"));
        m_keys->setHandler([&](Keystroke k) {
            if (k == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kHost,
                                        m_ax->add(dialog, AXNode(AXRole::TextField).settable(AXAttribute::Value)));
            if (k == Keystroke::Return) {
                m_ax->setFocusedElement(kHost, dialog); // the field closes
                m_ax->clearAttributeError(dialog, AXAttribute::Document);
                m_ax->setAttribute(dialog, AXAttribute::Document, QUrl::fromLocalFile(QStringLiteral("/")).toString());
                Scheduler::main().after(0.6, [&] {
                    m_ax->setAttribute(dialog, AXAttribute::Document, QUrl::fromLocalFile(target).toString());
                });
            }
        });
        QSignalSpy finished(&m_companion->navigator(), &DialogNavigator::finished);
        m_panel->choose(QUrl::fromLocalFile(target));
        clock().advance(0.04 + 0.08 + 0.3 + 0.001);
        QCOMPARE(m_keys->count(Keystroke::Return), 1);
        QCOMPARE(finished.count(), 0); // "/" is not where it was sent
        clock().advance(0.6);
        QCOMPARE(finished.count(), 1);
        for (const auto &reveal : std::as_const(m_panel->reveals))
            QVERIFY(reveal.first != QUrl::fromLocalFile(QStringLiteral("/")));
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(target));
    }

    void aDialogReplacedByAnotherKeepsThePanel()
    {
        const AXElement first = attachedDialog(folder(QStringLiteral("a")));
        const AXElement second = m_ax->addWindow(kHost, dialogNode(folder(QStringLiteral("b")), 78));
        m_ax->setFocusedWindow(kHost, second);
        m_ax->destroy(first);
        clock().advance(0.1);
        QCOMPARE(m_companion->tracker().attachedDialog(), std::optional<AXElement>(second));
        QCOMPARE(m_panel->orderOuts, 0);
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(folder(QStringLiteral("b"))));
    }

    // Parts drawn by another process, below a table of rows: the walk finds the process, which is
    // observed for content events while the dialog is attached, and dropped with it.
    void aDialogDrawnByTwoProcessesObservesBoth()
    {
        constexpr pid_t kRemote = 5151;
        m_ax->addApplication(kRemote, QStringLiteral("Portal"));
        AXNode node = dialogNode(folder(QStringLiteral("a")));
        QList<AXNode> rows;
        for (int i = 0; i < 40; ++i)
            rows.append(AXNode(AXRole::Row).title(QStringLiteral("row %1").arg(i)));
        node.children({
            AXNode(AXRole::Button).title(QStringLiteral("Open")).isDefault(),
            AXNode(AXRole::Button).title(QStringLiteral("Cancel")).isCancel(),
            AXNode(AXRole::Group).children({AXNode(AXRole::Table).children(rows)}),
            AXNode(AXRole::Group)
                .children({AXNode(AXRole::Group)
                               .pid(kRemote)
                               .children({
                                   AXNode(AXRole::TextField).tag(QStringLiteral("remote field")),
                               })}),
        });
        startObservingHost();
        showWindow(node);
        clock().advance(0.1);
        QVERIFY(attached());
        clock().runDue();
        QCOMPARE(m_companion->tracker().observedPids(), (QList<pid_t>{kHost, kRemote}));

        // A change in the remote part is read like one of the dialog's own.
        const int reveals = int(m_panel->reveals.size());
        m_ax->setAttribute(*m_companion->tracker().attachedDialog(), AXAttribute::Document,
                           QUrl::fromLocalFile(folder(QStringLiteral("b"))).toString());
        m_ax->post(m_ax->element(QStringLiteral("remote field")), AXNotification::ValueChanged);
        clock().advance(0.15);
        QCOMPARE(m_panel->reveals.size(), reveals + 1);
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(folder(QStringLiteral("b"))));

        m_ax->destroy(*m_companion->tracker().attachedDialog());
        clock().advance(0.1);
        QVERIFY(!attached());
        QCOMPARE(m_companion->tracker().observedPids(), QList<pid_t>{kHost});
    }

    // A dialog busy listing a large folder answers nothing for a while: the panel keeps the
    // folder it showed rather than taking the silence for a dialog that shows none, and the
    // walk for other processes waits for the part that did not answer.
    void aDialogThatDoesNotAnswerIsAskedAgain()
    {
        constexpr pid_t kRemote = 5151;
        m_ax->addApplication(kRemote, QStringLiteral("Portal"));
        const QString a = folder(QStringLiteral("a")), b = folder(QStringLiteral("b"));
        AXNode node = dialogNode(a);
        node.children({
            AXNode(AXRole::Button).title(QStringLiteral("Open")).isDefault(),
            AXNode(AXRole::Button).title(QStringLiteral("Cancel")).isCancel(),
            AXNode(AXRole::Group)
                .tag(QStringLiteral("busy part"))
                .children({AXNode(AXRole::Group).pid(kRemote).children({AXNode(AXRole::TextField)})}),
        });
        startObservingHost();
        const AXElement dialog = m_ax->addWindow(kHost, node);
        const AXElement busyPart = m_ax->element(QStringLiteral("busy part"));
        m_ax->setElementError(busyPart, AXError::CannotComplete);
        focus(dialog);
        clock().advance(0.1);
        QVERIFY(attached());
        clock().runDue();
        QCOMPARE(m_companion->tracker().observedPids(), QList<pid_t>{kHost});

        m_ax->setElementError(dialog, AXError::CannotComplete);
        m_ax->post(dialog, AXNotification::ValueChanged);
        clock().advance(1);
        QCOMPARE(m_companion->tracker().dialogFolder(), std::optional<QUrl>(QUrl::fromLocalFile(a)));
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(a));
        QVERIFY(attached());

        // Answering again, with another folder and no event telling it.
        m_ax->setElementError(dialog, AXError::Success);
        m_ax->setElementError(busyPart, AXError::Success);
        m_ax->setAttribute(dialog, AXAttribute::Document, QUrl::fromLocalFile(b).toString());
        clock().advance(0.5);
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(b));
        QCOMPARE(m_companion->tracker().observedPids(), (QList<pid_t>{kHost, kRemote}));
    }

    void focusHasAGracePeriod()
    {
        const AXElement dialog = attachedDialog(folder(QStringLiteral("a")));
        const AXElement other = m_ax->addWindow(kHost, plainWindow());

        // Away for 0.2 s and back: the panel stays.
        focus(other);
        clock().advance(0.2);
        focus(dialog);
        clock().advance(1.0);
        QVERIFY(attached());
        QVERIFY(m_panel->visible);

        // Away for good: detached about half a second after the switch.
        focus(other);
        clock().advance(0.45);
        QVERIFY(attached());
        clock().advance(0.1);
        QVERIFY(!attached());
        QVERIFY(!m_panel->visible);
    }

    void aSmallWindowInsideTheDialogKeepsTheFocus_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("inside") << kDialogFrame.adjusted(50, 50, -50, -50) << true;
        QTest::newRow("2 points beyond") << kDialogFrame.adjusted(-2, -2, 2, 2) << true;
        QTest::newRow("3 points beyond") << kDialogFrame.adjusted(0, 0, 3, 0) << false;
    }
    void aSmallWindowInsideTheDialogKeepsTheFocus()
    {
        QFETCH(QRectF, frame);
        QFETCH(bool, keeps);
        attachedDialog(folder(QStringLiteral("a")));
        focus(m_ax->addWindow(kHost, plainWindow(frame)));
        clock().advance(2);
        QCOMPARE(attached(), keeps);
    }

    void contentChangesAreReadOnceAfterTheyStop()
    {
        const AXElement dialog = attachedDialog(folder(QStringLiteral("a")));
        QCOMPARE(m_panel->reveals.size(), 1);
        const QString b = folder(QStringLiteral("b"));
        m_ax->setAttribute(dialog, AXAttribute::Document, QUrl::fromLocalFile(b).toString());
        for (int i = 0; i < 3; ++i) {
            m_ax->post(dialog, AXNotification::ValueChanged);
            clock().advance(0.1);
        }
        QCOMPARE(m_panel->reveals.size(), 1);
        clock().advance(0.055);
        QCOMPARE(m_panel->reveals.size(), 2);
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(b));

        // The same folder read again is not revealed again.
        m_ax->post(dialog, AXNotification::RowCountChanged);
        clock().advance(0.15);
        QCOMPARE(m_panel->reveals.size(), 2);
    }

    void thePanelFollowsAMoveWithinHalfASecond()
    {
        const AXElement dialog = attachedDialog(folder(QStringLiteral("a")));
        const QRectF moved = kDialogFrame.translated(40, 30);
        m_ax->setAttribute(dialog, AXAttribute::Position, AXValue::point(moved.topLeft()));
        clock().advance(0.49);
        QVERIFY(m_panel->placements.last() != moved);
        clock().advance(0.01);
        QCOMPARE(m_panel->placements.last(), moved);

        // A move notice is followed at once.
        const QRectF again = moved.translated(-10, 0);
        m_ax->setAttribute(dialog, AXAttribute::Position, AXValue::point(again.topLeft()));
        m_ax->post(dialog, AXNotification::Moved);
        QCOMPARE(m_panel->placements.last(), again);
    }

    void aWindowWithoutDialogIsTestedOnce()
    {
        startObservingHost();
        const AXElement document = showWindow(plainWindow());
        clock().advance(kPastSettleChecks);
        QVERIFY(!attached());
        m_ax->resetRequestCount();
        // A destroyed element elsewhere re-evaluates without the cache bypass: nothing is tested.
        const AXElement button = m_ax->add(document, AXNode(AXRole::Button));
        m_ax->destroy(button);
        clock().advance(0.1);
        QCOMPARE(m_ax->requestCount(AXAttribute::Identifier), 0);
        // A window event tests it again.
        m_ax->post(document, AXNotification::WindowCreated);
        clock().advance(0.1);
        QVERIFY(m_ax->requestCount(AXAttribute::Identifier) > 0);
    }

    // A Save sheet slides down over a document window that was tested and held no dialog: the
    // sheet is found whether a window event tells (the window is tested again, then its sheets)
    // or only a destroyed element does (the window has one candidate more than when rejected).
    void aSheetOverARejectedWindowIsAttached_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::newRow("sheet created") << AXNotification::SheetCreated;
        QTest::newRow("element destroyed") << AXNotification::UIElementDestroyed;
    }
    void aSheetOverARejectedWindowIsAttached()
    {
        QFETCH(QString, notice);
        startObservingHost();
        const AXElement document = showWindow(plainWindow());
        clock().advance(kPastSettleChecks);
        QVERIFY(!attached());

        const AXElement sheet = m_ax->add(document,
                                          AXNode(AXRole::Sheet)
                                              .id(QStringLiteral("save-panel"))
                                              .document(QUrl::fromLocalFile(folder(QStringLiteral("start"))).toString())
                                              .frame(QRectF(700, 100, 300, 150)));
        if (notice == AXNotification::UIElementDestroyed)
            m_ax->destroy(m_ax->add(document, AXNode(AXRole::Button)));
        else
            m_ax->post(sheet, notice);
        clock().advance(0.1);
        QCOMPARE(m_companion->tracker().attachedDialog(), std::optional<AXElement>(sheet));
        QVERIFY(m_panel->visible);
    }

    // ---- navigation ----

    void navigationDrivesTheDialog_data()
    {
        QTest::addColumn<QString>("target"); // relative to the fixture; "/" for the root
        QTest::addColumn<QString>("written");
        QTest::newRow("folder") << QStringLiteral("target") << QStringLiteral("target/");
        QTest::newRow("root written unchanged") << QStringLiteral("/") << QStringLiteral("/");
    }
    void navigationDrivesTheDialog()
    {
        QFETCH(QString, target);
        QFETCH(QString, written);
        const QString targetPath = target == QLatin1String("/") ? target : folder(target);
        const QString writtenText = written == QLatin1String("/") ? written : folder(target) + QLatin1Char('/');

        const AXElement dialog = attachedDialog(folder(QStringLiteral("start")));
        // The name field has the focus, as in a Save dialog: it is never taken for the Go to field.
        const AXElement nameField = dialog.copyAttributeValue(AXAttribute::Children).value.toElementArray()->first();
        m_ax->setFocusedElement(kHost, nameField);
        // The dialog's part: its keystroke opens a field 0.1 s later; Return takes it 0.2 s later.
        AXElement goTo;
        m_keys->setHandler([&](Keystroke k) {
            if (k == Keystroke::GoToFolder) {
                Scheduler::main().after(0.1, [&] {
                    goTo = m_ax->add(dialog, AXNode(AXRole::TextField).settable(AXAttribute::Value));
                    m_ax->setFocusedElement(kHost, goTo);
                });
            } else {
                const QString text = goTo.copyAttributeValue(AXAttribute::Value).value.toString().value_or(QString());
                Scheduler::main().after(0.2, [&, text] {
                    m_ax->setAttribute(dialog, AXAttribute::Document,
                                       QUrl::fromLocalFile(QDir::cleanPath(text)).toString());
                    m_ax->setFocusedElement(kHost, nameField);
                });
            }
        });
        QSignalSpy finished(&m_companion->navigator(), &DialogNavigator::finished);

        m_panel->choose(QUrl::fromLocalFile(targetPath));
        QCOMPARE(m_keys->posted(), QList<Keystroke>{Keystroke::GoToFolder});
        QVERIFY(m_companion->navigator().navigatingTo());
        clock().advance(0.125); // the field is found at the third check (0.12 s)
        QCOMPARE(goTo.copyAttributeValue(AXAttribute::Value).value.toString(), std::optional<QString>(writtenText));
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        clock().advance(0.08);
        QCOMPARE(m_keys->count(Keystroke::Return), 1);
        // No re-reads while navigating, even with content changes.
        m_ax->post(dialog, AXNotification::ValueChanged);
        clock().advance(0.29);
        QCOMPARE(finished.count(), 0);
        clock().advance(0.01);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!m_companion->navigator().navigatingTo());
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(targetPath));
        QVERIFY(attached());
        QCOMPARE(m_nameFieldWrites(nameField), 0);
    }

    // A dialog that tells of a change once it went where it was sent ends the wait then, a
    // moment later, rather than at the next check; a change to another folder is left to the
    // checks, and so is a dialog that tells nothing.
    void aToldChangeEndsTheWaitAtTheFolderAskedFor_data()
    {
        QTest::addColumn<QString>("shows"); // where Return takes the dialog
        QTest::addColumn<bool>("told");
        QTest::addColumn<double>("finishesAt"); // after Return
        const double change = 0.2;              // the dialog moves this long after Return
        QTest::newRow("the folder asked for, told")
            << QStringLiteral("target") << true << change + DialogNavigator::changeLook;
        QTest::newRow("the folder asked for, not told")
            << QStringLiteral("target") << false << DialogNavigator::firstVerify;
        QTest::newRow("another folder, told") << QStringLiteral("other") << true << DialogNavigator::firstVerify;
    }
    void aToldChangeEndsTheWaitAtTheFolderAskedFor()
    {
        QFETCH(QString, shows);
        QFETCH(bool, told);
        QFETCH(double, finishesAt);
        const AXElement dialog = attachedDialog(folder(QStringLiteral("start")));
        const QString shown = folder(shows);
        m_keys->setHandler([&](Keystroke k) {
            if (k == Keystroke::GoToFolder) {
                m_ax->setFocusedElement(kHost,
                                        m_ax->add(dialog, AXNode(AXRole::TextField).settable(AXAttribute::Value)));
                return;
            }
            m_ax->setFocusedElement(kHost, dialog); // the field takes Return and closes
            Scheduler::main().after(0.2, [&, told] {
                m_ax->setAttribute(dialog, AXAttribute::Document, QUrl::fromLocalFile(shown).toString());
                if (told)
                    m_ax->post(dialog, AXNotification::ValueChanged);
            });
        });
        QSignalSpy finished(&m_companion->navigator(), &DialogNavigator::finished);

        m_panel->choose(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        clock().advance(DialogNavigator::fieldPoll + DialogNavigator::returnDelay + 0.0001);
        QCOMPARE(m_keys->count(Keystroke::Return), 1);
        clock().advance(finishesAt - 0.002);
        QCOMPARE(finished.count(), 0);
        clock().advance(0.004);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(shown));
    }

    // A dialog that tells where its focus went has its field filled then, not at the next look
    // for it (0.12 s here).
    void aToldFocusFillsTheFieldAtOnce()
    {
        const AXElement dialog = attachedDialog(folder(QStringLiteral("start")));
        AXElement goTo;
        m_keys->setHandler([&](Keystroke k) {
            if (k != Keystroke::GoToFolder)
                return;
            Scheduler::main().after(0.1, [&] {
                goTo = m_ax->add(dialog, AXNode(AXRole::TextField).settable(AXAttribute::Value));
                m_ax->setFocusedElement(kHost, goTo);
                m_ax->post(goTo, AXNotification::FocusedUIElementChanged);
            });
        });
        m_panel->choose(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        clock().advance(0.101);
        QCOMPARE(goTo.copyAttributeValue(AXAttribute::Value).value.toString(),
                 std::optional<QString>(folder(QStringLiteral("target")) + QLatin1Char('/')));
        clock().advance(0.08);
        QCOMPARE(m_keys->count(Keystroke::Return), 1);
    }

    // A second click before the first navigation ended waits for it: each field opened gets its
    // own folder and its one Return, and the dialog ends at the second folder, also when that is
    // the folder it showed before the first click (which the companion, not reading the dialog
    // while it navigates, still took it to show).
    void aSecondClickWaitsForTheFirst_data()
    {
        QTest::addColumn<QString>("second");
        QTest::newRow("another folder") << QStringLiteral("two");
        QTest::newRow("back to the start") << QStringLiteral("start");
    }
    void aSecondClickWaitsForTheFirst()
    {
        QFETCH(QString, second);
        const AXElement dialog = attachedDialog(folder(QStringLiteral("start")));
        // The dialog's field takes Return and closes; the dialog shows its folder 0.2 s later.
        std::optional<AXElement> field;
        QStringList returnedWith;
        m_keys->setHandler([&](Keystroke k) {
            if (k == Keystroke::GoToFolder) {
                field = m_ax->add(dialog, AXNode(AXRole::TextField).settable(AXAttribute::Value));
                m_ax->setFocusedElement(kHost, *field);
            } else if (k == Keystroke::Return && field) {
                const QString text = field->copyAttributeValue(AXAttribute::Value).value.toString().value_or(QString());
                returnedWith.append(text);
                m_ax->setFocusedElement(kHost, dialog);
                field.reset();
                Scheduler::main().after(0.2, [&, text] {
                    m_ax->setAttribute(dialog, AXAttribute::Document,
                                       QUrl::fromLocalFile(QDir::cleanPath(text)).toString());
                });
            }
        });
        QSignalSpy finished(&m_companion->navigator(), &DialogNavigator::finished);
        m_panel->choose(QUrl::fromLocalFile(folder(QStringLiteral("one"))));
        clock().advance(0.05);
        m_panel->choose(QUrl::fromLocalFile(folder(second)));
        clock().advance(10);
        QCOMPARE(returnedWith, (QStringList{folder(QStringLiteral("one")) + u'/', folder(second) + u'/'}));
        QCOMPARE(m_keys->count(Keystroke::GoToFolder), 2);
        QCOMPARE(m_keys->count(Keystroke::Return), 2);
        QCOMPARE(finished.count(), 2);
        QVERIFY(!m_companion->navigator().navigatingTo());
        QCOMPARE(m_companion->tracker().dialogFolder(), std::optional<QUrl>(QUrl::fromLocalFile(folder(second))));
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(folder(second)));
    }

    void aFieldThatNeverComesEndsTheNavigation()
    {
        attachedDialog(folder(QStringLiteral("start")));
        QSignalSpy finished(&m_companion->navigator(), &DialogNavigator::finished);
        m_panel->choose(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        // One look for each check, and one more.
        const double lastCheck = (DialogNavigator::fieldChecks + 1) * DialogNavigator::fieldPoll;
        clock().advance(lastCheck - 0.005);
        QCOMPARE(finished.count(), 0);
        clock().advance(0.02);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QVERIFY(!m_companion->navigator().navigatingTo());
        QVERIFY(attached());
    }

    void verificationEndsAtTheLatestAfterFivePointThreeSeconds()
    {
        const AXElement dialog = attachedDialog(folder(QStringLiteral("start")));
        m_keys->setHandler([&](Keystroke k) {
            if (k == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kHost,
                                        m_ax->add(dialog, AXNode(AXRole::TextField).settable(AXAttribute::Value)));
        });
        QSignalSpy finished(&m_companion->navigator(), &DialogNavigator::finished);
        m_panel->choose(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        clock().advance(0.04 + 0.08 + 0.001); // the field at the first check, Return 0.08 s later
        QCOMPARE(m_keys->count(Keystroke::Return), 1);
        clock().advance(5.29);
        QCOMPARE(finished.count(), 0);
        clock().advance(0.02);
        QCOMPARE(finished.count(), 1);
    }

    void clicksThatDoNothing()
    {
        // No dialog attached.
        startObservingHost();
        m_companion->navigator().navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("a"))));
        QVERIFY(m_keys->posted().isEmpty());
        // The folder the dialog already shows, however it is spelled.
        showWindow(dialogNode(folder(QStringLiteral("b"))));
        clock().advance(0.1);
        m_companion->navigator().navigateDialog(
            QUrl::fromLocalFile(folder(QStringLiteral("b")) + QStringLiteral("/./")));
        QVERIFY(m_keys->posted().isEmpty());
        QVERIFY(!m_companion->navigator().navigatingTo());
    }

    void closingTheDialogMidNavigationFinishesIt()
    {
        const AXElement dialog = attachedDialog(folder(QStringLiteral("start")));
        m_keys->setHandler([&](Keystroke k) {
            if (k == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kHost, m_ax->add(dialog, AXNode(AXRole::TextField)));
        });
        QSignalSpy finished(&m_companion->navigator(), &DialogNavigator::finished);
        m_panel->choose(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        clock().advance(0.12);
        m_ax->destroy(dialog);
        clock().advance(0.3);
        QCOMPARE(finished.count(), 1);
        clock().advance(0.2);
        QVERIFY(!attached());
        QVERIFY(!m_panel->visible);
    }

private:
    int m_nameFieldWrites(const AXElement &field) const
    {
        int n = 0;
        for (const auto &w : m_ax->writes())
            n += w.element == field ? 1 : 0;
        return n;
    }
};

QTEST_MAIN(TestDialogCompanion)
#include "tst_dialogcompanion.moc"

#pragma once

#include "Accessibility.h"
#include "CompanionPanel.h"
#include "LiveGuard.h"
#include "Scheduler.h"
#include "Workspace.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class DialogProcessWalk;

// Which dialog the panel belongs to. While running, follows the frontmost application through
// the accessibility layer, attaches the panel to its focused Open or Save dialog (a window or a
// sheet), keeps the panel beside and above the dialog, reads the folder the dialog shows into
// the panel, and lets the dialog go when it closes or the focus leaves it for good. The other
// processes that draw parts of an attached dialog are observed along with its host.
//
// While a navigation drives the dialog (`navigating` answers true), the dialog keeps the
// attachment whatever has the focus, and its folder is not read.
//
// Main thread only. Every delay and timer goes through Scheduler::main(); the platform is
// reached through AccessibilityBackend::current(), Workspace::current() and
// WindowServer::current(), all read at the moment of use.
class DialogTracker : public QObject
{
    Q_OBJECT

public:
    // Accessibility requests are bounded by this timeout (seconds).
    static constexpr double messagingTimeout = 0.25;

    // Timing, in seconds. The wait before the focused window is looked at after an event, which
    // merges a burst of window events into one look.
    static constexpr double reevaluateDelay = 0.1;
    // The checks after a window event that found no dialog, each as long after the one before:
    // a dialog that is still being built when its window appears is found within 1.4 s.
    static constexpr std::array<double, 4> settleSteps = {0.35, 0.35, 0.35, 0.35};
    static constexpr int settleChecks = int(settleSteps.size());
    // The checks after an application joined the accessibility bus with its window up, and for
    // the folder of an attached dialog that showed none yet. A toolkit that joins late (GTK 4
    // puts up its window and joins before the dialog's buttons and folder bar exist) tells
    // nothing when it is done building the dialog: the first checks come soon, where most
    // dialogs are done, the later ones ever further apart, over the same 1.4 s.
    static constexpr std::array<double, 8> quickSettleSteps = {0.05, 0.05, 0.1, 0.1, 0.2, 0.3, 0.3, 0.3};
    static constexpr int quickSettleChecks = int(quickSettleSteps.size());
    // How long the focus may stay away from the dialog, the pause between content changes
    // before the folder is read, and how often the panel follows the dialog without being told.
    static constexpr double focusGrace = 0.35;
    static constexpr double focusRecheck = 0.4;
    static constexpr double rereadDebounce = 0.15;
    static constexpr double positionInterval = 0.5;
    // A dialog that does not answer (busy listing a large folder) is read again after this long.
    static constexpr double busyRetry = 0.5;
    // With no dialog attached, a focused window whose application leaves the looks at it
    // unanswered (or too slow to finish one) is looked at again ever further apart: after
    // `busyRetry`, then twice as long each time, up to `maxSilentRetry`. A window event (another
    // window has the focus, a new one came) looks at once, and anything the application tells
    // (it answers again) brings the next look forward to `busyRetry` after the last one.
    static constexpr double maxSilentRetry = 8;
    // How long one look at the dialog, or one read of its folder, may go on asking it in one
    // turn of the event loop: one that answers, but slowly (still being built, or listing), is
    // asked the rest at a later turn, soon after, which goes on where the one before stopped
    // (what the dialog told in full meanwhile is kept until the look or read ends). A look cut
    // short that was told nothing new (one request of several round trips did not fit) is
    // followed by one twice as long, up to `maxReadBudget`: a turn never waits on the dialog
    // much longer than that (the time of one more round trip). A request that does not fit even
    // then is told when the dialog answers faster, once it is done listing.
    static constexpr double readBudget = 0.04;
    static constexpr double maxReadBudget = 0.09;
    static constexpr double budgetRetry = 0.005;

    // Makes the panel shown beside a dialog.
    using PanelMaker = std::function<std::unique_ptr<CompanionPanel>()>;

    DialogTracker(PanelMaker makePanel, std::function<bool()> navigating, QObject *parent = nullptr);
    ~DialogTracker() override;

    // Starts or stops watching the frontmost application.
    void setRunning(bool running);
    bool isRunning() const { return m_isRunning; }
    // Drops the panel unless a dialog is attached; the next attach builds a new one.
    void discardPanelIfDetached();
    // A navigation ended: the dialog's folder is read anew and the focus watched until it settles.
    void navigationEnded();

    std::optional<pid_t> hostPid() const { return m_hostPid; }
    std::optional<AXElement> attachedDialog() const { return m_panelElement; }
    std::optional<QUrl> dialogFolder() const { return m_dialogFolder; }
    CompanionPanel *panel() const { return m_companionPanel.get(); }
    QList<pid_t> observedPids() const;

Q_SIGNALS:
    // A dialog was attached (the panel is beside it) or detached.
    void attachedChanged(bool attached);
    // The folder of the attached dialog was read anew.
    void dialogFolderChanged(const QUrl &folder);
    // The dialog was let go of and its panel hidden: there is nothing left to drive.
    void dialogReleased();
    // The observed application told that another of its elements, `element`, took the
    // keyboard focus.
    void focusedElementChanged(const AXElement &element);
    // The observed application told of a change in the attached dialog's contents (a value, a
    // list, the focus), which may be the folder it shows.
    void dialogContentChanged();

private:
    struct RejectedWindow
    {
        AXElement window;
        qsizetype sheets = 0;
    };

    // The frontmost application.
    void startObserving();
    void stopObserving();
    void frontAppChanged(const std::optional<RunningApplication> &app);
    void frontAppTerminated(const std::optional<RunningApplication> &app);
    std::shared_ptr<AXObserver> observerForPid(pid_t pid);
    void axObserverCallback(const QString &notification, const AXElement &element);
    void addNotifications(AXObserver &observer, const AXElement &element, const QStringList &names);

    // The dialog.
    // `resume`: the look cut short goes on with what it was told; any other look starts afresh.
    void scheduleReevaluate(bool bypassCache, double delay, bool resume = false);
    // The wait before the next look at an application that left the last one unanswered.
    double silentRetry();
    // The application told something while the look at it waits for it to answer again.
    void silenceBroken();
    void reevaluate(bool bypassCache);
    void settle();
    // The wait before the next of the checks of which `left` are left (of the quick ones, or
    // of those after a window event).
    static double settleStep(int left, bool quick);
    bool dialogOwnsFocus(const std::optional<AXElement> &focusedWindow);
    // Attaches to the first dialog among the focused window's candidates (the window and its
    // sheets, `known` when already read); `count` is the number of candidates when none is one.
    bool testCandidates(const AXElement &focusedWindow, qsizetype &count,
                        const std::optional<QList<AXElement>> &known = std::nullopt);
    void attachDialog(const AXElement &dialog, const AXElement &window, pid_t pid);
    void observeOtherProcesses(const AXElement &dialog, const AXElement &window, const QSet<pid_t> &others);
    void detachDialog(const QString &reason, bool hidePanel);
    void followDialog();
    void scheduleReread();
    // `resume`: the read cut short goes on with what it was told; any other read starts afresh.
    void rereadDialogFolder(bool resume = false);
    // The budget of a look or read after `cuts` cut short in a row that were told nothing new
    // (AXQuickReads): never unbounded.
    static double budgetAfter(int cuts);
    // When a look or read cut short goes on, after `cuts` such in a row.
    static double retryAfter(int cuts);

    PanelMaker m_makePanel;
    std::function<bool()> m_navigating;

    bool m_isRunning = false;
    std::optional<pid_t> m_hostPid;
    std::optional<QString> m_observedAppName;
    QHash<pid_t, std::shared_ptr<AXObserver>> m_observers;
    QList<Workspace::ObserverId> m_workspaceTokens;
    Workspace *m_observedWorkspace = nullptr;
    std::optional<AXElement> m_panelElement;
    std::optional<AXElement> m_panelWindow;
    std::optional<QUrl> m_dialogFolder;
    // The attached dialog was last read to show no folder, and the panel told so; and whether
    // that was a folder by a name the dialog could not decode, which the panel says.
    bool m_showsNoFolder = false;
    bool m_showsUndecodedName = false;
    std::optional<RejectedWindow> m_rejectedWindow;
    TaskHandle m_reevaluateWork;
    bool m_reevaluateBypassesCache = false;
    // Whether a look is pending, and when it runs, on the main scheduler's clock.
    bool m_reevaluatePending = false;
    double m_reevaluateDue = 0;
    // Looks in a row, with no dialog attached, that the application left unanswered or could not
    // finish, and when the last of them ran.
    int m_silentLooks = 0;
    double m_lastSilentLook = 0;
    int m_settleChecksLeft = 0;
    // Whether the settle checks left are the quick ones that follow an application's joining.
    bool m_quickSettle = false;
    // The checks left for the folder of a dialog attached before it showed one.
    int m_folderChecksLeft = 0;
    std::optional<double> m_focusLeftAt;
    std::optional<quint32> m_orderedAgainst;
    std::optional<quint32> m_dialogWindowNumber;
    TaskHandle m_rereadWork;
    // The attach of a recognised dialog, and its first read, each at a turn of its own.
    TaskHandle m_attachWork;
    int m_reevaluateCuts = 0;
    int m_rereadCuts = 0;
    // What the look, and the read of the dialog's folder, cut short so far were told in full.
    AXReadMemo m_reevaluateTold;
    AXReadMemo m_rereadTold;
    std::shared_ptr<DialogProcessWalk> m_processWalk;
    TaskHandle m_positionTimer;
    std::unique_ptr<CompanionPanel> m_companionPanel;
    LiveGuard m_live;
};

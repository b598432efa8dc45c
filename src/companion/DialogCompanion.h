#pragma once

#include "Accessibility.h"
#include "CompanionPanel.h"
#include "Scheduler.h"
#include "Workspace.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <memory>
#include <optional>

// The companion: follows the frontmost application through the accessibility layer, attaches
// the panel to its Open and Save dialogs, keeps the panel beside the dialog, reveals the
// dialog's folder in it and drives the dialog to the folder the user picks there.
//
// Main thread only. Every delay and timer goes through Scheduler::main(); the platform is
// reached through AccessibilityBackend::current(), Workspace::current(), Keystrokes::current()
// and WindowServer::current(), all read at the moment of use.
class DialogCompanion : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isTrusted READ isTrusted NOTIFY isTrustedChanged)
    Q_PROPERTY(bool defersToCompanion READ defersToCompanion NOTIFY defersToCompanionChanged)

public:
    // The sibling edition whose own companion makes this one pause while it runs.
    static inline const QString siblingBundleIdentifier = QStringLiteral("com.quellar.trovel-maxo.Nubi");

    explicit DialogCompanion(CompanionPanelFactory panelFactory, QObject *parent = nullptr);
    ~DialogCompanion() override;

    bool isTrusted() const { return m_isTrusted; }
    bool defersToCompanion() const { return m_defersToCompanion; }
    // After a prompt for the permission, which may have granted it.
    void setTrusted(bool trusted);

    // Re-reads the permission and starts or stops watching accordingly.
    void updateRunningState();
    // Recomputes the pause for the sibling; with `reconcile`, starts or stops accordingly.
    void updateDefersToCompanion(bool reconcile);
    // Follows the workspace's running applications for the pause (start-up, once).
    void observeRunningApplications();
    // The running applications changed: reconciles the pause on the next turn.
    void runningApplicationsChanged();
    // Asks for the accessibility permission (on this desktop: turns its accessibility on).
    void openAccessibilitySettings();
    // Drops the panel unless a dialog is attached; the next attach builds a new one.
    void discardPanelIfDetached();

    // Drives the attached dialog to `url` (the panel's choice).
    void navigateDialog(const QUrl &url);

    // State, for the application shell and tests.
    bool isRunning() const { return m_isRunning; }
    std::optional<pid_t> hostPid() const { return m_hostPid; }
    std::optional<AXElement> attachedDialog() const { return m_panelElement; }
    std::optional<QUrl> dialogFolder() const { return m_dialogFolder; }
    std::optional<QUrl> navigatingTo() const { return m_navigatingTo; }
    CompanionPanel *panel() const { return m_companionPanel.get(); }
    QList<pid_t> observedPids() const;

    // Accessibility requests are bounded by this timeout (seconds).
    static constexpr double messagingTimeout = 0.25;

Q_SIGNALS:
    void isTrustedChanged(bool trusted);
    void defersToCompanionChanged(bool defers);
    // A dialog was attached (the panel is beside it) or detached.
    void attachedChanged(bool attached);
    // The folder of the attached dialog was read anew.
    void dialogFolderChanged(const QUrl &folder);
    // A navigation ended (the field never came, the dialog moved, closed, or time ran out).
    void navigationFinished();

private:
    struct RejectedWindow
    {
        AXElement window;
        qsizetype sheets = 0;
    };

    // Lifecycle.
    void accessibilityTrustChanged();
    void recheckTrust();
    void startObserving();
    void stopObserving();
    void frontAppChanged(const std::optional<RunningApplication> &app);
    void frontAppTerminated(const std::optional<RunningApplication> &app);
    std::shared_ptr<AXObserver> observerForPid(pid_t pid);
    void axObserverCallback(const QString &notification, const AXElement &element);
    void addNotifications(AXObserver &observer, const AXElement &element, const QStringList &names);
    void setDefers(bool defers);

    // Tracking.
    void scheduleReevaluate(bool bypassCache, double delay);
    void reevaluate(bool bypassCache);
    void settleStep();
    bool dialogOwnsFocus(const std::optional<AXElement> &focusedWindow);
    void attachDialog(const AXElement &dialog, const AXElement &window, pid_t pid);
    // The walk over an attached dialog for the other processes that draw parts of it.
    struct ProcessWalk
    {
        struct Level
        {
            QList<AXElement> elements;
            qsizetype next = 0;
            int depth = 0;
        };
        AXElement dialog;
        AXElement window;
        pid_t host = 0;
        int budget = 0;
        QList<Level> pending; // the elements still to visit, by level, deepest last
        QSet<pid_t> others;
        int pauses = 0; // waits for a dialog that did not answer
    };
    void continueProcessWalk(const std::shared_ptr<ProcessWalk> &walk);
    void observeOtherProcesses(const AXElement &dialog, const AXElement &window, const QSet<pid_t> &others);
    void detachDialog(const QString &reason, bool hidePanel);
    void followDialog();
    void scheduleReread();
    void rereadDialogFolder();
    // Attaches to the first dialog among the focused window's candidates (the window and its
    // sheets, `known` when already read); `count` is the number of candidates when none is one.
    bool testCandidates(const AXElement &focusedWindow, qsizetype &count,
                        const std::optional<QList<AXElement>> &known = std::nullopt);

    // Navigation.
    std::optional<AXElement> focusedElement(std::optional<pid_t> pid);
    void checkGoToFolderField(qint64 generation, std::optional<pid_t> pid, std::optional<AXElement> before,
                              const QUrl &url, int checksLeft);
    void fillGoToFolderField(const QUrl &url, const AXElement &field, qint64 generation);
    void pressReturn(qint64 generation);
    void verifyNavigation(qint64 generation, int checksLeft);
    void abandonNavigation(qint64 generation);
    void finishNavigation();

    // Runs `task` after `delay` unless the companion is gone by then.
    TaskHandle later(double delay, std::function<void(DialogCompanion &)> task);

    CompanionPanelFactory m_panelFactory;

    bool m_isTrusted = false;
    bool m_defersToCompanion = false;
    bool m_isRunning = false;
    std::optional<pid_t> m_hostPid;
    std::optional<QString> m_observedAppName;
    QHash<pid_t, std::shared_ptr<AXObserver>> m_observers;
    QList<Workspace::ObserverId> m_workspaceTokens;
    Workspace *m_observedWorkspace = nullptr;
    std::optional<AccessibilityBackend::TrustObserverId> m_trustToken;
    Workspace::ObserverId m_runningAppsToken = 0;
    Workspace *m_runningAppsWorkspace = nullptr;
    std::optional<AXElement> m_panelElement;
    std::optional<AXElement> m_panelWindow;
    std::optional<QUrl> m_dialogFolder;
    // The attached dialog was last read to show no folder, and the panel told so.
    bool m_showsNoFolder = false;
    std::optional<RejectedWindow> m_rejectedWindow;
    TaskHandle m_reevaluateWork;
    bool m_reevaluateBypassesCache = false;
    int m_settleChecksLeft = 0;
    std::optional<double> m_focusLeftAt;
    std::optional<quint32> m_orderedAgainst;
    std::optional<quint32> m_dialogWindowNumber;
    TaskHandle m_rereadWork;
    std::shared_ptr<ProcessWalk> m_processWalk;
    TaskHandle m_positionTimer;
    std::optional<QUrl> m_navigatingTo;
    std::optional<QUrl> m_navigatingFrom;
    qint64 m_navigationGeneration = 0;
    std::unique_ptr<CompanionPanel> m_companionPanel;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

#include "DialogTracker.h"

#include "AccessibilityHelpers.h"
#include "DebugLog.h"
#include "DialogProcessWalk.h"
#include "DialogRecognition.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

void debug(const QString &text) { TN_DEBUG(QStringLiteral("[DialogCompanion] ") + text); }

// Notifications that may change which dialog is attached.
const QStringList &windowEvents()
{
    static const QStringList names = {
        AXNotification::FocusedWindowChanged, AXNotification::WindowCreated,      AXNotification::SheetCreated,
        AXNotification::UIElementDestroyed,   AXNotification::WindowMiniaturized,
    };
    return names;
}

// Notifications that may change the folder an attached dialog shows.
const QStringList &contentEvents()
{
    static const QStringList names = {
        AXNotification::ValueChanged,        AXNotification::TitleChanged,
        AXNotification::SelectedRowsChanged, AXNotification::SelectedChildrenChanged,
        AXNotification::RowCountChanged,     AXNotification::FocusedUIElementChanged,
    };
    return names;
}

const QStringList &dialogEvents()
{
    static const QStringList names = {AXNotification::Moved, AXNotification::Resized,
                                      AXNotification::UIElementDestroyed};
    return names;
}

const QStringList &windowMoveEvents()
{
    static const QStringList names = {AXNotification::Moved, AXNotification::Resized};
    return names;
}

// How far up a focused window's ancestors the dialog is looked for, and by how much a window
// inside the dialog may overhang it.
constexpr int kAncestorLevels = 8;
constexpr double kFrameTolerance = 2;
// How often the panel tries again to reveal a folder its tree has not loaded yet.
constexpr int kRevealTries = 8;

AXError roleProbe(const AXElement &element) { return element.copyAttributeValue(AXAttribute::Role).error; }

// Tells in the debug log a piece of work that held the main thread long enough to be felt: which
// one a slow dialog makes wait.
class HeldThread
{
public:
    explicit HeldThread(const char *work)
        : m_work(work)
    {
        if (debugLogEnabled())
            m_clock.start();
    }
    ~HeldThread()
    {
        if (m_clock.isValid() && m_clock.elapsed() >= kHeldMs)
            debug(QStringLiteral("%1 held the main thread %2 ms").arg(QLatin1String(m_work)).arg(m_clock.elapsed()));
    }
    HeldThread(const HeldThread &) = delete;
    HeldThread &operator=(const HeldThread &) = delete;

private:
    static constexpr qint64 kHeldMs = 50;
    const char *m_work;
    QElapsedTimer m_clock;
};

} // namespace

DialogTracker::DialogTracker(PanelMaker makePanel, std::function<bool()> navigating, QObject *parent)
    : QObject(parent)
    , m_makePanel(std::move(makePanel))
    , m_navigating(std::move(navigating))
{
}

DialogTracker::~DialogTracker()
{
    m_live.end();
    if (m_observedWorkspace) {
        for (Workspace::ObserverId id : std::as_const(m_workspaceTokens))
            m_observedWorkspace->removeObserver(id);
    }
    m_reevaluateWork.cancel();
    m_rereadWork.cancel();
    m_attachWork.cancel();
    m_positionTimer.cancel();
    for (const auto &observer : std::as_const(m_observers))
        observer->invalidate();
}

QList<pid_t> DialogTracker::observedPids() const
{
    QList<pid_t> pids = m_observers.keys();
    std::sort(pids.begin(), pids.end());
    return pids;
}

void DialogTracker::setRunning(bool running)
{
    if (running)
        startObserving();
    else
        stopObserving();
}

void DialogTracker::discardPanelIfDetached()
{
    if (m_panelElement)
        return;
    if (m_companionPanel)
        m_companionPanel->orderOut();
    m_companionPanel.reset();
}

void DialogTracker::navigationEnded()
{
    // The click highlighted the folder in the panel: what the dialog shows now is told again,
    // also when it still shows no folder.
    m_dialogFolder.reset();
    m_showsNoFolder = false;
    m_showsUndecodedName = false;
    rereadDialogFolder();
    m_settleChecksLeft = settleChecks;
    m_quickSettle = false;
    scheduleReevaluate(true, reevaluateDelay);
}

// ---- the frontmost application -------------------------------------------------------------

void DialogTracker::startObserving()
{
    if (m_isRunning)
        return;
    m_isRunning = true;
    AccessibilityBackend::current().systemWideElement().setMessagingTimeout(messagingTimeout);
    Workspace &workspace = Workspace::current();
    m_observedWorkspace = &workspace;
    m_workspaceTokens.append(workspace.observeActivation(
        m_live.wrap([this](const std::optional<RunningApplication> &app) { frontAppChanged(app); })));
    m_workspaceTokens.append(workspace.observeTermination(
        m_live.wrap([this](const std::optional<RunningApplication> &app) { frontAppTerminated(app); })));
    frontAppChanged(workspace.frontmostApplication());
}

void DialogTracker::stopObserving()
{
    if (!m_isRunning)
        return;
    m_isRunning = false;
    if (m_observedWorkspace) {
        for (Workspace::ObserverId id : std::as_const(m_workspaceTokens))
            m_observedWorkspace->removeObserver(id);
    }
    m_workspaceTokens.clear();
    frontAppChanged(std::nullopt);
    if (m_companionPanel)
        m_companionPanel->orderOut();
    m_companionPanel.reset();
}

void DialogTracker::frontAppChanged(const std::optional<RunningApplication> &app)
{
    const QString name = app && !app->localizedName.isEmpty() ? app->localizedName : QStringLiteral("none");
    detachDialog(QStringLiteral("front app changed to ") + name, true);
    for (const auto &observer : std::as_const(m_observers))
        observer->invalidate();
    m_observers.clear();
    m_hostPid.reset();
    m_rejectedWindow.reset();
    m_silentLooks = 0;

    if (!app || !m_isRunning || app->pid == Workspace::ownProcessIdentifier())
        return;
    std::shared_ptr<AXObserver> observer = observerForPid(app->pid);
    if (!observer)
        return;
    m_hostPid = app->pid;
    m_observedAppName = app->localizedName;
    const AXElement appElement = AccessibilityBackend::current().applicationElement(app->pid);
    appElement.setMessagingTimeout(messagingTimeout);
    addNotifications(*observer, appElement, windowEvents() + contentEvents());
    scheduleReevaluate(false, reevaluateDelay);
}

void DialogTracker::frontAppTerminated(const std::optional<RunningApplication> &app)
{
    const std::optional<pid_t> pid = app ? std::optional<pid_t>(app->pid) : std::nullopt;
    if (pid == m_hostPid)
        frontAppChanged(std::nullopt);
}

std::shared_ptr<AXObserver> DialogTracker::observerForPid(pid_t pid)
{
    if (auto it = m_observers.constFind(pid); it != m_observers.constEnd())
        return *it;
    AXResult<std::shared_ptr<AXObserver>> created = AccessibilityBackend::current().createObserver(
        pid, m_live.wrap([this](const AXElement &element, const QString &notification) {
            axObserverCallback(notification, element);
        }));
    if (!created.ok() || !created.value) {
        debug(QStringLiteral("AXObserverCreate(%1) failed: %2").arg(pid).arg(axErrorCode(created.error)));
        return nullptr;
    }
    m_observers.insert(pid, created.value);
    return created.value;
}

void DialogTracker::addNotifications(AXObserver &observer, const AXElement &element, const QStringList &names)
{
    for (const QString &name : names) {
        const AXError error = observer.addNotification(element, name);
        if (error != AXError::Success && error != AXError::NotificationAlreadyRegistered)
            debug(QStringLiteral("observe %1 failed: %2").arg(name).arg(axErrorCode(error)));
    }
}

void DialogTracker::axObserverCallback(const QString &notification, const AXElement &element)
{
    if (m_silentLooks > 0 && !m_panelElement)
        silenceBroken();
    if (notification == AXNotification::Moved || notification == AXNotification::Resized) {
        followDialog();
    } else if (notification == AXNotification::UIElementDestroyed) {
        if (m_panelElement && *m_panelElement == element) {
            m_settleChecksLeft = settleChecks;
            m_quickSettle = false;
            scheduleReevaluate(true, reevaluateDelay);
        } else {
            scheduleReevaluate(false, reevaluateDelay);
        }
    } else if (windowEvents().contains(notification)) {
        // A window told by the application's own element: the application joined the
        // accessibility bus with its windows up. That is told once, not in a burst to merge, and
        // a toolkit that joins late (GTK 4) tells nothing of the window it put up before: the
        // window is looked at in the next turn, instead of after the wait.
        const bool joined = notification == AXNotification::WindowCreated && m_hostPid
            && element == AccessibilityBackend::current().applicationElement(*m_hostPid);
        // What it left unanswered before was asked before it was there to answer.
        if (joined)
            AXQuickReads::forgetUnanswered(*m_hostPid);
        if (!m_panelElement)
            debug(QStringLiteral("window event: ") + notification + (joined ? QStringLiteral(" (joined)") : QString()));
        m_quickSettle = joined;
        m_settleChecksLeft = joined ? quickSettleChecks : settleChecks;
        m_silentLooks = 0;
        // A look due sooner (one that goes on over several turns) is not put off: the toolkit
        // tells a window's activation 20 to 150 ms after the window manager, which would hold
        // back the attach of a dialog being recognised by a whole delay.
        double delay = joined ? 0 : reevaluateDelay;
        if (m_reevaluatePending)
            delay = std::min(delay, std::max(0.0, m_reevaluateDue - Scheduler::main().now()));
        scheduleReevaluate(true, delay);
    } else if (m_panelElement) {
        if (notification == AXNotification::FocusedUIElementChanged)
            emit focusedElementChanged(element);
        emit dialogContentChanged();
        scheduleReread();
    }
}

// ---- the dialog ----------------------------------------------------------------------------

void DialogTracker::scheduleReevaluate(bool bypassCache, double delay, bool resume)
{
    m_reevaluateWork.cancel();
    if (!resume)
        m_reevaluateTold.clear();
    m_reevaluateBypassesCache = m_reevaluateBypassesCache || bypassCache;
    m_reevaluateDue = Scheduler::main().now() + delay;
    m_reevaluatePending = true;
    m_reevaluateWork = m_live.after(delay, [this] {
        m_reevaluatePending = false;
        const bool bypass = m_reevaluateBypassesCache;
        m_reevaluateBypassesCache = false;
        reevaluate(bypass);
    });
}

double DialogTracker::silentRetry()
{
    m_lastSilentLook = Scheduler::main().now();
    const int looks = std::min(m_silentLooks, 16);
    ++m_silentLooks;
    return std::min(busyRetry * double(1 << looks), maxSilentRetry);
}

void DialogTracker::silenceBroken()
{
    // At most as often as the application was asked before it fell silent: a busy one may tell
    // of its lists all the time while it still leaves the looks unanswered.
    const double soonest = m_lastSilentLook + busyRetry;
    if (m_reevaluatePending && m_reevaluateDue > soonest + 1e-9)
        scheduleReevaluate(false, std::max(0.0, soonest - Scheduler::main().now()), true);
}

double DialogTracker::settleStep(int left, bool quick)
{
    if (quick)
        return quickSettleSteps.at(size_t(quickSettleChecks - std::clamp(left, 1, quickSettleChecks)));
    return settleSteps.at(size_t(settleChecks - std::clamp(left, 1, settleChecks)));
}

void DialogTracker::settle()
{
    if (m_settleChecksLeft > 0) {
        const double step = settleStep(m_settleChecksLeft, m_quickSettle);
        --m_settleChecksLeft;
        if (!m_panelElement)
            debug(QStringLiteral("no dialog yet: checking again in %1 s").arg(step));
        scheduleReevaluate(true, step);
    }
}

bool DialogTracker::testCandidates(const AXElement &focusedWindow, qsizetype &count,
                                   const std::optional<QList<AXElement>> &known)
{
    // The window is the first candidate: it is tested before its sheets are looked for, which a
    // dialog window, the usual case, never needs.
    QList<AXElement> candidates = known.value_or(QList<AXElement>{focusedWindow});
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (isOpenSaveDialog(candidates.at(i))) {
            if (debugLogEnabled())
                debug(QStringLiteral("recognised ") + describeAXElement(candidates.at(i)));
            m_rejectedWindow.reset();
            m_settleChecksLeft = 0;
            // At the next turn: the recognition may have taken the time of one.
            m_attachWork.cancel();
            m_attachWork = m_live.after(0, [this, dialog = candidates.at(i), focusedWindow, pid = *m_hostPid] {
                attachDialog(dialog, focusedWindow, pid);
            });
            return true;
        }
        if (i == 0 && !known)
            candidates = dialogCandidates(focusedWindow);
    }
    count = candidates.size();
    return false;
}

void DialogTracker::reevaluate(bool bypassCache)
{
    const HeldThread held("a look at the focused window");
    if (!m_hostPid) {
        detachDialog(QStringLiteral("no front app"), true);
        return;
    }
    // What a busy application left unanswered decides nothing: the look is taken again once it
    // may answer, with the checks it had left; soon when it answered, but too slowly to tell
    // all within the look's budget.
    const qsizetype toldBefore = m_reevaluateTold.size();
    bool resumes = false;
    const AXQuickReads quick(quickReadTimeout, budgetAfter(m_reevaluateCuts), &m_reevaluateTold);
    const auto busy = [&] {
        if (!quick.unanswered())
            return false;
        if (quick.outOfTime() && !quick.unanswered(*m_hostPid)) {
            m_reevaluateCuts = m_reevaluateTold.size() == toldBefore ? m_reevaluateCuts + 1 : 0;
            double retry = retryAfter(m_reevaluateCuts);
            // A look that fits no turn's budget is no cheaper for being taken often.
            if (retry >= busyRetry && !m_panelElement)
                retry = silentRetry();
            debug(QStringLiteral("the application answers slowly: looking on in %1 s").arg(retry));
            scheduleReevaluate(bypassCache, retry, true);
            resumes = true;
        } else if (m_settleChecksLeft > 0) {
            // Right after a window event the application may still be putting the window up
            // (GTK 4 just after it joined the bus): asked again as soon as a settle check would.
            const double step = settleStep(m_settleChecksLeft, m_quickSettle);
            --m_settleChecksLeft;
            debug(QStringLiteral("the application did not answer yet: looking again in %1 s").arg(step));
            scheduleReevaluate(bypassCache, step);
        } else {
            const double retry = m_panelElement ? busyRetry : silentRetry();
            debug(QStringLiteral("the application did not answer in time: looking again in %1 s").arg(retry));
            scheduleReevaluate(bypassCache, retry);
        }
        return true;
    };
    // A look that told all starts the next one with the first budget; only a look that goes on
    // soon keeps what it was told.
    struct Told
    {
        const AXQuickReads &quick;
        int &cuts;
        const bool &resumes;
        AXReadMemo &memo;
        int &silentLooks;
        ~Told()
        {
            if (!quick.unanswered()) {
                cuts = 0;
                silentLooks = 0;
            }
            if (!resumes)
                memo.clear();
        }
    } told{quick, m_reevaluateCuts, resumes, m_reevaluateTold, m_silentLooks};
    const AXElement app = AccessibilityBackend::current().applicationElement(*m_hostPid);
    const std::optional<AXElement> focused = axElementAttribute(app, AXAttribute::FocusedWindow);
    if (busy())
        return;

    if (m_panelElement) {
        if (dialogOwnsFocus(focused)) {
            m_focusLeftAt.reset();
            followDialog();
            return;
        }
        if (busy())
            return;
        if (roleProbe(*m_panelElement) == AXError::InvalidUIElement) {
            if (focused) {
                qsizetype count = 0;
                if (testCandidates(*focused, count))
                    return;
                if (quick.unanswered()) {
                    // Gone for sure; what has the focus now is not known yet.
                    detachDialog(QStringLiteral("dialog closed"), true);
                    busy();
                    return;
                }
                detachDialog(QStringLiteral("dialog closed"), true);
                m_rejectedWindow = RejectedWindow{*focused, count};
            } else {
                detachDialog(QStringLiteral("dialog closed"), true);
            }
            settle();
            return;
        }
        const double now = Scheduler::main().now();
        if (!m_focusLeftAt) {
            m_focusLeftAt = now;
            debug(QStringLiteral("focus left the dialog for ") + describeAXElement(focused)
                  + QStringLiteral("; waiting"));
            scheduleReevaluate(true, focusRecheck);
            return;
        }
        const double away = now - *m_focusLeftAt;
        if (away < focusGrace) {
            scheduleReevaluate(true, focusRecheck - away);
            return;
        }
        detachDialog(QStringLiteral("focus moved to ") + describeAXElement(focused), true);
    }

    if (!focused) {
        settle();
        return;
    }
    std::optional<QList<AXElement>> candidates;
    if (!bypassCache && m_rejectedWindow && m_rejectedWindow->window == *focused) {
        candidates = dialogCandidates(*focused);
        if (busy())
            return;
        if (m_rejectedWindow->sheets == candidates->size())
            return;
    }
    qsizetype count = 0;
    if (testCandidates(*focused, count, candidates))
        return;
    if (busy())
        return;
    m_rejectedWindow = RejectedWindow{*focused, count};
    settle();
}

bool DialogTracker::dialogOwnsFocus(const std::optional<AXElement> &focusedWindow)
{
    if (!m_panelElement || !m_panelWindow)
        return false;
    if (m_navigating && m_navigating())
        return true;
    if (roleProbe(*m_panelElement) == AXError::InvalidUIElement)
        return false;
    if (!focusedWindow)
        return true;
    if (*focusedWindow == *m_panelElement || *focusedWindow == *m_panelWindow)
        return true;
    if (hasAncestorAmong(*focusedWindow, {*m_panelElement, *m_panelWindow}, kAncestorLevels))
        return true;
    const std::optional<QRectF> inner = axFrame(*focusedWindow);
    const std::optional<QRectF> dialog = axFrame(*m_panelElement);
    if (!inner || !dialog)
        return false;
    const QRectF grown = dialog->adjusted(-kFrameTolerance, -kFrameTolerance, kFrameTolerance, kFrameTolerance);
    return grown.contains(*inner);
}

void DialogTracker::attachDialog(const AXElement &dialog, const AXElement &window, pid_t pid)
{
    const HeldThread held("the attach");
    detachDialog(QStringLiteral("replaced by another dialog"), false);
    m_focusLeftAt.reset();
    m_panelElement = dialog;
    m_panelWindow = window;

    if (const std::shared_ptr<AXObserver> host = m_observers.value(pid)) {
        // Watching its moves asks for the dialog's window: a dialog busy listing is not waited
        // for here, its window is looked for again later.
        const AXQuickReads quick(quickReadTimeout);
        addNotifications(*host, dialog, dialogEvents());
        if (window != dialog)
            addNotifications(*host, window, windowMoveEvents());
    }

    if (!m_companionPanel && m_makePanel)
        m_companionPanel = m_makePanel();
    m_dialogFolder.reset();
    m_showsNoFolder = false;
    m_showsUndecodedName = false;
    // A dialog may be recognised before its folder bar tells the folder, and its toolkit may
    // send no word when it does: the first read is followed by checks until one tells it.
    m_folderChecksLeft = quickSettleChecks;
    m_positionTimer = m_live.every(positionInterval, [this] { followDialog(); });
    // The panel is placed and shown at the next turn, and the folder read at the one after:
    // recognising the dialog, placing the panel and reading the folder of a dialog that answers
    // slowly may each take the time of a turn. Asked for before the attach is told, so that the
    // panel comes before what others start on it.
    m_attachWork = m_live.after(0, [this, dialog, window, pid] {
        {
            const HeldThread held("showing the panel of an attached dialog");
            followDialog();
            if (m_companionPanel) {
                m_companionPanel->orderFront();
                debug(QStringLiteral("the panel is shown"));
            }
        }
        m_attachWork = m_live.after(0, [this, dialog, window, pid] {
            const HeldThread held("the first read of an attached dialog");
            rereadDialogFolder();
            // Parts of a dialog may be drawn by other processes: their content events matter
            // too. Looked for once the panel is on screen, a slice at a time.
            m_processWalk =
                DialogProcessWalk::start(dialog, pid, otherProcessesWalk.budget, otherProcessesWalk.maxDepth,
                                         [this, dialog, window](const QSet<pid_t> &others) {
                                             m_processWalk.reset();
                                             observeOtherProcesses(dialog, window, others);
                                         });
        });
    });
    emit attachedChanged(true);
}

void DialogTracker::observeOtherProcesses(const AXElement &dialog, const AXElement &window, const QSet<pid_t> &others)
{
    QList<pid_t> remote = others.values();
    std::sort(remote.begin(), remote.end());
    for (pid_t other : std::as_const(remote)) {
        std::shared_ptr<AXObserver> observer = observerForPid(other);
        if (!observer)
            continue;
        const AXElement appElement = AccessibilityBackend::current().applicationElement(other);
        appElement.setMessagingTimeout(messagingTimeout);
        addNotifications(*observer, appElement, contentEvents());
    }

    if (debugLogEnabled()) {
        QString text = QStringLiteral("attached: ") + m_observedAppName.value_or(QStringLiteral("?"))
            + QStringLiteral(" \u2014 ") + (isSavePanel(dialog) ? QStringLiteral("Save") : QStringLiteral("Open"))
            + QLatin1Char(' ') + (dialog == window ? QStringLiteral("window") : QStringLiteral("sheet"));
        if (!remote.isEmpty()) {
            QStringList pids;
            for (pid_t p : std::as_const(remote))
                pids.append(QString::number(p));
            text += QStringLiteral(", remote pids [") + pids.join(QStringLiteral(", ")) + QLatin1Char(']');
        }
        debug(text);
    }
}

void DialogTracker::detachDialog(const QString &reason, bool hidePanel)
{
    m_focusLeftAt.reset();
    m_folderChecksLeft = 0;
    m_processWalk.reset();
    m_attachWork.cancel();
    m_positionTimer.cancel();
    m_positionTimer = TaskHandle();
    m_rereadWork.cancel();
    m_rereadTold.clear();
    if (hidePanel)
        emit dialogReleased();
    const bool wasAttached = m_panelElement.has_value();
    if (m_panelElement && m_hostPid) {
        if (const std::shared_ptr<AXObserver> host = m_observers.value(*m_hostPid)) {
            for (const QString &name : dialogEvents())
                host->removeNotification(*m_panelElement, name);
            if (m_panelWindow && *m_panelWindow != *m_panelElement) {
                for (const QString &name : windowMoveEvents())
                    host->removeNotification(*m_panelWindow, name);
            }
        }
    }
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        if (m_hostPid && it.key() == *m_hostPid) {
            ++it;
            continue;
        }
        it.value()->invalidate();
        it = m_observers.erase(it);
    }
    if (wasAttached)
        debug(QStringLiteral("detached: ") + reason);
    m_panelElement.reset();
    m_panelWindow.reset();
    m_dialogWindowNumber.reset();
    if (hidePanel) {
        m_orderedAgainst.reset();
        if (m_companionPanel)
            m_companionPanel->orderOut();
    }
    if (wasAttached)
        emit attachedChanged(false);
}

void DialogTracker::followDialog()
{
    if (!m_panelElement || !m_companionPanel)
        return;
    const HeldThread held("following the dialog");
    // A dialog that does not answer, or answers slowly, keeps its panel where it is: the panel
    // follows it on its next move or on the next round of the position timer.
    const AXQuickReads quick(quickReadTimeout, readBudget);
    const std::optional<QRectF> frame = axScreenFrame(*m_panelElement);
    if (!frame || !(frame->width() > 0))
        return;
    m_companionPanel->placeBesideDialog(*frame);
    // The dialog keeps its window: asked once per attach (it costs the window server a search).
    AXResult<quint32> number = m_dialogWindowNumber ? AXResult<quint32>{AXError::Success, *m_dialogWindowNumber}
                                                    : m_panelElement->windowNumber();
    if (number.ok() && number.value != 0)
        m_dialogWindowNumber = number.value;
    if (number.ok() && number.value != 0) {
        if (m_orderedAgainst != number.value) {
            if (m_orderedAgainst)
                debug(QStringLiteral("ordering above dialog window %1 (was %2)")
                          .arg(number.value)
                          .arg(*m_orderedAgainst));
            m_orderedAgainst = number.value;
            m_companionPanel->orderAbove(number.value);
        }
        if (const std::optional<int> layer = windowLayer(number.value)) {
            if (m_companionPanel->level() != *layer + 1)
                m_companionPanel->setLevel(*layer + 1);
        }
    } else {
        m_companionPanel->setLevel(CompanionPanel::floatingLevel);
    }
    if (!m_companionPanel->isVisible())
        m_companionPanel->orderFront();
}

double DialogTracker::budgetAfter(int cuts)
{
    return std::min(readBudget * double(1 << std::clamp(cuts, 0, 8)), maxReadBudget);
}

double DialogTracker::retryAfter(int cuts)
{
    // A look cut short at the longest budget without being told anything new holds each turn it
    // takes that long: it waits as for a dialog that does not answer.
    return cuts > 0 && budgetAfter(cuts - 1) >= maxReadBudget ? busyRetry : budgetRetry;
}

void DialogTracker::scheduleReread()
{
    m_rereadWork.cancel();
    m_rereadTold.clear();
    m_rereadWork = m_live.after(rereadDebounce, [this] { rereadDialogFolder(); });
}

void DialogTracker::rereadDialogFolder(bool resume)
{
    if (!resume)
        m_rereadTold.clear();
    if (!m_panelElement || (m_navigating && m_navigating()))
        return;
    const HeldThread held("a read of the dialog's folder");
    std::optional<QUrl> folder;
    bool unanswered = false;
    bool outOfTime = false;
    bool progressed = false;
    bool undecodedName = false;
    const qsizetype toldBefore = m_rereadTold.size();
    {
        const AXQuickReads quick(quickReadTimeout, budgetAfter(m_rereadCuts), &m_rereadTold);
        folder = dialogCurrentFolder(*m_panelElement, m_dialogFolder, &undecodedName);
        unanswered = quick.unanswered() || (!folder && roleProbe(*m_panelElement) == AXError::CannotComplete);
        outOfTime = quick.outOfTime() && !(m_hostPid && quick.unanswered(*m_hostPid));
        progressed = quick.progressed();
    }
    // Only a read that goes on soon keeps what it was told.
    if (!unanswered || !outOfTime)
        m_rereadTold.clear();
    if (unanswered) {
        // A dialog that does not answer told nothing (or only part of it): the panel keeps what
        // it shows until the dialog answers again, or until the rest is read, soon after.
        // A read that kept part of a long list (a deep folder's path bar) moved on too.
        if (outOfTime)
            m_rereadCuts = m_rereadTold.size() == toldBefore && !progressed ? m_rereadCuts + 1 : 0;
        m_rereadWork.cancel();
        m_rereadWork = m_live.after(outOfTime ? retryAfter(m_rereadCuts) : busyRetry,
                                    [this, outOfTime] { rereadDialogFolder(outOfTime); });
        return;
    }
    m_rereadCuts = 0;
    if (!folder && m_folderChecksLeft > 0) {
        const double step = settleStep(m_folderChecksLeft, true);
        --m_folderChecksLeft;
        m_rereadWork.cancel();
        m_rereadWork = m_live.after(step, [this] { rereadDialogFolder(); });
    } else if (folder) {
        m_folderChecksLeft = 0;
    }
    if (!folder) {
        // A dialog in its Recent view or showing search results shows no folder: the panel
        // highlights none rather than the one it showed before (or the last dialog's).
        if (!m_showsNoFolder || m_showsUndecodedName != undecodedName) {
            m_showsNoFolder = true;
            m_showsUndecodedName = undecodedName;
            m_dialogFolder.reset();
            if (m_companionPanel)
                m_companionPanel->showNoFolder();
            // Such a name has no path here: the tree neither lists nor highlights the folder.
            if (undecodedName) {
                debug(QStringLiteral("dialog shows a folder whose name is not UTF-8"));
                if (m_companionPanel)
                    m_companionPanel->showStatus(
                        tr("This folder's name is not valid UTF-8, so the tree cannot show it.",
                           "Folder tree window beside Open/Save dialogs: below the tree, when the dialog shows such a "
                           "folder"));
            }
        }
        return;
    }
    m_showsNoFolder = false;
    m_showsUndecodedName = false;
    if (folder == m_dialogFolder)
        return;
    m_dialogFolder = folder;
    debug(QStringLiteral("dialog shows ") + folder->toLocalFile());
    if (m_companionPanel)
        m_companionPanel->revealInTree(*folder, kRevealTries);
    emit dialogFolderChanged(*folder);
}

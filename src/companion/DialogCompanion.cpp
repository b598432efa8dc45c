#include "DialogCompanion.h"

#include "AccessibilityHelpers.h"
#include "DebugLog.h"
#include "DialogRecognition.h"
#include "Keystrokes.h"

#include <QDir>

#include <algorithm>

namespace {

const QString kPrefix = QStringLiteral("[DialogCompanion] ");

void debug(const QString &text) { TN_DEBUG(kPrefix + text); }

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

// The roles a Go to Folder path field may have.
const QSet<QString> &goToFolderFieldRoles()
{
    static const QSet<QString> roles = {AXRole::TextField, AXRole::ComboBox, AXRole::TextArea};
    return roles;
}

// Timing of tracking and navigation, in seconds.
constexpr double kReevaluateDelay = 0.1;
constexpr int kSettleChecks = 4;
constexpr double kSettleStep = 0.35;
constexpr double kFocusGrace = 0.35;
constexpr double kFocusRecheck = 0.4;
constexpr double kRereadDebounce = 0.15;
constexpr double kPositionInterval = 0.5;
constexpr double kTrustRecheckDelay = 0.5;
constexpr int kAncestorLevels = 8;
constexpr double kFrameTolerance = 2;
constexpr int kRevealTries = 8;
constexpr double kFieldPoll = 0.04;
constexpr int kFieldChecks = 25;
constexpr double kReturnDelay = 0.08;
constexpr double kFirstVerify = 0.3;
constexpr double kVerifyPoll = 0.2;
constexpr int kVerifyChecks = 25;
// How long the walk for other processes may hold the main thread per turn of the event loop: a
// dialog still being built takes up to 10 ms to tell an element's children.
constexpr double kProcessWalkSlice = 0.004;
// A dialog that does not answer (busy listing a large folder) is asked again after this long,
// up to so many times for the walk.
constexpr double kBusyRetry = 0.5;
constexpr int kProcessWalkPauses = 40;

// The same folder whatever its spelling: "." and ".." resolved, no trailing "/" (but "/").
QUrl standardized(const QUrl &url)
{
    if (!url.isLocalFile())
        return url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash);
    return QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()));
}

AXError roleProbe(const AXElement &element) { return element.copyAttributeValue(AXAttribute::Role).error; }

} // namespace

DialogCompanion::DialogCompanion(CompanionPanelFactory panelFactory, QObject *parent)
    : QObject(parent)
    , m_panelFactory(std::move(panelFactory))
{
    AccessibilityBackend &backend = AccessibilityBackend::current();
    m_isTrusted = backend.isProcessTrusted();
    std::weak_ptr<bool> alive = m_alive;
    m_trustToken = backend.observeTrustChanges([this, alive] {
        if (!alive.expired())
            accessibilityTrustChanged();
    });
}

DialogCompanion::~DialogCompanion()
{
    *m_alive = false;
    m_alive.reset();
    if (m_trustToken)
        AccessibilityBackend::current().removeTrustObserver(*m_trustToken);
    if (m_observedWorkspace) {
        for (Workspace::ObserverId id : std::as_const(m_workspaceTokens))
            m_observedWorkspace->removeObserver(id);
    }
    if (m_runningAppsWorkspace && m_runningAppsToken)
        m_runningAppsWorkspace->removeObserver(m_runningAppsToken);
    m_reevaluateWork.cancel();
    m_rereadWork.cancel();
    m_positionTimer.cancel();
    for (const auto &observer : std::as_const(m_observers))
        observer->invalidate();
}

QList<pid_t> DialogCompanion::observedPids() const
{
    QList<pid_t> pids = m_observers.keys();
    std::sort(pids.begin(), pids.end());
    return pids;
}

TaskHandle DialogCompanion::later(double delay, std::function<void(DialogCompanion &)> task)
{
    std::weak_ptr<bool> alive = m_alive;
    return Scheduler::main().after(delay, [this, alive, task = std::move(task)] {
        if (!alive.expired())
            task(*this);
    });
}

// ---- permission and running state ----------------------------------------------------------

void DialogCompanion::setTrusted(bool trusted)
{
    if (m_isTrusted == trusted)
        return;
    m_isTrusted = trusted;
    emit isTrustedChanged(trusted);
}

void DialogCompanion::accessibilityTrustChanged()
{
    later(kTrustRecheckDelay, [](DialogCompanion &self) { self.recheckTrust(); });
}

void DialogCompanion::recheckTrust()
{
    const bool before = m_isTrusted;
    setTrusted(AccessibilityBackend::current().isProcessTrusted());
    if (m_isTrusted != before)
        updateRunningState();
}

void DialogCompanion::updateRunningState()
{
    setTrusted(AccessibilityBackend::current().isProcessTrusted());
    if (m_isTrusted && !m_defersToCompanion)
        startObserving();
    else
        stopObserving();
}

void DialogCompanion::setDefers(bool defers)
{
    m_defersToCompanion = defers;
    emit defersToCompanionChanged(defers);
}

void DialogCompanion::updateDefersToCompanion(bool reconcile)
{
    bool defers = false;
    for (const RunningApplication &app : Workspace::current().runningApplications()) {
        if (app.bundleIdentifier == siblingBundleIdentifier && !app.isTerminated) {
            defers = true;
            break;
        }
    }
    if (defers == m_defersToCompanion)
        return;
    setDefers(defers);
    debug(defers ? QStringLiteral("Trovel Nubi Companion is running: pausing")
                 : QStringLiteral("Trovel Nubi Companion quit: resuming"));
    if (reconcile)
        updateRunningState();
}

void DialogCompanion::observeRunningApplications()
{
    if (m_runningAppsToken)
        return;
    Workspace &workspace = Workspace::current();
    m_runningAppsWorkspace = &workspace;
    std::weak_ptr<bool> alive = m_alive;
    m_runningAppsToken = workspace.observeRunningApplications([this, alive] {
        if (!alive.expired())
            runningApplicationsChanged();
    });
}

void DialogCompanion::openAccessibilitySettings() { AccessibilityBackend::current().isProcessTrustedWithPrompt(true); }

void DialogCompanion::runningApplicationsChanged()
{
    later(0, [](DialogCompanion &self) { self.updateDefersToCompanion(true); });
}

void DialogCompanion::discardPanelIfDetached()
{
    if (m_panelElement)
        return;
    if (m_companionPanel)
        m_companionPanel->orderOut();
    m_companionPanel.reset();
}

void DialogCompanion::startObserving()
{
    if (m_isRunning)
        return;
    m_isRunning = true;
    AccessibilityBackend::current().systemWideElement().setMessagingTimeout(messagingTimeout);
    Workspace &workspace = Workspace::current();
    m_observedWorkspace = &workspace;
    std::weak_ptr<bool> alive = m_alive;
    m_workspaceTokens.append(workspace.observeActivation([this, alive](const std::optional<RunningApplication> &app) {
        if (!alive.expired())
            frontAppChanged(app);
    }));
    m_workspaceTokens.append(workspace.observeTermination([this, alive](const std::optional<RunningApplication> &app) {
        if (!alive.expired())
            frontAppTerminated(app);
    }));
    frontAppChanged(workspace.frontmostApplication());
}

void DialogCompanion::stopObserving()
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

// ---- the frontmost application -------------------------------------------------------------

void DialogCompanion::frontAppChanged(const std::optional<RunningApplication> &app)
{
    const QString name = app && !app->localizedName.isEmpty() ? app->localizedName : QStringLiteral("none");
    detachDialog(QStringLiteral("front app changed to ") + name, true);
    for (const auto &observer : std::as_const(m_observers))
        observer->invalidate();
    m_observers.clear();
    m_hostPid.reset();
    m_rejectedWindow.reset();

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
    scheduleReevaluate(false, kReevaluateDelay);
}

void DialogCompanion::frontAppTerminated(const std::optional<RunningApplication> &app)
{
    const std::optional<pid_t> pid = app ? std::optional<pid_t>(app->pid) : std::nullopt;
    if (pid == m_hostPid)
        frontAppChanged(std::nullopt);
}

std::shared_ptr<AXObserver> DialogCompanion::observerForPid(pid_t pid)
{
    if (auto it = m_observers.constFind(pid); it != m_observers.constEnd())
        return *it;
    std::weak_ptr<bool> alive = m_alive;
    AXResult<std::shared_ptr<AXObserver>> created = AccessibilityBackend::current().createObserver(
        pid, [this, alive](const AXElement &element, const QString &notification) {
            if (!alive.expired())
                axObserverCallback(notification, element);
        });
    if (!created.ok() || !created.value) {
        debug(QStringLiteral("AXObserverCreate(%1) failed: %2").arg(pid).arg(axErrorCode(created.error)));
        return nullptr;
    }
    m_observers.insert(pid, created.value);
    return created.value;
}

void DialogCompanion::addNotifications(AXObserver &observer, const AXElement &element, const QStringList &names)
{
    for (const QString &name : names) {
        const AXError error = observer.addNotification(element, name);
        if (error != AXError::Success && error != AXError::NotificationAlreadyRegistered)
            debug(QStringLiteral("observe %1 failed: %2").arg(name).arg(axErrorCode(error)));
    }
}

void DialogCompanion::axObserverCallback(const QString &notification, const AXElement &element)
{
    if (notification == AXNotification::Moved || notification == AXNotification::Resized) {
        followDialog();
    } else if (notification == AXNotification::UIElementDestroyed) {
        if (m_panelElement && *m_panelElement == element) {
            m_settleChecksLeft = kSettleChecks;
            scheduleReevaluate(true, kReevaluateDelay);
        } else {
            scheduleReevaluate(false, kReevaluateDelay);
        }
    } else if (windowEvents().contains(notification)) {
        m_settleChecksLeft = kSettleChecks;
        scheduleReevaluate(true, kReevaluateDelay);
    } else if (m_panelElement) {
        scheduleReread();
    }
}

// ---- tracking ------------------------------------------------------------------------------

void DialogCompanion::scheduleReevaluate(bool bypassCache, double delay)
{
    m_reevaluateWork.cancel();
    m_reevaluateBypassesCache = m_reevaluateBypassesCache || bypassCache;
    m_reevaluateWork = later(delay, [](DialogCompanion &self) {
        const bool bypass = self.m_reevaluateBypassesCache;
        self.m_reevaluateBypassesCache = false;
        self.reevaluate(bypass);
    });
}

void DialogCompanion::settleStep()
{
    if (m_settleChecksLeft > 0) {
        --m_settleChecksLeft;
        scheduleReevaluate(true, kSettleStep);
    }
}

bool DialogCompanion::testCandidates(const AXElement &focusedWindow, qsizetype &count,
                                     const std::optional<QList<AXElement>> &known)
{
    // The window is the first candidate: it is tested before its sheets are looked for, which a
    // dialog window, the usual case, never needs.
    QList<AXElement> candidates = known.value_or(QList<AXElement>{focusedWindow});
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (isOpenSaveDialog(candidates.at(i))) {
            m_rejectedWindow.reset();
            m_settleChecksLeft = 0;
            attachDialog(candidates.at(i), focusedWindow, *m_hostPid);
            return true;
        }
        if (i == 0 && !known)
            candidates = dialogCandidates(focusedWindow);
    }
    count = candidates.size();
    return false;
}

void DialogCompanion::reevaluate(bool bypassCache)
{
    if (!m_hostPid) {
        detachDialog(QStringLiteral("no front app"), true);
        return;
    }
    const AXElement app = AccessibilityBackend::current().applicationElement(*m_hostPid);
    const std::optional<AXElement> focused = axElementAttribute(app, AXAttribute::FocusedWindow);

    if (m_panelElement) {
        if (dialogOwnsFocus(focused)) {
            m_focusLeftAt.reset();
            followDialog();
            return;
        }
        if (roleProbe(*m_panelElement) == AXError::InvalidUIElement) {
            if (focused) {
                qsizetype count = 0;
                if (testCandidates(*focused, count))
                    return;
                detachDialog(QStringLiteral("dialog closed"), true);
                m_rejectedWindow = RejectedWindow{*focused, count};
            } else {
                detachDialog(QStringLiteral("dialog closed"), true);
            }
            settleStep();
            return;
        }
        const double now = Scheduler::main().now();
        if (!m_focusLeftAt) {
            m_focusLeftAt = now;
            debug(QStringLiteral("focus left the dialog for ") + describeAXElement(focused)
                  + QStringLiteral("; waiting"));
            scheduleReevaluate(true, kFocusRecheck);
            return;
        }
        const double away = now - *m_focusLeftAt;
        if (away < kFocusGrace) {
            scheduleReevaluate(true, kFocusRecheck - away);
            return;
        }
        detachDialog(QStringLiteral("focus moved to ") + describeAXElement(focused), true);
    }

    if (!focused) {
        settleStep();
        return;
    }
    std::optional<QList<AXElement>> candidates;
    if (!bypassCache && m_rejectedWindow && m_rejectedWindow->window == *focused) {
        candidates = dialogCandidates(*focused);
        if (m_rejectedWindow->sheets == candidates->size())
            return;
    }
    qsizetype count = 0;
    if (testCandidates(*focused, count, candidates))
        return;
    m_rejectedWindow = RejectedWindow{*focused, count};
    settleStep();
}

bool DialogCompanion::dialogOwnsFocus(const std::optional<AXElement> &focusedWindow)
{
    if (!m_panelElement || !m_panelWindow)
        return false;
    if (m_navigatingTo)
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

void DialogCompanion::attachDialog(const AXElement &dialog, const AXElement &window, pid_t pid)
{
    detachDialog(QStringLiteral("replaced by another dialog"), false);
    m_focusLeftAt.reset();
    m_panelElement = dialog;
    m_panelWindow = window;

    if (const std::shared_ptr<AXObserver> host = m_observers.value(pid)) {
        addNotifications(*host, dialog, dialogEvents());
        if (window != dialog)
            addNotifications(*host, window, windowMoveEvents());
    }

    if (!m_companionPanel && m_panelFactory) {
        std::weak_ptr<bool> alive = m_alive;
        m_companionPanel = m_panelFactory([this, alive](const QUrl &folder) {
            if (!alive.expired())
                navigateDialog(folder);
        });
    }
    followDialog();
    if (m_companionPanel)
        m_companionPanel->orderFront();
    m_dialogFolder.reset();
    m_showsNoFolder = false;
    m_positionTimer = Scheduler::main().every(kPositionInterval, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.expired())
            followDialog();
    });
    emit attachedChanged(true);
    rereadDialogFolder();
    // Parts of a dialog may be drawn by other processes: their content events matter too. Looked
    // for once the panel is on screen, a slice at a time: the walk asks the dialog up to 200
    // questions, which a dialog still being built answers slowly, and the panel's reveal and the
    // dialog's own events must not wait behind them.
    m_processWalk = std::make_shared<ProcessWalk>();
    m_processWalk->dialog = dialog;
    m_processWalk->window = window;
    m_processWalk->host = pid;
    m_processWalk->budget = otherProcessesWalk.budget;
    m_processWalk->pending.append({{dialog}, 0, 0});
    later(0, [walk = m_processWalk](DialogCompanion &self) { self.continueProcessWalk(walk); });
}

void DialogCompanion::continueProcessWalk(const std::shared_ptr<ProcessWalk> &walk)
{
    if (m_processWalk != walk)
        return; // detached meanwhile
    // The order and limits of walkAXTree: depth first, every element visited, children read
    // down to the deepest level, until the budget is spent.
    const double sliceEnd = Scheduler::main().now() + kProcessWalkSlice;
    for (int visited = 0; walk->budget > 0 && !walk->pending.isEmpty();) {
        if (visited > 0 && Scheduler::main().now() >= sliceEnd)
            break;
        ProcessWalk::Level &level = walk->pending.last();
        if (level.next >= level.elements.size()) {
            walk->pending.removeLast();
            continue;
        }
        const AXElement element = level.elements.at(level.next);
        const int depth = level.depth;
        QList<AXElement> children;
        if (depth < otherProcessesWalk.maxDepth) {
            const AXResult<AXAttributeValue> read = element.copyAttributeValue(AXAttribute::Children);
            if (read.error == AXError::CannotComplete && walk->pauses < kProcessWalkPauses) {
                // The dialog is busy: the same element again once it may answer, rather than
                // a walk that ends without the parts below it.
                ++walk->pauses;
                later(kBusyRetry, [walk](DialogCompanion &self) { self.continueProcessWalk(walk); });
                return;
            }
            if (read.ok())
                children = read.value.toElementArray().value_or(QList<AXElement>());
        }
        ++level.next;
        --walk->budget;
        ++visited;
        const AXResult<pid_t> owner = element.pid();
        if (owner.ok() && owner.value != walk->host)
            walk->others.insert(owner.value);
        if (!children.isEmpty())
            walk->pending.append({std::move(children), 0, depth + 1});
    }
    if (walk->budget > 0 && !walk->pending.isEmpty()) {
        later(0, [walk](DialogCompanion &self) { self.continueProcessWalk(walk); });
        return;
    }
    m_processWalk.reset();
    observeOtherProcesses(walk->dialog, walk->window, walk->others);
}

void DialogCompanion::observeOtherProcesses(const AXElement &dialog, const AXElement &window, const QSet<pid_t> &others)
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

void DialogCompanion::detachDialog(const QString &reason, bool hidePanel)
{
    m_focusLeftAt.reset();
    m_processWalk.reset();
    m_positionTimer.cancel();
    m_positionTimer = TaskHandle();
    m_rereadWork.cancel();
    if (hidePanel) {
        m_navigatingTo.reset();
        m_navigatingFrom.reset();
    }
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

void DialogCompanion::followDialog()
{
    if (!m_panelElement || !m_companionPanel)
        return;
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

void DialogCompanion::scheduleReread()
{
    m_rereadWork.cancel();
    m_rereadWork = later(kRereadDebounce, [](DialogCompanion &self) { self.rereadDialogFolder(); });
}

void DialogCompanion::rereadDialogFolder()
{
    if (!m_panelElement || m_navigatingTo)
        return;
    const std::optional<QUrl> folder = dialogCurrentFolder(*m_panelElement, m_dialogFolder);
    if (!folder && roleProbe(*m_panelElement) == AXError::CannotComplete) {
        // A dialog that does not answer told nothing: the panel keeps what it shows until the
        // dialog answers again.
        m_rereadWork.cancel();
        m_rereadWork = later(kBusyRetry, [](DialogCompanion &self) { self.rereadDialogFolder(); });
        return;
    }
    if (!folder) {
        // A dialog in its Recent view or showing search results shows no folder: the panel
        // highlights none rather than the one it showed before (or the last dialog's).
        if (!m_showsNoFolder) {
            m_showsNoFolder = true;
            m_dialogFolder.reset();
            if (m_companionPanel)
                m_companionPanel->showNoFolder();
        }
        return;
    }
    m_showsNoFolder = false;
    if (folder == m_dialogFolder)
        return;
    m_dialogFolder = folder;
    debug(QStringLiteral("dialog shows ") + folder->toLocalFile());
    if (m_companionPanel)
        m_companionPanel->revealInTree(*folder, kRevealTries);
    emit dialogFolderChanged(*folder);
}

// ---- navigation ----------------------------------------------------------------------------

std::optional<AXElement> DialogCompanion::focusedElement(std::optional<pid_t> pid)
{
    AccessibilityBackend &backend = AccessibilityBackend::current();
    const QString attribute = AXAttribute::FocusedUIElement;
    if (std::optional<AXElement> focused = axElementAttribute(backend.systemWideElement(), attribute))
        return focused;
    if (pid)
        return axElementAttribute(backend.applicationElement(*pid), attribute);
    return std::nullopt;
}

void DialogCompanion::navigateDialog(const QUrl &url)
{
    if (m_dialogFolder && standardized(url) == standardized(*m_dialogFolder))
        return;
    if (!m_hostPid || !m_panelElement)
        return;
    const qint64 generation = ++m_navigationGeneration;
    m_navigatingTo = url;
    m_navigatingFrom = m_dialogFolder;
    const std::optional<AXElement> before = focusedElement(m_hostPid);
    debug(QStringLiteral("\u2192 go to ") + url.toLocalFile() + QStringLiteral("; focused before: ")
          + describeAXElement(before));
    Keystrokes::current().post(Keystroke::GoToFolder);
    const std::optional<pid_t> pid = m_hostPid;
    later(kFieldPoll,
          [=](DialogCompanion &self) { self.checkGoToFolderField(generation, pid, before, url, kFieldChecks); });
}

void DialogCompanion::checkGoToFolderField(qint64 generation, std::optional<pid_t> pid, std::optional<AXElement> before,
                                           const QUrl &url, int checksLeft)
{
    if (generation != m_navigationGeneration)
        return;
    const std::optional<AXElement> focused = focusedElement(pid);
    if (focused) {
        const std::optional<QString> role = axStringAttribute(*focused, AXAttribute::Role);
        if (role && goToFolderFieldRoles().contains(*role) && (!before || *before != *focused)) {
            debug(QStringLiteral("Go to Folder field: ") + describeAXElement(focused));
            fillGoToFolderField(url, *focused, generation);
            return;
        }
    }
    if (checksLeft < 1) {
        QString text = QStringLiteral("Go to Folder field never took focus; focused: ") + describeAXElement(focused);
        if (focused && before && *focused == *before)
            text += QStringLiteral(" (unchanged \u2014 the keystroke likely never arrived)");
        debug(text);
        abandonNavigation(generation);
        return;
    }
    later(kFieldPoll,
          [=](DialogCompanion &self) { self.checkGoToFolderField(generation, pid, before, url, checksLeft - 1); });
}

void DialogCompanion::fillGoToFolderField(const QUrl &url, const AXElement &field, qint64 generation)
{
    QString text = url.toLocalFile();
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    const AXError error = field.setAttributeValue(AXAttribute::Value, text);
    if (error != AXError::Success)
        debug(QStringLiteral("set AXValue failed: %1").arg(axErrorCode(error)));
    later(kReturnDelay, [generation](DialogCompanion &self) { self.pressReturn(generation); });
}

void DialogCompanion::pressReturn(qint64 generation)
{
    if (generation != m_navigationGeneration)
        return;
    Keystrokes::current().post(Keystroke::Return);
    later(kFirstVerify, [generation](DialogCompanion &self) { self.verifyNavigation(generation, kVerifyChecks); });
}

void DialogCompanion::verifyNavigation(qint64 generation, int checksLeft)
{
    if (generation != m_navigationGeneration)
        return;
    if (checksLeft < 1 || !m_panelElement) {
        finishNavigation();
        return;
    }
    if (roleProbe(*m_panelElement) == AXError::InvalidUIElement) {
        finishNavigation();
        return;
    }
    std::optional<QUrl> current = dialogCurrentFolder(*m_panelElement, m_navigatingFrom);
    if (current)
        current = standardized(*current);
    // A dialog that showed no folder (its Recent view) passes through others on its way out:
    // only the folder asked for ends the wait there.
    const bool moved = current
        && (m_navigatingFrom ? *current != standardized(*m_navigatingFrom)
                             : m_navigatingTo && *current == standardized(*m_navigatingTo));
    if (!moved) {
        later(kVerifyPoll, [=](DialogCompanion &self) { self.verifyNavigation(generation, checksLeft - 1); });
        return;
    }
    finishNavigation();
}

void DialogCompanion::abandonNavigation(qint64 generation)
{
    if (generation == m_navigationGeneration)
        finishNavigation();
}

void DialogCompanion::finishNavigation()
{
    m_navigatingTo.reset();
    m_navigatingFrom.reset();
    m_dialogFolder.reset();
    rereadDialogFolder();
    m_settleChecksLeft = kSettleChecks;
    scheduleReevaluate(true, kReevaluateDelay);
    emit navigationFinished();
}

/*
 * Decides whether the companion should watch other applications from two conditions: the process
 * holding the accessibility permission, and the sibling edition not running. Changes to either
 * lead to updateRunningState, which emits runningStateUpdated with trusted and not paused. The
 * constructor reads the permission once and registers a trust observer, observeRunningApplications
 * adds the workspace observer, and the destructor ends m_live before removing both observers.
 */
#include "CompanionActivation.h"

#include "DebugLog.h"

CompanionActivation::CompanionActivation(QObject *parent)
    : QObject(parent)
{
    AccessibilityBackend &backend = AccessibilityBackend::current();
    m_isTrusted = backend.isProcessTrusted();
    // The system's notice does not read the permission itself: it schedules recheckTrust after
    // trustRecheckDelay (0.5 s), and both the notice and the delayed call pass through m_live.
    m_trustToken = backend.observeTrustChanges(
        m_live.wrap([this] { m_live.after(trustRecheckDelay, [this] { recheckTrust(); }); }));
}

CompanionActivation::~CompanionActivation()
{
    m_live.end();
    if (m_trustToken)
        AccessibilityBackend::current().removeTrustObserver(*m_trustToken);
    if (m_runningAppsWorkspace && m_runningAppsToken)
        m_runningAppsWorkspace->removeObserver(m_runningAppsToken);
}

void CompanionActivation::setTrusted(bool trusted)
{
    if (m_isTrusted == trusted)
        return;
    m_isTrusted = trusted;
    emit isTrustedChanged(trusted);
}

void CompanionActivation::recheckTrust()
{
    const bool before = m_isTrusted;
    setTrusted(AccessibilityBackend::current().isProcessTrusted());
    // Only an actual flip re-tells the running state: false to true emits isTrustedChanged(true),
    // then runningStateUpdated(true) unless paused.
    if (m_isTrusted != before)
        updateRunningState();
}

void CompanionActivation::updateRunningState()
{
    setTrusted(AccessibilityBackend::current().isProcessTrusted());
    emit runningStateUpdated(m_isTrusted && !m_defersToCompanion);
}

void CompanionActivation::updateDefersToCompanion(bool reconcile)
{
    bool defers = false;
    for (const RunningApplication &app : Workspace::current().runningApplications()) {
        if (app.bundleIdentifier == siblingBundleIdentifier && !app.isTerminated) {
            defers = true;
            break;
        }
    }
    // An unchanged pause emits nothing and skips the reconcile, even when `reconcile` asks for it.
    if (defers == m_defersToCompanion)
        return;
    m_defersToCompanion = defers;
    emit defersToCompanionChanged(defers);
    TN_DEBUG(defers ? QStringLiteral("[DialogCompanion] Trovel Nubi Companion is running: pausing")
                    : QStringLiteral("[DialogCompanion] Trovel Nubi Companion quit: resuming"));
    if (reconcile)
        updateRunningState();
}

void CompanionActivation::observeRunningApplications()
{
    if (m_runningAppsToken)
        return;
    Workspace &workspace = Workspace::current();
    // Kept so that the destructor removes the observer from the workspace it was added to.
    m_runningAppsWorkspace = &workspace;
    m_runningAppsToken = workspace.observeRunningApplications(m_live.wrap([this] { runningApplicationsChanged(); }));
}

void CompanionActivation::runningApplicationsChanged()
{
    m_live.after(0, [this] { updateDefersToCompanion(true); });
}

void CompanionActivation::openAccessibilitySettings()
{
    AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
}

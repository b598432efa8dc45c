#pragma once

#include "Accessibility.h"
#include "LiveGuard.h"
#include "Workspace.h"

#include <QObject>
#include <QString>

#include <optional>

// Whether the companion may watch other applications: it needs the accessibility permission,
// and pauses while the sibling edition runs (whose own companion serves the same dialogs).
// Tells the outcome through runningStateUpdated(); the watching itself is the tracker's.
//
// Main thread only; the platform is reached through AccessibilityBackend::current() and
// Workspace::current(), read at the moment of use.
class CompanionActivation : public QObject
{
    Q_OBJECT

public:
    // The sibling edition whose own companion makes this one pause while it runs.
    static inline const QString siblingBundleIdentifier = QStringLiteral("com.quellar.trovel-maxo.Nubi");
    // How long after the system tells of a change the permission is read again (seconds).
    static constexpr double trustRecheckDelay = 0.5;

    explicit CompanionActivation(QObject *parent = nullptr);
    ~CompanionActivation() override;

    bool isTrusted() const { return m_isTrusted; }
    bool defersToCompanion() const { return m_defersToCompanion; }
    // After a prompt for the permission, which may have granted it.
    void setTrusted(bool trusted);

    // Re-reads the permission and tells whether the companion should run.
    void updateRunningState();
    // Recomputes the pause for the sibling; with `reconcile`, tells whether to run if it changed.
    void updateDefersToCompanion(bool reconcile);
    // Follows the workspace's running applications for the pause (start-up, once).
    void observeRunningApplications();
    // Asks for the accessibility permission (on this desktop: turns its accessibility on).
    void openAccessibilitySettings();

Q_SIGNALS:
    void isTrustedChanged(bool trusted);
    void defersToCompanionChanged(bool defers);
    // Trusted and not paused (`run`), or not: the companion starts or stops watching.
    void runningStateUpdated(bool run);

private:
    void recheckTrust();
    // The running applications changed: reconciles the pause on the next turn.
    void runningApplicationsChanged();

    bool m_isTrusted = false;
    bool m_defersToCompanion = false;
    std::optional<AccessibilityBackend::TrustObserverId> m_trustToken;
    Workspace::ObserverId m_runningAppsToken = 0;
    Workspace *m_runningAppsWorkspace = nullptr;
    LiveGuard m_live;
};

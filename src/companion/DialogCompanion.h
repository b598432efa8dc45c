#pragma once

#include "Accessibility.h"
#include "CompanionActivation.h"
#include "CompanionPanel.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class DialogNavigator;
class DialogTracker;
class GoToFolderField;

// The companion: follows the frontmost application through the accessibility layer, attaches
// the panel to its Open and Save dialogs, keeps the panel beside the dialog, reveals the
// dialog's folder in it and drives the dialog to the folder the user picks there.
//
// A facade over three parts, each with its own concern: CompanionActivation (the permission
// and the pause for the sibling edition: whether to watch at all), DialogTracker (which dialog
// the panel belongs to, and the panel beside it) and DialogNavigator (driving the dialog to a
// folder, with the GoToFolderField for the dialogs that need driving their own way). Main
// thread only.
class DialogCompanion : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isTrusted READ isTrusted NOTIFY isTrustedChanged)
    Q_PROPERTY(bool defersToCompanion READ defersToCompanion NOTIFY defersToCompanionChanged)

public:
    // The sibling edition whose own companion makes this one pause while it runs.
    static inline const QString &siblingBundleIdentifier = CompanionActivation::siblingBundleIdentifier;

    // `goToFolder`: drives the dialogs that have no Go to Folder field of their own (not owned;
    // none: every dialog is driven through its Go to Folder keystroke).
    explicit DialogCompanion(CompanionPanelFactory panelFactory, GoToFolderField *goToFolder = nullptr,
                             QObject *parent = nullptr);
    ~DialogCompanion() override;

    bool isTrusted() const;
    bool defersToCompanion() const;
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
    bool isRunning() const;
    std::optional<pid_t> hostPid() const;
    std::optional<AXElement> attachedDialog() const;
    std::optional<QUrl> dialogFolder() const;
    std::optional<QUrl> navigatingTo() const;
    CompanionPanel *panel() const;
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
    std::unique_ptr<CompanionActivation> m_activation;
    std::unique_ptr<DialogTracker> m_tracker;
    std::unique_ptr<DialogNavigator> m_navigator;
};

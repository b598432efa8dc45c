#pragma once

#include "CompanionPanel.h"
#include "DialogNavigator.h"

#include <memory>
#include <optional>

class AccessibilityBackend;
class CompanionActivation;
class DialogCompanionPanel;
class DialogTracker;
class GoToFolderField;
class Keystrokes;

// The companion: follows the frontmost application through the accessibility layer, attaches
// the panel to its Open and Save dialogs, keeps the panel beside the dialog, reveals the
// dialog's folder in it and drives the dialog to the folder the user picks there.
//
// Three parts, each with its own concern and reached through its own interface, connected here:
// CompanionActivation (the permission and the pause for the sibling edition: whether to watch at
// all), DialogTracker (which dialog the panel belongs to, and the panel beside it) and
// DialogNavigator (driving the dialog to a folder, with the GoToFolderField for the dialogs that
// need driving their own way). Main thread only.
class DialogCompanion final : private DialogNavigator::TargetSource
{
public:
    // `accessibility` and `keystrokes` outlive the companion; the navigation reaches the dialogs
    // through them. `goToFolder`: drives the dialogs that have no Go to Folder field of their own
    // (not owned, posting through `keystrokes`; none: every dialog is driven through its Go to
    // Folder keystroke).
    DialogCompanion(CompanionPanelFactory panelFactory, AccessibilityBackend &accessibility, Keystrokes &keystrokes,
                    GoToFolderField *goToFolder = nullptr);
    ~DialogCompanion();
    DialogCompanion(const DialogCompanion &) = delete;
    DialogCompanion &operator=(const DialogCompanion &) = delete;

    // The program's panel, the folders chosen in it connected to `navigator`.
    static std::unique_ptr<DialogCompanionPanel> makePanel(DialogNavigator &navigator);

    CompanionActivation &activation() const { return *m_activation; }
    DialogTracker &tracker() const { return *m_tracker; }
    DialogNavigator &navigator() const { return *m_navigator; }

private:
    std::optional<DialogNavigator::Target> navigationTarget() const override;

    std::unique_ptr<CompanionActivation> m_activation;
    std::unique_ptr<DialogTracker> m_tracker;
    std::unique_ptr<DialogNavigator> m_navigator;
};

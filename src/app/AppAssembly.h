#pragma once

#include "CompanionPanel.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class AppSettingsServices;
class AppStartupServices;
class CompanionAppDelegate;
class DialogCompanion;
class DialogCompanionControls;
class DialogNavigator;
class GoToFolderField;
class HiddenSharesWatch;
class Keystrokes;
class SettingsModel;
class SettingsWindowController;
class TextTagsWatch;
class TreeMonitor;
class TreeViewController;

// The one place where the program's parts are made and connected: the companion with its panel
// factory, the application delegate with the companion and the start-up services (among them the
// model's watchers: the file-system monitor of the drawn folders, the network locations, the
// text tags), the settings window (made on its first request) with its model and services, the
// settings synchronisation's links to the trees and the companion, and every tree the
// program shows with its context menu (tag colours, Favorites, copying, opening elsewhere), its
// Favorites drag and drop and its eject buttons. main() makes one and runs it.
//
// The process-wide objects that the parts reach through their interface's current() (the user's
// settings, the cloud store, the tagged-item query, ...) are made first, in the order they need each other, and
// installed; they are taken out and destroyed last, in reverse order, once every part that uses them is gone.
//
// The desktop layers (accessibility, keystrokes, windows) are the caller's: main() installs the
// desktop's before making the assembly, tests may install others; the companion is given the
// accessibility installed then and the keystrokes handed over. Main thread only.
class AppAssembly
{
public:
    // `keystrokes`: what the companion posts its keystrokes through (not owned; it outlives the
    // assembly); `panelFactory`: how the companion makes its panel (default:
    // makeCompanionPanel); `goToFolder`: how it drives the dialogs without a Go to Folder field of
    // their own (the desktop layers'; none: every dialog through its keystroke).
    explicit AppAssembly(Keystrokes &keystrokes, CompanionPanelFactory panelFactory = makeCompanionPanel,
                         GoToFolderField *goToFolder = nullptr);
    ~AppAssembly();
    AppAssembly(const AppAssembly &) = delete;
    AppAssembly &operator=(const AppAssembly &) = delete;

    DialogCompanion &companion() { return *m_companion; }
    CompanionAppDelegate &delegate() { return *m_delegate; }
    SettingsModel &settingsModel() { return *m_settingsModel; }
    // The settings window's controller, made on the first request to show it.
    SettingsWindowController &settingsWindow();

    // Starts the program and runs its event loop; the process's exit status.
    int run();

    // The panel beside dialogs, with its tree equipped by equipTree(); the folders chosen in it go
    // to `navigator`.
    static std::unique_ptr<CompanionPanel> makeCompanionPanel(DialogNavigator &navigator);
    // Gives a tree the user's actions on its rows: the context menu with its tag colour row,
    // Favorites drag and drop, and the eject buttons of volume rows.
    static void equipTree(TreeViewController &tree);

private:
    struct ProcessObjects;

    std::unique_ptr<ProcessObjects> m_process; // first made, last ended

    std::unique_ptr<SettingsModel> m_settingsModel;
    std::unique_ptr<DialogCompanion> m_companion;
    std::unique_ptr<DialogCompanionControls> m_companionControls;
    std::unique_ptr<AppSettingsServices> m_settingsServices;
    std::unique_ptr<TreeMonitor> m_treeMonitor;
    std::unique_ptr<HiddenSharesWatch> m_hiddenShares;
    std::unique_ptr<TextTagsWatch> m_textTags;
    std::unique_ptr<AppStartupServices> m_startupServices;
    std::unique_ptr<SettingsWindowController> m_settingsWindow;
    std::unique_ptr<CompanionAppDelegate> m_delegate;
};

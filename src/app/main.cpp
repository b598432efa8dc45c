// Start-up of Trovel Nubi: the settings, the folder model and the desktop layers, in the order
// the parts depend on each other. The tray icon, the settings window and the panel beside
// dialogs join this sequence as they are built.

#include "Accessibility.h"
#include "Appearance.h"
#include "AtspiBackend.h"
#include "CompanionRoots.h"
#include "DebugLog.h"
#include "DirTree.h"
#include "HiddenSharesWatch.h"
#include "MessageBoxSyncPrompt.h"
#include "ModuleGlobals.h"
#include "Preferences.h"
#include "PreferencesSync.h"
#include "QuitSignals.h"
#include "TextTagsWatch.h"
#include "TreeMonitor.h"
#include "WindowServer.h"
#include "X11WindowServer.h"

#include <QApplication>

namespace {

void startSettingsSynchronisation()
{
    PreferencesSync &sync = PreferencesSync::shared();
    sync.setPrompt(std::make_shared<MessageBoxSyncPrompt>());
    PreferencesSyncHooks hooks;
    hooks.applyAppearance = [](const QString &scheme) { applyPreferredScheme(scheme); };
    hooks.reloadOutlines = [](const QStringList &sectionIds) { sharedDirTree().reloadOutlines(sectionIds); };
    sync.setHooks(std::move(hooks));
    startPreferencesSync();
}

void startFolderModel()
{
    createFavoritesFolder();
    buildCompanionRoots();
    if (const auto error = TreeMonitor::shared().start())
        TN_DEBUG(QStringLiteral("Companion: folder monitoring didn't start: ") + *error);
    HiddenSharesWatch::shared().observeNetHistory();
    TextTagsWatch::shared().startTagQuery();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovel Nubi"));
    QApplication::setOrganizationDomain(QStringLiteral("quellar.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    // The session ending (SIGTERM) or Ctrl+C quits through the event loop: settings are saved.
    QuitSignals::install([](int) { QCoreApplication::exit(0); });

    applyPreferredScheme(Preferences::stringSetting(QStringLiteral("preferredScheme")).value_or(QString()));
    startSettingsSynchronisation();
    startFolderModel();

    // Other applications' dialogs are seen through the desktop's accessibility bus and X11.
    AtspiBackend accessibility;
    AccessibilityBackend::setCurrent(&accessibility);
    X11WindowServer windowServer;
    WindowServer::setCurrent(&windowServer);

    const int status = app.exec();
    AccessibilityBackend::setCurrent(nullptr);
    WindowServer::setCurrent(nullptr);
    return status;
}

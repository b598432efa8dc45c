#include "AppAssembly.h"

#include "AppSettingsServices.h"
#include "AppStartupServices.h"
#include "CompanionAppDelegate.h"
#include "CompanionControls.h"
#include "DialogCompanion.h"
#include "DialogCompanionPanel.h"
#include "DirTree.h"
#include "FavoritesDragDrop.h"
#include "FileCloudStore.h"
#include "HiddenSharesWatch.h"
#include "Keystrokes.h"
#include "MonitorPathIndex.h"
#include "MyOutlineView.h"
#include "PreferencesSync.h"
#include "ProgramStarter.h"
#include "SettingsModel.h"
#include "SettingsWindowController.h"
#include "TaggedItemQuery.h"
#include "TextTagsWatch.h"
#include "TreeContextMenu.h"
#include "TreeMonitor.h"
#include "TreeViewController.h"
#include "UserDefaults.h"
#include "VolumeChecks.h"
#include "VolumeEvents.h"
#include "WindowServer.h"

#include <QApplication>

#include <vector>

namespace {

// What worker threads may still reach while the program ends (a folder read notes a tagged item
// or probes a volume, a step of the settings synchronisation writes the cloud store): taken out
// with the rest, but freed only when the process exits, as a lazily made object would be.
std::vector<std::shared_ptr<void>> &keptUntilExit()
{
    static std::vector<std::shared_ptr<void>> kept;
    return kept;
}

} // namespace

// The program's process-wide objects, made in this order, installed as made, and taken out and
// ended in reverse order, after every part of the assembly that uses them.
struct AppAssembly::ProcessObjects
{
    ~ProcessObjects()
    {
        // Whatever is left unwritten is written now, and the folder is no longer followed.
        defaults->close();
        for (std::shared_ptr<void> object :
             {std::shared_ptr<void>(defaults), std::shared_ptr<void>(cloudStore), std::shared_ptr<void>(taggedItems),
              std::shared_ptr<void>(volumeChecks), std::shared_ptr<void>(drawnFolders)})
            keptUntilExit().push_back(std::move(object));
    }

    // The user's settings, first: most parts read them as they are made.
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>(UserDefaults::standardDomain(), UserDefaults::defaultDirectory());
    UserDefaults::Scope defaultsInstalled{defaults.get()};
    // The cloud store, before the settings synchronisation and the settings services that use it.
    std::shared_ptr<FileCloudStore> cloudStore = std::make_shared<FileCloudStore>(FileCloudStore::defaultFolder());
    CloudKeyValueStore::Scope cloudStoreInstalled{cloudStore.get()};
    // The query of tagged items over the home folder, before the text-tags watch that starts it
    // and the folder reads that add to it.
    std::shared_ptr<TaggedItemQuery> taggedItems = std::make_shared<TaggedItemQuery>();
    TaggedItemQuery::Scope taggedItemsInstalled{taggedItems.get()};
    // How volumes are probed and programs started.
    std::shared_ptr<SystemVolumeChecks> volumeChecks = std::make_shared<SystemVolumeChecks>();
    VolumeChecks::Scope volumeChecksInstalled{volumeChecks.get()};
    SystemProgramStarter programStarter;
    ProgramStarter::Scope programStarterInstalled{&programStarter};
    // The tree (made on first use), then the volume events that feed it, ended before it.
    TreeOwner treeOwner;
    TreeOwner::Scope treeOwnerInstalled{&treeOwner};
    VolumeEvents volumeEvents; // started with the companion's roots
    VolumeEvents::Scope volumeEventsInstalled{&volumeEvents};
    // The folders the tree monitor watches.
    std::shared_ptr<MonitorPathIndex> drawnFolders = std::make_shared<MonitorPathIndex>();
    MonitorPathIndex::Scope drawnFoldersInstalled{drawnFolders.get()};
};

AppAssembly::AppAssembly(Keystrokes &keystrokes, CompanionPanelFactory panelFactory, GoToFolderField *goToFolder)
    : m_process(std::make_unique<ProcessObjects>())
    , m_settingsModel(std::make_unique<SettingsModel>())
    , m_companion(std::make_unique<DialogCompanion>(std::move(panelFactory), AccessibilityBackend::current(),
                                                    keystrokes, goToFolder))
    , m_companionControls(std::make_unique<DialogCompanionControls>(*m_companion))
    , m_settingsServices(std::make_unique<AppSettingsServices>(*m_companionControls))
    , m_treeMonitor(std::make_unique<TreeMonitor>())
    , m_hiddenShares(std::make_unique<HiddenSharesWatch>())
    , m_textTags(std::make_unique<TextTagsWatch>())
    , m_startupServices(std::make_unique<AppStartupServices>(*m_treeMonitor, *m_hiddenShares, *m_textTags))
    , m_delegate(std::make_unique<CompanionAppDelegate>(CompanionAppDelegate::Configuration::fromBuild(),
                                                        *m_startupServices, *m_companionControls))
{
    QObject::connect(m_delegate.get(), &CompanionAppDelegate::settingsRequested, m_delegate.get(),
                     [this] { settingsWindow().show(); });
    // Settings that arrive from the user's other machines reach the appearance, the trees and the
    // panel as the settings window's changes do.
    PreferencesSync::shared().setHooks(m_settingsServices.get());
}

AppAssembly::~AppAssembly()
{
    PreferencesSync::shared().setHooks(nullptr);
    // The shell and the settings window reach the companion and the settings: they go first.
    m_delegate.reset();
    m_settingsWindow.reset();
}

SettingsWindowController &AppAssembly::settingsWindow()
{
    if (!m_settingsWindow)
        m_settingsWindow =
            std::make_unique<SettingsWindowController>(*m_settingsModel, *m_settingsServices, WindowServer::current());
    return *m_settingsWindow;
}

int AppAssembly::run()
{
    if (!m_delegate->startCompanionApp()) {
        // The window that says why stays until the user closes it (or the session ends).
        if (QWidget *notice = m_delegate->startFailureNotice()) {
            QObject::connect(notice, &QObject::destroyed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            QApplication::exec();
        }
        return m_delegate->exitCodeAfterFailedStart();
    }
    return QApplication::exec();
}

std::unique_ptr<CompanionPanel> AppAssembly::makeCompanionPanel(DialogNavigator &navigator)
{
    std::unique_ptr<DialogCompanionPanel> panel = DialogCompanion::makePanel(navigator);
    equipTree(*panel->treeController());
    return panel;
}

void AppAssembly::equipTree(TreeViewController &tree)
{
    installContextMenu(tree);
    installFavoritesDragDrop(tree);
    installEjectButtons(tree);
}

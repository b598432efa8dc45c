#include "AppAssembly.h"

#include "AppSettingsServices.h"
#include "AppStartupServices.h"
#include "CompanionAppDelegate.h"
#include "CompanionControls.h"
#include "DialogCompanion.h"
#include "DialogCompanionPanel.h"
#include "FavoritesDragDrop.h"
#include "HiddenSharesWatch.h"
#include "Keystrokes.h"
#include "MyOutlineView.h"
#include "PreferencesSync.h"
#include "SettingsModel.h"
#include "SettingsWindowController.h"
#include "TextTagsWatch.h"
#include "TreeContextMenu.h"
#include "TreeMonitor.h"
#include "TreeViewController.h"
#include "WindowServer.h"

#include <QApplication>

AppAssembly::AppAssembly(CompanionPanelFactory panelFactory, GoToFolderField *goToFolder)
    : m_settingsModel(std::make_unique<SettingsModel>())
    , m_companion(std::make_unique<DialogCompanion>(std::move(panelFactory), AccessibilityBackend::current(),
                                                    Keystrokes::current(), goToFolder))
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
    if (!m_delegate->startCompanionApp())
        return m_delegate->exitCodeAfterFailedStart();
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

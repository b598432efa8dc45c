#include "AppAssembly.h"

#include "Appearance.h"
#include "CompanionAppDelegate.h"
#include "DialogCompanion.h"
#include "DialogCompanionPanel.h"
#include "DirTree.h"
#include "FavoritesDragDrop.h"
#include "HiddenSharesWatch.h"
#include "MyOutlineView.h"
#include "PreferencesSync.h"
#include "SettingsModel.h"
#include "SettingsServices.h"
#include "SettingsWindowController.h"
#include "TextTagsWatch.h"
#include "TreeContextMenu.h"
#include "TreeMonitor.h"
#include "TreeViewController.h"

#include <QApplication>

AppAssembly::AppAssembly(CompanionPanelFactory panelFactory, GoToFolderField *goToFolder)
    : m_settingsServices(std::make_unique<SettingsServices>(SettingsServices::defaults()))
    , m_settingsModel(std::make_unique<SettingsModel>())
    , m_companion(std::make_unique<DialogCompanion>(std::move(panelFactory), goToFolder))
    , m_treeMonitor(std::make_unique<TreeMonitor>())
    , m_hiddenShares(std::make_unique<HiddenSharesWatch>())
    , m_textTags(std::make_unique<TextTagsWatch>())
{
    // The companion only exists until the end of start-up, when it begins watching; the
    // settings window and the shell reach it through the hooks set here.
    DialogCompanion *companion = m_companion.get();

    m_delegate = std::make_unique<CompanionAppDelegate>(
        CompanionAppDelegate::Watchers{*m_treeMonitor, *m_hiddenShares, *m_textTags});
    m_delegate->setSettingsPresenter([this] { settingsWindow().show(); });
    m_delegate->setCompanionHooks({
        .isTrusted = [companion] { return companion->isTrusted(); },
        .setTrusted = [companion](bool trusted) { companion->setTrusted(trusted); },
        .observeRunningApplications = [companion] { companion->observeRunningApplications(); },
        .updateDefersToCompanion = [companion](bool reconcile) { companion->updateDefersToCompanion(reconcile); },
        .updateRunningState = [companion] { companion->updateRunningState(); },
        .openAccessibilitySettings = [companion] { companion->openAccessibilitySettings(); },
    });
    connectSettings();
}

AppAssembly::~AppAssembly()
{
    PreferencesSync::shared().setHooks({});
    // The shell and the settings window reach the companion and the settings: they go first.
    m_delegate.reset();
    m_settingsWindow.reset();
}

SettingsWindowController &AppAssembly::settingsWindow()
{
    if (!m_settingsWindow)
        m_settingsWindow = std::make_unique<SettingsWindowController>(*m_settingsModel, *m_settingsServices);
    return *m_settingsWindow;
}

void AppAssembly::connectSettings()
{
    DialogCompanion *companion = m_companion.get();
    SettingsServices &settings = *m_settingsServices;
    settings.discardPanelIfDetached = [companion] { companion->discardPanelIfDetached(); };
    settings.updateRunningState = [companion] { companion->updateRunningState(); };

    // Settings that arrive from the user's other machines reach the appearance, the trees and
    // the panel.
    PreferencesSyncHooks hooks;
    hooks.applyAppearance = [](const QString &scheme) { applyPreferredScheme(scheme); };
    hooks.reloadOutlines = [](const QStringList &sectionIds) { sharedDirTree().reloadOutlines(sectionIds); };
    hooks.discardPanelIfDetached = [companion] { companion->discardPanelIfDetached(); };
    PreferencesSync::shared().setHooks(std::move(hooks));
}

int AppAssembly::run()
{
    if (!m_delegate->startCompanionApp())
        return m_delegate->exitCodeAfterFailedStart();
    return QApplication::exec();
}

std::unique_ptr<CompanionPanel> AppAssembly::makeCompanionPanel(std::function<void(const QUrl &)> onChoose)
{
    auto panel = std::make_unique<DialogCompanionPanel>(std::move(onChoose));
    equipTree(*panel->treeController());
    return panel;
}

void AppAssembly::equipTree(TreeViewController &tree)
{
    installContextMenu(tree);
    installFavoritesDragDrop(tree);
    installEjectButtons(tree);
}

QStringList AppAssembly::unsetHooks() const
{
    QStringList unset;
    const auto check = [&unset](const QString &name, bool set) {
        if (!set)
            unset.append(name);
    };

    const CompanionAppDelegate::CompanionHooks &companion = m_delegate->companionHooks();
    check(QStringLiteral("CompanionHooks.isTrusted"), bool(companion.isTrusted));
    check(QStringLiteral("CompanionHooks.setTrusted"), bool(companion.setTrusted));
    check(QStringLiteral("CompanionHooks.observeRunningApplications"), bool(companion.observeRunningApplications));
    check(QStringLiteral("CompanionHooks.updateDefersToCompanion"), bool(companion.updateDefersToCompanion));
    check(QStringLiteral("CompanionHooks.updateRunningState"), bool(companion.updateRunningState));
    check(QStringLiteral("CompanionHooks.openAccessibilitySettings"), bool(companion.openAccessibilitySettings));
    check(QStringLiteral("CompanionAppDelegate.settingsPresenter"), m_delegate->hasSettingsPresenter());

    const PreferencesSyncHooks sync = PreferencesSync::shared().hooks();
    check(QStringLiteral("PreferencesSyncHooks.applyAppearance"), bool(sync.applyAppearance));
    check(QStringLiteral("PreferencesSyncHooks.reloadOutlines"), bool(sync.reloadOutlines));
    check(QStringLiteral("PreferencesSyncHooks.discardPanelIfDetached"), bool(sync.discardPanelIfDetached));

    // The settings window's services: the defaults reach every part but the companion, which
    // only the assembly knows.
    const SettingsServices &settings = *m_settingsServices;
    const auto service = [&](const char *name, bool set) {
        check(QStringLiteral("SettingsServices.") + QLatin1String(name), set);
    };
    service("discardPanelIfDetached", bool(settings.discardPanelIfDetached));
    service("reloadOutlines", bool(settings.reloadOutlines));
    service("refreshFavorites", bool(settings.refreshFavorites));
    service("favoritesChildOrder", bool(settings.favoritesChildOrder));
    service("hasFavoritesFolder", bool(settings.hasFavoritesFolder));
    service("isTrusted", bool(settings.isTrusted));
    service("requestAccessibilityAccess", bool(settings.requestAccessibilityAccess));
    service("updateRunningState", bool(settings.updateRunningState));
    service("canOpenAccessibilitySettings", bool(settings.canOpenAccessibilitySettings));
    service("openAccessibilitySettings", bool(settings.openAccessibilitySettings));
    service("observeTrustChanges", bool(settings.observeTrustChanges));
    service("removeTrustObserver", bool(settings.removeTrustObserver));
    service("cloudAccountAvailable", bool(settings.cloudAccountAvailable));
    service("observeCloudAccount", bool(settings.observeCloudAccount));
    service("removeCloudAccountObserver", bool(settings.removeCloudAccountObserver));
    service("startFirstSync", bool(settings.startFirstSync));
    service("loginCommand", bool(settings.loginCommand));
    service("chooseTerminal", bool(settings.chooseTerminal));
    service("alert", bool(settings.alert));
    service("isApplicationActive", bool(settings.isApplicationActive));
    service("applyPreferredScheme", bool(settings.applyPreferredScheme));
    return unset;
}

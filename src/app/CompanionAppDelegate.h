#pragma once

#include "AppcastUpdater.h"
#include "CrashReporter.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class HiddenMainMenu;
class HiddenSharesWatch;
class MenuTracking;
class QMenu;
class QSystemTrayIcon;
class TextTagsWatch;
class TreeMonitor;

// The application delegate: brings the program up in a fixed order, owns the tray icon and its
// menu, the hidden main menu (the application's shortcuts) and the update checks, and is the
// target of the tray menu's actions. One instance, created by main() and kept for the life of
// the process.
class CompanionAppDelegate : public QObject
{
    Q_OBJECT

public:
    // The sixteen steps of start-up, in their order.
    enum class StartupStep {
        InstanceLock = 1,
        CrashReporting,
        UpdaterController,
        StatusItem,
        HiddenMainMenu,
        Appearance,
        PreferencesSync,
        FavoritesFolder,
        CompanionRoots,
        TreeMonitor,
        NetHistoryObserver,
        TextTagQuery,
        AccessibilityPermission,
        RunningApplications,
        DefersToCompanion,
        RunningState,
    };
    Q_ENUM(StartupStep)

    // What start-up asks of the layers below. Defaults: the real services.
    struct Services
    {
        std::function<void()> startPreferencesSync;
        std::function<void()> createFavoritesFolder;
        std::function<void()> buildCompanionRoots;
        std::function<std::optional<QString>()> startTreeMonitor; // a failure text, or nothing
        std::function<void()> observeNetHistory;
        std::function<void()> startTagQuery;
        // Starts the crash and hang reporter (CrashReporter::start by default).
        std::function<void(const CrashReporterOptions &)> startCrashReporter;
        // Opens a web address with the desktop's URL handler and then tells the callback whether a
        // program took it.
        std::function<void(const QUrl &, const std::function<void(bool)> &)> openUrl;
    };

    // The dialog companion, as far as the shell reaches it. The companion registers these when
    // it is created; until then the shell reads the permission itself and the rest does nothing.
    struct CompanionHooks
    {
        std::function<bool()> isTrusted;                  // its published permission flag
        std::function<void(bool)> setTrusted;             // stores the answer of a prompt
        std::function<void()> observeRunningApplications; // (re)starts its running-apps observation
        std::function<void(bool reconcile)> updateDefersToCompanion;
        std::function<void()> updateRunningState; // starts or stops it
        std::function<void()> openAccessibilitySettings;
    };

    struct Configuration
    {
        QString lockPath;             // default: InstanceLock::defaultPath()
        QString reportsDirectory;     // default: CrashReporter::defaultReportsDirectory()
        QString reportDataSourceName; // default: the build setting
        QUrl appcastUrl;              // default: the build setting
        QString siteUrl;              // default: the build setting
        QString forumUrl;             // default: the build setting
        static Configuration fromBuild();
    };

    // The watchers of the model that start-up starts; the caller owns them and keeps them past
    // the delegate.
    struct Watchers
    {
        TreeMonitor &treeMonitor;
        HiddenSharesWatch &hiddenShares;
        TextTagsWatch &textTags;
    };

    // The real services and the build's configuration.
    explicit CompanionAppDelegate(Watchers watchers, QObject *parent = nullptr);
    CompanionAppDelegate(Configuration configuration, Services services, QObject *parent = nullptr);
    ~CompanionAppDelegate() override;

    // How the settings window is shown; showSettings() calls it.
    void setSettingsPresenter(std::function<void()> present);
    bool hasSettingsPresenter() const { return bool(m_settingsPresenter); }

    void setCompanionHooks(CompanionHooks hooks);
    const CompanionHooks &companionHooks() const { return m_companion; }
    // Called before each step of start-up runs (tests record the order with it).
    void setStepObserver(std::function<void(StartupStep)> observer);

    // Runs start-up. False when another instance holds the lock or the lock file is refused:
    // nothing after the lock ran, and the caller ends the process (a refused lock file has
    // already been named on standard error).
    bool startCompanionApp();
    int exitCodeAfterFailedStart() const { return m_lockRefused ? 1 : 0; }

    int instanceLock() const { return m_instanceLock; }
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    QMenu *statusMenu() const { return m_statusMenu.get(); }
    AppcastUpdater *updaterController() const { return m_updaterController; }
    HiddenMainMenu *hiddenMainMenu() const { return m_hiddenMainMenu; }

    // Fills the reporter's options: data source name, no debug output, no personal data,
    // uncaught exceptions reported, hangs after 7.0 s, filterHangReport as the filter.
    void configureCrashReporter(CrashReporterOptions &options) const;
    // The hang filter: the event, or nothing when it is an "AppHang" raised while a modal run is
    // in progress, a menu is tracked, or within 6.5 s of launch. Safe from any thread.
    static std::optional<ReportEvent> filterHangReport(const ReportEvent &event);

    // "preferredScheme": "Light", "Dark", else the desktop's own.
    static void applyStoredAppearance();

    // The rows of the link table: a title and an address, or an empty title for a separator.
    struct LinkRow
    {
        QString title;
        QString address;
    };
    QList<LinkRow> linkTable() const;

    // Removes every item of `menu` and adds the tray menu's rows.
    void buildStatusMenu(QMenu *menu);

public slots:
    void showSettings();
    void allowAccess();
    void checkForUpdates();
    // Opens the address; when no program can, a message shows it to copy.
    void openLink(const QUrl &url);

private:
    void step(StartupStep step);
    bool takeInstanceLock();
    void startCrashReporting();
    void installStatusItem();
    void installHiddenMainMenu();
    void askForAccessibility();
    bool companionTrusts() const;
    void showUpdateResult(const AppcastUpdater::Result &result, bool userInitiated);
    void showUnopenedLink(const QUrl &url);

    Configuration m_configuration;
    Services m_services;
    CompanionHooks m_companion;
    std::function<void()> m_settingsPresenter;
    std::function<void(StartupStep)> m_stepObserver;

    QSystemTrayIcon *m_statusItem = nullptr;
    std::unique_ptr<QMenu> m_statusMenu;
    int m_instanceLock = -1;
    bool m_lockRefused = false;
    MenuTracking *m_modalWatch = nullptr;
    AppcastUpdater *m_updaterController = nullptr;
    HiddenMainMenu *m_hiddenMainMenu = nullptr;
    bool m_saidNoTray = false;
};

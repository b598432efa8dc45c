#pragma once

#include "AppcastUpdater.h"
#include "CrashReporter.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CompanionControls;
class HiddenMainMenu;
class MenuTracking;
class QMenu;
class QSystemTrayIcon;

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

    // What start-up asks of the layers below (AppStartupServices in the program).
    class Services
    {
    public:
        virtual ~Services() = default;
        virtual void startPreferencesSync() = 0;
        virtual void createFavoritesFolder() = 0;
        virtual void buildCompanionRoots() = 0;
        // A failure text, or nothing.
        virtual std::optional<QString> startTreeMonitor() = 0;
        virtual void observeNetHistory() = 0;
        virtual void startTagQuery() = 0;
        virtual void startCrashReporter(const CrashReporterOptions &options) = 0;
        // Opens a web address with the desktop's URL handler and then tells `done` whether a
        // program took it.
        virtual void openUrl(const QUrl &url, const std::function<void(bool)> &done) = 0;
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

    // `services` and `companion` are the caller's and outlive the delegate.
    CompanionAppDelegate(Configuration configuration, Services &services, CompanionControls &companion,
                         QObject *parent = nullptr);
    ~CompanionAppDelegate() override;

    // Runs start-up. False when another instance holds the lock or the lock file is refused:
    // nothing after the lock ran, and the caller ends the process (a refused lock file has
    // already been named on standard error and in a notice, startFailureNotice(), which the
    // caller lets the user read before it ends).
    bool startCompanionApp();
    int exitCodeAfterFailedStart() const { return m_lockRefused ? 1 : 0; }
    // The window that says why the program could not start; none when it started or another
    // instance runs.
    QWidget *startFailureNotice() const { return m_startFailureNotice; }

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

Q_SIGNALS:
    // Emitted as each step of start-up begins.
    void startupStepBegan(CompanionAppDelegate::StartupStep step);
    // The user asked for the settings window.
    void settingsRequested();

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
    void showUpdateResult(const AppcastUpdater::Result &result, bool userInitiated);
    void showUnopenedLink(const QUrl &url);

    Configuration m_configuration;
    Services &m_services;
    CompanionControls &m_companion;

    QSystemTrayIcon *m_statusItem = nullptr;
    std::unique_ptr<QMenu> m_statusMenu;
    int m_instanceLock = -1;
    bool m_lockRefused = false;
    QPointer<QWidget> m_startFailureNotice;
    MenuTracking *m_modalWatch = nullptr;
    AppcastUpdater *m_updaterController = nullptr;
    HiddenMainMenu *m_hiddenMainMenu = nullptr;
    bool m_saidNoTray = false;
};

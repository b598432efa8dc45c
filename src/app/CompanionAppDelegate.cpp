/*
 * Runs the program's start-up as a fixed series of steps, each logged and announced through
 * step(). Taking the single-instance lock comes first, and start-up stops when it fails. Then come
 * crash reporting, the update checker, the tray icon, the hidden menu, the stored appearance, and
 * the Services and CompanionControls calls. The tray menu is rebuilt each time it is about to
 * show, so its rows follow the current save state, accessibility and updater. Update results and
 * links nothing could open reach the user through non-modal message boxes.
 */
#include "CompanionAppDelegate.h"

#include "Accessibility.h"
#include "AppcastUpdater.h"
#include "Appearance.h"
#include "BuildSettings.h"
#include "CompanionControls.h"
#include "DebugLog.h"
#include "FailureNotice.h"
#include "FileNames.h"
#include "HiddenMainMenu.h"
#include "InstanceActivation.h"
#include "InstanceLock.h"
#include "ModalState.h"
#include "ModuleGlobals.h"
#include "Preferences.h"
#include "ReportUploader.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>

#include <cstdio>

// Collects the lock path, the reports directory and the build-time addresses; a caller may also
// fill a Configuration by hand.
CompanionAppDelegate::Configuration CompanionAppDelegate::Configuration::fromBuild()
{
    Configuration configuration;
    configuration.lockPath = InstanceLock::defaultPath();
    configuration.reportsDirectory = CrashReporter::defaultReportsDirectory();
    configuration.reportDataSourceName = BuildSettings::reportDataSourceName();
    configuration.appcastUrl = BuildSettings::appcastUrl();
    configuration.siteUrl = BuildSettings::siteUrl();
    configuration.forumUrl = BuildSettings::forumUrl();
    return configuration;
}

CompanionAppDelegate::CompanionAppDelegate(Configuration configuration, Services &services,
                                           CompanionControls &companion, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_services(services)
    , m_companion(companion)
{
}

CompanionAppDelegate::~CompanionAppDelegate()
{
    // The menu belongs to m_statusMenu and is destroyed with the members. The tray icon, a child,
    // is deleted later by the QObject base. Detaching first keeps the icon from pointing at a dead
    // menu.
    if (m_statusItem)
        m_statusItem->setContextMenu(nullptr);
}

void CompanionAppDelegate::step(StartupStep step)
{
    // The debug log's clock then shows where start-up spends its time.
    TN_DEBUG(QStringLiteral("Start-up: ") + QLatin1String(QMetaEnum::fromType<StartupStep>().valueToKey(int(step))));
    Q_EMIT startupStepBegan(step);
}

bool CompanionAppDelegate::startCompanionApp()
{
    step(StartupStep::InstanceLock);
    // Without the lock nothing else starts: the caller gets false, and this instance either
    // activated the running one or showed why it cannot start.
    if (!takeInstanceLock())
        return false;

    step(StartupStep::CrashReporting);
    startCrashReporting();

    step(StartupStep::UpdaterController);
    // Replaces any earlier updater, so a second start-up does not leave two schedules running.
    delete m_updaterController;
    // With an empty or non-HTTPS feed address, startUpdater does nothing and the menu's update
    // item stays disabled.
    m_updaterController = new AppcastUpdater(m_configuration.appcastUrl, BuildSettings::version(), this);
    connect(m_updaterController, &AppcastUpdater::checkFinished, this, &CompanionAppDelegate::showUpdateResult);
    m_updaterController->startUpdater();

    step(StartupStep::StatusItem);
    installStatusItem();

    step(StartupStep::HiddenMainMenu);
    installHiddenMainMenu();

    step(StartupStep::Appearance);
    applyStoredAppearance();

    step(StartupStep::PreferencesSync);
    m_services.startPreferencesSync();

    step(StartupStep::FavoritesFolder);
    m_services.createFavoritesFolder();

    step(StartupStep::CompanionRoots);
    m_services.buildCompanionRoots();

    step(StartupStep::TreeMonitor);
    // A monitor that fails to start is only logged; the remaining steps still run.
    if (const std::optional<QString> error = m_services.startTreeMonitor())
        TN_DEBUG(QStringLiteral("Companion: folder monitoring didn't start: ") + *error);

    step(StartupStep::NetHistoryObserver);
    m_services.observeNetHistory();

    step(StartupStep::TextTagQuery);
    m_services.startTagQuery();

    step(StartupStep::AccessibilityPermission);
    askForAccessibility();

    step(StartupStep::RunningApplications);
    m_companion.observeRunningApplications();

    step(StartupStep::DefersToCompanion);
    m_companion.updateDefersToCompanion(false);

    step(StartupStep::RunningState);
    m_companion.updateRunningState();
    return true;
}

bool CompanionAppDelegate::takeInstanceLock()
{
    const InstanceLock::Result lock = InstanceLock::acquire(m_configuration.lockPath);
    // The descriptor stays open whatever the outcome; the process ends soon when it failed.
    m_instanceLock = lock.fd;
    switch (lock.outcome) {
    case InstanceLock::Outcome::Acquired:
        // A later start shows the settings window, the program's only window of its own.
        InstanceActivation::current().listen([this] { showSettings(); });
        return true;
    case InstanceLock::Outcome::HeldElsewhere:
        TN_DEBUG(QStringLiteral("Trovel Nubi is already running"));
        // Hands over to the running instance, whose listener shows its settings; this one then
        // returns false.
        InstanceActivation::current().activateRunning();
        return false;
    case InstanceLock::Outcome::Refused:
        m_lockRefused = true;
        std::fprintf(stderr, "Trovel Nubi cannot start: %s\n", qPrintable(lock.error));
        // Started from the session's autostart, nobody reads standard error: a small window says it.
        m_startFailureNotice = showFailureNotice(QStringLiteral("Trovel Nubi cannot start."), lock.error);
        return false;
    }
    // Reached only by a value outside the three handled outcomes, which counts as failure.
    return false;
}

void CompanionAppDelegate::configureCrashReporter(CrashReporterOptions &options) const
{
    options.dataSourceName = m_configuration.reportDataSourceName;
    options.debug = false;
    options.sendDefaultPersonalData = false;
    options.reportUncaughtExceptions = true;
    // Hangs over 7 seconds become AppHang reports, which filterHangReport below may drop.
    options.appHangTimeoutSeconds = 7.0;
    options.beforeSend = filterHangReport;
    options.release = BuildSettings::version();
    options.reportsDirectory = m_configuration.reportsDirectory;
}

void CompanionAppDelegate::startCrashReporting()
{
    // Reports are always kept on this machine, so the launch time and the menu tracking that
    // the hang filter reads are needed with or without a reporting service.
    ModalState::recordLaunch();
    CrashReporterOptions options;
    configureCrashReporter(options);
    m_services.startCrashReporter(options);
    // The menu watcher is made once, on the first start-up, and lives as a child of the delegate.
    if (!m_modalWatch)
        m_modalWatch = new MenuTracking(this);

    // Reports of earlier runs leave now, when a reporting service is set.
    auto *uploader = new ReportUploader(options.dataSourceName, options.reportsDirectory, this);
    if (uploader->isEnabled())
        uploader->uploadPending();
    else
        delete uploader;
}

std::optional<ReportEvent> CompanionAppDelegate::filterHangReport(const ReportEvent &event)
{
    // Only events whose first exception has the mechanism "AppHang" are examined; all others pass
    // unchanged.
    if (!event.exceptions || event.exceptions->isEmpty())
        return event;
    const ReportException &first = event.exceptions->first();
    if (!first.mechanism || first.mechanism->type != QLatin1String("AppHang"))
        return event;
    // ModalState, fed by recordLaunch and the menu watcher, decides whether this hang is dropped.
    if (ModalState::shouldDropHangReport())
        return std::nullopt;
    return event;
}

void CompanionAppDelegate::applyStoredAppearance()
{
    // With nothing stored the scheme is empty, so no palette of its own is set and the style is
    // left alone.
    const QString scheme = Preferences::storedString(Settings::preferredScheme).value_or(QString());
    const bool ownPalette = scheme == QLatin1String("Light") || scheme == QLatin1String("Dark");
    // A light or dark palette needs a style that paints with it; the desktop's may not.
    if (ownPalette && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const QString style = QApplication::style()->name().toLower();
        // Style names are compared in lower case. Example: "Windows" is replaced by Fusion, while
        // "Fusion" and "Breeze" are kept.
        if (style != QLatin1String("fusion") && style != QLatin1String("breeze"))
            QApplication::setStyle(QStringLiteral("Fusion"));
    }
    applyPreferredScheme(scheme);
}

void CompanionAppDelegate::installStatusItem()
{
    QIcon icon(QStringLiteral(":/trovel.svg"));
    // Falls back to the theme's folder icon when the bundled icon cannot be loaded.
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("folder"));
    delete m_statusItem;
    m_statusItem = new QSystemTrayIcon(icon, this);
    m_statusItem->setToolTip(QStringLiteral("Trovel Nubi"));
    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->setAccessibleName(QStringLiteral("Trovel Nubi"));
    // The menu is rebuilt just before each showing, so its rows show the current state.
    connect(m_statusMenu.get(), &QMenu::aboutToShow, this, [this] { buildStatusMenu(m_statusMenu.get()); });
    m_statusItem->setContextMenu(m_statusMenu.get());
    // Some trays send only clicks: a left click opens the same menu.
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The visibility check keeps a second click from reopening a menu that is already open.
        if (reason == QSystemTrayIcon::Trigger && !m_statusMenu->isVisible())
            m_statusMenu->popup(QCursor::pos());
    });
    // m_saidNoTray makes the no-tray message print once per run, even when the icon is installed
    // again.
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !m_saidNoTray) {
        m_saidNoTray = true;
        std::fprintf(stderr,
                     "Trovel Nubi: no system tray is running, so its icon is not shown; "
                     "the panel beside file dialogs works without it.\n");
    }
    m_statusItem->show();
}

void CompanionAppDelegate::installHiddenMainMenu()
{
    if (!m_hiddenMainMenu)
        m_hiddenMainMenu = new HiddenMainMenu(this);
}

QList<CompanionAppDelegate::LinkRow> CompanionAppDelegate::linkTable() const
{
    // The trailing slash is dropped so that the paths below, which start with one, do not double
    // it.
    const QString site = withoutTrailingSlash(m_configuration.siteUrl);
    // An empty title marks a separator for buildStatusMenu.
    return {
        {QStringLiteral("Ask a Question"), site + QStringLiteral("/askquestion/?ref=app")},
        {QStringLiteral("Report an Issue"), site + QStringLiteral("/reportbug/?ref=app")},
        {QStringLiteral("Suggest a Feature"), site + QStringLiteral("/suggestfeature")},
        {QString(), QString()},
        {QStringLiteral("Discuss on Reddit"), m_configuration.forumUrl},
    };
}

void CompanionAppDelegate::buildStatusMenu(QMenu *menu)
{
    // clear() deletes the old actions and with them their connections, including the updater one
    // made below. Repeated rebuilds therefore do not pile up connections.
    menu->clear();
    // Connects the item to a member function or a lambda. A shortcut, when given, is also
    // displayed in the context menu.
    const auto add = [this, menu](const QString &title, auto slot, const QKeySequence &key = QKeySequence()) {
        QAction *action = menu->addAction(title);
        connect(action, &QAction::triggered, this, slot);
        if (!key.isEmpty()) {
            action->setShortcut(key);
            action->setShortcutVisibleInContextMenu(true);
        }
        return action;
    };

    const QString saveProblem = UserDefaults::standard().saveProblem();
    if (!saveProblem.isEmpty()) {
        // Only tells: changes are kept in memory and saved once they can be.
        menu->addAction(QStringLiteral("Settings cannot be saved"))->setEnabled(false);
        menu->addSeparator();
    }
    if (!m_companion.isTrusted()) {
        // Only says why the next item is there: it does nothing, so it is shown disabled.
        menu->addAction(QStringLiteral("Trovel Nubi needs Accessibility access"))->setEnabled(false);
        add(QStringLiteral("Allow Accessibility Access…"), &CompanionAppDelegate::allowAccess);
        menu->addSeparator();
    }
    add(QStringLiteral("Settings…"), &CompanionAppDelegate::showSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QAction *update = add(QStringLiteral("Check for Updates…"), &CompanionAppDelegate::checkForUpdates);
    // Disabled while a check runs or when the feed address is rejected; the connection below
    // re-enables it when a check ends.
    update->setEnabled(m_updaterController && m_updaterController->canCheckForUpdates());
    if (m_updaterController)
        connect(m_updaterController, &AppcastUpdater::canCheckForUpdatesChanged, update, &QAction::setEnabled);
    menu->addSeparator();
    for (const LinkRow &row : linkTable()) {
        if (row.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        // An address without a scheme, such as an empty forum address, leaves the action's data
        // empty. openLink then does nothing.
        const QUrl url(row.address, QUrl::StrictMode);
        QAction *link = menu->addAction(row.title);
        link->setData(url.isValid() && !url.scheme().isEmpty() ? QVariant(url) : QVariant());
        connect(link, &QAction::triggered, this, [this, link] { openLink(link->data().toUrl()); });
    }
    menu->addSeparator();
    add(
        QStringLiteral("Quit Trovel Nubi"), [] { QCoreApplication::quit(); }, QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Logs the item count, which counts separators too.
    TN_DEBUG(QStringLiteral("Status menu: rebuilt with %1 items").arg(menu->actions().size()));
}

// Only emits; whoever is connected to settingsRequested shows the window.
void CompanionAppDelegate::showSettings() { Q_EMIT settingsRequested(); }

void CompanionAppDelegate::askForAccessibility()
{
    AccessibilityBackend &accessibility = AccessibilityBackend::current();
    // The prompt appears only when the process is not already trusted, so a trusted start stays
    // quiet.
    if (accessibility.isProcessTrusted())
        return;
    const bool trusted = accessibility.isProcessTrustedWithPrompt(true);
    m_companion.setTrusted(trusted);
}

void CompanionAppDelegate::allowAccess()
{
    AccessibilityBackend &accessibility = AccessibilityBackend::current();
    // Unlike start-up, this prompts unconditionally, then opens the accessibility settings too.
    const bool trusted = accessibility.isProcessTrustedWithPrompt(true);
    m_companion.setTrusted(trusted);
    m_companion.openAccessibilitySettings();
    // Here the prompt is the switch itself: still off, it could not be turned on.
    if (!accessibility.isProcessTrusted()) {
        TN_DEBUG(QStringLiteral("Status menu: the desktop's accessibility could not be switched on"));
        showFailureNotice(QStringLiteral("Trovel Nubi could not switch on the desktop’s accessibility."),
                          QStringLiteral("The desktop’s accessibility service did not answer. Switch on "
                                         "accessibility (assistive technologies) in the desktop’s settings, "
                                         "then log out and in again."));
    }
}

void CompanionAppDelegate::checkForUpdates()
{
    if (!m_updaterController)
        return;
    // Queued, so the check starts on a later turn of the event loop, after the menu action's
    // handler has returned.
    QMetaObject::invokeMethod(m_updaterController, &AppcastUpdater::checkForUpdates, Qt::QueuedConnection);
}

void CompanionAppDelegate::openLink(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty())
        return;
    // The QPointer lets the callback arrive after the delegate is gone without touching it.
    m_services.openUrl(url, [self = QPointer<CompanionAppDelegate>(this), url](bool opened) {
        if (!opened && self)
            self->showUnopenedLink(url);
    });
}

void CompanionAppDelegate::showUnopenedLink(const QUrl &url)
{
    // No program took the address: the user gets it to open elsewhere.
    const QString address = url.toString();
    TN_DEBUG(QStringLiteral("Status menu: no program opened ") + address);
    bool shownBefore = false;
    QMessageBox *box = showFailureNotice(
        QStringLiteral("No app on this computer could open the link. You can copy its address and open it "
                       "in a web browser."),
        address, &shownBefore);
    // When showFailureNotice reports the box as shown before, the icon and the copy button are not
    // added again.
    if (shownBefore)
        return;
    box->setIcon(QMessageBox::Information);
    QPushButton *copy = box->addButton(QStringLiteral("Copy Address"), QMessageBox::AcceptRole);
    // The address is captured by value, so the button still copies it after this method has
    // returned.
    connect(copy, &QPushButton::clicked, box, [address] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(address);
    });
}

void CompanionAppDelegate::showUpdateResult(const AppcastUpdater::Result &result, bool userInitiated)
{
    // Checks of their own accord speak only of a new version.
    if (result.outcome != AppcastUpdater::Outcome::NewerVersion && !userInitiated)
        return;
    auto *box = new QMessageBox;
    // The box deletes itself once closed, so nothing here keeps it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    switch (result.outcome) {
    case AppcastUpdater::Outcome::NewerVersion: {
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("Trovel Nubi %1 is available.").arg(result.version));
        box->setInformativeText(
            QStringLiteral("You have version %1. Its download page tells how to install the new one.")
                .arg(BuildSettings::version()));
        QPushButton *open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        // The page is copied into the lambda because the result reference ends with the signal.
        connect(open, &QPushButton::clicked, this, [this, page = result.page] { openLink(page); });
        break;
    }
    case AppcastUpdater::Outcome::UpToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("You’re up to date!"));
        box->setInformativeText(
            QStringLiteral("Trovel Nubi %1 is the newest version available.").arg(BuildSettings::version()));
        box->addButton(QMessageBox::Ok);
        break;
    case AppcastUpdater::Outcome::Failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Trovel Nubi could not check for updates."));
        box->setInformativeText(result.error);
        box->addButton(QMessageBox::Ok);
        break;
    }
    // Non-modal, so the tray menu and the panel keep working while the box is open.
    box->setModal(false);
    box->show();
}

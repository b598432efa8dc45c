#include "CompanionAppDelegate.h"

#include "Accessibility.h"
#include "AppcastUpdater.h"
#include "Appearance.h"
#include "BuildSettings.h"
#include "CompanionRoots.h"
#include "DebugLog.h"
#include "DesktopEntry.h"
#include "DirTree.h"
#include "FailureNotice.h"
#include "FileNames.h"
#include "HiddenMainMenu.h"
#include "HiddenSharesWatch.h"
#include "InstanceLock.h"
#include "MessageBoxSyncPrompt.h"
#include "ModalState.h"
#include "ModuleGlobals.h"
#include "Preferences.h"
#include "PreferencesSync.h"
#include "ReportUploader.h"
#include "TextTagsWatch.h"
#include "TreeMonitor.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>

#include <cstdio>

namespace {

void startSettingsSynchronisation()
{
    // Its hooks into the trees and the companion are connected where the program is assembled.
    PreferencesSync::shared().setPrompt(std::make_shared<MessageBoxSyncPrompt>());
    startPreferencesSync();
}

// The desktop's handler for the address, told to `done` without blocking: `gio open` fails when
// no handler is registered and ends once one has been started. Without gio, Qt's opener
// (xdg-open), which answers only whether it could itself be started.
void openWithDesktop(const QUrl &url, const std::function<void(bool)> &done)
{
    const QString gio = Launcher::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) {
        done(QDesktopServices::openUrl(url));
        return;
    }
    auto *process = new QProcess(qApp);
    process->setProgram(gio);
    process->setArguments({QStringLiteral("open"), QString::fromUtf8(url.toEncoded())});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, done](int exitCode, QProcess::ExitStatus status) {
        process->deleteLater();
        done(status == QProcess::NormalExit && exitCode == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        done(false);
    });
    process->start();
}

CompanionAppDelegate::Services realServices(const CompanionAppDelegate::Watchers &watchers)
{
    TreeMonitor *treeMonitor = &watchers.treeMonitor;
    HiddenSharesWatch *hiddenShares = &watchers.hiddenShares;
    TextTagsWatch *textTags = &watchers.textTags;
    CompanionAppDelegate::Services services;
    services.startPreferencesSync = startSettingsSynchronisation;
    services.createFavoritesFolder = [] { createFavoritesFolder(); };
    services.buildCompanionRoots = [] { buildCompanionRoots(); };
    services.startTreeMonitor = [treeMonitor] { return treeMonitor->start(); };
    services.observeNetHistory = [hiddenShares] { hiddenShares->observeNetHistory(); };
    services.startTagQuery = [textTags] { textTags->startTagQuery(); };
    services.startCrashReporter = [](const CrashReporterOptions &options) { CrashReporter::start(options); };
    services.openUrl = openWithDesktop;
    return services;
}

} // namespace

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

CompanionAppDelegate::CompanionAppDelegate(Watchers watchers, QObject *parent)
    : CompanionAppDelegate(Configuration::fromBuild(), realServices(watchers), parent)
{
}

CompanionAppDelegate::CompanionAppDelegate(Configuration configuration, Services services, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_services(std::move(services))
{
}

CompanionAppDelegate::~CompanionAppDelegate()
{
    if (m_statusItem)
        m_statusItem->setContextMenu(nullptr);
}

void CompanionAppDelegate::setSettingsPresenter(std::function<void()> present)
{
    m_settingsPresenter = std::move(present);
}

void CompanionAppDelegate::setCompanionHooks(CompanionHooks hooks) { m_companion = std::move(hooks); }

void CompanionAppDelegate::setStepObserver(std::function<void(StartupStep)> observer)
{
    m_stepObserver = std::move(observer);
}

void CompanionAppDelegate::step(StartupStep step)
{
    if (m_stepObserver)
        m_stepObserver(step);
}

bool CompanionAppDelegate::startCompanionApp()
{
    step(StartupStep::InstanceLock);
    if (!takeInstanceLock())
        return false;

    step(StartupStep::CrashReporting);
    startCrashReporting();

    step(StartupStep::UpdaterController);
    delete m_updaterController;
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
    if (m_services.startPreferencesSync)
        m_services.startPreferencesSync();

    step(StartupStep::FavoritesFolder);
    if (m_services.createFavoritesFolder)
        m_services.createFavoritesFolder();

    step(StartupStep::CompanionRoots);
    if (m_services.buildCompanionRoots)
        m_services.buildCompanionRoots();

    step(StartupStep::TreeMonitor);
    if (m_services.startTreeMonitor) {
        if (const std::optional<QString> error = m_services.startTreeMonitor())
            TN_DEBUG(QStringLiteral("Companion: folder monitoring didn't start: ") + *error);
    }

    step(StartupStep::NetHistoryObserver);
    if (m_services.observeNetHistory)
        m_services.observeNetHistory();

    step(StartupStep::TextTagQuery);
    if (m_services.startTagQuery)
        m_services.startTagQuery();

    step(StartupStep::AccessibilityPermission);
    askForAccessibility();

    step(StartupStep::RunningApplications);
    if (m_companion.observeRunningApplications)
        m_companion.observeRunningApplications();

    step(StartupStep::DefersToCompanion);
    if (m_companion.updateDefersToCompanion)
        m_companion.updateDefersToCompanion(false);

    step(StartupStep::RunningState);
    if (m_companion.updateRunningState)
        m_companion.updateRunningState();
    return true;
}

bool CompanionAppDelegate::takeInstanceLock()
{
    const InstanceLock::Result lock = InstanceLock::acquire(m_configuration.lockPath);
    // The descriptor stays open whatever the outcome; the process ends soon when it failed.
    m_instanceLock = lock.fd;
    switch (lock.outcome) {
    case InstanceLock::Outcome::Acquired: return true;
    case InstanceLock::Outcome::HeldElsewhere: TN_DEBUG(QStringLiteral("Trovel Nubi is already running")); return false;
    case InstanceLock::Outcome::Refused:
        m_lockRefused = true;
        std::fprintf(stderr, "Trovel Nubi cannot start: %s\n", qPrintable(lock.error));
        return false;
    }
    return false;
}

void CompanionAppDelegate::configureCrashReporter(CrashReporterOptions &options) const
{
    options.dataSourceName = m_configuration.reportDataSourceName;
    options.debug = false;
    options.sendDefaultPersonalData = false;
    options.reportUncaughtExceptions = true;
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
    if (m_services.startCrashReporter)
        m_services.startCrashReporter(options);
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
    if (!event.exceptions || event.exceptions->isEmpty())
        return event;
    const ReportException &first = event.exceptions->first();
    if (!first.mechanism || first.mechanism->type != QLatin1String("AppHang"))
        return event;
    if (ModalState::shouldDropHangReport())
        return std::nullopt;
    return event;
}

void CompanionAppDelegate::applyStoredAppearance()
{
    const QString scheme = Preferences::storedString(Settings::preferredScheme).value_or(QString());
    const bool ownPalette = scheme == QLatin1String("Light") || scheme == QLatin1String("Dark");
    // A light or dark palette needs a style that paints with it; the desktop's may not.
    if (ownPalette && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const QString style = QApplication::style()->name().toLower();
        if (style != QLatin1String("fusion") && style != QLatin1String("breeze"))
            QApplication::setStyle(QStringLiteral("Fusion"));
    }
    applyPreferredScheme(scheme);
}

void CompanionAppDelegate::installStatusItem()
{
    QIcon icon(QStringLiteral(":/trovel.svg"));
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("folder"));
    delete m_statusItem;
    m_statusItem = new QSystemTrayIcon(icon, this);
    m_statusItem->setToolTip(QStringLiteral("Trovel Nubi"));
    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->setAccessibleName(QStringLiteral("Trovel Nubi"));
    connect(m_statusMenu.get(), &QMenu::aboutToShow, this, [this] { buildStatusMenu(m_statusMenu.get()); });
    m_statusItem->setContextMenu(m_statusMenu.get());
    // Some trays send only clicks: a left click opens the same menu.
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && !m_statusMenu->isVisible())
            m_statusMenu->popup(QCursor::pos());
    });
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
    const QString site = withoutTrailingSlash(m_configuration.siteUrl);
    return {
        {QStringLiteral("Ask a Question"), site + QStringLiteral("/askquestion/?ref=app")},
        {QStringLiteral("Report an Issue"), site + QStringLiteral("/reportbug/?ref=app")},
        {QStringLiteral("Suggest a Feature"), site + QStringLiteral("/suggestfeature")},
        {QString(), QString()},
        {QStringLiteral("Discuss on Reddit"), m_configuration.forumUrl},
    };
}

bool CompanionAppDelegate::companionTrusts() const
{
    if (m_companion.isTrusted)
        return m_companion.isTrusted();
    return AccessibilityBackend::current().isProcessTrusted();
}

void CompanionAppDelegate::buildStatusMenu(QMenu *menu)
{
    menu->clear();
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
    if (!companionTrusts()) {
        // Only says why the next item is there: it does nothing, so it is shown disabled.
        menu->addAction(QStringLiteral("Trovel Nubi needs Accessibility access"))->setEnabled(false);
        add(QStringLiteral("Allow Accessibility Access…"), &CompanionAppDelegate::allowAccess);
        menu->addSeparator();
    }
    add(QStringLiteral("Settings…"), &CompanionAppDelegate::showSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QAction *update = add(QStringLiteral("Check for Updates…"), &CompanionAppDelegate::checkForUpdates);
    update->setEnabled(m_updaterController && m_updaterController->canCheckForUpdates());
    if (m_updaterController)
        connect(m_updaterController, &AppcastUpdater::canCheckForUpdatesChanged, update, &QAction::setEnabled);
    menu->addSeparator();
    for (const LinkRow &row : linkTable()) {
        if (row.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        const QUrl url(row.address, QUrl::StrictMode);
        QAction *link = menu->addAction(row.title);
        link->setData(url.isValid() && !url.scheme().isEmpty() ? QVariant(url) : QVariant());
        connect(link, &QAction::triggered, this, [this, link] { openLink(link->data().toUrl()); });
    }
    menu->addSeparator();
    add(
        QStringLiteral("Quit Trovel Nubi"), [] { QCoreApplication::quit(); }, QKeySequence(Qt::CTRL | Qt::Key_Q));
    TN_DEBUG(QStringLiteral("Status menu: rebuilt with %1 items").arg(menu->actions().size()));
}

void CompanionAppDelegate::showSettings()
{
    if (m_settingsPresenter)
        m_settingsPresenter();
}

void CompanionAppDelegate::askForAccessibility()
{
    AccessibilityBackend &accessibility = AccessibilityBackend::current();
    if (accessibility.isProcessTrusted())
        return;
    const bool trusted = accessibility.isProcessTrustedWithPrompt(true);
    if (m_companion.setTrusted)
        m_companion.setTrusted(trusted);
}

void CompanionAppDelegate::allowAccess()
{
    AccessibilityBackend &accessibility = AccessibilityBackend::current();
    const bool trusted = accessibility.isProcessTrustedWithPrompt(true);
    if (m_companion.setTrusted)
        m_companion.setTrusted(trusted);
    if (m_companion.openAccessibilitySettings)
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
    QMetaObject::invokeMethod(m_updaterController, &AppcastUpdater::checkForUpdates, Qt::QueuedConnection);
}

void CompanionAppDelegate::openLink(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty() || !m_services.openUrl)
        return;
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
    if (shownBefore)
        return;
    box->setIcon(QMessageBox::Information);
    QPushButton *copy = box->addButton(QStringLiteral("Copy Address"), QMessageBox::AcceptRole);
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
    box->setModal(false);
    box->show();
}

/*
 * Builds the General settings page and keeps its rows in step with the system state and the
 * settings model. The constructor caches the trust, autostart and cloud-account state from the
 * services, lays out the permission, startup, terminal, sync and updates sections, and only then
 * fills them through showPermission, showTerminal and showCloud before it listens to model
 * changes. The action and refresh methods rewrite the cached fields (m_isTrusted,
 * m_loginItemStatus, m_terminalIcon, m_terminalSupportsFolders, m_iCloudAvailable) and, when they
 * change something, finish by calling the matching show method to repaint the widgets. tabShown
 * and tabHidden form a pair that registers and removes the cloud-account observer, with m_shown
 * guarding against doubled calls.
 */
#include "GeneralSettingsTab.h"

#include "DebugLog.h"
#include "FileCloudStore.h"
#include "NubiSettingsView.h"
#include "PaletteColors.h"
#include "SettingsIcons.h"
#include "SettingsModel.h"
#include "SettingsServices.h"
#include "SpecialFolders.h"
#include "TerminalChooser.h"
#include "XdgDirectories.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>

namespace {

// Every string on the page is translated in the same "Localizable" context.
QString localized(const char *text) { return QCoreApplication::translate("Localizable", text); }

// Indices passed to paletteColor: green for the granted permission, orange for both warnings.
constexpr int greenIndex = 8;
constexpr int orangeIndex = 6;

} // namespace

GeneralSettingsTab::GeneralSettingsTab(NubiSettingsView &view, QWidget *parent)
    : SettingsPage(parent)
    , m_view(view)
{
    SettingsModel &model = view.model();
    SettingsServices &services = view.services();
    // These cached copies let the show methods paint without asking the services again;
    // refreshPermissionStates, setLoginItem and ubiquityIdentityChanged rewrite them later.
    m_isTrusted = services.isTrusted();
    m_loginItemStatus = Autostart::status();
    m_iCloudAvailable = services.cloudAccountAvailable();

    // The permission: what the application can do now, and the way to change it.
    auto *permission = new SettingsSection(localized("Accessibility Permission"));
    QWidget *stateRow = makeRow();
    // The cast assumes that makeRow gives each row a QHBoxLayout, and every row below relies on
    // the same thing.
    auto *stateLayout = static_cast<QHBoxLayout *>(stateRow->layout());
    m_permissionSymbol = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 16);
    stateLayout->addWidget(m_permissionSymbol, 0, Qt::AlignVCenter);
    m_permissionLabel = new WrappingLabel;
    stateLayout->addWidget(m_permissionLabel, 1);
    permission->addRow(stateRow);
    QWidget *buttonRow = makeRow();
    auto *buttonLayout = static_cast<QHBoxLayout *>(buttonRow->layout());
    buttonLayout->addStretch(1);
    m_permissionButton = new QPushButton;
    buttonLayout->addWidget(m_permissionButton);
    permission->addRow(buttonRow);
    permission->setFooter(
        localized("Trovel Nubi will request Accessibility permission to control the Open / Save dialogs "
                  "shown by other apps."));
    addSection(permission);
    // One button does two jobs, and its text is set to match by showPermission: with the
    // permission it opens the system page, without it it asks for access.
    connect(m_permissionButton, &QPushButton::clicked, this, [this] {
        if (m_isTrusted)
            m_view.services().openAccessibilityPage();
        else
            requestAccessibilityAccess();
    });

    auto *startup = new SettingsSection(localized("Startup"));
    QWidget *loginRow = makeRow();
    auto *loginLayout = static_cast<QHBoxLayout *>(loginRow->layout());
    auto *loginLabel = new WrappingLabel(localized("Open Trovel Nubi at login"));
    loginLayout->addWidget(loginLabel, 1);
    m_loginToggle = new NubiThemedToggle;
    m_loginToggle->setAccessibleName(loginLabel->text());
    // The switch is set before its toggled handler is connected, so this first value never writes
    // the autostart entry.
    m_loginToggle->setChecked(isLoginItemOn());
    loginLayout->addWidget(m_loginToggle);
    startup->addRow(loginRow);
    addSection(startup);
    // The comparison skips writing the entry when the switch already matches; for example, with
    // the status RequiresApproval, which counts as on, switching on does nothing.
    connect(m_loginToggle, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != isLoginItemOn())
            setLoginItem(on);
    });
    // Because the toggle is the connection's context object, the connection ends when the toggle
    // is destroyed.
    connect(&model, &SettingsModel::changed, m_loginToggle, [this](const QString &key) {
        if (key == Settings::themeColorIndex.key())
            m_loginToggle->update();
    });

    auto *terminal = new SettingsSection(localized("Preferred Terminal app"));
    QWidget *terminalRow = makeRow();
    auto *terminalLayout = static_cast<QHBoxLayout *>(terminalRow->layout());
    m_terminalIconLabel = new QLabel;
    m_terminalIconLabel->setFixedSize(24, 24);
    terminalLayout->addWidget(m_terminalIconLabel);
    m_terminalName = new QLabel;
    m_terminalName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    terminalLayout->addWidget(m_terminalName, 1);
    auto *choose = new QPushButton(localized("Choose..."));
    terminalLayout->addWidget(choose);
    m_restoreTerminal = new QPushButton(localized("Restore default"));
    terminalLayout->addWidget(m_restoreTerminal);
    terminal->addRow(terminalRow);
    // Once this row exists, changeEvent treats the page as built.
    m_terminalWarning = makeRow();
    auto *warningLayout = static_cast<QHBoxLayout *>(m_terminalWarning->layout());
    warningLayout->addWidget(
        new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 16, paletteColor(orangeIndex).current()), 0,
        Qt::AlignVCenter);
    warningLayout->addWidget(makeNoteLabel(localized("This app may not be capable of opening at a specific folder.")),
                             1);
    terminal->addRow(m_terminalWarning);
    addSection(terminal);
    connect(choose, &QPushButton::clicked, this, &GeneralSettingsTab::chooseTerminalApp);
    connect(m_restoreTerminal, &QPushButton::clicked, this, &GeneralSettingsTab::restoreDefaultTerminal);

    // The synchronisation goes through a folder that the user's own tool keeps the same on every
    // computer (syncFolderExplanation).
    auto *cloud = new SettingsSection(localized("Sync"));
    // addToggleRow binds this switch to Settings::iCloudSync in the model; showCloud only enables
    // or disables it.
    m_syncToggle = cloud->addToggleRow(localized("Sync Settings through a Synced Folder"), model, Settings::iCloudSync);
    QWidget *noteRow = makeRow();
    m_syncNote = makeNoteLabel(syncFolderExplanation());
    // The folder's path is there to be copied.
    m_syncNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    static_cast<QHBoxLayout *>(noteRow->layout())->addWidget(m_syncNote, 1);
    static_cast<QHBoxLayout *>(noteRow->layout())->addSpacing(120);
    cloud->addRow(noteRow);
    addSection(cloud);

    auto *updates = new SettingsSection(localized("Updates"));
    const QString updatesTitle = localized("Check for updates automatically");
    if (services.hasUpdateFeed()) {
        m_updatesToggle = updates->addToggleRow(updatesTitle, model, Settings::checkForUpdatesAutomatically);
    } else {
        // Built without an update feed: the switch shows what happens (nothing) and cannot be
        // changed; the stored choice stays for a build that has a feed.
        QWidget *row = makeRow();
        auto *layout = static_cast<QHBoxLayout *>(row->layout());
        auto *label = new WrappingLabel(updatesTitle);
        label->setEnabled(false);
        layout->addWidget(label, 1);
        m_updatesToggle = new NubiThemedToggle;
        m_updatesToggle->setAccessibleName(updatesTitle);
        m_updatesToggle->setEnabled(false);
        layout->addWidget(m_updatesToggle, 0, Qt::AlignVCenter);
        updates->addRow(row);
        QWidget *updatesNoteRow = makeRow();
        m_updatesNote = makeNoteLabel(localized("This build of Trovel Nubi does not check for updates."));
        static_cast<QHBoxLayout *>(updatesNoteRow->layout())->addWidget(m_updatesNote, 1);
        updates->addRow(updatesNoteRow);
    }
    addSection(updates);
    // The show methods dereference the widgets, so they run only after every row exists; the model
    // connection comes last so that no change is handled before the page is filled.
    finish();

    showPermission();
    showTerminal();
    showCloud();
    connect(&model, &SettingsModel::changed, this, &GeneralSettingsTab::settingChanged);
}

// Shortens the store's folder under the home directory to "~". For example, with home /home/user
// and folder /home/user/Sync/Nubi, mid keeps the leading slash and gives ~/Sync/Nubi. The '/'
// appended to home keeps /home/user2 from being shortened.
QString GeneralSettingsTab::syncFolderExplanation()
{
    QString folder = QDir::cleanPath(FileCloudStore::defaultFolder());
    const QString home = XdgDirectories::home();
    if (folder.startsWith(home + QLatin1Char('/')))
        folder = QStringLiteral("~") + folder.mid(home.size());
    return localized("To enable sync, create the folder %1/ or make it a link to a folder that your file "
                     "synchronisation tool keeps the same on all your computers.")
        .arg(folder);
}

// A palette change can arrive while the constructor is still running, before any row is built; the
// null test on m_terminalWarning skips it then. showCloud draws no colours, so it is left out.
void GeneralSettingsTab::changeEvent(QEvent *event)
{
    SettingsPage::changeEvent(event);
    // Colours follow the appearance (once the rows exist).
    if (event->type() == QEvent::PaletteChange && m_terminalWarning) {
        showPermission();
        showTerminal();
    }
}

// Permission and terminal state are reread every time the tab is shown, but the observer is
// registered only on the first call after a hide.
void GeneralSettingsTab::tabShown()
{
    refreshPermissionStates();
    refreshTerminalInfo();
    if (!m_shown) {
        m_shown = true;
        // The cloud account is watched only while the tab is shown.
        m_cloudObserver = m_view.services().observeCloudAccount([this] { ubiquityIdentityChanged(); });
    }
}

// Returning early when the tab is not shown keeps each removal paired with exactly one
// registration; zero marks that no observer is held.
void GeneralSettingsTab::tabHidden()
{
    if (!m_shown)
        return;
    m_shown = false;
    m_view.services().removeCloudAccountObserver(m_cloudObserver);
    m_cloudObserver = 0;
}

void GeneralSettingsTab::refreshPermissionStates()
{
    // The login status is reread here as well, because showPermission also sets the login switch.
    m_loginItemStatus = Autostart::status();
    const bool trusted = m_view.services().isTrusted();
    const bool previous = m_isTrusted;
    m_isTrusted = trusted;
    // The services are told about the running state only when the trust actually flips.
    if (trusted != previous)
        m_view.services().updateRunningState();
    showPermission();
}

void GeneralSettingsTab::requestAccessibilityAccess()
{
    // The services' answer becomes the cached trust right away, so the row changes without waiting
    // for the next tabShown.
    m_isTrusted = m_view.services().requestAccessibilityAccess();
    showPermission();
}

bool GeneralSettingsTab::isLoginItemOn() const
{
    // An entry that is registered but still awaiting approval is shown as on.
    return m_loginItemStatus == Autostart::Status::Enabled || m_loginItemStatus == Autostart::Status::RequiresApproval;
}

void GeneralSettingsTab::setLoginItem(bool on)
{
    SettingsServices &services = m_view.services();
    // An engaged optional is an error message; nullopt means that the change went through.
    const std::optional<QString> error = on ? Autostart::enable(services.loginCommand()) : Autostart::disable();
    if (error) {
        TN_DEBUG(QStringLiteral("NubiSettingsView: couldn't change the login item: ") + *error);
        services.alert(
            window(),
            on ? localized("Trovel Nubi could not be set to open at login.")
               : localized("Trovel Nubi could not be removed from the apps that open at login."),
            localized("The autostart entry %1 could not be written: %2.").arg(Autostart::entryPath(), *error));
    }
    // The switch shows what is really there.
    m_loginItemStatus = Autostart::status();
    showPermission();
}

void GeneralSettingsTab::chooseTerminalApp()
{
    SettingsServices &services = m_view.services();
    // nullopt means that the user cancelled the chooser, and nothing changes.
    const std::optional<QString> path = services.chooseTerminal(window());
    if (!path)
        return;
    if (const std::optional<QString> problem = terminalChoiceProblem(*path)) {
        // A rejected file is reported, and the stored path, icon and warning stay as they were.
        services.alert(window(), localized("This file can't be used as the terminal app."), *problem);
        return;
    }
    // The icon is stored before the setting changes and showTerminal runs again after the folder
    // check, so the row ends up with the new name, icon and warning together.
    m_terminalIcon = terminalIcon(*path);
    m_view.model().setValue(Settings::terminalAppPath, *path);
    m_terminalSupportsFolders = terminalOpensAtFolder(*path);
    showTerminal();
}

void GeneralSettingsTab::restoreDefaultTerminal()
{
    // The model's value is set first, and the cached icon and folder support then follow the
    // default path, as in chooseTerminalApp.
    m_view.model().setValue(Settings::terminalAppPath, defaultTerminalPath());
    m_terminalIcon = terminalIcon(defaultTerminalPath());
    m_terminalSupportsFolders = terminalOpensAtFolder(defaultTerminalPath());
    showTerminal();
}

void GeneralSettingsTab::refreshTerminalInfo()
{
    SettingsModel &model = m_view.model();
    // A terminal that was removed gives way to the default one.
    if (!QFileInfo::exists(model.value(Settings::terminalAppPath))
        && model.value(Settings::terminalAppPath) != defaultTerminalPath())
        model.setValue(Settings::terminalAppPath, defaultTerminalPath());
    const QString path = model.value(Settings::terminalAppPath);
    m_terminalSupportsFolders = terminalOpensAtFolder(path);
    m_terminalIcon = terminalIcon(path);
    showTerminal();
}

void GeneralSettingsTab::ubiquityIdentityChanged()
{
    m_iCloudAvailable = m_view.services().cloudAccountAvailable();
    // Losing the account also switches sync off in the model; the settingChanged that follows
    // finds the value false and does not start a sync.
    if (!m_iCloudAvailable && m_view.model().value(Settings::iCloudSync))
        m_view.model().setValue(Settings::iCloudSync, false);
    showCloud();
}

void GeneralSettingsTab::settingChanged(const QString &key)
{
    // A change to the terminal path made from anywhere repaints the row.
    if (key == Settings::terminalAppPath.key()) {
        showTerminal();
    } else if (key == Settings::iCloudSync.key() && m_view.displayedTab() == NubiSettingsView::General) {
        if (m_view.model().value(Settings::iCloudSync))
            m_view.services().startFirstSync();
    }
}

void GeneralSettingsTab::showPermission()
{
    // Colours are resolved for the current light or dark appearance, which is why changeEvent
    // calls this again.
    const bool dark = isDarkAppearance(palette());
    if (m_isTrusted) {
        m_permissionSymbol->setSymbol(QStringLiteral("checkmark.circle.fill"), paletteColor(greenIndex).resolved(dark));
        m_permissionLabel->setText(localized("Trovel Nubi can work with dialogs of other apps."));
        m_permissionButton->setText(localized("Open System Settings"));
        // The button is greyed out when the services cannot open the system page.
        m_permissionButton->setEnabled(m_view.services().canOpenAccessibilityPage());
    } else {
        m_permissionSymbol->setSymbol(QStringLiteral("exclamationmark.triangle.fill"),
                                      paletteColor(orangeIndex).resolved(dark));
        m_permissionLabel->setText(
            localized("Trovel Nubi needs the Accessibility permission to work with dialogs of other apps."));
        m_permissionButton->setText(localized("Request Access…"));
        m_permissionButton->setEnabled(true);
    }
    // The blocker keeps this programmatic setChecked from reaching the toggled handler and calling
    // setLoginItem.
    const QSignalBlocker blocker(m_loginToggle);
    m_loginToggle->setChecked(isLoginItemOn());
}

void GeneralSettingsTab::showTerminal()
{
    const QString path = m_view.model().value(Settings::terminalAppPath);
    // The row shows only the last component of the path, and the tooltip shows the full path.
    m_terminalName->setText(QUrl::fromLocalFile(path).fileName());
    m_terminalName->setToolTip(path);
    // Without an icon for the app, a "terminal" symbol is drawn in the text colour at the screen's
    // pixel ratio.
    m_terminalIconLabel->setPixmap(
        m_terminalIcon.isNull()
            ? tintedSymbol(QStringLiteral("terminal"), 24, palette().color(QPalette::WindowText), devicePixelRatioF())
            : m_terminalIcon.pixmap(24, 24));
    // Restoring is pointless when the default is already chosen, so the button is disabled then.
    m_restoreTerminal->setEnabled(path != defaultTerminalPath());
    m_terminalWarning->setVisible(!m_terminalSupportsFolders);
}

void GeneralSettingsTab::showCloud()
{
    m_syncToggle->setEnabled(m_iCloudAvailable);
    // The whole note row is hidden or shown, including its spacing, and the note appears only when
    // no account is available.
    m_syncNote->parentWidget()->setVisible(!m_iCloudAvailable);
}

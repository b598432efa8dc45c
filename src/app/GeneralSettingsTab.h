#pragma once

#include "Autostart.h"
#include "SettingsWidgets.h"

class NubiSettingsView;
class QPushButton;

// The General tab: the accessibility permission, opening at login (an autostart entry), the
// preferred terminal, settings synchronisation and automatic update checks.
class GeneralSettingsTab : public SettingsPage
{
    Q_OBJECT

public:
    explicit GeneralSettingsTab(NubiSettingsView &view, QWidget *parent = nullptr);

    // The tab became the shown one, or stops being shown (the view calls this before it goes,
    // so that no watch outlives it).
    void tabShown();
    void tabHidden();

    void refreshPermissionStates();
    void requestAccessibilityAccess();
    bool isLoginItemOn() const;
    void setLoginItem(bool on);
    void chooseTerminalApp();
    void restoreDefaultTerminal();
    void refreshTerminalInfo();
    void ubiquityIdentityChanged();

    bool isTrusted() const { return m_isTrusted; }
    Autostart::Status loginItemStatus() const { return m_loginItemStatus; }
    bool terminalSupportsFolders() const { return m_terminalSupportsFolders; }
    bool iCloudAvailable() const { return m_iCloudAvailable; }

    QLabel *permissionLabel() const { return m_permissionLabel; }
    QPushButton *permissionButton() const { return m_permissionButton; }
    NubiThemedToggle *loginToggle() const { return m_loginToggle; }
    QLabel *terminalName() const { return m_terminalName; }
    QPushButton *restoreTerminalButton() const { return m_restoreTerminal; }
    QWidget *terminalWarning() const { return m_terminalWarning; }
    NubiThemedToggle *syncToggle() const { return m_syncToggle; }
    QLabel *syncNote() const { return m_syncNote; }
    NubiThemedToggle *updatesToggle() const { return m_updatesToggle; }
    // The note that this build has no update feed; null when it has one.
    QLabel *updatesNote() const { return m_updatesNote; }

    // What makes settings synchronisation available: the store's folder, which the user makes.
    static QString syncFolderExplanation();

protected:
    void changeEvent(QEvent *event) override;

private:
    void settingChanged(const QString &key);
    void showPermission();
    void showTerminal();
    void showCloud();

    NubiSettingsView &m_view;
    bool m_isTrusted = false;
    Autostart::Status m_loginItemStatus = Autostart::Status::NotRegistered;
    QIcon m_terminalIcon;
    bool m_terminalSupportsFolders = true;
    bool m_iCloudAvailable = true;
    quint64 m_cloudObserver = 0;
    bool m_shown = false;

    SymbolLabel *m_permissionSymbol = nullptr;
    QLabel *m_permissionLabel = nullptr;
    QPushButton *m_permissionButton = nullptr;
    NubiThemedToggle *m_loginToggle = nullptr;
    QLabel *m_terminalIconLabel = nullptr;
    QLabel *m_terminalName = nullptr;
    QPushButton *m_restoreTerminal = nullptr;
    QWidget *m_terminalWarning = nullptr;
    NubiThemedToggle *m_syncToggle = nullptr;
    QLabel *m_syncNote = nullptr;
    NubiThemedToggle *m_updatesToggle = nullptr;
    QLabel *m_updatesNote = nullptr;
};

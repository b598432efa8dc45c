#pragma once

#include <QSet>
#include <QWidget>

#include <optional>

class AcknowledgementsView;
class AppearanceSettingsTab;
class FolderTreeSettingsTab;
class GeneralSettingsTab;
class QLabel;
class QListWidget;
class QScrollArea;
class QStackedWidget;
class SettingsModel;
class SettingsServices;

// The content of the settings window: a sidebar of four tabs and the form of the selected tab
// beside it. The selected tab is the setting "settingsSelectedTab" (0 General, 1 Appearance,
// 2 Folder Tree, 4 Acknowledgments; any other value shows General with no row marked).
//
// It also holds what the tabs share: the settings model and the services, and the operations
// that bring the trees and the panel beside dialogs up to date after a change.
class NubiSettingsView : public QWidget
{
    Q_OBJECT

public:
    enum Tab { General = 0, Appearance = 1, FolderTree = 2, Acknowledgments = 4 };

    NubiSettingsView(SettingsModel &model, SettingsServices &services, QWidget *parent = nullptr);
    ~NubiSettingsView() override;

    SettingsModel &model() const { return m_model; }
    SettingsServices &services() const { return m_services; }

    // --- shared operations
    // Drops the idle panel beside dialogs, so that the next one is built with the settings.
    void hideCompanionPanel();
    // Reloads every tree in the stored section order, then hideCompanionPanel().
    void rebuildTreeFromOrder();
    // The key of a section's show switch ("favorites" → "showFavorites", …; others "showCS").
    static QString showBindingForSection(const QString &sectionId);
    // The sections the Folder Tree tab offers: favorites, home, hd, ed, nd, remote, icloud, cs.
    static const QSet<QString> &settingsSectionIds();
    // The application's appearance from "preferredScheme".
    void applyPreferredScheme();

    // --- tabs
    // Selects a tab (absent: General). Selecting the selected tab writes nothing.
    void selectTab(std::optional<int> tab);
    int selectedTab() const;
    // The tab whose form is shown: the selected one, General for values without a tab.
    int displayedTab() const;
    // The text under the window title: the shown tab's name.
    QString subtitle() const;

    QListWidget *sidebar() const { return m_sidebar; }
    GeneralSettingsTab *generalTab() const { return m_general; }
    AppearanceSettingsTab *appearanceTab() const { return m_appearance; }
    FolderTreeSettingsTab *folderTreeTab() const { return m_folderTree; }
    AcknowledgementsView *acknowledgementsView() const { return m_acknowledgements; }
    // Says that settings cannot be saved, while they cannot.
    QLabel *saveNotice() const { return m_saveNotice; }

    QSize sizeHint() const override;

    static constexpr int sidebarWidth = 220;
    static constexpr int detailWidth = 600;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showSelectedTab();
    void showSaveProblem();
    void applicationStateChanged(Qt::ApplicationState state);

    SettingsModel &m_model;
    SettingsServices &m_services;
    QWidget *m_sidebarColumn = nullptr;
    QListWidget *m_sidebar = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_saveNotice = nullptr; // shown while settings cannot be saved
    QStackedWidget *m_stack = nullptr;
    GeneralSettingsTab *m_general = nullptr;
    AppearanceSettingsTab *m_appearance = nullptr;
    FolderTreeSettingsTab *m_folderTree = nullptr;
    QWidget *m_acknowledgementsPage = nullptr;
    AcknowledgementsView *m_acknowledgements = nullptr;
    int m_shownTab = -1;
};

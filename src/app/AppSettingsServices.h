#pragma once

#include "PreferencesSync.h"
#include "SettingsServices.h"

class CompanionControls;

// The settings window's services in the program: the shared trees, the desktop's accessibility
// and cloud store, the settings synchronisation, and the companion given here. Settings that
// arrive from the user's other machines reach the appearance, the trees and the panel through
// the same members.
class AppSettingsServices final : public SettingsServices, public PreferencesSyncHooks
{
public:
    explicit AppSettingsServices(CompanionControls &companion)
        : m_companion(companion)
    {
    }

    void discardPanelIfDetached() override;
    void reloadOutlines(const QStringList &sectionIds) override;
    void refreshFavorites() override;
    QList<QUrl> favoritesChildOrder() override;
    bool hasFavoritesFolder() override;

    bool isTrusted() override;
    bool requestAccessibilityAccess() override;
    void updateRunningState() override;
    bool canOpenAccessibilityPage() override;
    void openAccessibilityPage() override;

    bool cloudAccountAvailable() override;
    quint64 observeCloudAccount(std::function<void()> callback) override;
    void removeCloudAccountObserver(quint64 id) override;
    void startFirstSync() override;

    QStringList loginCommand() override;

    std::optional<QString> chooseTerminal(QWidget *parent) override;
    void alert(QWidget *parent, const QString &text, const QString &detail) override;

    bool hasUpdateFeed() override;

    bool isApplicationActive() override;
    void applyPreferredScheme(const QString &scheme) override;
    void applyAppearance(const QString &preferredScheme) override { applyPreferredScheme(preferredScheme); }

private:
    CompanionControls &m_companion;
};

/*
 * A settings-services double: flags such as trusted, cloudAccount, favoritesFolder,
 * applicationActive and updateFeed are returned as they stand, counters and lists grow with each
 * matching call, and the cloud observer is kept as a callback the test fires itself. Two answers
 * are fixed: the accessibility page can always be opened, and the login command is one constant
 * path.
 */
#pragma once

// The settings window's services for tests: each call is recorded, and the answers are the
// fields a test sets, instead of reaching the trees, the desktop or the cloud store.

#include "SettingsServices.h"

#include <QList>
#include <QStringList>
#include <QUrl>

class RecordingSettingsServices final : public SettingsServices
{
public:
    int panelDiscards = 0;
    QList<QStringList> reloads;
    int favoritesRefreshes = 0;
    QList<QUrl> favoritesChildren;
    bool favoritesFolder = true;
    bool trusted = false;
    int accessRequests = 0;
    int runningStateUpdates = 0;
    bool cloudAccount = true;
    // Holds the callback from the latest observeCloudAccount, so a test calls it to announce an
    // account change; it is empty before any observer and after removal.
    std::function<void()> cloudAccountChanged;
    int firstSyncs = 0;
    // What chooseTerminal answers, whatever widget is passed; unset unless the test sets it.
    std::optional<QString> chosenTerminal;
    QStringList alerts;
    QStringList schemes;
    bool applicationActive = true;
    bool updateFeed = true;

    void discardPanelIfDetached() override { ++panelDiscards; }
    void reloadOutlines(const QStringList &sectionIds) override { reloads.append(sectionIds); }
    void refreshFavorites() override { ++favoritesRefreshes; }
    QList<QUrl> favoritesChildOrder() override { return favoritesChildren; }
    bool hasFavoritesFolder() override { return favoritesFolder; }

    bool isTrusted() override { return trusted; }
    bool requestAccessibilityAccess() override
    {
        // Counts the request and answers with the current trusted flag, so a test that sets
        // trusted beforehand sees access granted.
        ++accessRequests;
        return trusted;
    }
    void updateRunningState() override { ++runningStateUpdates; }
    bool canOpenAccessibilityPage() override { return true; }
    void openAccessibilityPage() override { }

    bool cloudAccountAvailable() override { return cloudAccount; }
    quint64 observeCloudAccount(std::function<void()> callback) override
    {
        // Only one callback is kept: a second observer replaces the first, and the id returned is
        // always 1.
        cloudAccountChanged = std::move(callback);
        return 1;
    }
    // The id is ignored; any removal clears the single stored callback.
    void removeCloudAccountObserver(quint64) override { cloudAccountChanged = nullptr; }
    void startFirstSync() override { ++firstSyncs; }

    QStringList loginCommand() override { return {QStringLiteral("/usr/bin/trovel-nubi")}; }

    std::optional<QString> chooseTerminal(QWidget *) override { return chosenTerminal; }
    void alert(QWidget *, const QString &text, const QString &detail) override
    {
        // One entry per alert, text and detail joined by a newline.
        alerts.append(text + QLatin1Char('\n') + detail);
    }

    bool hasUpdateFeed() override { return updateFeed; }

    bool isApplicationActive() override { return applicationActive; }
    void applyPreferredScheme(const QString &scheme) override { schemes.append(scheme); }
};

#pragma once

// A settings window's collaborators for the tests: a temporary home and configuration, the
// settings model on it, and services that record what the window asks of the rest of the
// application instead of doing it.

#include "NubiSettingsView.h"
#include "SettingsModel.h"
#include "SettingsServices.h"
#include "TestEnvironment.h"

#include <QStringList>

#include <memory>

struct RecordingServices
{
    int panelDiscards = 0;
    QList<QStringList> reloads;
    int favoritesRefreshes = 0;
    QList<QUrl> favoritesChildren;
    bool favoritesFolder = true;
    bool trusted = false;
    int accessRequests = 0;
    int runningStateUpdates = 0;
    bool cloudAccount = true;
    std::function<void()> cloudAccountChanged;
    int firstSyncs = 0;
    std::optional<QString> chosenTerminal;
    QStringList alerts;
    QStringList schemes;
    bool applicationActive = true;
    bool updateFeed = true;

    SettingsServices services()
    {
        SettingsServices s = SettingsServices::defaults();
        s.discardPanelIfDetached = [this] { ++panelDiscards; };
        s.reloadOutlines = [this](const QStringList &ids) { reloads.append(ids); };
        s.refreshFavorites = [this] { ++favoritesRefreshes; };
        s.favoritesChildOrder = [this] { return favoritesChildren; };
        s.hasFavoritesFolder = [this] { return favoritesFolder; };
        s.isTrusted = [this] { return trusted; };
        s.requestAccessibilityAccess = [this] {
            ++accessRequests;
            return trusted;
        };
        s.updateRunningState = [this] { ++runningStateUpdates; };
        s.canOpenAccessibilitySettings = [] { return true; };
        s.openAccessibilitySettings = [] {};
        s.cloudAccountAvailable = [this] { return cloudAccount; };
        s.observeCloudAccount = [this](std::function<void()> callback) {
            cloudAccountChanged = std::move(callback);
            return quint64(1);
        };
        s.removeCloudAccountObserver = [this](quint64) { cloudAccountChanged = nullptr; };
        s.startFirstSync = [this] { ++firstSyncs; };
        s.loginCommand = [] { return QStringList{QStringLiteral("/usr/bin/trovel-nubi")}; };
        s.chooseTerminal = [this](QWidget *) { return chosenTerminal; };
        s.alert = [this](QWidget *, const QString &text, const QString &detail) {
            alerts.append(text + QLatin1Char('\n') + detail);
        };
        s.hasUpdateFeed = [this] { return updateFeed; };
        s.isApplicationActive = [this] { return applicationActive; };
        s.applyPreferredScheme = [this](const QString &scheme) { schemes.append(scheme); };
        return s;
    }
};

class SettingsFixture
{
public:
    SettingsFixture()
        : model(std::make_unique<SettingsModel>())
    {
        services = recorder.services();
    }

    NubiSettingsView &view()
    {
        if (!m_view)
            m_view = std::make_unique<NubiSettingsView>(*model, services);
        return *m_view;
    }

    TestEnvironment env;
    RecordingServices recorder;
    SettingsServices services;
    std::unique_ptr<SettingsModel> model;

private:
    std::unique_ptr<NubiSettingsView> m_view;
};

#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

// What the settings window asks of the rest of the application. AppSettingsServices reaches the
// parts that do the work; tests pass a double that records the calls. Everything runs on the
// main thread.
class SettingsServices
{
public:
    virtual ~SettingsServices() = default;

    // --- the trees and the panel beside dialogs
    // Drops the companion's panel when no dialog is attached, so that the next one is built with
    // the current settings.
    virtual void discardPanelIfDetached() = 0;
    // Sorts the roots by these section ids and reloads every tree (DirTree::reloadOutlines).
    virtual void reloadOutlines(const QStringList &sectionIds) = 0;
    // Reloads the Favorites section (DirTree::refreshFavorites).
    virtual void refreshFavorites() = 0;
    // The links of the first node showing the Favorites folder, in its current child order;
    // empty when there is no such node or its children are not loaded.
    virtual QList<QUrl> favoritesChildOrder() = 0;
    // Whether the Favorites folder is known (favoritesFolderURL()).
    virtual bool hasFavoritesFolder() = 0;

    // --- the accessibility permission (the desktop's accessibility switch)
    virtual bool isTrusted() = 0;
    // Asks for the permission; answers the trust as it was before asking.
    virtual bool requestAccessibilityAccess() = 0;
    // Starts or stops the companion after the permission changed.
    virtual void updateRunningState() = 0;
    // Whether the desktop has a settings page for its accessibility switch, and opening it.
    virtual bool canOpenAccessibilityPage() = 0;
    virtual void openAccessibilityPage() = 0;

    // --- settings synchronisation
    virtual bool cloudAccountAvailable() = 0;
    // Runs `callback` on the main thread whenever the cloud store's account may have changed;
    // answers an id for removal.
    virtual quint64 observeCloudAccount(std::function<void()> callback) = 0;
    virtual void removeCloudAccountObserver(quint64 id) = 0;
    virtual void startFirstSync() = 0;

    // --- the login item
    // The program and arguments the session starts at login.
    virtual QStringList loginCommand() = 0;

    // --- dialogs (modal; each inside the modal-run bracket)
    // The program the user picked as terminal, or absent when cancelled.
    virtual std::optional<QString> chooseTerminal(QWidget *parent) = 0;
    virtual void alert(QWidget *parent, const QString &text, const QString &detail) = 0;

    // --- updates
    // Whether this build has an update feed to check (TROVEL_APPCAST_URL).
    virtual bool hasUpdateFeed() = 0;

    // --- the application
    // Whether one of the application's windows is active.
    virtual bool isApplicationActive() = 0;
    virtual void applyPreferredScheme(const QString &scheme) = 0;
};

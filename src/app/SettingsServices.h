#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

// What the settings window asks of the rest of the application. Each member has a default that
// calls the part that does the work today; the application (or a test) replaces members to
// reach other parts or to record the calls. Everything runs on the main thread.
struct SettingsServices
{
    // --- the trees and the panel beside dialogs
    // Drops the companion's panel when no dialog is attached, so that the next one is built with
    // the current settings. Set where the program is assembled; unset (tests): nothing.
    std::function<void()> discardPanelIfDetached;
    // Sorts the roots by these section ids and reloads every tree (DirTree::reloadOutlines).
    std::function<void(const QStringList &sectionIds)> reloadOutlines;
    // Reloads the Favorites section (DirTree::refreshFavorites).
    std::function<void()> refreshFavorites;
    // The links of the first node showing the Favorites folder, in its current child order;
    // empty when there is no such node or its children are not loaded.
    std::function<QList<QUrl>()> favoritesChildOrder;
    // Whether the Favorites folder is known (favoritesFolderURL()).
    std::function<bool()> hasFavoritesFolder;

    // --- the accessibility permission (the desktop's accessibility switch)
    std::function<bool()> isTrusted;
    // Asks for the permission; answers the trust as it was before asking.
    std::function<bool()> requestAccessibilityAccess;
    // Starts or stops the companion after the permission changed. Set where the program is
    // assembled; unset (tests): nothing.
    std::function<void()> updateRunningState;
    // Whether the desktop has a settings page for the permission, and opening it.
    std::function<bool()> canOpenAccessibilitySettings;
    std::function<void()> openAccessibilitySettings;
    // Runs `callback` whenever the permission may have changed; answers an id for removal.
    std::function<quint64(std::function<void()> callback)> observeTrustChanges;
    std::function<void(quint64 id)> removeTrustObserver;

    // --- settings synchronisation
    std::function<bool()> cloudAccountAvailable;
    // Runs `callback` whenever the cloud store's account may have changed.
    std::function<quint64(std::function<void()> callback)> observeCloudAccount;
    std::function<void(quint64 id)> removeCloudAccountObserver;
    std::function<void()> startFirstSync;

    // --- the login item
    // The program and arguments the session starts at login.
    std::function<QStringList()> loginCommand;

    // --- dialogs (modal; each inside the modal-run bracket)
    // The program the user picked as terminal, or absent when cancelled.
    std::function<std::optional<QString>(QWidget *parent)> chooseTerminal;
    std::function<void(QWidget *parent, const QString &text, const QString &detail)> alert;

    // --- updates
    // Whether this build has an update feed to check (TROVEL_APPCAST_URL).
    std::function<bool()> hasUpdateFeed;

    // --- the application
    // Whether one of the application's windows is active.
    std::function<bool()> isApplicationActive;
    std::function<void(const QString &scheme)> applyPreferredScheme;

    // Every member with its default (the program's assembly sets the companion's links).
    static SettingsServices defaults();
};

/*
 * Builds the default SettingsServices by filling its callbacks with lambdas. These reach the
 * shared directory tree, the accessibility backend, the cloud key-value store, preference sync,
 * the terminal chooser and message boxes. Each assigned lambda has an empty capture list and looks
 * up the shared object only when it is called, so the returned value carries no state of its own.
 */
#include "SettingsServices.h"

#include "Accessibility.h"
#include "AppcastUpdater.h"
#include "Appearance.h"
#include "BuildSettings.h"
#include "CloudKeyValueStore.h"
#include "DesktopEntry.h"
#include "DirItem.h"
#include "DirTree.h"
#include "ModalState.h"
#include "ModuleGlobals.h"
#include "PreferencesSync.h"
#include "TerminalChooser.h"

#include <QApplication>
#include <QMessageBox>

SettingsServices SettingsServices::defaults()
{
    SettingsServices s;
    s.reloadOutlines = [](const QStringList &ids) { sharedDirTree().reloadOutlines(ids); };
    s.refreshFavorites = [] { sharedDirTree().refreshFavorites(); };
    s.hasFavoritesFolder = [] { return favoritesFolderURL().has_value(); };
    s.favoritesChildOrder = [] {
        QList<QUrl> order;
        const std::optional<QUrl> folder = favoritesFolderURL();
        if (!folder)
            return order;
        // A trailing slash is dropped, except for the root "/", so "/home/u/Favorites/" and
        // "/home/u/Favorites" are looked up the same way.
        QString path = folder->toLocalFile();
        if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const QList<DirItemPtr> nodes = itemsWithPath(sharedDirTree().allData, path);
        // Only the first matching node is used. With no match, or with a node whose children are
        // null, the order stays empty.
        if (nodes.isEmpty() || !nodes.first()->children())
            return order;
        for (const DirItemPtr &child : *nodes.first()->children())
            order.append(child->originalUrl());
        return order;
    };

    s.isTrusted = [] { return AccessibilityBackend::current().isProcessTrusted(); };
    s.requestAccessibilityAccess = [] { return AccessibilityBackend::current().isProcessTrustedWithPrompt(true); };
    // The desktop's own page for its accessibility switch, where there is one.
    s.canOpenAccessibilitySettings = [] {
        return !Launcher::findExecutable(QStringLiteral("gnome-control-center")).isEmpty();
    };
    s.openAccessibilitySettings = [] {
        const QString program = Launcher::findExecutable(QStringLiteral("gnome-control-center"));
        if (!program.isEmpty())
            Launcher::startDetached({program, QStringLiteral("universal-access")});
    };
    s.observeTrustChanges = [](std::function<void()> callback) {
        return AccessibilityBackend::current().observeTrustChanges(std::move(callback));
    };
    s.removeTrustObserver = [](quint64 id) { AccessibilityBackend::current().removeTrustObserver(id); };

    s.cloudAccountAvailable = [] { return CloudKeyValueStore::defaultStore().hasAccount(); };
    s.observeCloudAccount = [](std::function<void()> callback) {
        // The store reports on whichever thread noticed the change; the window hears it on the
        // main thread.
        return CloudKeyValueStore::defaultStore().observeExternalChanges(
            [callback = std::move(callback)](const CloudStoreChange &change) {
                // Only account changes are forwarded, and nothing is queued once the application
                // object is gone.
                if (change.reason != CloudChangeReason::AccountChange || !qApp)
                    return;
                // Queueing on qApp makes the callback run on qApp's thread, whichever thread the
                // store reported on.
                QMetaObject::invokeMethod(qApp, callback, Qt::QueuedConnection);
            });
    };
    s.removeCloudAccountObserver = [](quint64 id) { CloudKeyValueStore::defaultStore().removeObserver(id); };
    s.startFirstSync = [] { PreferencesSync::shared().startFirstSync(); };

    // The login command is the running executable with no arguments.
    s.loginCommand = [] { return QStringList{QCoreApplication::applicationFilePath()}; };

    s.chooseTerminal = [](QWidget *parent) {
        // The ModalState scope spans the whole chooser dialog and is released when it returns.
        ModalState::Scope modal;
        return chooseTerminalProgram(parent);
    };
    s.alert = [](QWidget *parent, const QString &text, const QString &detail) {
        ModalState::Scope modal;
        // The box is titled with the application's display name, shows text as the message and
        // detail as informative text, and has a single OK button.
        QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
        box.setInformativeText(detail);
        box.exec();
    };

    s.hasUpdateFeed = [] { return AppcastUpdater::isAcceptableFeedUrl(BuildSettings::appcastUrl()); };

    // Only Qt::ApplicationActive counts; hidden, inactive and suspended states all answer false.
    s.isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    s.applyPreferredScheme = [](const QString &scheme) { ::applyPreferredScheme(scheme); };
    return s;
}

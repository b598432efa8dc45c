/*
 * Carries out the settings window's services, and the settings synchronisation's hooks, by
 * forwarding each call to a process-wide object: the shared directory tree, the installed
 * accessibility backend and cloud store, the preferences synchronisation, or the companion
 * controls given at construction. Most members are single forwards. favoritesChildOrder reads the
 * Favorites folder's children from the tree, cloud account changes are handed to the main thread,
 * and the dialogs run inside a modal-state scope.
 */
#include "AppSettingsServices.h"

#include "Accessibility.h"
#include "AppcastUpdater.h"
#include "Appearance.h"
#include "BuildSettings.h"
#include "CloudKeyValueStore.h"
#include "CompanionControls.h"
#include "DesktopEntry.h"
#include "DirItem.h"
#include "DirTree.h"
#include "ModalState.h"
#include "ModuleGlobals.h"
#include "PreferencesSync.h"
#include "TerminalChooser.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// The desktop's own page for its accessibility switch, where there is one.
QString accessibilityPageProgram() { return Launcher::findExecutable(QStringLiteral("gnome-control-center")); }

} // namespace

void AppSettingsServices::discardPanelIfDetached() { m_companion.discardPanelIfDetached(); }

void AppSettingsServices::reloadOutlines(const QStringList &sectionIds) { sharedDirTree().reloadOutlines(sectionIds); }

void AppSettingsServices::refreshFavorites() { sharedDirTree().refreshFavorites(); }

QList<QUrl> AppSettingsServices::favoritesChildOrder()
{
    QList<QUrl> order;
    const std::optional<QUrl> folder = favoritesFolderURL();
    if (!folder)
        return order;
    QString path = folder->toLocalFile();
    // The trailing slash is dropped before the lookup, so "/home/u/Favorites/" is looked up as
    // "/home/u/Favorites"; the size check keeps "/" whole.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Only the first node with that path is read; when no node matches or its children are not
    // loaded, the order is empty.
    const QList<DirItemPtr> nodes = itemsWithPath(sharedDirTree().allData, path);
    if (nodes.isEmpty() || !nodes.first()->children())
        return order;
    for (const DirItemPtr &child : *nodes.first()->children())
        order.append(child->originalUrl());
    return order;
}

bool AppSettingsServices::hasFavoritesFolder() { return favoritesFolderURL().has_value(); }

bool AppSettingsServices::isTrusted() { return AccessibilityBackend::current().isProcessTrusted(); }

bool AppSettingsServices::requestAccessibilityAccess()
{
    return AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
}

void AppSettingsServices::updateRunningState() { m_companion.updateRunningState(); }

bool AppSettingsServices::canOpenAccessibilityPage() { return !accessibilityPageProgram().isEmpty(); }

void AppSettingsServices::openAccessibilityPage()
{
    const QString program = accessibilityPageProgram();
    // Without the desktop's control center nothing starts; the "universal-access" argument opens
    // its accessibility page.
    if (!program.isEmpty())
        Launcher::startDetached({program, QStringLiteral("universal-access")});
}

bool AppSettingsServices::cloudAccountAvailable() { return CloudKeyValueStore::current().hasAccount(); }

quint64 AppSettingsServices::observeCloudAccount(std::function<void()> callback)
{
    // The store reports on whichever thread noticed the change; the window hears it on the main
    // thread.
    return CloudKeyValueStore::current().observeExternalChanges(
        [callback = std::move(callback)](const CloudStoreChange &change) {
            // Only account changes reach the callback; once the application object is gone, they
            // are dropped.
            if (change.reason != CloudChangeReason::AccountChange || !qApp)
                return;
            // Queued on the application object, so the callback runs later on the main thread's
            // event loop, whichever thread reported the change.
            QMetaObject::invokeMethod(qApp, callback, Qt::QueuedConnection);
        });
}

void AppSettingsServices::removeCloudAccountObserver(quint64 id) { CloudKeyValueStore::current().removeObserver(id); }

void AppSettingsServices::startFirstSync() { PreferencesSync::shared().startFirstSync(); }

QStringList AppSettingsServices::loginCommand() { return {QCoreApplication::applicationFilePath()}; }

std::optional<QString> AppSettingsServices::chooseTerminal(QWidget *parent)
{
    // The modal state lasts as long as the terminal chooser is open, and is left when it returns.
    ModalState::Scope modal;
    return chooseTerminalProgram(parent);
}

void AppSettingsServices::alert(QWidget *parent, const QString &text, const QString &detail)
{
    ModalState::Scope modal;
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.setInformativeText(detail);
    box.exec();
}

// True only when the build's appcast address passes the updater's check.
bool AppSettingsServices::hasUpdateFeed() { return AppcastUpdater::isAcceptableFeedUrl(BuildSettings::appcastUrl()); }

bool AppSettingsServices::isApplicationActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

void AppSettingsServices::applyPreferredScheme(const QString &scheme) { ::applyPreferredScheme(scheme); }

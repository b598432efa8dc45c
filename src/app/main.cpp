// Start-up of Trovel Nubi: the application delegate brings the program up in its fixed order
// (single-instance lock first, so a second instance ends before it touches anything).

#include "CompanionAppDelegate.h"
#include "DesktopLayers.h"
#include "DialogCompanion.h"
#include "DialogCompanionPanel.h"
#include "QuitSignals.h"
#include "SettingsServices.h"
#include "SettingsWindowController.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The session ending (SIGTERM) or Ctrl+C while the program starts waits until it can be
    // handled below, rather than ending the program there and then.
    QuitSignals::holdUntilInstalled();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovel Nubi"));
    QApplication::setOrganizationDomain(QStringLiteral("quellar.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    // The session ending (SIGTERM) or Ctrl+C quits through the event loop: settings are saved.
    static bool quitRequested = false;
    QuitSignals::install([](int) {
        quitRequested = true;
        QCoreApplication::exit(0);
    });

    // Other applications' dialogs are seen through the desktop's accessibility bus and driven
    // with XTest keystrokes; their windows are followed through X11.
    DesktopLayers desktop;

    // The companion starts watching only at the end of the start-up (after the instance lock);
    // until then it just exists so that the shell and the settings window can reach it.
    DialogCompanion companion([](std::function<void(const QUrl &)> onChoose) -> std::unique_ptr<CompanionPanel> {
        return std::make_unique<DialogCompanionPanel>(std::move(onChoose));
    });
    DialogCompanion::setShared(&companion);
    SettingsServices &settings = SettingsServices::shared();
    settings.discardPanelIfDetached = [&companion] { companion.discardPanelIfDetached(); };
    settings.updateRunningState = [&companion] { companion.updateRunningState(); };

    CompanionAppDelegate::setSettingsPresenter([] { SettingsWindowController::shared().show(); });
    CompanionAppDelegate delegate;
    delegate.setCompanionHooks({
        .isTrusted = [&companion] { return companion.isTrusted(); },
        .setTrusted = [&companion](bool trusted) { companion.setTrusted(trusted); },
        .observeRunningApplications = [&companion] { companion.observeRunningApplications(); },
        .updateDefersToCompanion = [&companion](bool reconcile) { companion.updateDefersToCompanion(reconcile); },
        .updateRunningState = [&companion] { companion.updateRunningState(); },
        .openAccessibilitySettings = [&companion] { companion.openAccessibilitySettings(); },
    });

    int status = 0;
    if (delegate.startCompanionApp()) {
        // Asked to quit while starting, before the event loop ran: it quits as soon as it runs.
        if (quitRequested)
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        status = app.exec();
    } else
        status = delegate.exitCodeAfterFailedStart();
    DialogCompanion::setShared(nullptr);
    return status;
}

// Start-up of Trovel Nubi: the application delegate brings the program up in its fixed order
// (single-instance lock first, so a second instance ends before it touches anything).

#include "Accessibility.h"
#include "AtspiBackend.h"
#include "CompanionAppDelegate.h"
#include "QuitSignals.h"
#include "SettingsWindowController.h"
#include "WindowServer.h"
#include "X11WindowServer.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovel Nubi"));
    QApplication::setOrganizationDomain(QStringLiteral("quellar.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    // The session ending (SIGTERM) or Ctrl+C quits through the event loop: settings are saved.
    QuitSignals::install([](int) { QCoreApplication::exit(0); });

    // Other applications' dialogs are seen through the desktop's accessibility bus and X11.
    AtspiBackend accessibility;
    AccessibilityBackend::setCurrent(&accessibility);
    X11WindowServer windowServer;
    WindowServer::setCurrent(&windowServer);

    CompanionAppDelegate::setSettingsPresenter([] { SettingsWindowController::shared().show(); });
    CompanionAppDelegate delegate;
    int status = 0;
    if (delegate.startCompanionApp())
        status = app.exec();
    else
        status = delegate.exitCodeAfterFailedStart();
    AccessibilityBackend::setCurrent(nullptr);
    WindowServer::setCurrent(nullptr);
    return status;
}

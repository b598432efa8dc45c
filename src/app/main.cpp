// Start-up of Trovel Nubi: the parts are made and connected by AppAssembly, and the application
// delegate brings the program up in its fixed order (single-instance lock first, so a second
// instance ends before it touches anything).

#include "AppAssembly.h"
#include "CommandLine.h"
#include "DebugLog.h"
#include "DesktopLayers.h"
#include "GoToFolderField.h"
#include "QuitSignals.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The session ending (SIGTERM) or Ctrl+C while the program starts waits until it can be
    // handled below, rather than ending the program there and then.
    QuitSignals::holdUntilInstalled();
    // --help, --version and options it does not know are answered before anything needs a
    // display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine::Outcome commandLine = CommandLine::parse(arguments);
    if (commandLine.action != CommandLine::Outcome::Action::Run) {
        std::FILE *stream = commandLine.action == CommandLine::Outcome::Action::Print ? stdout : stderr;
        std::fputs(commandLine.text.toLocal8Bit().constData(), stream);
        return commandLine.exitCode;
    }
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
    // The dialogs without a Go to Folder field of their own are driven through the same two.
    GoToFolderField goToFolder(desktop.atspi(), desktop.keystrokes());

    AppAssembly assembly(desktop.keystrokes(), AppAssembly::makeCompanionPanel, &goToFolder);
    // Asked to quit while starting, before the event loop ran (QCoreApplication::exit does
    // nothing then): it quits at the loop's first turn, after the start-up has finished. The
    // debug log marks that turn, where the start-up benchmark stops its clock.
    QMetaObject::invokeMethod(
        &app,
        [] {
            TN_DEBUG(QStringLiteral("Start-up: the event loop's first turn"));
            if (quitRequested)
                QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    return assembly.run();
}

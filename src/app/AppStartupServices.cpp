#include "AppStartupServices.h"

#include "CompanionRoots.h"
#include "DesktopEntry.h"
#include "HiddenSharesWatch.h"
#include "MessageBoxSyncPrompt.h"
#include "ModuleGlobals.h"
#include "PreferencesSync.h"
#include "TextTagsWatch.h"
#include "TreeMonitor.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>

void AppStartupServices::startPreferencesSync()
{
    // Its hooks into the trees and the companion are connected where the program is assembled.
    PreferencesSync::shared().setPrompt(std::make_shared<MessageBoxSyncPrompt>());
    ::startPreferencesSync();
}

void AppStartupServices::createFavoritesFolder() { ::createFavoritesFolder(); }

void AppStartupServices::buildCompanionRoots() { ::buildCompanionRoots(); }

std::optional<QString> AppStartupServices::startTreeMonitor() { return m_treeMonitor.start(); }

void AppStartupServices::observeNetHistory() { m_hiddenShares.observeNetHistory(); }

void AppStartupServices::startTagQuery() { m_textTags.startTagQuery(); }

void AppStartupServices::startCrashReporter(const CrashReporterOptions &options) { CrashReporter::start(options); }

// The desktop's handler for the address, told to `done` without blocking: `gio open` fails when
// no handler is registered and ends once one has been started. Without gio, Qt's opener
// (xdg-open), which answers only whether it could itself be started.
void AppStartupServices::openUrl(const QUrl &url, const std::function<void(bool)> &done)
{
    const QString gio = Launcher::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) {
        done(QDesktopServices::openUrl(url));
        return;
    }
    auto *process = new QProcess(qApp);
    process->setProgram(gio);
    process->setArguments({QStringLiteral("open"), QString::fromUtf8(url.toEncoded())});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, done](int exitCode, QProcess::ExitStatus status) {
        process->deleteLater();
        done(status == QProcess::NormalExit && exitCode == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        done(false);
    });
    process->start();
}

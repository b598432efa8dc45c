/*
 * Routes folder opening through the installed opener, whose default tries gio before
 * QDesktopServices.
 */
#include "FolderOpener.h"

#include "DesktopEntry.h"
#include "InstalledOrDefault.h"

#include <QDesktopServices>

FolderOpener &FolderOpener::current() { return InstalledOrDefault<FolderOpener, DesktopFolderOpener>::get(); }

void FolderOpener::setCurrent(FolderOpener *opener)
{
    InstalledOrDefault<FolderOpener, DesktopFolderOpener>::install(opener);
}

QStringList DesktopFolderOpener::gioArguments(const QString &gioPath, const QUrl &folder)
{
    return {gioPath, QStringLiteral("open"), QString::fromUtf8(folder.toEncoded())};
}

bool DesktopFolderOpener::openFolder(const QUrl &folder)
{
    // URLs that are not file URLs are refused before any process starts.
    if (!folder.isLocalFile())
        return false;
    const QString gio = Launcher::findExecutable(QStringLiteral("gio"));
    if (!gio.isEmpty() && Launcher::startDetached(gioArguments(gio, folder)))
        return true;
    // Reached when gio is absent or could not be started.
    return QDesktopServices::openUrl(folder);
}

#include "DesktopFolderOpener.h"

#include "DesktopEntry.h"

#include <QDesktopServices>

QStringList DesktopFolderOpener::gioArguments(const QString &gioPath, const QUrl &folder)
{
    return {gioPath, QStringLiteral("open"), QString::fromUtf8(folder.toEncoded())};
}

bool DesktopFolderOpener::openFolder(const QUrl &folder)
{
    if (!folder.isLocalFile())
        return false;
    const QString gio = Launcher::findExecutable(QStringLiteral("gio"));
    if (!gio.isEmpty() && Launcher::startDetached(gioArguments(gio, folder)))
        return true;
    return QDesktopServices::openUrl(folder);
}

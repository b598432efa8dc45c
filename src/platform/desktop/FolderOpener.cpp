#include "FolderOpener.h"

#include "DesktopEntry.h"

#include <QDesktopServices>

namespace {

FolderOpener *g_installed = nullptr; // main thread only

} // namespace

FolderOpener &FolderOpener::current()
{
    static DesktopFolderOpener desktop;
    return g_installed ? *g_installed : desktop;
}

void FolderOpener::setCurrent(FolderOpener *opener)
{
    g_installed = opener;
}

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

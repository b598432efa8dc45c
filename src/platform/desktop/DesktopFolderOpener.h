#pragma once

#include "FolderOpener.h"

#include <QStringList>

// The desktop's handler for folders: "gio open" with the folder's URL when gio is installed
// (a URL never reads as an option), else QDesktopServices. Never through a shell.
class DesktopFolderOpener final : public FolderOpener
{
public:
    bool openFolder(const QUrl &folder) override;

    // The argument list that opens `folder` with gio at `gioPath`.
    static QStringList gioArguments(const QString &gioPath, const QUrl &folder);
};

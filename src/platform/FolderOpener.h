#pragma once

#include <QUrl>

// Opening a folder in the desktop's file manager (the application that handles folders).
class FolderOpener
{
public:
    virtual ~FolderOpener() = default;

    // Asks the file manager to show `folder` (a file URL). False when no handler could be
    // started; what the handler does then is its own affair.
    virtual bool openFolder(const QUrl &folder) = 0;

    // The opener the program uses: the desktop's once the desktop layers are installed; until
    // one is, an opener that opens nothing (false).
    static FolderOpener &current();
    // Installs `opener` (not owned); nullptr restores the default.
    static void setCurrent(FolderOpener *opener);
};

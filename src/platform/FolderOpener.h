#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Opening a folder in the desktop's file manager (the application that handles folders).
class FolderOpener
{
public:
    // Told once the opening is over: nothing when a file manager took the folder, else why not
    // (a sentence for the user).
    using Done = std::function<void(const std::optional<QString> &problem)>;

    virtual ~FolderOpener() = default;

    // Asks the file manager to show `folder` (a file URL) and tells `done` on the main thread
    // how that went, without blocking; never before this call has returned.
    virtual void openFolder(const QUrl &folder, Done done) = 0;

    // The opener the program uses: the desktop's once the desktop layers are installed; until
    // one is, an opener that opens nothing (and says so).
    static FolderOpener &current();
    // Installs `opener` (not owned); nullptr restores the default.
    static void setCurrent(FolderOpener *opener);
};

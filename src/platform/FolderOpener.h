#pragma once

#include "ProcessWide.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Opening a folder in the desktop's file manager (the application that handles folders).
class FolderOpener : public ProcessWide<FolderOpener>
{
public:
    // Told once the opening is over: nothing when a file manager took the folder, else why not
    // (a sentence for the user).
    using Done = std::function<void(const std::optional<QString> &problem)>;

    virtual ~FolderOpener() = default;

    // Asks the file manager to show `folder` (a file URL) and tells `done` on the main thread
    // how that went, without blocking; never before this call has returned.
    virtual void openFolder(const QUrl &folder, Done done) = 0;

    // The file manager's own name ("Files"), as its desktop entry gives it; empty while it is not
    // known. Never waits.
    virtual QString fileManagerName() const { return {}; }

    // Opens nothing (and says so): what current() hands out until the desktop layers install
    // the desktop's.
    static FolderOpener &none();
};

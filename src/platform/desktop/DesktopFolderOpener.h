#pragma once

#include "FolderOpener.h"

#include <QStringList>

#include <future>

// The desktop's handler for folders: "gio open" with the folder's URL when gio is installed
// (a URL never reads as an option), else QDesktopServices. Never through a shell.
class DesktopFolderOpener final : public FolderOpener
{
public:
    // Starts looking up the file manager's name (MimeApps) on a thread of its own.
    DesktopFolderOpener();
    ~DesktopFolderOpener() override;

    // The name once the look-up is over; empty before, or when no file manager is set up.
    QString fileManagerName() const override;

    // gio runs on a worker thread until it has started the handler; its exit status and its
    // complaint tell whether it could.
    void openFolder(const QUrl &folder, Done done) override;

    // The argument list that opens `folder` with gio at `gioPath`.
    static QStringList gioArguments(const QString &gioPath, const QUrl &folder);

    // Runs gio at `gioPath` for `folder` and waits for it: nothing when it succeeded, else why not.
    static std::optional<QString> openWithGio(const QString &gioPath, const QUrl &folder);

private:
    std::shared_future<QString> m_fileManagerName;
};

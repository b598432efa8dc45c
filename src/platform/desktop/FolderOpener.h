#pragma once

#include <QList>
#include <QUrl>

// Opening a folder in the desktop's file manager (the application that handles folders).
class FolderOpener
{
public:
    virtual ~FolderOpener() = default;

    // Asks the file manager to show `folder` (a file URL). False when no handler could be
    // started; what the handler does then is its own affair.
    virtual bool openFolder(const QUrl &folder) = 0;

    // The opener the program uses: the desktop's until another is installed.
    static FolderOpener &current();
    // Installs `opener` (not owned); nullptr restores the desktop's.
    static void setCurrent(FolderOpener *opener);
};

// The desktop's handler for folders: "gio open" with the folder's URL when gio is installed
// (a URL never reads as an option), else QDesktopServices. Never through a shell.
class DesktopFolderOpener final : public FolderOpener
{
public:
    bool openFolder(const QUrl &folder) override;

    // The argument list that opens `folder` with gio at `gioPath`.
    static QStringList gioArguments(const QString &gioPath, const QUrl &folder);
};

// An opener for tests: records the folders and answers `result`.
class RecordingFolderOpener final : public FolderOpener
{
public:
    bool openFolder(const QUrl &folder) override
    {
        opened.append(folder);
        return result;
    }

    QList<QUrl> opened;
    bool result = true;
};

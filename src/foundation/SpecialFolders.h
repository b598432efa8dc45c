#pragma once

#include "FileResult.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Places shown with content from elsewhere, and the workspace helpers beside them.
//
// On this desktop the user's trash is the freedesktop trash (<data home>/Trash/files); the
// places of the other layout (the cloud-drive folders and "Library/CloudStorage" under the home
// folder, "/Applications", "/System/Applications") keep their rules and are simply absent here.

// The home folder the tree shows: the "homePath" setting when it is not empty, else the user's
// home folder. The model may install its own answer (DirTree's homeDir).
QString treeHomeDir();
void setTreeHomeDirProvider(std::function<QString()> provider);

// What is computed once is remembered in the installed FoundationMemory.

// The user's trash folder (computed once): <data home>/Trash/files.
std::optional<QString> trashFolderPath();
// The cloud-drive trash folders under the tree's home folder (computed once).
QStringList iCloudTrashPaths();
// <user home>/Library/CloudStorage (computed once).
QString cloudStoragePath();
// <tree home>/Library/Mobile Documents/com~apple~CloudDocs (computed on every call).
QString iCloudDriveRootPath();

// Further trash folders merged into the Trash listing, in order: the cloud-drive trash folders
// that are folders, then the ".Trash" folder of each provider under cloudStoragePath().
QList<QUrl> extraTrashDirectories();

// The entries of `folder` (URLs; folders in directory form), with the merges: the Trash gets the
// entries of extraTrashDirectories(); while "containersInICloud" is on (default true),
// "/Applications" gets "/System/Applications" without its Utilities, "/Applications/Utilities"
// gets "/System/Applications/Utilities", and the cloud-drive root gets the applications'
// Documents folders and the home Desktop/Documents the file manager keeps there. Fails with the
// errno of the folder itself or of a required merged listing.
FileResult<QList<QUrl>> contentsWithSpecialFolders(const QUrl &folder);

// The display name of the application owning a cloud container folder such as
// "ABCDE12345~com~example~app": the container becomes a desktop-file id ("com.example.app"),
// whose entry's Name= is answered; nothing when there is none.
std::optional<QString> appNameForICloudContainer(const QString &containerName);

// Whether the application at `appUrl` (a desktop entry, or an executable with a desktop entry)
// opens folders: its MimeType= lists "inode/directory".
bool appOpensFolders(const QUrl &appUrl);

// The default terminal (computed once): /usr/bin/x-terminal-emulator when present, else the first
// known terminal on PATH, else /usr/bin/x-terminal-emulator all the same.
QString defaultTerminalPath();

// Whether the terminal application at `path` (an executable file or a desktop entry) is known to
// open at a given folder: it is a terminal of the known ones (also behind the system's
// x-terminal-emulator choice and its wrapper scripts), or an application that opens folders.
bool terminalOpensAtFolder(const QString &path);

// What became of an opening in the terminal: the terminal started at the folder, started alone
// (the folder could not be entered), or could not be started at all; `application` is the
// terminal setting's program, or the default one that took its place.
struct TerminalOpening
{
    enum class Outcome { AtFolder, Elsewhere, NotStarted };
    Outcome outcome = Outcome::NotStarted;
    QString application;
};

// Opens a terminal at `folder`: starts the program of "terminalAppPath" (an executable file or a
// desktop entry; anything else, or a missing setting, gives defaultTerminalPath()) with the
// folder as its working directory (and a known terminal with its own option for the folder),
// from an argument list, through the installed ProgramStarter. When that start fails the
// terminal is started alone. Never through a shell.
TerminalOpening openInTerminal(const QUrl &folder);

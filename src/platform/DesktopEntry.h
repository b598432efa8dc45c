#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// An application's desktop entry (a ".desktop" file of the freedesktop menu rules): what the
// program needs of it is the display name, the command line and the MIME types it opens.
class DesktopEntry
{
public:
    QString filePath;
    QString name;          // Name= of the [Desktop Entry] group (the untranslated one)
    QString exec;          // Exec=, with the general escapes (\s \n \t \r \\) already undone
    QString icon;          // Icon=
    QStringList mimeTypes; // MimeType=, split at unescaped ";"

    // Reads a desktop entry file. Nothing when it cannot be read, is larger than 1 MiB, is not
    // UTF-8, or has no [Desktop Entry] group.
    static std::optional<DesktopEntry> load(const QString &path);

    // The file of a desktop-file id ("org.example.App" or "org.example.App.desktop") in the
    // application folders, most important folder first; a "-" of the id may stand for one
    // subfolder ("kde-konsole" finds kde/konsole.desktop). Ids holding "/" or starting with "."
    // are refused, so an id never reaches outside those folders.
    static std::optional<QString> pathForId(const QString &desktopFileId);

    // Entries of the application folders whose command starts with `executable` (compared after
    // resolving both through PATH and symbolic links).
    static QList<DesktopEntry> entriesForExecutable(const QString &executable);

    // The command line as an argument list: Exec= split by its quoting rules, field codes for
    // files and URLs dropped (%f %F %u %U and the deprecated %d %D %n %N %v %m), %c replaced by
    // the name, %k by the file path, %i by "--icon" and the icon (dropped without an icon), %%
    // by "%". Nothing when Exec= is empty or its quoting is broken.
    std::optional<QStringList> commandLine() const;

    // Whether the entry opens folders: its MIME types list "inode/directory".
    bool opensFolders() const { return mimeTypes.contains(QStringLiteral("inode/directory")); }
};

// Starting other programs: always from an argument list, never through a shell.
class Launcher
{
public:
    // Starts arguments[0] with the remaining arguments, detached, in `workingDirectory` (the
    // current folder when empty). False when there is no program, it cannot be started, or the
    // working directory cannot be entered.
    static bool startDetached(const QStringList &arguments, const QString &workingDirectory = {});

    // The absolute path of `program`: itself when it contains "/" and is an executable file,
    // else the first executable of that name on PATH; empty when there is none.
    static QString findExecutable(const QString &program);
};

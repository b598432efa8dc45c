#pragma once

#include <QString>
#include <QStringList>

// The user's folders as the freedesktop base-directory rules define them. Read from the
// environment on every call, so a test that changes HOME or XDG_* sees the change at once.
class XdgDirectories
{
public:
    // $HOME, else the home folder of the user database entry.
    static QString home();
    // The login name of the user database entry for this process's user; empty without one.
    static QString userName();
    // $XDG_DATA_HOME when it is an absolute path, else ~/.local/share. Plays the part of the
    // user's "Application Support" folder.
    static QString dataHome();
    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    static QString configHome();
    // $XDG_CONFIG_DIRS (absolute entries only), else /etc/xdg.
    static QStringList configDirs();
    // $XDG_DATA_DIRS (absolute entries only), else /usr/local/share and /usr/share.
    static QStringList dataDirs();
    // The files folder of the user's trash: <data home>/Trash/files.
    static QString trashFilesPath();
    // Folders holding desktop entries, most important first: <data home>/applications, then
    // <dir>/applications for each data dir.
    static QStringList applicationDirs();
    // $XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
    static QString stateHome();
    // $XDG_RUNTIME_DIR when it is an absolute path, else the temporary folder ($TMPDIR or /tmp).
    static QString runtimeDir();
};

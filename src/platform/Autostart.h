#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The application's login item: an entry of the freedesktop autostart rules,
// $XDG_CONFIG_HOME/autostart/trovel-nubi.desktop, which the desktop session starts at login.
// There is no approval step on this desktop: an entry is either there and enabled or not.
class Autostart
{
public:
    // The states a login item can be in; only NotRegistered and Enabled occur here.
    enum class Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

    // $XDG_CONFIG_HOME/autostart, read from the environment on every call.
    static QString directory();
    static QString entryPath();

    // Enabled while the entry exists and neither hides itself ("Hidden=true") nor is switched off
    // for the session ("X-GNOME-Autostart-enabled=false").
    static Status status();

    // Writes the entry so that the session starts `arguments` (the program first) at login,
    // replacing an earlier one; creates the folder when needed. The file is replaced atomically.
    // Answers the reason when it could not be written.
    static std::optional<QString> enable(const QStringList &arguments);
    // Removes the entry; answers the reason when it exists and could not be removed.
    static std::optional<QString> disable();

    // The Exec= value that runs `arguments` as the desktop-entry rules quote it (reserved
    // characters in double quotes, "%" doubled, the general escapes applied).
    static QString execValue(const QStringList &arguments);
    // The whole entry file.
    static QByteArray entryText(const QStringList &arguments);
};

/*
 * Resolves the user's home, login name and base directories from HOME, the XDG_* variables and the
 * user database, falling back to the freedesktop defaults. Environment values are read fresh on
 * each call; single-path variables count only when absolute, and accepted values pass through
 * QDir::cleanPath so doubled or trailing slashes vanish. The trash and application folders are
 * built on dataHome() and dataDirs().
 */
#include "XdgDirectories.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

QString XdgDirectories::home()
{
    const QString fromEnvironment = qEnvironmentVariable("HOME");
    // HOME unset or empty falls through to the user database; a non-empty HOME is taken even when
    // relative.
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return QDir::cleanPath(QFile::decodeName(entry->pw_dir));
    // "/" is the last resort when neither source names a folder.
    return QStringLiteral("/");
}

QString XdgDirectories::userName()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when no limit is known; 16384 bytes are used then.
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd *found = nullptr;
    // ERANGE means the buffer was too small: it doubles, 16384 to 32768 and so on, until the call
    // stops reporting ERANGE or the size reaches 1 << 20.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // Any other failure, or no entry for the uid, leaves found null and gives an empty name.
    return found && found->pw_name ? QFile::decodeName(found->pw_name) : QString();
}

QString XdgDirectories::dataHome()
{
    const QString fromEnvironment = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value is ignored: XDG_DATA_HOME=data gives $HOME/.local/share.
    if (fromEnvironment.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(fromEnvironment);
    return home() + QStringLiteral("/.local/share");
}

QString XdgDirectories::configHome()
{
    const QString fromEnvironment = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (fromEnvironment.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(fromEnvironment);
    return home() + QStringLiteral("/.config");
}

QStringList XdgDirectories::configDirs()
{
    QStringList dirs;
    const QStringList fromEnvironment =
        qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &dir : fromEnvironment) {
        // Relative entries are dropped: "rel::/opt/conf/" yields just /opt/conf, empty pieces
        // being skipped by the split.
        if (dir.startsWith(QLatin1Char('/')))
            dirs.append(QDir::cleanPath(dir));
    }
    // The default applies only when no absolute entry survived.
    if (dirs.isEmpty())
        dirs = {QStringLiteral("/etc/xdg")};
    return dirs;
}

QStringList XdgDirectories::dataDirs()
{
    QStringList dirs;
    const QStringList fromEnvironment =
        qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &dir : fromEnvironment) {
        // Same filtering as configDirs: only absolute, cleaned entries are kept.
        if (dir.startsWith(QLatin1Char('/')))
            dirs.append(QDir::cleanPath(dir));
    }
    if (dirs.isEmpty())
        dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return dirs;
}

QString XdgDirectories::trashFilesPath() { return dataHome() + QStringLiteral("/Trash/files"); }

QStringList XdgDirectories::applicationDirs()
{
    QStringList dirs{dataHome() + QStringLiteral("/applications")};
    for (const QString &dir : dataDirs())
        dirs.append(dir + QStringLiteral("/applications"));
    // removeDuplicates keeps the first occurrence, so the data-home folder stays first even when a
    // data dir repeats it.
    dirs.removeDuplicates();
    return dirs;
}

QString XdgDirectories::stateHome()
{
    const QString fromEnvironment = qEnvironmentVariable("XDG_STATE_HOME");
    if (fromEnvironment.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(fromEnvironment);
    return home() + QStringLiteral("/.local/state");
}

QString XdgDirectories::runtimeDir()
{
    const QString fromEnvironment = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (fromEnvironment.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(fromEnvironment);
    // Without an absolute XDG_RUNTIME_DIR the Qt temporary folder stands in.
    return QDir::cleanPath(QDir::tempPath());
}

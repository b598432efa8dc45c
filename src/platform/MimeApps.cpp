/*
 * Looks up which installed desktop entry opens a MIME type by reading association files in a fixed
 * order. listFiles builds the ordered list of mimeapps.list paths. defaultApplicationPath passes
 * each file and group to idsIn and hands the ids found to firstInstalled, which keeps the first
 * one DesktopEntry::pathForId resolves. The mimeinfo.cache files of the application folders are
 * the last resort. fileManagerName runs that lookup for folders and reads the winning entry's
 * name.
 */
#include "MimeApps.h"

#include "DesktopEntry.h"
#include "XdgDirectories.h"

#include <QFile>

namespace MimeApps {

namespace {

// The ids listed for `mimeType` in `group` of a key file ("a.desktop;b.desktop;").
QStringList idsIn(const QString &path, const QByteArray &group, const QString &mimeType)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // These files are small; anything huge is not one of them and is read only so far.
    const QByteArray text = file.read(1024 * 1024);
    const QByteArray key = mimeType.toUtf8();
    bool inGroup = false;
    QStringList ids;
    // Section headers switch inGroup, so only lines under the asked group count, and a key
    // repeated there adds its ids after the earlier ones. For "text/plain=a.desktop;b.desktop;"
    // the value splits into a.desktop, b.desktop and an empty piece that is dropped.
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == '[' + group + ']';
            continue;
        }
        if (!inGroup || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        // equals <= 0 skips lines with no '=' or with nothing before it; the key must equal the
        // MIME type exactly once spaces are trimmed.
        if (equals <= 0 || line.left(equals).trimmed() != key)
            continue;
        for (const QByteArray &id : line.mid(equals + 1).split(';')) {
            const QString trimmed = QString::fromUtf8(id.trimmed());
            if (!trimmed.isEmpty())
                ids.append(trimmed);
        }
    }
    return ids;
}

std::optional<QString> firstInstalled(const QStringList &ids)
{
    for (const QString &id : ids) {
        if (std::optional<QString> path = DesktopEntry::pathForId(id))
            return path;
    }
    return std::nullopt;
}

} // namespace

QStringList listFiles()
{
    QStringList desktops;
    // With XDG_CURRENT_DESKTOP set to "ubuntu:GNOME", each folder yields ubuntu-mimeapps.list,
    // gnome-mimeapps.list, then mimeapps.list.
    for (const QString &desktop :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops.append(desktop.toLower());
    QStringList folders{XdgDirectories::configHome()};
    folders += XdgDirectories::configDirs();
    folders += XdgDirectories::applicationDirs();
    QStringList files;
    for (const QString &folder : std::as_const(folders)) {
        for (const QString &desktop : std::as_const(desktops)) {
            // A desktop name holding '/' would point outside the folder, so no per-desktop file is
            // made for it.
            if (!desktop.contains(QLatin1Char('/')))
                files.append(folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list"));
        }
        files.append(folder + QStringLiteral("/mimeapps.list"));
    }
    files.removeDuplicates();
    return files;
}

std::optional<QString> defaultApplicationPath(const QString &mimeType)
{
    const QStringList lists = listFiles();
    // The group loop is outside the file loop, so every file's Default Applications is tried
    // before any file's Added Associations.
    for (const QByteArray &group :
         {QByteArrayLiteral("Default Applications"), QByteArrayLiteral("Added Associations")}) {
        for (const QString &list : lists) {
            if (std::optional<QString> path = firstInstalled(idsIn(list, group, mimeType)))
                return path;
        }
    }
    for (const QString &folder : XdgDirectories::applicationDirs()) {
        if (std::optional<QString> path =
                firstInstalled(idsIn(folder + QStringLiteral("/mimeinfo.cache"), "MIME Cache", mimeType)))
            return path;
    }
    return std::nullopt;
}

QString fileManagerName()
{
    const std::optional<QString> path = defaultApplicationPath(QStringLiteral("inode/directory"));
    if (!path)
        return {};
    const std::optional<DesktopEntry> entry = DesktopEntry::load(*path);
    return entry ? entry->name.trimmed() : QString();
}

} // namespace MimeApps

/*
 * Writes, reads and removes a freedesktop autostart entry in the autostart folder under
 * XdgDirectories::configHome(), recomputing both paths on every call. enable() builds the file
 * with entryText(), whose Exec= line comes from execValue() and needsQuoting(), and replaces the
 * entry atomically through QSaveFile. status() reads the entry back and asks entryValue() for the
 * two keys that switch it off. disable() deletes the file, dangling link included.
 */
#include "Autostart.h"

#include "XdgDirectories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QLatin1StringView entryFileName("trovel-nubi.desktop");

// Characters that make an argument need double quotes (the desktop-entry rules' reserved set).
bool needsQuoting(const QString &argument)
{
    // An empty argument would vanish from the command line unless it is written as "".
    if (argument.isEmpty())
        return true;
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    for (QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

// The value of a key in the [Desktop Entry] group, or absent.
std::optional<QString> entryValue(const QByteArray &text, const QByteArray &key)
{
    // Keys count only inside the [Desktop Entry] group: any other group header turns matching off,
    // so "Hidden=true" under "[Desktop Action x]" is ignored.
    bool inMainGroup = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.startsWith('#'))
            continue;
        // equals > 0 skips lines without '=' (-1) and lines with an empty key (0); the first match
        // wins, so later duplicates are ignored.
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && line.left(equals).trimmed() == key)
            return QString::fromUtf8(line.mid(equals + 1).trimmed());
    }
    return std::nullopt;
}

} // namespace

QString Autostart::directory() { return XdgDirectories::configHome() + QStringLiteral("/autostart"); }

QString Autostart::entryPath() { return directory() + QLatin1Char('/') + entryFileName; }

Autostart::Status Autostart::status()
{
    QFile file(entryPath());
    // A missing or unreadable entry both read as not registered.
    if (!file.open(QIODevice::ReadOnly))
        return Status::NotRegistered;
    // An entry is a few hundred bytes; a huge file is not ours and is read only as far as needed.
    const QByteArray text = file.read(64 * 1024);
    // An absent key compares unequal, so an entry lacking both keys counts as enabled; values are
    // compared exactly, so "True" does not hide it.
    if (entryValue(text, "Hidden") == QLatin1String("true")
        || entryValue(text, "X-GNOME-Autostart-enabled") == QLatin1String("false"))
        return Status::NotRegistered;
    return Status::Enabled;
}

QString Autostart::execValue(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments) {
        QString word;
        // Inside double quotes a backslash goes before ", `, $ and \. For a"b the word becomes
        // "a\"b", and the string escapes below turn it into "a\\"b" in the file.
        if (needsQuoting(argument)) {
            word += QLatin1Char('"');
            for (QChar c : argument) {
                if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                    word += QLatin1Char('\\');
                word += c;
            }
            word += QLatin1Char('"');
        } else {
            word = argument;
        }
        // Doubled in every word, quoted or not, because % starts a field code in an Exec value.
        word.replace(QLatin1Char('%'), QStringLiteral("%%"));
        quoted.append(word);
    }
    // The general string escapes come last: a backslash is written as "\\", a line feed as "\n".
    QString value = quoted.join(QLatin1Char(' '));
    // Backslashes must be doubled before the \n, \t and \r escapes are added, or those escapes'
    // own backslashes would be doubled too.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    value.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    value.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return value;
}

QByteArray Autostart::entryText(const QStringList &arguments)
{
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Trovel Nubi\n";
    text += "Comment=Puts a tree of your folders beside Open and Save dialogs\n";
    text += "Exec=" + execValue(arguments).toUtf8() + '\n';
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::optional<QString> Autostart::enable(const QStringList &arguments)
{
    // An empty list or an empty program name is refused before anything on disk is touched.
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return QStringLiteral("no program to start");
    if (!QDir().mkpath(directory()))
        return QStringLiteral("the folder %1 could not be created").arg(QDir::toNativeSeparators(directory()));
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves the
    // earlier entry as it was; commit() also fails when a write() failed.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(entryText(arguments));
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> Autostart::disable()
{
    QFile file(entryPath());
    // exists() follows links and is false for a dangling one; checking isSymLink() as well means
    // such a link is still removed. An absent entry counts as success.
    if (!QFileInfo(entryPath()).exists() && !QFileInfo(entryPath()).isSymLink())
        return std::nullopt;
    if (!file.remove())
        return file.errorString();
    return std::nullopt;
}

/*
 * Reads freedesktop desktop entries, finds them by id or by the program they start, turns their
 * Exec= into an argument list and starts programs from such lists. `load` keeps only the keys of
 * the [Desktop Entry] group, passing values through `unescapeValue` and, for lists, `splitList`.
 * `pathForId` and `entriesForExecutable` walk `XdgDirectories::applicationDirs` in order.
 * `entriesForExecutable` compares programs after resolving them through
 * `Launcher::findExecutable`. `commandLine` yields a list whose first item is never empty, which
 * is what `Launcher::startDetached` requires.
 */
#include "DesktopEntry.h"

#include "XdgDirectories.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

// Checked twice in load: against the reported size, and against a read of one byte more, which
// catches a file that grew past the limit after the size check.
constexpr qint64 maximumFileSize = 1024 * 1024;

// Undoes the escapes of a string value: \s space, \n newline, \t tab, \r return, \\ backslash.
// With `keepSemicolons` an escaped ";" stays escaped for the list splitting that follows.
QString unescapeValue(const QString &value, bool keepSemicolons = false)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone trailing backslash is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        // Keeping the pair doubled lets splitList turn it back into one backslash without taking a
        // following ";" as escaped: `a\\;b` stays `a\\;b` here, then splits into `a\` and `b`.
        case '\\': out.append(keepSemicolons ? QStringLiteral("\\\\") : QStringLiteral("\\")); break;
        case ';': out.append(keepSemicolons ? QStringLiteral("\\;") : QStringLiteral(";")); break;
        // Unknown escapes are kept whole, backslash included.
        default: out.append(QLatin1Char('\\')).append(next); break;
        }
    }
    return out;
}

QStringList splitList(const QString &value)
{
    const QString escaped = unescapeValue(value, true);
    QStringList items;
    QString current;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const QChar c = escaped.at(i);
        // Any escaped character is taken literally: `a\;b;c` gives `a;b` and `c`.
        if (c == QLatin1Char('\\') && i + 1 < escaped.size()) {
            current.append(escaped.at(++i));
        } else if (c == QLatin1Char(';')) {
            // Empty items are skipped, so "text/plain;;" gives only "text/plain".
            if (!current.isEmpty())
                items.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        items.append(current);
    return items;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString resolvedProgram(const QString &program)
{
    const QString found = Launcher::findExecutable(program);
    if (found.isEmpty())
        return {};
    // Canonical paths make a symbolic link and its target compare equal; a path that cannot be
    // canonicalised is compared as found.
    const QString canonical = QFileInfo(found).canonicalFilePath();
    return canonical.isEmpty() ? found : canonical;
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileSize)
        return std::nullopt;
    const QByteArray bytes = file.read(maximumFileSize + 1);
    if (bytes.size() > maximumFileSize)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;

    DesktopEntry entry;
    entry.filePath = path;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    // Trimming also removes a "\r" left by CRLF line ends.
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the main group; a later [Desktop Entry] header enters it
            // again.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" and lines with an empty key. Localised keys such as "Name[de]"
        // match none of the four keys below, and for a repeated key the last value wins.
        if (equals <= 0)
            continue;
        const QStringView key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed().toString();
        if (key == QLatin1String("Name"))
            entry.name = unescapeValue(value);
        else if (key == QLatin1String("Exec"))
            entry.exec = unescapeValue(value);
        else if (key == QLatin1String("Icon"))
            entry.icon = unescapeValue(value);
        else if (key == QLatin1String("MimeType"))
            entry.mimeTypes = splitList(value);
    }
    if (!sawMainGroup)
        return std::nullopt;
    return entry;
}

std::optional<QString> DesktopEntry::pathForId(const QString &desktopFileId)
{
    QString id = desktopFileId;
    if (!id.endsWith(QLatin1String(".desktop")))
        id += QLatin1String(".desktop");
    // Checked after ".desktop" is added, before any path is built.
    if (id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')) || id.contains(QChar(0)))
        return std::nullopt;
    for (const QString &dir : XdgDirectories::applicationDirs()) {
        const QString direct = dir + QLatin1Char('/') + id;
        if (QFileInfo(direct).isFile())
            return direct;
        // Within one folder the direct name comes first, then each dash replaced alone, left to
        // right: "kde-konsole.desktop" tries kde/konsole.desktop.
        for (qsizetype dash = id.indexOf(QLatin1Char('-')); dash > 0; dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
            QString nested = id;
            nested[dash] = QLatin1Char('/');
            const QString candidate = dir + QLatin1Char('/') + nested;
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return std::nullopt;
}

QList<DesktopEntry> DesktopEntry::entriesForExecutable(const QString &executable)
{
    QList<DesktopEntry> found;
    const QString wanted = resolvedProgram(executable);
    if (wanted.isEmpty())
        return found;
    for (const QString &dir : XdgDirectories::applicationDirs()) {
        // Searches subfolders too; a program with files in several folders yields one entry per
        // file.
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const auto entry = load(it.next());
            if (!entry)
                continue;
            const auto command = entry->commandLine();
            // commandLine never returns an empty first argument, so first() is valid.
            if (command && resolvedProgram(command->first()) == wanted)
                found.append(*entry);
        }
    }
    return found;
}

std::optional<QStringList> DesktopEntry::commandLine() const
{
    // First split by the quoting rules, remembering for every argument whether it was quoted
    // (a quoted "%f" is a literal text, not a field code).
    QStringList arguments;
    QList<bool> quoted;
    QString current;
    bool inArgument = false;
    bool inQuotes = false;
    bool currentQuoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                       && QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                current.append(exec.at(++i));
            } else {
                current.append(c);
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument) {
                arguments.append(current);
                quoted.append(currentQuoted);
                current.clear();
                inArgument = currentQuoted = false;
            }
        } else if (c == QLatin1Char('"')) {
            // A quote may start or continue an argument: `a"b c"` is one argument, "ab c", marked
            // as quoted, and `""` is an empty argument.
            inQuotes = inArgument = currentQuoted = true;
        } else {
            current.append(c);
            inArgument = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (inArgument) {
        arguments.append(current);
        quoted.append(currentQuoted);
    }

    QStringList result;
    for (qsizetype n = 0; n < arguments.size(); ++n) {
        const QString &argument = arguments.at(n);
        // Quoted arguments and those without "%" pass through unchanged.
        if (quoted.at(n) || !argument.contains(QLatin1Char('%'))) {
            result.append(argument);
            continue;
        }
        // %i is expanded only as a whole argument, into two arguments.
        if (argument == QLatin1String("%i")) {
            if (!icon.isEmpty())
                result << QStringLiteral("--icon") << icon;
            continue;
        }
        QString expanded;
        // An argument made only of dropped codes disappears ("%f"); one with other text keeps that
        // text ("--file=%f" gives "--file="). %c and %k count as text, so they keep the argument
        // even when the value is empty.
        bool onlyFieldCodes = true;
        for (qsizetype i = 0; i < argument.size(); ++i) {
            const QChar c = argument.at(i);
            // A trailing lone "%" is kept.
            if (c != QLatin1Char('%') || i + 1 == argument.size()) {
                expanded.append(c);
                onlyFieldCodes = false;
                continue;
            }
            const QChar code = argument.at(++i);
            switch (code.unicode()) {
            case '%':
                expanded.append(QLatin1Char('%'));
                onlyFieldCodes = false;
                break;
            case 'c':
                expanded.append(name);
                onlyFieldCodes = false;
                break;
            case 'k':
                expanded.append(filePath);
                onlyFieldCodes = false;
                break;
            default: break; // file, URL, icon and deprecated codes: dropped
            }
        }
        if (!onlyFieldCodes)
            result.append(expanded);
    }
    // Nothing when every argument was dropped or the program itself is empty.
    if (result.isEmpty() || result.first().isEmpty())
        return std::nullopt;
    return result;
}

bool Launcher::startDetached(const QStringList &arguments, const QString &workingDirectory)
{
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return false;
    // The folder is checked first, so a missing working directory fails before any start is
    // attempted.
    if (!workingDirectory.isEmpty() && !QFileInfo(workingDirectory).isDir())
        return false;
    return QProcess::startDetached(arguments.first(), arguments.mid(1), workingDirectory);
}

QString Launcher::findExecutable(const QString &program)
{
    if (program.isEmpty())
        return {};
    // A relative path is resolved against the current folder and cleaned: "./bin/app" becomes
    // "<current>/bin/app".
    if (program.contains(QLatin1Char('/')))
        return isExecutableFile(program) ? QDir::cleanPath(QFileInfo(program).absoluteFilePath()) : QString();
    // Names without "/" are searched on PATH.
    return QStandardPaths::findExecutable(program);
}

/*
 * Reads and writes a folder's tags, which are kept in an extended attribute as a list of strings,
 * and splits them into colour label numbers and text tags. readFolderTags resolves links, reads
 * and decodes the attribute, classifies the outcome as a TagsState and splits the strings with
 * parseTags. writeUserTags rebuilds the strings with colours first. setColorTag and toggleTextTag
 * each re-read the folder, refuse to write unless the reading is writable, edit the parsed lists
 * and write them back, so an attribute this code does not understand is never replaced.
 * unwritableTagsProblem turns the refusing states into messages for the user.
 */
#include "TagEditing.h"

#include "DebugLog.h"
#include "DirItem.h"
#include "ExtendedAttributes.h"
#include "FileItem.h"
#include "FileMetadata.h"
#include "FileTags.h"
#include "TextTagsWatch.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>

namespace {

// A tags attribute is a short list of short strings; anything larger is not one.
constexpr qsizetype maxTagsSize = 64 * 1024;

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    // Covers line feed through carriage return (U+000A to U+000D), next line U+0085, and the
    // Unicode line and paragraph separators U+2028 and U+2029.
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// The label number a colour tag's name stands for: a label name first, then a colour name in
// one of many languages; 0 for any other name.
qint64 labelNumberForName(const QString &name)
{
    const QMap<int, QString> &labels = FileItem::labelNumbersByName();
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
        // Only the first line of each stored label form is compared with the name; keys of 0 or
        // below are skipped, and since the map is ordered the lowest matching key wins.
        if (it.key() > 0 && it.value().section(QLatin1Char('\n'), 0, 0) == name)
            return it.key();
    }
    const QMap<int, QStringList> &colors = FileItem::colorNamesByNumber();
    for (auto it = colors.cbegin(); it != colors.cend(); ++it) {
        // Colour names are tried only when no label name matched.
        if (it.key() > 0 && it.value().contains(name))
            return it.key();
    }
    return 0;
}

FolderTags parseTags(const QStringList &strings)
{
    FolderTags tags;
    for (const QString &tag : strings) {
        const auto lineBreak = std::find_if(tag.cbegin(), tag.cend(), isLineBreak);
        if (lineBreak == tag.cend()) {
            // A string without a break is a text tag; repeats are dropped.
            if (!tags.textTags.contains(tag))
                tags.textTags.append(tag);
            continue;
        }
        // The name is the text before the first break, whichever break character it is; what
        // follows is not examined here.
        const QString name = tag.left(lineBreak - tag.cbegin());
        if (const qint64 number = labelNumberForName(name)) {
            if (!tags.colorNumbers.contains(number))
                tags.colorNumbers.append(number);
        } else if (!tags.textTags.contains(name)) {
            tags.textTags.append(name);
            tags.storedForms.insert(name, tag);
        }
    }
    return tags;
}

} // namespace

QString resolvedFolderPath(const QUrl &folder)
{
    const QString path = folder.toLocalFile();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, and toLocalFile is empty for a
    // URL that is not a local file; in either case the unresolved path is returned, which may
    // itself be empty.
    return resolved.isEmpty() ? path : resolved;
}

TagsReading readFolderTags(const QUrl &folder)
{
    TagsReading reading;
    const QString path = resolvedFolderPath(folder);
    if (path.isEmpty()) {
        reading.state = TagsState::Unreadable;
        return reading;
    }
    int error = 0;
    const auto data = ExtendedAttributes::read(path, FileTags::attributeName(), maxTagsSize, true, &error);
    if (!data) {
        // ENODATA means there is no attribute, ENOTSUP a file system without attributes, and E2BIG
        // is treated as an attribute this code will not read; every other error counts as
        // unreadable.
        reading.state = error == ENODATA ? TagsState::Absent
            : error == ENOTSUP           ? TagsState::Unsupported
            : error == E2BIG             ? TagsState::Unparseable
                                         : TagsState::Unreadable;
        return reading;
    }
    const auto strings = decodeTagsPropertyList(*data);
    // The attribute exists but does not decode as a list of strings, so it is marked Unparseable
    // and, through isWritable, never overwritten.
    if (!strings) {
        reading.state = TagsState::Unparseable;
        return reading;
    }
    reading.state = TagsState::Read;
    reading.tags = parseTags(*strings);
    return reading;
}

// Unreadable or unparseable folders yield empty tags, which look the same here as a folder that
// has none.
FolderTags readUserTags(const QUrl &folder) { return readFolderTags(folder).tags; }

bool writeUserTags(const QList<qint64> &colorNumbers, const QStringList &textTags, const QUrl &folder,
                   const QHash<QString, QString> &storedForms, QString *problem)
{
    QStringList strings;
    const QMap<int, QString> &labels = FileItem::labelNumbersByName();
    for (const qint64 number : colorNumbers) {
        // Numbers without a label entry are skipped rather than written as bare numbers.
        if (number > 0 && labels.contains(int(number)))
            strings.append(labels.value(int(number)));
    }
    for (const QString &tag : textTags)
        strings.append(storedForms.value(tag, tag));
    int error = 0;
    // Written to the path as given; both callers in this file pass a path they have already
    // resolved.
    if (FileTags::write(folder.toLocalFile(), strings, &error))
        return true;
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    TN_DEBUG(QStringLiteral("Companion: couldn't set the tags of ") + folder.toLocalFile() + QStringLiteral(": ")
             + reason);
    // The reason comes from strerror of the reported errno and is also logged.
    if (problem)
        *problem = reason;
    return false;
}

QString unwritableTagsProblem(TagsState state)
{
    switch (state) {
    case TagsState::Read:
    case TagsState::Absent: return {};
    case TagsState::Unparseable:
        return QCoreApplication::translate("Localizable",
                                           "Its tags were written by another program in a form that Trovel Nubi "
                                           "does not change.");
    case TagsState::Unreadable:
        return QCoreApplication::translate("Localizable",
                                           "Its tags cannot be read: it may have been moved or "
                                           "deleted, or you may not have permission to read it.");
    case TagsState::Unsupported: return QCoreApplication::translate("Localizable", "Its disk does not keep tags.");
    }
    // Reached only for a value outside the enum, since every enumerator returns above.
    return {};
}

ColorTagChange setColorTag(const QUrl &folder, qint64 colorNumber, bool on)
{
    ColorTagChange change;
    const QString path = resolvedFolderPath(folder);
    // The tags are read again on every switch, so the change applies to what is stored now rather
    // than to what a menu showed earlier.
    const TagsReading reading = readFolderTags(QUrl::fromLocalFile(path));
    if (!reading.isWritable()) {
        TN_DEBUG(QStringLiteral("Companion: left the tags of ") + path
                 + QStringLiteral(" alone: they cannot be read or are in a form this program does not read"));
        change.problem = unwritableTagsProblem(reading.state);
        return change;
    }
    QList<qint64> numbers = reading.tags.colorNumbers;
    // Removing before appending keeps each number once and moves a colour that is switched on to
    // the end: [6, 2] with 6 on becomes [2, 6] with label 6, and with 2 off it becomes [6].
    numbers.removeAll(colorNumber);
    if (on)
        numbers.append(colorNumber);
    if (!writeUserTags(numbers, reading.tags.textTags, QUrl::fromLocalFile(path), reading.tags.storedForms,
                       &change.problem))
        return change;
    change.written = true;
    change.colorNumbers = numbers;
    change.labelNumber = numbers.isEmpty() ? 0 : numbers.last();
    // The tags have already been written at this point, so a failure here is only logged and
    // written stays true.
    if (!FileMetadata::setLabelNumber(path, change.labelNumber))
        TN_DEBUG(QStringLiteral("Companion: couldn't set the label number of ") + path);
    return change;
}

bool toggleTextTag(const QUrl &folder, const QString &name, bool wasOn, QString *problem)
{
    const QString path = resolvedFolderPath(folder);
    const TagsReading reading = readFolderTags(QUrl::fromLocalFile(path));
    if (!reading.isWritable()) {
        if (problem)
            *problem = unwritableTagsProblem(reading.state);
        return false;
    }
    FolderTags tags = reading.tags;
    tags.textTags.removeAll(name);
    // Because the stored form is dropped, a name that is added again is written bare; switching on
    // a name that is already present moves it to the end in that bare form.
    tags.storedForms.remove(name);
    if (!wasOn)
        tags.textTags.append(name);
    return writeUserTags(tags.colorNumbers, tags.textTags, QUrl::fromLocalFile(path), tags.storedForms, problem);
}

QStringList textTagMenuNames(const QStringList &known, const QStringList &folderTags)
{
    // The set removes duplicates between the two lists; the final order comes only from
    // sortedTagNames.
    QSet<QString> names(known.cbegin(), known.cend());
    for (const QString &tag : folderTags)
        names.insert(tag);
    return TextTagsWatch::sortedTagNames(names);
}

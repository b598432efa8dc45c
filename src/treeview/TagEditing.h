#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// The tags of a folder as the context menu shows and edits them.
struct FolderTags
{
    // Label numbers (1 Gray … 7 Orange) of the colour tags, each once, in order of appearance.
    QList<qint64> colorNumbers;
    // Tag names without a colour, each once, in order of appearance.
    QStringList textTags;
    // A text tag stored in another form than its bare name ("Work\n3": a colour number after a
    // name no label table knows) → that form, so writing the tags back keeps its number.
    QHash<QString, QString> storedForms;

    bool operator==(const FolderTags &) const = default;
};

// What reading a folder's tags found.
enum class TagsState {
    Read,        // the attribute held a list of tags
    Absent,      // no attribute: no tags
    Unparseable, // an attribute in a form we do not read: another writer's, never replaced
    Unreadable,  // the folder or its attribute could not be read (missing, no permission, …)
    Unsupported, // the file system keeps no such attributes (ENOTSUP)
};

struct TagsReading
{
    TagsState state = TagsState::Absent;
    FolderTags tags;

    // Whether the tags may be written: what is there was understood, or nothing is there.
    bool isWritable() const { return state == TagsState::Read || state == TagsState::Absent; }
};

// The folder's path with symbolic links resolved (the path itself when it cannot be resolved).
QString resolvedFolderPath(const QUrl &folder);

// Reads the tags of `folder` (links resolved). A tag string holding a line break is a colour
// tag when the text before the first break is a label name or one of the colour names of the
// label tables; otherwise that text is a text tag.
TagsReading readFolderTags(const QUrl &folder);

// The tags of `folder`, empty when they cannot be read.
FolderTags readUserTags(const QUrl &folder);

// Writes the colour tags (as "Red\n6", numbers without a label skipped), then the text tags (in
// their stored form, else the bare name) to `folder` as given (no links resolved). On failure
// `problem` (when given) says why, for the user.
bool writeUserTags(const QList<qint64> &colorNumbers, const QStringList &textTags, const QUrl &folder,
                   const QHash<QString, QString> &storedForms = {}, QString *problem = nullptr);

// The outcome of switching one colour tag.
struct ColorTagChange
{
    bool written = false;
    QList<qint64> colorNumbers; // the folder's colour numbers after the change
    qint64 labelNumber = 0;     // the last of them, 0 when there is none
    QString problem;            // why nothing was written, for the user
};

// Switches colour tag `colorNumber` of `folder` on (appended last) or off, keeping the text
// tags, and on success sets the folder's label number to the last colour (a failure of that is
// ignored). Nothing is written when the tags could not be read or understood.
ColorTagChange setColorTag(const QUrl &folder, qint64 colorNumber, bool on);

// Switches text tag `name` of `folder` off when `wasOn`, else on (appended last). False when
// nothing was written; `problem` (when given) then says why, for the user.
bool toggleTextTag(const QUrl &folder, const QString &name, bool wasOn, QString *problem = nullptr);

// Why tags found in `state` are not written, for the user (empty for tags that may be).
QString unwritableTagsProblem(TagsState state);

// The names of the text-tag submenu: the known text tags and the folder's own, each once, in the
// localized order of the tag list.
QStringList textTagMenuNames(const QStringList &known, const QStringList &folderTags);

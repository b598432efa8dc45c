#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Writing a file's user tags: the attribute "com.apple.metadata:_kMDItemUserTags" holds a binary
// property list whose root is an array of strings, a colour tag being its label name, a newline
// and its number ("Red\n6"), a text tag the bare name.
class FileTags
{
public:
    static QString attributeName();

    // The binary property list of `tags`; nothing when a tag holds U+0000, which the format's
    // readers would cut short.
    static std::optional<QByteArray> encode(const QStringList &tags);

    // Replaces the tags of `path` (links followed). On success the tagged-items query learns
    // of the file, so the list of text tags in use picks up a new one. Failures carry the errno
    // value (EINVAL for a tag that cannot be stored).
    static bool write(const QString &path, const QStringList &tags, int *error = nullptr);
};

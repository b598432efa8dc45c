#pragma once

#include "FileSystem.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Extended attributes of files. Linux accepts only namespaced names, so the program's attribute
// name N (for example "com.apple.metadata:_kMDItemUserTags") is stored as "user." + N. Names of
// other namespaces are not the program's and are never listed. Failures carry the errno value.
class ExtendedAttributes
{
public:
    // Attribute values above this size are refused when read (the kernel's own limit for one
    // value is 64 KiB).
    static constexpr qsizetype defaultReadLimit = 64 * 1024;

    // The stored name of the program's attribute `name`: "user." followed by its UTF-8 bytes.
    static QByteArray systemName(const QString &name);

    // The program's attribute names on `path` (the "user." namespace, prefix removed), in the
    // order the file system lists them. Names that are not valid UTF-8 are left out.
    static std::optional<QStringList> list(const QString &path, bool followLinks = true, int *error = nullptr);
    // The same for the entry `name` (one path component) of an open folder, looked up from the
    // folder rather than by a whole path.
    static std::optional<QStringList> list(const FileSystem::Folder &folder, const QByteArray &name,
                                           bool followLinks = true, int *error = nullptr);

    // The value of attribute `name`, or nothing: ENODATA when absent, E2BIG when it is larger
    // than `maxSize` bytes, ENOTSUP when the file system has no such attributes.
    static std::optional<QByteArray> read(const QString &path, const QString &name,
                                          qsizetype maxSize = defaultReadLimit, bool followLinks = true,
                                          int *error = nullptr);

    // Creates or replaces attribute `name`.
    static bool write(const QString &path, const QString &name, const QByteArray &value, bool followLinks = true,
                      int *error = nullptr);

    // Removes attribute `name`; an absent attribute is no failure.
    static bool remove(const QString &path, const QString &name, bool followLinks = true, int *error = nullptr);

    // Whether the file system holding `path` accepts the program's attributes: false only when
    // it answers ENOTSUP; any other outcome (a missing path included) counts as support.
    static bool isSupported(const QString &path);
};

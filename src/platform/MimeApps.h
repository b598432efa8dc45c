#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Which application the desktop opens a MIME type with, by the freedesktop association rules:
// the mimeapps.list files (the current desktop's own "<desktop>-mimeapps.list" before the plain
// one, in the user's configuration, the system's, then the application folders), their
// [Default Applications] first, then their [Added Associations], then the application folders'
// mimeinfo.cache. Only an installed entry counts. Reads a few small files: call it once, off the
// main thread.
namespace MimeApps {

// The mimeapps.list files to read, most important first.
QStringList listFiles();

// The path of the desktop entry that opens `mimeType`, or nothing.
std::optional<QString> defaultApplicationPath(const QString &mimeType);

// The display name (Name=) of the application that opens folders ("inode/directory"), or empty.
QString fileManagerName();

} // namespace MimeApps

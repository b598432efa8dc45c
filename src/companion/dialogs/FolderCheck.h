#pragma once

#include <QString>

#include <optional>

// The questions a navigation asks of the file system about the folder it goes to. A folder on a
// network share that stopped answering would hold the caller (the main thread) for good: each
// is asked on a thread of its own, for a moment only, and a path whose call is still stuck is
// not asked again (TimedProbe, keyed by the clean path).
namespace FolderCheck {

// How long the caller waits for an answer.
inline constexpr double limit = 0.5;

// Whether `path` names an existing folder (links followed); none when that was not told in time.
std::optional<bool> isFolder(const QString &path);
// Whether anything exists at `path`; none when that was not told in time.
std::optional<bool> exists(const QString &path);

} // namespace FolderCheck

#include "FolderCheck.h"

#include "FileSystem.h"
#include "TimedProbe.h"

#include <QDir>

namespace FolderCheck {

namespace {

// What stat tells of `path`: none when it did not answer in time, an empty status when it failed.
std::optional<std::optional<FileSystem::Status>> statusOf(const QString &path)
{
    return TimedProbe::value<std::optional<FileSystem::Status>>(QDir::cleanPath(path), limit,
                                                                [path] { return FileSystem::status(path); });
}

} // namespace

std::optional<bool> isFolder(const QString &path)
{
    const auto status = statusOf(path);
    return status ? std::optional<bool>(*status && (*status)->isDirectory) : std::nullopt;
}

std::optional<bool> exists(const QString &path)
{
    const auto status = statusOf(path);
    return status ? std::optional<bool>(status->has_value()) : std::nullopt;
}

} // namespace FolderCheck

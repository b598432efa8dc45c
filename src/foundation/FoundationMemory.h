#pragma once

#include "ProcessWide.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <mutex>
#include <optional>

// What the foundation works out once and then remembers: the Favorites folder made at launch
// (createFavoritesFolder) and the special folders (trash, cloud storage, default terminal). A
// process remembers in none()'s, kept until the process ends (workers read it to the last); a
// test installs a fresh one, which starts as a launch does. Any thread, under `lock`.
class FoundationMemory : public ProcessWide<FoundationMemory>
{
public:
    std::mutex lock;
    std::optional<QUrl> favoritesFolder;
    std::optional<std::optional<QString>> trashFolderPath;
    std::optional<QStringList> iCloudTrashPaths;
    std::optional<QString> cloudStoragePath;
    std::optional<QString> defaultTerminalPath;

    static FoundationMemory &none();
};

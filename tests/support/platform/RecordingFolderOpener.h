#pragma once

#include "FolderOpener.h"

#include <QList>

// An opener for tests: records the folders and answers `result`.
class RecordingFolderOpener final : public FolderOpener
{
public:
    bool openFolder(const QUrl &folder) override
    {
        opened.append(folder);
        return result;
    }

    QList<QUrl> opened;
    bool result = true;
};

#pragma once

#include "FolderOpener.h"

#include <QCoreApplication>
#include <QList>

// An opener for tests: records the folders and answers `problem` (nothing: opened) at the next
// turn of the event loop.
class RecordingFolderOpener final : public FolderOpener
{
public:
    void openFolder(const QUrl &folder, Done done) override
    {
        opened.append(folder);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = std::move(done), problem = problem] { done(problem); },
            Qt::QueuedConnection);
    }

    QString fileManagerName() const override { return name; }

    QList<QUrl> opened;
    QString name; // the file manager's name it gives
    std::optional<QString> problem;
};

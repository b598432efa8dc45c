/*
 * Supplies the fallback opener that opens nothing and reports why through `done`.
 */
#include "FolderOpener.h"

#include <QCoreApplication>

namespace {

class NoFolderOpener final : public FolderOpener
{
public:
    void openFolder(const QUrl &, Done done) override
    {
        // Queued on the application object, so `done` runs on the main thread after openFolder has
        // returned.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(done)] {
                done(QCoreApplication::translate("Localizable", "No file manager is set up on this computer."));
            },
            Qt::QueuedConnection);
    }
};

} // namespace

FolderOpener &FolderOpener::none()
{
    static NoFolderOpener none;
    return none;
}

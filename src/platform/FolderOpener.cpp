#include "FolderOpener.h"

#include <QCoreApplication>

namespace {

class NoFolderOpener final : public FolderOpener
{
public:
    void openFolder(const QUrl &, Done done) override
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(done)] {
                done(QCoreApplication::translate("Localizable", "No file manager is set up on this computer."));
            },
            Qt::QueuedConnection);
    }
};

NoFolderOpener &noFolderOpener()
{
    static NoFolderOpener none;
    return none;
}

FolderOpener *g_current = nullptr;

} // namespace

FolderOpener &FolderOpener::current() { return g_current ? *g_current : noFolderOpener(); }

void FolderOpener::setCurrent(FolderOpener *opener) { g_current = opener == &noFolderOpener() ? nullptr : opener; }

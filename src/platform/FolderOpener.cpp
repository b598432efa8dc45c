#include "FolderOpener.h"

namespace {

class NoFolderOpener final : public FolderOpener
{
public:
    bool openFolder(const QUrl &) override { return false; }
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

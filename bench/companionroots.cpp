// Time of the start-up build of the tree's roots on this machine (Favorites, Home, the mounted
// volumes, the cloud folders), which blocks the main thread at launch. Goal: well under 100 ms.
// Runs in a temporary home and data folder so that the user's own folders are neither read nor
// written; the volumes are this machine's.

#include "CompanionRoots.h"
#include "DirTree.h"
#include "ModuleGlobals.h"
#include "UserDefaults.h"
#include "VolumeFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    const QString home = scratch.path() + "/home";
    for (const char *folder : {"Documents", "Downloads", "Music", "Pictures", "Projects/a", "Projects/b"})
        QDir().mkpath(home + '/' + folder);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (scratch.path() + "/data").toUtf8());
    QCoreApplication app(argc, argv);
    UserDefaults defaults(UserDefaults::standardDomain(), UserDefaults::defaultDirectory());
    UserDefaults::Scope defaultsInstalled(&defaults);
    createFavoritesFolder();

    QList<double> times;
    qsizetype roots = 0;
    std::unique_ptr<TreeOwner> owner;
    for (int run = 0; run < 21; ++run) {
        // A new tree each run; the one of the last run stays for the listing below.
        auto next = std::make_unique<TreeOwner>();
        TreeOwner::setCurrent(next.get());
        owner = std::move(next);
        sharedDirTree();
        QElapsedTimer timer;
        timer.start();
        buildCompanionRoots();
        times.append(timer.nsecsElapsed() / 1e6);
        roots = sharedDirTree().allData.size();
        QCoreApplication::processEvents();
    }
    const double first = times.takeFirst();
    std::sort(times.begin(), times.end());
    std::printf("mounted file systems: %lld, roots built: %lld\n", qlonglong(mountedVolumeURLs().size()),
                qlonglong(roots));
    for (const DirItemPtr &root : std::as_const(sharedDirTree().allData))
        std::printf("  %-10s %s\n", qPrintable(root->nodeType), qPrintable(root->idText()));
    std::printf(
        "buildCompanionRoots: first %.2f ms, then median %.2f ms, min %.2f ms, max %.2f ms (goal: well under 100 ms)\n",
        first, times.at(times.size() / 2), times.first(), times.last());
    TreeOwner::setCurrent(nullptr);
    return 0;
}

/*
 * Tests volumeRootOfPath and volumeRootOfEntry, which find the volume root that encloses a path,
 * or no value when there is none. The table fixes the recognised places: one name below /Volumes
 * or /mnt, a user then a name below /media or /run/media, the entry below /run/user/<uid>/gvfs,
 * and the provider folder below Library/CloudStorage at any depth. rootOfEntry reuses that table.
 * It splits each path at its last slash and checks that the entry variant, given the parent
 * folder's root, agrees with the whole-path result.
 */
#include "VolumeRoots.h"

#include <QTest>

class VolumeRootsTest : public QObject
{
    Q_OBJECT

private slots:
    void rootOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root"); // empty: no root

        // Only the first component below /Volumes forms the root; the deeper components are
        // dropped.
        QTest::newRow("volumes deep") << "/Volumes/Backup/Photos/2020"
                                      << "/Volumes/Backup";
        QTest::newRow("volumes root") << "/Volumes/Disk"
                                      << "/Volumes/Disk";
        QTest::newRow("volumes trailing slash") << "/Volumes/Disk/"
                                                << "/Volumes/Disk";
        // Empty components from repeated slashes are skipped and never kept in the returned root.
        QTest::newRow("volumes double slash") << "/Volumes//Backup/x"
                                              << "/Volumes/Backup";
        // A mount place with no name below it is not a root, whatever slashes follow.
        QTest::newRow("volumes alone") << "/Volumes/"
                                       << "";
        QTest::newRow("volumes no slash") << "/Volumes"
                                          << "";
        QTest::newRow("volumes only slashes") << "/Volumes///"
                                              << "";
        // The /Volumes prefix decides before a CloudStorage folder found deeper in the path.
        QTest::newRow("volumes wins over cloud") << "/Volumes/Disk/Users/a/Library/CloudStorage/Box"
                                                 << "/Volumes/Disk";
        QTest::newRow("volumes case-sensitive") << "/volumes/Disk"
                                                << "";

        // Below /media the user component is passed over, so the root lies two levels down; spaces
        // in names are kept.
        QTest::newRow("media") << "/media/ann/USB STICK/docs"
                               << "/media/ann/USB STICK";
        QTest::newRow("media user only") << "/media/ann"
                                         << "";
        QTest::newRow("media user slash") << "/media/ann/"
                                          << "";
        QTest::newRow("run media") << "/run/media/ann/Disk/a/b"
                                   << "/run/media/ann/Disk";
        QTest::newRow("run media user only") << "/run/media/ann/"
                                             << "";
        // /mnt takes one level only, unlike /media: "nas" is the root, and "share" is not part of
        // it.
        QTest::newRow("mnt") << "/mnt/nas/share/x"
                             << "/mnt/nas";
        QTest::newRow("mnt alone") << "/mnt/"
                                   << "";
        QTest::newRow("mnt no slash") << "/mnt"
                                      << "";
        // The prefix must match a whole path component.
        QTest::newRow("mntx is no mount place") << "/mntx/a"
                                                << "";
        QTest::newRow("gvfs") << "/run/user/1000/gvfs/smb-share:server=nas,share=x/dir"
                              << "/run/user/1000/gvfs/smb-share:server=nas,share=x";
        QTest::newRow("gvfs alone") << "/run/user/1000/gvfs"
                                    << "";
        // Under /run/user only the gvfs folder holds roots.
        QTest::newRow("run user not gvfs") << "/run/user/1000/doc/x"
                                           << "";

        QTest::newRow("cloud storage") << "/Users/ann/Library/CloudStorage/Dropbox/Work"
                                       << "/Users/ann/Library/CloudStorage/Dropbox";
        QTest::newRow("cloud storage provider") << "/Users/ann/Library/CloudStorage/Box"
                                                << "/Users/ann/Library/CloudStorage/Box";
        QTest::newRow("cloud storage alone") << "/Users/ann/Library/CloudStorage/"
                                             << "";
        // Matching is case-sensitive here as well.
        QTest::newRow("cloud storage other case") << "/Users/ann/library/cloudstorage/Box"
                                                  << "";
        QTest::newRow("cloud storage double slash") << "/home/ann/Library/CloudStorage//Box/a"
                                                    << "/home/ann/Library/CloudStorage/Box";
        QTest::newRow("cloud storage deep") << "/home/ann/Library/CloudStorage/Box/a/b/c"
                                            << "/home/ann/Library/CloudStorage/Box";
        // CloudStorage counts wherever it appears, not only directly under a home folder.
        QTest::newRow("cloud storage below a deep folder") << "/home/ann/a/b/c/d/Library/CloudStorage/Box"
                                                           << "/home/ann/a/b/c/d/Library/CloudStorage/Box";
        QTest::newRow("home") << "/home/ann/Documents"
                              << "";
        QTest::newRow("root") << "/"
                              << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void rootOfPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        const std::optional<QString> found = volumeRootOfPath(path);
        QCOMPARE(found.value_or(QString()), root);
        // No root must be an empty optional, never a present empty string.
        QCOMPARE(found.has_value(), !root.isEmpty());
    }

    // Each path taken as an entry of the folder above it, whose root is known: the same root.
    void rootOfEntry_data() { rootOfPath_data(); }

    void rootOfEntry()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        const qsizetype slash = path.lastIndexOf('/');
        // Skips rows with no parent folder to split off: "" has no slash, "/mnt" has its only
        // slash at 0, and "/Volumes/Disk/" ends in one.
        if (slash <= 0 || slash == path.size() - 1)
            QSKIP("not an entry of a folder");
        const std::optional<QString> folderRoot = volumeRootOfPath(path.left(slash));
        // The entry variant cannot simply copy the parent's root: for "/Volumes/Disk" the parent
        // "/Volumes" has none, yet the expected result is "/Volumes/Disk".
        const std::optional<QString> found = volumeRootOfEntry(path, slash, folderRoot);
        QCOMPARE(found.value_or(QString()), root);
        QCOMPARE(found.has_value(), !root.isEmpty());
    }
};

QTEST_GUILESS_MAIN(VolumeRootsTest)
#include "tst_volumeroots.moc"

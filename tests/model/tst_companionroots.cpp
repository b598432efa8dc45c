/*
 * Tests how the top-level roots of the shared directory tree are built from a mount table: the
 * order of the sections, which volumes are admitted, how shares inside the desktop's virtual file
 * system become volumes, and how the hidden-shares watch removes and restores share roots. Each
 * test gets a fresh TestEnvironment from init, and cleanup tears it down. Tests that call
 * useInjectedTable see a fixed, parsed mount table with scripted probes instead of the machine's
 * own mounts. State shared across calls lives in sharedDirTree(), in the "netHistory2" user
 * default and in the table installed through m_mounts.
 */
#include "CompanionRoots.h"
#include "DirTree.h"
#include "FixedMountTable.h"
#include "HiddenSharesWatch.h"
#include "Identifiers.h"
#include "ModuleGlobals.h"
#include "MountTable.h"
#include "PathLiveness.h"
#include "RecordingTreeView.h"
#include "Scheduler.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "VirtualScheduler.h"
#include "VolumeEvents.h"
#include "VolumeFacts.h"

#include <QDir>
#include <QtTest>

namespace {

// Device lookup keyed by major and minor number. Any minor of 16 or more counts as removable, so
// 8:17 (the Stick) is removable and 8:1 and 8:3 are not. Only minor 17 gets a label, and the
// expected "STICK" name of that root depends on it.
class FakeDevices : public BlockDeviceInfo
{
public:
    std::optional<bool> isRemovable(quint32, quint32 minor) const override { return minor >= 16; }
    std::optional<QString> label(quint32, quint32 minor) const override
    {
        if (minor == 17)
            return QStringLiteral("STICK");
        return std::nullopt;
    }
    std::optional<QString> uuid(quint32, quint32) const override { return std::nullopt; }
};

// Lines in mountinfo layout: id, parent, major:minor, root, mount point, options, "-", file system
// type, source and super options. Each line backs one volumeAdmission row: proc is virtual, /boot
// lies outside the volume places, .snap has a hidden name, secret is hidden by history, dead fails
// the probe and slow times out.
const QByteArray injectedTable = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                 "30 22 0:5 / /proc rw - proc proc rw\n"
                                 "31 22 8:3 / /boot rw - ext4 /dev/sda3 rw\n"
                                 "40 22 8:17 / /media/tester/Stick rw - vfat /dev/sdb1 rw\n"
                                 "41 22 0:40 / /media/tester/.snap rw - tmpfs tmpfs rw\n"
                                 "50 22 0:60 / /mnt/share rw - cifs //nas/share rw\n"
                                 "51 22 0:61 / /mnt/secret rw - cifs //nas/secret rw\n"
                                 "52 22 0:62 / /mnt/dead rw - nfs4 gone:/export rw\n"
                                 "53 22 0:63 / /mnt/slow rw - nfs4 slow:/export rw\n";

// Builds the JSON array stored under "netHistory2". Tuples are (url, hidden, pinned), but the
// arguments go in pinned-then-hidden order to fill %2 and %3. An empty list yields "[]", which
// hides nothing.
QByteArray netHistory(const QList<std::tuple<QString, bool, bool>> &entries)
{
    QStringList items;
    for (const auto &[url, hidden, pinned] : entries) {
        items.append(QStringLiteral(R"({"name":"n","url":"%1","pinned":%2,"hidden":%3})")
                         .arg(url, pinned ? "true" : "false", hidden ? "true" : "false"));
    }
    return (QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']')).toUtf8();
}

// Returns the idText of every top-level root in tree order, so one comparison checks both
// membership and section order.
QStringList rootIds()
{
    QStringList ids;
    for (const DirItemPtr &root : std::as_const(sharedDirTree().allData))
        ids.append(root->idText());
    return ids;
}

// Linear search by path. It returns null when no root matches, which the tests use to assert that
// a root was left out.
DirItemPtr rootAt(const QString &path)
{
    for (const DirItemPtr &root : std::as_const(sharedDirTree().allData)) {
        if (root->path == path)
            return root;
    }
    return nullptr;
}

} // namespace

// The start-up roots, the admission rule of one volume, and the hidden-shares watch.
class TestCompanionRoots : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    // Created only by tests that need virtual time, so the debounce delays can be stepped exactly.
    std::unique_ptr<VirtualClockScope> m_clock;
    // Holds the installed fixed table, which stays in effect until cleanup resets it.
    std::unique_ptr<FixedMountTable> m_mounts;

    void useInjectedTable()
    {
        static const FakeDevices devices;
        installMountTable(m_mounts, std::make_shared<const MountTable>(MountTable::parse(injectedTable, devices)));
        ScriptedVolumeChecks &checks = m_env->volumeChecks();
        checks.scriptMountProbes([](const QString &path, double) {
            if (path == QLatin1String("/mnt/dead"))
                return MountProbeResult::Dead;
            if (path == QLatin1String("/mnt/slow"))
                return MountProbeResult::TimedOut;
            return MountProbeResult::Answered;
        });
        checks.scriptReadable([](const QString &) { return true; });
        checks.scriptRoots([](const QString &, double) { return true; });
        UserDefaults::standard().set("netHistory2", netHistory({{"smb://nas/secret", true, false}}));
    }

private slots:
    void init() { m_env = std::make_unique<TestEnvironment>(); }

    void cleanup()
    {
        // Queued events are delivered before teardown, while the environment they may touch still
        // exists.
        QCoreApplication::processEvents();
        m_clock.reset();
        m_env.reset();
        m_mounts.reset();
    }

    void buildsTheSectionsInOrder()
    {
        useInjectedTable();
        createFavoritesFolder();
        QVERIFY(favoritesFolderURL());
        const QString home = QDir::homePath();
        // This folder only exists so the "cs:" section appears; the expected list requires it even
        // though it is empty.
        QVERIFY(QDir().mkpath(home + "/Library/CloudStorage")); // empty: still a section
        QVERIFY(QDir().mkpath(home + "/Library/Mobile Documents/com~apple~CloudDocs/Notes"));
        QVERIFY(QDir().mkpath(home + "/Projects"));

        buildCompanionRoots();
        DirTree &tree = sharedDirTree();
        const QString favorites = standardizedPath(*favoritesFolderURL());
        const QString stick = volumeIdPrefix(volumeDirectoryURL("/media/tester/Stick"));
        const QString share = volumeIdPrefix(volumeDirectoryURL("/mnt/share"));
        const QString slow = volumeIdPrefix(volumeDirectoryURL("/mnt/slow"));
        // Expected order: favorites, home, the system root (its prefix is empty, so its id is the
        // bare path), the admitted volumes in table order, then the two cloud sections. /proc,
        // /boot, .snap, secret and dead are absent.
        QCOMPARE(rootIds(),
                 (QStringList{
                     "favorites:" + favorites,
                     "home:" + home,
                     "/",
                     stick + "/media/tester/Stick",
                     share + "/mnt/share",
                     // A root that does not answer the probe in time is not dead.
                     slow + "/mnt/slow",
                     "icloud:" + home + "/Library/Mobile Documents/com~apple~CloudDocs",
                     "cs:" + home + "/Library/CloudStorage",
                 }));
        QVERIFY(tree.populated);

        const DirItemPtr favoritesRoot = tree.allData.first();
        QVERIFY(favoritesRoot->isCategory);
        QVERIFY(!favoritesRoot->isHidden);
        QCOMPARE(favoritesRoot->customIcon, std::optional<QString>("star.fill"));
        QCOMPARE(tree.prefixes.value("favorites:"), *favoritesFolderURL());
        QCOMPARE(tree.prefixes.value("icloud:"),
                 rootAt(home + "/Library/Mobile Documents/com~apple~CloudDocs")->destinationUrl());
        QVERIFY(tree.prefixes.contains("cs:"));
        // The system root contributes no entry, because its prefix is empty.
        QVERIFY(!tree.prefixes.contains(""));
        QCOMPARE(tree.prefixes.value(stick), rootAt("/media/tester/Stick")->destinationUrl());
        QCOMPARE(tree.prefixes.value(share), rootAt("/mnt/share")->destinationUrl());

        // Sections loaded at once: Home, iCloud Drive; volumes wait for the tree to ask.
        QVERIFY(rootAt(home)->populated());
        QVERIFY(rootAt(home + "/Library/Mobile Documents/com~apple~CloudDocs")->populated());
        QVERIFY(!rootAt("/media/tester/Stick")->populated());

        // Each tuple is (path, nodeType, icon, expected name). An empty name skips the name check,
        // which is used for "/". The share's name "share" is the last component of its mount
        // point.
        const QList<std::tuple<QString, QString, QString, QString>> volumes = {
            {"/", "hd", "internaldrive", ""},
            {"/media/tester/Stick", "ed", "externaldrive", "STICK"},
            {"/mnt/share", "nd", "externaldrive.connected.to.line.below", "share"},
        };
        for (const auto &[path, type, icon, name] : volumes) {
            const DirItemPtr root = rootAt(path);
            QVERIFY2(root, qPrintable(path));
            QCOMPARE(root->nodeType, type);
            QCOMPARE(root->customIcon, std::optional<QString>(icon));
            if (!name.isEmpty())
                QCOMPARE(root->name, std::optional<QString>(name));
        }
    }

    // Without a Favorites folder or cloud folders, only those sections drop out. Home is still
    // built and the tree is still marked populated.
    void leavesOutMissingSections()
    {
        useInjectedTable();
        // No Favorites folder made, no cloud folders in the home folder.
        buildCompanionRoots();
        for (const QString &id : rootIds()) {
            QVERIFY2(!id.startsWith("favorites:") && !id.startsWith("icloud:") && !id.startsWith("cs:"),
                     qPrintable(id));
        }
        QVERIFY(rootIds().contains("home:" + QDir::homePath()));
        QVERIFY(sharedDirTree().populated);
    }

    void volumeAdmission_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("shown");
        // Each row covers one injectedTable entry. The last row is a plain folder below a mount
        // point, which is never a volume on its own.
        QTest::newRow("system root") << "/" << true;
        QTest::newRow("virtual file system") << "/proc" << false;
        QTest::newRow("partition outside the volume places") << "/boot" << false;
        QTest::newRow("removable disk") << "/media/tester/Stick" << true;
        QTest::newRow("hidden name") << "/media/tester/.snap" << false;
        QTest::newRow("share") << "/mnt/share" << true;
        QTest::newRow("hidden share") << "/mnt/secret" << false;
        QTest::newRow("dead share") << "/mnt/dead" << false;
        QTest::newRow("not a mount point") << "/media/tester" << false;
    }

    void volumeAdmission()
    {
        QFETCH(QString, path);
        QFETCH(bool, shown);
        useInjectedTable();
        // A null node means the volume was not admitted. Admitted volumes carry an id prefix,
        // except the system root, whose prefix is empty.
        const DirItemPtr node = companionVolumeNode(volumeDirectoryURL(path));
        QCOMPARE(bool(node), shown);
        if (node)
            QCOMPARE(node->prefix, path == "/" ? QString() : volumeIdPrefix(volumeDirectoryURL(path)));
    }

    void deadVolumeIsLeftOut()
    {
        useInjectedTable();
        // Only the Stick fails the root check here. Every other check passes, so the failed root
        // check alone is what rejects a removable disk that row "removable disk" admits.
        m_env->volumeChecks().scriptRoots(
            [](const QString &root, double) { return root != QLatin1String("/media/tester/Stick"); });
        QVERIFY(!companionVolumeNode(volumeDirectoryURL("/media/tester/Stick")));
    }

    // On this machine's own mount table: Favorites, Home, then the volumes a user could see.
    void buildsOnThisMachine()
    {
        createFavoritesFolder();
        buildCompanionRoots();
        const QList<DirItemPtr> roots = sharedDirTree().allData;
        QVERIFY(roots.size() >= 2);
        QCOMPARE(roots.at(0)->prefix, QStringLiteral("favorites:"));
        QCOMPARE(roots.at(1)->prefix, QStringLiteral("home:"));
        const std::shared_ptr<const MountTable> table = MountTable::current();
        for (qsizetype i = 2; i < roots.size(); ++i) {
            const DirItemPtr root = roots.at(i);
            QVERIFY2(QStringList({"hd", "ed", "nd", "remote"}).contains(root->nodeType), qPrintable(root->path));
            const std::optional<MountEntry> entry = table->volumeAt(root->path);
            QVERIFY2(entry, qPrintable(root->path));
            QVERIFY2(!entry->isVirtual || passesVolumePathTest(root->path), qPrintable(root->path));
        }
        for (const MountEntry &entry : table->entries()) {
            if (entry.fsType == "proc" || entry.fsType == "sysfs")
                QVERIFY(!rootAt(entry.mountPoint));
        }
    }

    // Shares of the desktop's virtual file system are folders inside its mount, volumes of their own.
    void virtualFileSystemSharesAreVolumes()
    {
        // The temporary folder is mounted with type fuse.gvfsd-fuse. The folder named in the
        // smb-share:server=…,share=… form must become its own "nd" volume named after its share.
        // The mount point itself and the folder not named that way must not become roots.
        QTemporaryDir gvfs;
        QVERIFY(gvfs.isValid());
        const QString share = gvfs.path() + "/smb-share:server=nas,share=media";
        QVERIFY(QDir().mkpath(share));
        QVERIFY(QDir().mkpath(gvfs.path() + "/not-a-share"));
        static const FakeDevices devices;
        installMountTable(m_mounts,
                          std::make_shared<const MountTable>(MountTable::parse(
                              "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n70 22 0:80 / " + QFile::encodeName(gvfs.path())
                                  + " rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw\n",
                              devices)));
        m_env->volumeChecks().scriptMountProbes([](const QString &, double) { return MountProbeResult::Answered; });
        m_env->volumeChecks().scriptReadable([](const QString &) { return true; });

        QVERIFY(mountedVolumeURLs().contains(volumeDirectoryURL(share)));
        buildCompanionRoots();
        const DirItemPtr root = rootAt(share);
        QVERIFY(root);
        QCOMPARE(root->nodeType, QStringLiteral("nd"));
        QCOMPARE(root->name, std::optional<QString>("media"));
        QVERIFY(!rootAt(gvfs.path()));
        QVERIFY(!rootAt(gvfs.path() + "/not-a-share"));
    }

    // Each listing of the virtual file system's folder reports what that folder holds, also when
    // it follows the previous listing at once (while the previous probe thread is still ending).
    void virtualFileSystemListingsInQuickSuccession()
    {
        QTemporaryDir gvfs;
        QVERIFY(gvfs.isValid());
        const QString share = gvfs.path() + "/sftp:host=box";
        QVERIFY(QDir().mkpath(share));
        static const FakeDevices devices;
        installMountTable(m_mounts,
                          std::make_shared<const MountTable>(MountTable::parse(
                              "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n70 22 0:80 / " + QFile::encodeName(gvfs.path())
                                  + " rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw\n",
                              devices)));
        const QUrl url = volumeDirectoryURL(share);
        // Three hundred back-to-back listings each have to include the share. A single listing
        // missing it fails on that iteration, whose index is printed.
        for (int i = 0; i < 300; ++i)
            QVERIFY2(mountedVolumeURLs().contains(url), qPrintable(QString::number(i)));
    }

    void hiddenSharesWatchHidesAndShowsRoots()
    {
        m_clock = std::make_unique<VirtualClockScope>();
        useInjectedTable();
        // Empty history, so both shares start out shown. Otherwise the history from
        // useInjectedTable would already hide /mnt/secret.
        UserDefaults::standard().set("netHistory2", netHistory({}));
        buildCompanionRoots();
        const QString share = volumeIdPrefix(volumeDirectoryURL("/mnt/share"));
        QVERIFY(rootAt("/mnt/share") && rootAt("/mnt/secret"));
        auto view = std::make_shared<RecordingTreeView>();
        sharedDirTree().addOutlineViewController(view);

        // Volume reads run on the calling thread, so each recheck the virtual clock fires has been
        // applied when advance returns.
        HiddenSharesWatch watch(VolumeReads::OnCallingThread);
        watch.observeNetHistory();
        // Three changes within 0.4 s: one recheck, 0.5 s after the last one.
        for (int i = 0; i < 3; ++i) {
            UserDefaults::standard().set("netHistory2",
                                         netHistory({{"smb://NAS/share/", true, false}, {"smb://x/y", i == 0, false}}));
            QCoreApplication::processEvents();
            // Changes land at 0, 0.2 and 0.4 s, and the loop ends at 0.6 s. Adding 0.25 s gives
            // 0.85 s (0.45 s after the last change), and adding 0.05 s more reaches 0.9 s, the 0.5
            // s at which the single recheck runs.
            m_clock->clock.advance(0.2);
        }
        QVERIFY(watch.hasPendingRefresh());
        m_clock->clock.advance(0.25); // 0.45 s after the last change
        QVERIFY(rootAt("/mnt/share"));
        QVERIFY(view->callsOf("reloadRoots").isEmpty());
        m_clock->clock.advance(0.05);
        QVERIFY(!rootAt("/mnt/share"));
        QVERIFY(!sharedDirTree().prefixes.contains(share));
        // Hiding the share reloads the view's roots exactly once, for the one recheck.
        QCOMPARE(view->callsOf("reloadRoots").size(), 1);
        QVERIFY(rootAt("/mnt/secret"));                        // its entry went: it stays
        QVERIFY(rootAt("/media/tester/Stick") && rootAt("/")); // local volumes are never touched

        // Pinning an entry of the same share brings it back, although another one still hides it.
        UserDefaults::standard().set("netHistory2",
                                     netHistory({{"smb://nas/share", true, false}, {"smb://nas/share", false, true}}));
        QCoreApplication::processEvents();
        // A full 0.5 s after this single change, so the recheck has run. The restored root must
        // have its type and prefix back and appear only once.
        m_clock->clock.advance(0.5);
        QVERIFY(rootAt("/mnt/share"));
        QCOMPARE(rootAt("/mnt/share")->nodeType, QStringLiteral("nd"));
        QCOMPARE(sharedDirTree().prefixes.value(share), rootAt("/mnt/share")->destinationUrl());
        QCOMPARE(rootIds().count(rootAt("/mnt/share")->idText()), 1);
    }

    void shareAlreadyShownIsNotAddedTwice()
    {
        useInjectedTable();
        buildCompanionRoots();
        const QStringList before = rootIds();
        HiddenSharesWatch watch(VolumeReads::OnCallingThread);
        const QUrl url = volumeDirectoryURL("/mnt/share");
        // A show list that names a share which is already a root, with an empty hide list, must
        // leave the roots unchanged.
        watch.applyHiddenShares({{}, {{url, companionVolumeNode(url)}}});
        QCOMPARE(rootIds(), before);
        // Nor is a recheck that finds every share in its place given anything to do.
        QSet<QString> shown;
        // Collects the destination paths of every network root, so the recheck is told that all
        // shares are already in place.
        for (const DirItemPtr &root : std::as_const(sharedDirTree().allData)) {
            if (root->nodeType == "nd" || root->nodeType == "remote")
                shown.insert(standardizedPath(root->destinationUrl()));
        }
        const HiddenSharesWatch::Recheck recheck = HiddenSharesWatch::recheckNetworkMounts(shown);
        QVERIFY(recheck.hide.isEmpty());
        QVERIFY(recheck.show.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCompanionRoots)
#include "tst_companionroots.moc"

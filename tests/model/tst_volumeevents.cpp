/*
 * Tests how VolumeEvents turns mount, unmount and rename notifications into roots of the shared
 * directory tree. Each test runs with a fresh TestEnvironment, a virtual clock, a mount table
 * parsed from mountinfo-style lines, and scripted probes and readability checks whose calls are
 * recorded. A RecordingTreeView shows which reloads reach the views. The virtual clock drives the
 * retry schedule for volumes that do not answer. A final test reruns this binary under unshare to
 * mount a real tmpfs and follow it through the real notifications.
 */
#include "DirTree.h"
#include "FixedMountTable.h"
#include "Identifiers.h"
#include "MountTable.h"
#include "MountWatcher.h"
#include "PathLiveness.h"
#include "RecordingTreeView.h"
#include "Scheduler.h"
#include "States.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "VirtualScheduler.h"
#include "VolumeEvents.h"
#include "VolumeFacts.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// Devices of the injected tables: minor numbers 16 and up are removable.
class FakeDevices : public BlockDeviceInfo
{
public:
    // Removability depends only on the minor number, so 8:17 (sdb1) counts as removable and 8:2
    // (sda2) does not. No device has a label or a uuid.
    std::optional<bool> isRemovable(quint32, quint32 minor) const override { return minor >= 16; }
    std::optional<QString> label(quint32, quint32) const override { return std::nullopt; }
    std::optional<QString> uuid(quint32, quint32) const override { return std::nullopt; }
};

// Two lines in /proc/self/mountinfo form: mount id, parent id, major:minor, root within the
// filesystem, mount point, options, "-", filesystem type, source and superblock options. Every
// table built here starts with the root disk and /proc.
const QByteArray systemMounts = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                "30 22 0:5 / /proc rw - proc proc rw\n";

// The device facts are one static object shared by every table, and each call parses the system
// lines plus extraLines into a new immutable table.
std::shared_ptr<const MountTable> tableOf(const QByteArray &extraLines)
{
    static const FakeDevices devices;
    return std::make_shared<const MountTable>(MountTable::parse(systemMounts + extraLines, devices));
}

// Linear search of the shared tree's roots by path; returns null when no root has that path.
DirItemPtr rootAt(const QString &path)
{
    for (const DirItemPtr &root : std::as_const(sharedDirTree().allData)) {
        if (root->path == path)
            return root;
    }
    return nullptr;
}

// The idText of each root, in tree order, so a before/after comparison catches added, removed and
// reordered roots alike.
QStringList rootPaths()
{
    QStringList paths;
    for (const DirItemPtr &root : std::as_const(sharedDirTree().allData))
        paths.append(root->idText());
    return paths;
}

// A mount notification for path under the given name, with the third field left empty.
VolumeNotification mountOf(const QString &path, const QString &name)
{
    return {volumeDirectoryURL(path), name, std::nullopt};
}

// "mnt:[<inode>]", the identity of this process's mount namespace.
QString mountNamespaceId()
{
    // readlink does not add a terminator, so the buffer is zeroed, one byte is held back and the
    // returned length is used. A failed read gives an empty string, which runInsideNamespace then
    // refuses because it lacks the "mnt:[" start.
    char target[128] = {};
    const ssize_t length = ::readlink("/proc/self/ns/mnt", target, sizeof target - 1);
    return length > 0 ? QString::fromLatin1(target, length) : QString();
}

// A single history entry named "share"; the multi-argument arg fills %1 with the URL, %2 with
// pinned and %3 with hidden, in that order.
QByteArray netHistoryJson(const QString &url, bool hidden, bool pinned)
{
    return QStringLiteral(R"([{"name":"share","url":"%1","pinned":%2,"hidden":%3}])")
        .arg(url, pinned ? QStringLiteral("true") : QStringLiteral("false"),
             hidden ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

} // namespace

// Mount, unmount and rename handling of the shared tree, over injected mount tables.
class TestVolumeEvents : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FixedMountTable> m_mounts;
    // Gives the retry timers a clock that moves only when a test advances it, so probe times are
    // exact numbers.
    std::unique_ptr<VirtualClockScope> m_clock;
    std::unique_ptr<VolumeEvents> m_events;
    std::shared_ptr<RecordingTreeView> m_view;
    // Filled by the scripted probe. Times come from the main scheduler, so under the virtual clock
    // the first probe of a mount made at the start reads 0.
    QList<QPair<double, QString>> m_probes; // (clock time, path) of every dead-mount probe
    // What every scripted probe answers; tests switch it part way through to end a retry run.
    MountProbeResult m_probeResult = MountProbeResult::Answered;
    // Paths the scripted readability check reports as unreadable.
    QSet<QString> m_unreadable;

    // Installs a new table made of the system lines plus extraLines as the one the code under test
    // reads.
    void setTable(const QByteArray &extraLines) { installMountTable(m_mounts, tableOf(extraLines)); }

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_clock = std::make_unique<VirtualClockScope>();
        // With reads on the calling thread, handleVolumeMounted has finished its probes and tree
        // changes when it returns, so tests can check roots right after the call.
        m_events = std::make_unique<VolumeEvents>(VolumeReads::OnCallingThread);
        m_probes.clear();
        m_probeResult = MountProbeResult::Answered;
        m_unreadable.clear();
        ScriptedVolumeChecks &checks = m_env->volumeChecks();
        checks.scriptMountProbes([this](const QString &path, double limit) {
            // Every probe is expected to get a time limit of exactly 2.0.
            Q_ASSERT(limit == 2.0);
            m_probes.append({Scheduler::main().now(), path});
            return m_probeResult;
        });
        checks.scriptReadable([this](const QString &path) { return !m_unreadable.contains(path); });
        // Every roots check passes here, whatever the path.
        checks.scriptRoots([](const QString &, double) { return true; });
        m_view = std::make_shared<RecordingTreeView>();
        sharedDirTree().addOutlineViewController(m_view);
        // Starts each test with only the system mounts in the table.
        setTable({});
    }

    void cleanup()
    {
        // The events object is released before the view and the clock. The view's queued reloads
        // then run while the environment still exists, and the installed table is released last.
        m_events.reset();
        m_view.reset();
        QCoreApplication::processEvents(); // queued reloads of the views
        m_clock.reset();
        m_env.reset();
        m_mounts.reset();
    }

    void mountAddsARootOfItsSection_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("path");
        // An empty node type in a row means the mount must add no root at all.
        QTest::addColumn<QString>("nodeType"); // empty: no root
        QTest::addColumn<QString>("icon");

        // Minor 2 is below 16, so the fake devices call this disk fixed: "hd".
        QTest::newRow("internal disk") << QByteArray("50 22 8:2 / /media/tester/Data rw - ext4 /dev/sda2 rw\n")
                                       << "/media/tester/Data"
                                       << "hd"
                                       << "internaldrive";
        // Minor 17 is 16 or more, so the stick counts as removable: "ed".
        QTest::newRow("USB stick") << QByteArray("50 22 8:17 / /media/tester/Stick rw - vfat /dev/sdb1 rw\n")
                                   << "/media/tester/Stick"
                                   << "ed"
                                   << "externaldrive";
        QTest::newRow("SMB share") << QByteArray("50 22 0:60 / /mnt/share rw - cifs //nas/share rw\n") << "/mnt/share"
                                   << "nd"
                                   << "externaldrive.connected.to.line.below";
        // A network filesystem gets "nd" even when mounted outside /media or /mnt.
        QTest::newRow("NFS share outside the volume places")
            << QByteArray("50 22 0:61 / /srv/nfs rw - nfs4 nas:/export rw\n") << "/srv/nfs"
            << "nd"
            << "externaldrive.connected.to.line.below";
        QTest::newRow("WebDAV") << QByteArray("50 22 0:62 / /mnt/dav rw - davfs https://dav.example.com/files rw\n")
                                << "/mnt/dav"
                                << "remote"
                                << "network";
        // A memory filesystem under /media is shown as an internal disk.
        QTest::newRow("memory disk under media")
            << QByteArray("50 22 0:63 / /media/tester/Scratch rw - tmpfs tmpfs rw\n") << "/media/tester/Scratch"
            << "hd"
            << "internaldrive";
        // A name starting with a dot under /media gets no root.
        QTest::newRow("hidden name under media")
            << QByteArray("50 22 0:64 / /media/tester/.snap rw - tmpfs tmpfs rw\n") << "/media/tester/.snap"
            << ""
            << "";
        QTest::newRow("system partition") << QByteArray("50 22 8:3 / /boot rw - ext4 /dev/sda3 rw\n") << "/boot"
                                          << ""
                                          << "";
        // The root field is /home/shared and not "/", so this mount shows a folder of an existing
        // disk and gets no root.
        QTest::newRow("bind of a folder")
            << QByteArray("50 22 8:1 /home/shared /srv/data rw - ext4 /dev/sda1 rw\n") << "/srv/data"
            << ""
            << "";
    }

    // Mounts one row's line and checks either that the roots are unchanged with nothing scheduled,
    // or that exactly the expected root exists with its type, icon, name and prefix.
    void mountAddsARootOfItsSection()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, path);
        QFETCH(QString, nodeType);
        QFETCH(QString, icon);

        const QStringList before = rootPaths();
        setTable(line);
        // The root, when there is one, is in place by the time this call returns, because reads
        // run on the calling thread.
        m_events->handleVolumeMounted(mountOf(path, QStringLiteral("The Name")), 0);

        const DirItemPtr root = rootAt(path);
        if (nodeType.isEmpty()) {
            QCOMPARE(rootPaths(), before);
            QCOMPARE(m_clock->clock.pendingCount(), 0); // not shown: no retry either
            return;
        }
        QVERIFY(root);
        QCOMPARE(root->nodeType, nodeType);
        QCOMPARE(root->customIcon, std::optional<QString>(icon));
        QCOMPARE(root->name, std::optional<QString>(QStringLiteral("The Name")));
        // The prefix is derived from the volume's directory URL, and the tree's prefix table maps
        // it back to the root's destination URL.
        const QString prefix = volumeIdPrefix(volumeDirectoryURL(path));
        QCOMPARE(root->prefix, prefix);
        QCOMPARE(sharedDirTree().prefixes.value(prefix), root->destinationUrl());
        QVERIFY(!m_view->callsOf(QStringLiteral("reloadRoots")).isEmpty());
        // Only network volumes are probed.
        QCOMPARE(m_probes.size(), nodeType == QLatin1String("nd") || nodeType == QLatin1String("remote") ? 1 : 0);
    }

    // A share the network history marks hidden gets no root, unless the same entry is also pinned.
    void hiddenShareAddsNoRoot()
    {
        // The host here is upper case while the mount source is lower case, yet the share counts
        // as hidden, so the match ignores the host's case.
        UserDefaults::standard().set(QStringLiteral("netHistory2"),
                                     netHistoryJson(QStringLiteral("smb://NAS/share"), true, false));
        setTable("50 22 0:60 / /mnt/share rw - cifs //nas/share rw\n");
        const QStringList before = rootPaths();
        m_view->clear();
        // The settings store's gathered write may be waiting on the clock too: count only what the
        // mount adds.
        const auto pendingBefore = m_clock->clock.pendingCount();
        // Only the timers this mount adds are compared, since the settings write may already be
        // waiting on the clock.
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/mnt/share"), QStringLiteral("share")), 0);
        QCOMPARE(rootPaths(), before);
        QVERIFY(m_view->callsOf(QStringLiteral("reloadRoots")).isEmpty());
        QCOMPARE(m_clock->clock.pendingCount(), pendingBefore);

        // Pinned wins: the same share mounts as a root.
        UserDefaults::standard().set(QStringLiteral("netHistory2"),
                                     netHistoryJson(QStringLiteral("smb://nas/share"), true, true));
        // With hidden and pinned both true, the share mounts as a root.
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/mnt/share"), QStringLiteral("share")), 0);
        QVERIFY(rootAt(QStringLiteral("/mnt/share")));
    }

    // A root that stood for the share by its address gives up its place to the mounted root, which
    // keeps that address as its remount URL.
    void mountedShareTakesThePlaceOfItsPlaceholder()
    {
        // A root standing for the share by its address, as a remembered location would.
        DirItemInit init;
        init.path = QStringLiteral("smb://nas/share");
        init.prefix = QStringLiteral("remote-");
        DirItemPtr placeholder = DirItem::make(init);
        sharedDirTree().allData.append(placeholder);
        const qsizetype count = sharedDirTree().allData.size();

        setTable("50 22 0:60 / /mnt/share rw - cifs //nas/share rw\n");
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/mnt/share"), QStringLiteral("share")), 0);
        const DirItemPtr root = rootAt(QStringLiteral("/mnt/share"));
        QVERIFY(root);
        QCOMPARE(root->remountUrl(), std::optional<QUrl>(QUrl(QStringLiteral("smb://nas/share"))));
        // The tree keeps the same number of roots, so the mount replaced the placeholder rather
        // than adding beside it.
        QCOMPARE(sharedDirTree().allData.size(), count);
        QVERIFY(!sharedDirTree().allData.contains(placeholder));
    }

    // A volume the readability check refuses gets no root and leaves no retry on the clock.
    void unreadableVolumeGetsNoRootAndNoRetry()
    {
        setTable("50 22 8:17 / /media/tester/Locked rw - vfat /dev/sdb1 rw\n");
        m_unreadable.insert(QStringLiteral("/media/tester/Locked"));
        const QStringList before = rootPaths();
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/media/tester/Locked"), QStringLiteral("Locked")), 0);
        QCOMPARE(rootPaths(), before);
        QCOMPARE(m_clock->clock.pendingCount(), 0);
    }

    void unmountRemovesTheRootAndItsPrefix()
    {
        // Two removable sticks, 8:17 and 8:33, both mounted so that removing one can be checked
        // against the other.
        setTable("50 22 8:17 / /media/tester/Stick rw - vfat /dev/sdb1 rw\n"
                 "51 22 8:33 / /media/tester/Other rw - vfat /dev/sdc1 rw\n");
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/media/tester/Stick"), QStringLiteral("Stick")), 0);
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/media/tester/Other"), QStringLiteral("Other")), 0);
        const QString prefix = rootAt(QStringLiteral("/media/tester/Stick"))->prefix;
        QVERIFY(sharedDirTree().prefixes.contains(prefix));

        setTable("51 22 8:33 / /media/tester/Other rw - vfat /dev/sdc1 rw\n");
        m_view->clear();
        // The table no longer lists the stick when the unmount arrives. Its root and prefix entry
        // go, the other stick keeps both, and the views get exactly one reloadAll with true.
        m_events->handleVolumeUnmounted({volumeDirectoryURL(QStringLiteral("/media/tester/Stick")), {}, {}});
        QVERIFY(!rootAt(QStringLiteral("/media/tester/Stick")));
        QVERIFY(rootAt(QStringLiteral("/media/tester/Other")));
        QVERIFY(!sharedDirTree().prefixes.contains(prefix));
        QVERIFY(sharedDirTree().prefixes.contains(rootAt(QStringLiteral("/media/tester/Other"))->prefix));
        QCOMPARE(m_view->callsOf(QStringLiteral("reloadAll")), QStringList{QStringLiteral("reloadAll true")});
    }

    // When two volumes share a prefix, the second one mounted gets a different prefix, and either
    // can go without taking the other's table entry.
    void volumesSharingAPrefixBothKeepWorking()
    {
        // These two URLs' hashes agree in their low 32 bits.
        const QString first = QStringLiteral("/media/tester/DiskFcRNjE");
        const QString second = QStringLiteral("/media/tester/DiskchXsdx");
        const QString shared = volumeIdPrefix(volumeDirectoryURL(first));
        QCOMPARE(volumeIdPrefix(volumeDirectoryURL(second)), shared);

        setTable("50 22 8:17 / /media/tester/DiskFcRNjE rw - vfat /dev/sdb1 rw\n"
                 "51 22 8:33 / /media/tester/DiskchXsdx rw - vfat /dev/sdc1 rw\n");
        m_events->handleVolumeMounted(mountOf(first, QStringLiteral("A")), 0);
        m_events->handleVolumeMounted(mountOf(second, QStringLiteral("B")), 0);
        const DirItemPtr a = rootAt(first);
        const DirItemPtr b = rootAt(second);
        QVERIFY(a && b);
        QCOMPARE(a->prefix, shared);
        QVERIFY(b->prefix != shared);
        // The item's id is the name-based UUID of prefix plus path, so it changes when the prefix
        // changes.
        QCOMPARE(b->id(), nameBasedUUID(b->prefix + b->path)); // the identity follows the new prefix
        QCOMPARE(sharedDirTree().prefixes.value(a->prefix), a->destinationUrl());
        QCOMPARE(sharedDirTree().prefixes.value(b->prefix), b->destinationUrl());

        // The first one going leaves the second one's entry alone, and the other way round.
        setTable("51 22 8:33 / /media/tester/DiskchXsdx rw - vfat /dev/sdc1 rw\n");
        // Removing the first drops the shared entry but leaves the second's entry under its own
        // prefix.
        m_events->handleVolumeUnmounted({volumeDirectoryURL(first), {}, {}});
        QVERIFY(!sharedDirTree().prefixes.contains(shared));
        QCOMPARE(sharedDirTree().prefixes.value(b->prefix), b->destinationUrl());

        setTable("50 22 8:17 / /media/tester/DiskFcRNjE rw - vfat /dev/sdb1 rw\n"
                 "51 22 8:33 / /media/tester/DiskchXsdx rw - vfat /dev/sdc1 rw\n");
        // Remounting the first gives it the shared prefix again; unmounting the second then leaves
        // that entry pointing at the first.
        m_events->handleVolumeMounted(mountOf(first, QStringLiteral("A")), 0);
        setTable("50 22 8:17 / /media/tester/DiskFcRNjE rw - vfat /dev/sdb1 rw\n");
        m_events->handleVolumeUnmounted({volumeDirectoryURL(second), {}, {}});
        QCOMPARE(sharedDirTree().prefixes.value(shared), rootAt(first)->destinationUrl());
    }

    // A rename removes the old root and adds a new one at the new path. Views whose current folder
    // lies inside the old path move along with it, but the prefix table keeps its entry.
    void renameReplacesTheRootAndFollowsCurrentFolders()
    {
        setTable("50 22 8:17 / /media/tester/Stick rw - vfat /dev/sdb1 rw\n");
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/media/tester/Stick"), QStringLiteral("Stick")), 0);
        QVERIFY(rootAt(QStringLiteral("/media/tester/Stick")));
        const QString oldPrefix = rootAt(QStringLiteral("/media/tester/Stick"))->prefix;

        // Three views: inside the volume, on a folder whose name only begins like it, none.
        auto folder = [](const QString &path) {
            DirItemInit init;
            init.path = path;
            return DirItem::make(init);
        };
        States inside(folder(QStringLiteral("/media/tester/Stick/photos/2024")));
        // "/media/tester/Sticky" starts with the old path's characters but is not inside it, so it
        // must be left alone.
        States lookalike(folder(QStringLiteral("/media/tester/Sticky")));
        m_view->state = &inside;
        auto second = std::make_shared<RecordingTreeView>();
        second->state = &lookalike;
        sharedDirTree().addOutlineViewController(second);
        // A view without States must not stop the rename from reaching the other views.
        auto third = std::make_shared<RecordingTreeView>(); // no States
        sharedDirTree().addOutlineViewController(third);

        setTable("50 22 8:17 / /media/tester/Backup rw - vfat /dev/sdb1 rw\n");
        m_events->handleVolumeRenamed({volumeDirectoryURL(QStringLiteral("/media/tester/Backup")),
                                       QStringLiteral("Backup"),
                                       volumeDirectoryURL(QStringLiteral("/media/tester/Stick"))});

        QVERIFY(!rootAt(QStringLiteral("/media/tester/Stick")));
        const DirItemPtr renamed = rootAt(QStringLiteral("/media/tester/Backup"));
        QVERIFY(renamed);
        QCOMPARE(renamed->prefix, QString()); // the identifier is the path
        QCOMPARE(renamed->nodeType, QStringLiteral("ed"));
        QCOMPARE(renamed->name, std::optional<QString>(QStringLiteral("Backup")));
        QVERIFY(sharedDirTree().prefixes.contains(oldPrefix)); // renames leave the table alone
        // The part of the path below the volume is kept: /photos/2024 stays under the new root.
        QCOMPARE(inside.replacePath(), QStringLiteral("/media/tester/Backup/photos/2024"));
        QCOMPARE(lookalike.replacePath(), QString());
        QVERIFY(!second->callsOf(QStringLiteral("reloadRoots")).isEmpty());
    }

    // When the old and new paths are both "/", no current folder gets a replacement path.
    void renameOfTheRootFollowsNothing()
    {
        auto folder = [](const QString &path) {
            DirItemInit init;
            init.path = path;
            return DirItem::make(init);
        };
        States state(folder(QStringLiteral("/home/tester")));
        m_view->state = &state;
        m_events->handleVolumeRenamed(
            {volumeDirectoryURL(QStringLiteral("/")), QStringLiteral("Disk"), volumeDirectoryURL(QStringLiteral("/"))});
        QCOMPARE(state.replacePath(), QString());
    }

    // A dead root and one that does not answer in time follow the same retry schedule.
    void retriesFollowTheSchedule_data()
    {
        QTest::addColumn<int>("probe");
        QTest::newRow("dead root") << int(MountProbeResult::Dead);
        // A root that does not answer in time is tried again later, never read now.
        QTest::newRow("root does not answer") << int(MountProbeResult::TimedOut);
    }

    void retriesFollowTheSchedule()
    {
        QFETCH(int, probe);
        m_probeResult = MountProbeResult(probe);
        setTable("50 22 0:60 / /mnt/share rw - cifs //nas/share rw\n");
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/mnt/share"), QStringLiteral("share")), 0);
        // 600 seconds covers the whole schedule, so every retry has run.
        m_clock->clock.advance(600);

        QList<double> times;
        for (const auto &[time, path] : std::as_const(m_probes)) {
            QCOMPARE(path, QStringLiteral("/mnt/share"));
            times.append(time);
        }
        // The first try and ten retries, 2, 4, 8 and then 15 seconds apart.
        QCOMPARE(times, (QList<double>{0, 2, 6, 14, 29, 44, 59, 74, 89, 104, 119}));
        QVERIFY(!rootAt(QStringLiteral("/mnt/share")));
        // Once the last retry fails, no root is added and nothing is left on the clock.
        QCOMPARE(m_clock->clock.pendingCount(), 0);
    }

    void retriesStopWhenTheVolumeGoesOrComes()
    {
        m_probeResult = MountProbeResult::Dead;
        setTable("50 22 0:60 / /mnt/share rw - cifs //nas/share rw\n");
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/mnt/share"), QStringLiteral("share")), 0);
        m_clock->clock.advance(6); // tries at 0, 2, 6
        QCOMPARE(m_probes.size(), 3);
        // Retries check the table first: with the share gone, the retry at 14 and all later ones
        // send no probe.
        setTable({}); // unmounted before the retry at 14
        m_clock->clock.advance(600);
        QCOMPARE(m_probes.size(), 3);

        // A share that comes alive on a retry gets its root, and the retries end.
        m_probes.clear();
        setTable("50 22 0:60 / /mnt/share rw - cifs //nas/share rw\n");
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/mnt/share"), QStringLiteral("share")), 0);
        // Probes at 0 and 2 find the share dead; the retry four seconds later gets an answer,
        // making three probes, a root, and no further retries.
        m_clock->clock.advance(2);
        m_probeResult = MountProbeResult::Answered;
        m_clock->clock.advance(4);
        QCOMPARE(m_probes.size(), 3);
        QVERIFY(rootAt(QStringLiteral("/mnt/share")));
        m_clock->clock.advance(600);
        QCOMPARE(m_probes.size(), 3);
    }

    // With reads off the main thread, the mount call returns before the root exists, and the probe
    // runs on another thread.
    void mountIsReadOffTheMainThread()
    {
        m_events = std::make_unique<VolumeEvents>(VolumeReads::OffMainThread);
        QThread *probedOn = nullptr;
        m_env->volumeChecks().scriptMountProbes([&](const QString &, double) {
            probedOn = QThread::currentThread();
            return MountProbeResult::Answered;
        });
        m_env->volumeChecks().scriptReadable([](const QString &) { return true; });
        setTable("50 22 0:60 / /mnt/share rw - cifs //nas/share rw\n");
        m_events->handleVolumeMounted(mountOf(QStringLiteral("/mnt/share"), QStringLiteral("share")), 0);
        QVERIFY(!rootAt(QStringLiteral("/mnt/share"))); // not yet: the reads run elsewhere
        QTRY_VERIFY(rootAt(QStringLiteral("/mnt/share")));
        QVERIFY(probedOn && probedOn != QThread::currentThread());
    }

    // Differences between two parsed tables become mount, unmount and rename handling. The
    // container overlay under /var/lib/docker never gets a root, and its going away causes no view
    // reload.
    void mountTableChangesBecomeNotifications()
    {
        const FakeDevices devices;
        const MountTable before = MountTable::parse(systemMounts, devices);
        const QByteArray lines = "60 22 0:70 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
                                 "61 22 8:17 / /media/tester/Stick rw - vfat /dev/sdb1 rw\n";
        const MountTable after = MountTable::parse(systemMounts + lines, devices);
        setTable(lines);
        m_view->clear();
        m_events->handleMountChanges(diffMountTables(before, after));
        QVERIFY(rootAt(QStringLiteral("/media/tester/Stick")));
        QVERIFY(!rootAt(QStringLiteral("/var/lib/docker/overlay2/x/merged")));

        // The container's mount going away does not reload the views.
        m_view->clear();
        const MountTable later =
            MountTable::parse(systemMounts + "61 22 8:17 / /media/tester/Stick rw - vfat /dev/sdb1 rw\n", devices);
        m_events->handleMountChanges(diffMountTables(after, later));
        QVERIFY(m_view->calls.isEmpty());

        // The stick moving is a rename.
        const MountTable moved =
            MountTable::parse(systemMounts + "62 22 8:17 / /media/tester/Moved rw - vfat /dev/sdb1 rw\n", devices);
        setTable("62 22 8:17 / /media/tester/Moved rw - vfat /dev/sdb1 rw\n");
        m_events->handleMountChanges(diffMountTables(later, moved));
        QVERIFY(!rootAt(QStringLiteral("/media/tester/Stick")));
        QVERIFY(rootAt(QStringLiteral("/media/tester/Moved")));
    }

    // Notifications with no URL leave the roots and the views untouched.
    void notificationWithoutAURLIsIgnored()
    {
        const QStringList before = rootPaths();
        m_events->handleVolumeMounted({}, 0);
        m_events->handleVolumeUnmounted({});
        m_events->handleVolumeRenamed({});
        QCOMPARE(rootPaths(), before);
        QVERIFY(m_view->calls.isEmpty());
    }

    // A tmpfs mounted in a private user and mount namespace appears as a root through the real
    // mount-table notification, and disappears when unmounted.
    void realMountInANamespace()
    {
        // The variable is only set in the child run under unshare, so its presence means this is
        // the inner run.
        if (qEnvironmentVariableIsSet("TN_VOLUMES_IN_NAMESPACE")) {
            runInsideNamespace();
            return;
        }
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("no unshare program on this machine");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child refuses to mount anything unless its mount namespace differs from this one.
        environment.insert(QStringLiteral("TN_VOLUMES_IN_NAMESPACE"), mountNamespaceId());
        child.setProcessEnvironment(environment);
        // unshare -r maps the user to root in a new user namespace and -m gives a new mount
        // namespace; the child runs only this test function of the same binary.
        child.start(
            unshare,
            {QStringLiteral("-rm"), QCoreApplication::applicationFilePath(), QStringLiteral("realMountInANamespace")});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
        // An unshare error line with a failing exit means namespaces are refused on this machine,
        // so the test is skipped rather than failed.
        if (child.exitCode() != 0 && output.startsWith(QLatin1String("unshare:")))
            QSKIP(qPrintable(QStringLiteral("this machine allows no user and mount namespace: ") + output.trimmed()));
        // A skip inside the child becomes a skip here, using the text after "SKIP" up to the end
        // of that line.
        if (output.contains(QLatin1String("SKIP   :")))
            QSKIP(qPrintable(output.section(QLatin1String("SKIP"), 1).section(QLatin1Char('\n'), 0, 0).trimmed()));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("PASS   : TestVolumeEvents::realMountInANamespace")),
                 qPrintable(output));
    }

private:
    void runInsideNamespace()
    {
        const QString outerNamespace = qEnvironmentVariable("TN_VOLUMES_IN_NAMESPACE");
        // Refuses unless the outer id looks like a namespace id and differs from this process's
        // own, so mounting never reaches the caller's namespace.
        if (!outerNamespace.startsWith(QLatin1String("mnt:[")) || mountNamespaceId() == outerNamespace)
            QFAIL("not in a private mount namespace: refusing to mount");
        // Real facts only: no injected table, probes or clock.
        TestEnvironment::useRealVolumeFacts();
        // Drops the injected table and the virtual clock so that the real mount table and timers
        // are used.
        m_mounts.reset();
        m_clock.reset();

        // A private, writable stand-in for the place where user volumes are mounted.
        QString base;
        for (const char *candidate : {"/media", "/mnt"}) {
            if (QFileInfo(QString::fromLatin1(candidate)).isDir()) {
                base = QString::fromLatin1(candidate);
                break;
            }
        }
        if (base.isEmpty())
            QSKIP("neither /media nor /mnt exists to mount over");
        // A small tmpfs over /media or /mnt gives a writable base without touching what is there;
        // failure to mount is a skip.
        if (::mount("tn-media", QFile::encodeName(base).constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs on ") + base + QStringLiteral(": ")
                             + QString::fromLocal8Bit(std::strerror(errno))));
        // Under /media the volume sits one level deeper, in a per-user folder, like the injected
        // rows above.
        const QString volume = base == QLatin1String("/media") ? base + QStringLiteral("/tester/Scratch")
                                                               : base + QStringLiteral("/Scratch");
        QVERIFY(QDir().mkpath(volume));

        VolumeEvents events;
        events.start();
        QVERIFY(events.isStarted());
        QVERIFY(!rootAt(volume));
        QVERIFY(::mount("tn-scratch", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=1m") == 0);
        // The real mount-table notification has to bring the root within ten seconds; a memory
        // filesystem there shows as "hd", as in the "memory disk under media" row.
        QTRY_VERIFY_WITH_TIMEOUT(rootAt(volume), 10000);
        QCOMPARE(rootAt(volume)->nodeType, QStringLiteral("hd"));
        QVERIFY(sharedDirTree().prefixes.contains(rootAt(volume)->prefix));

        // Unmounting must remove the root again through the same notifications.
        QVERIFY(::umount(QFile::encodeName(volume).constData()) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!rootAt(volume), 10000);
    }
};

QTEST_GUILESS_MAIN(TestVolumeEvents)
#include "tst_volumeevents.moc"

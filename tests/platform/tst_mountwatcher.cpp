/*
 * Tests the mount-table diff and the watcher. Each diff case parses a before table and an after
 * table, both in the kernel's mountinfo line format, through MountTable::parse. FakeDevices
 * supplies the device facts instead of the machine. describe then turns diffMountTables' result
 * into one string for comparison. The table-driven cases settle which changes count as a mount, an
 * unmount or a rename; the ordered cases fix the order of changes and which of two mounts of one
 * file system is reported. Only the last case touches the real machine, by starting a
 * MountWatcher.
 */
#include "MountWatcher.h"

#include <QtTest>

namespace {

// Device facts the tests control: no labels unless given.
class FakeDevices : public BlockDeviceInfo
{
public:
    // Keyed by minor number alone, so a row's label for the 8:17 device is stored under 17.
    QHash<quint32, QString> labels; // by minor number
    // Always false, and uuid below is always empty, so in these tables only the label can differ
    // between two mounts of one device.
    std::optional<bool> isRemovable(quint32, quint32) const override { return false; }
    std::optional<QString> label(quint32, quint32 minor) const override
    {
        if (labels.contains(minor))
            return labels.value(minor);
        return std::nullopt;
    }
    std::optional<QString> uuid(quint32, quint32) const override { return std::nullopt; }
};

// Three mounts in mountinfo order: mount id, parent id, major:minor, root inside the file system,
// mount point, options, a dash, then type, source and super options. The 8:17 vfat mount is the
// one the cases move, relabel or remove.
const QByteArray baseTable = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                             "30 22 0:5 / /proc rw - proc proc rw\n"
                             "40 22 8:17 / /media/ann/Stick rw - vfat /dev/sdb1 rw\n";

// Renders the changes in the order given, a rename as "~old(name)>new(name)", so one string
// comparison checks kinds, mount points, names and order at once; no changes give an empty string.
QString describe(const QList<MountChange> &changes)
{
    QStringList parts;
    for (const MountChange &c : changes) {
        switch (c.kind) {
        case MountChange::Mounted: parts << QStringLiteral("+") + c.entry.mountPoint; break;
        case MountChange::Unmounted: parts << QStringLiteral("-") + c.entry.mountPoint; break;
        // previous is dereferenced without a check, so every Renamed change the diff returns must
        // carry it.
        case MountChange::Renamed:
            parts << QStringLiteral("~") + c.previous->mountPoint + QLatin1Char('(') + c.previous->name
                    + QStringLiteral(")>") + c.entry.mountPoint + QLatin1Char('(') + c.entry.name + QLatin1Char(')');
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestMountWatcher : public QObject
{
    Q_OBJECT

private slots:
    void diff_data()
    {
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("labelOfSdb1");
        QTest::addColumn<QString>("expected");

        // Every mount id changes while devices, roots and mount points stay, and no change is
        // expected: mounts are not matched by their ids.
        QTest::newRow("same table, new mount ids")
            << QByteArray("122 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                          "130 122 0:5 / /proc rw - proc proc rw\n"
                          "140 122 8:17 / /media/ann/Stick rw - vfat /dev/sdb1 rw\n")
            << QString() << QString();
        QTest::newRow("a share mounted") << (baseTable + "50 22 0:60 / /mnt/share rw - cifs //nas/share rw\n")
                                         << QString() << QStringLiteral("+/mnt/share");
        QTest::newRow("stick removed") << QByteArray("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                     "30 22 0:5 / /proc rw - proc proc rw\n")
                                       << QString() << QStringLiteral("-/media/ann/Stick");
        // Same device and root at a new mount point with a new id must be one rename, not an
        // unmount plus a mount; with no label the expected names follow the last folder of the
        // mount point.
        QTest::newRow("stick moved") << QByteArray("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                   "30 22 0:5 / /proc rw - proc proc rw\n"
                                                   "41 22 8:17 / /media/ann/Backup rw - vfat /dev/sdb1 rw\n")
                                     << QString()
                                     << QStringLiteral("~/media/ann/Stick(Stick)>/media/ann/Backup(Backup)");
        // Nothing moves; only the label of minor 17 appears in the after table, and that alone
        // must give a rename.
        QTest::newRow("stick relabelled in place")
            << baseTable << QStringLiteral("PHOTOS")
            << QStringLiteral("~/media/ann/Stick(Stick)>/media/ann/Stick(PHOTOS)");
        // A different device stacked on the same folder is a new mount, not a rename of the one
        // below it.
        QTest::newRow("another disk over the same folder")
            << (baseTable + "45 40 8:33 / /media/ann/Stick rw - ext4 /dev/sdc1 rw\n") << QString()
            << QStringLiteral("+/media/ann/Stick");
        // The same device with a different root inside it is a separate mount, so it is reported
        // as mounted.
        QTest::newRow("a bind of another folder of a mounted disk")
            << (baseTable + "60 22 8:17 /photos /srv/photos rw - vfat /dev/sdb1 rw\n") << QString()
            << QStringLiteral("+/srv/photos");
        // An unreadable table must parse as empty, so every mount of the before table is reported
        // gone, in that table's order.
        QTest::newRow("garbage") << QByteArray("not a mount table\n\n") << QString()
                                 << QStringLiteral("-/ -/proc -/media/ann/Stick");
    }

    void diff()
    {
        QFETCH(QByteArray, after);
        QFETCH(QString, labelOfSdb1);
        QFETCH(QString, expected);

        // The before table always uses plain, so it never has labels; only the after table gets
        // the row's label.
        const FakeDevices plain;
        FakeDevices labelled;
        if (!labelOfSdb1.isEmpty())
            labelled.labels.insert(17, labelOfSdb1);
        const MountTable before = MountTable::parse(baseTable, plain);
        const MountTable now = MountTable::parse(after, labelled);
        QCOMPARE(describe(diffMountTables(before, now)), expected);
    }

    void renamesComeFirstThenUnmountsThenMounts()
    {
        const FakeDevices devices;
        const MountTable before = MountTable::parse(baseTable, devices);
        const MountTable after = MountTable::parse("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                   "51 22 0:61 / /mnt/new rw - nfs4 nas:/export rw\n"
                                                   "41 22 8:17 / /media/ann/Moved rw - vfat /dev/sdb1 rw\n",
                                                   devices);
        // Renames come first, then unmounts, then mounts, whatever the order of lines in the
        // tables.
        QCOMPARE(describe(diffMountTables(before, after)),
                 QStringLiteral("~/media/ann/Stick(Stick)>/media/ann/Moved(Moved) -/proc +/mnt/new"));
    }

    void theMountThatWentIsTheOneReported()
    {
        // The same file system at two places; the one at the other place stays.
        const FakeDevices devices;
        const MountTable before =
            MountTable::parse(baseTable + "41 22 8:17 / /srv/stick rw - vfat /dev/sdb1 rw\n", devices);
        const MountTable after = MountTable::parse("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                   "30 22 0:5 / /proc rw - proc proc rw\n"
                                                   "41 22 8:17 / /srv/stick rw - vfat /dev/sdb1 rw\n",
                                                   devices);
        // Only the mount point that vanished is reported; the mount of 8:17 that stays at
        // /srv/stick is not taken as a rename of it.
        QCOMPARE(describe(diffMountTables(before, after)), QStringLiteral("-/media/ann/Stick"));
    }

    void watcherStartsOnThisMachine()
    {
        // Runs against the machine's real mount table, with a callback that ignores every change.
        MountWatcher watcher([](const QList<MountChange> &) {});
        QVERIFY(watcher.start());
        QVERIFY(watcher.isRunning());
        QVERIFY(watcher.start()); // a second start changes nothing
    }
};

QTEST_GUILESS_MAIN(TestMountWatcher)
#include "tst_mountwatcher.moc"

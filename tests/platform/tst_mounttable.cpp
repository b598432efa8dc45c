/*
 * Checks how mount-table lines in the kernel's per-process mountinfo format become MountEntry
 * values, and how those entries are looked up again. Device facts (removable, label, UUID) come
 * from FakeDevices, so each result depends only on the recorded text below. Most tests parse that
 * shared text and then query the table through entryAt, entryContaining, volumeAt and
 * isVolumeRoot. The static helpers remountUrlFor, gvfsFolderUrl and unescape are driven row by row
 * from data tables. Two tests touch real or fixture state: SysfsBlockDeviceInfo reads a small
 * sysfs tree built in a temporary folder, and MountTable::current() is checked for snapshot reuse
 * and for replacement by FixedMountTable.
 */
#include "FixedMountTable.h"
#include "MountTable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Devices 8:1 (internal disk, labelled "System Disk"), 8:17 (USB stick "MY STICK"), 7:0 (loop).
class FakeDevices : public BlockDeviceInfo
{
public:
    // Any device that is not listed returns nullopt, which means unknown. For example, 0:21 (proc)
    // and the network mounts get nullopt here. Every minor number of major 7 counts as removable,
    // not only 7:0.
    std::optional<bool> isRemovable(quint32 major, quint32 minor) const override
    {
        if (major == 8 && minor == 1)
            return false;
        if (major == 8 && minor == 17)
            return true;
        if (major == 7)
            return true;
        return std::nullopt;
    }
    // Only 8:1 and 8:17 have labels. The loop device 7:0 has none, so the disk image entry has to
    // take its name from somewhere else (see the "Disk Image" check).
    std::optional<QString> label(quint32 major, quint32 minor) const override
    {
        if (major == 8 && minor == 1)
            return QStringLiteral("System Disk");
        if (major == 8 && minor == 17)
            return QStringLiteral("MY STICK");
        return std::nullopt;
    }
    // Only the stick has a UUID, so every other entry's uuid is expected to stay empty.
    std::optional<QString> uuid(quint32 major, quint32 minor) const override
    {
        if (major == 8 && minor == 17)
            return QStringLiteral("1234-ABCD");
        return std::nullopt;
    }
};

// Recorded from machines with these mounts (ids and options shortened).
const QByteArray recorded = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
                            "24 22 0:22 / /run rw - tmpfs tmpfs rw,mode=755\n"
                            "40 22 8:17 / /media/ann/MY\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
                            "41 22 7:0 / /media/ann/Disk\\040Image rw - iso9660 /dev/loop0 ro\n"
                            "42 22 0:50 / /mnt/office rw - cifs //fileserver/Shared\\040Docs rw,vers=3.0\n"
                            "43 22 0:51 / /mnt/nfs rw - nfs4 nas.local:/export/home rw\n"
                            "44 22 0:52 / /home/ann/remote rw - fuse.sshfs ann@build.example.org:/srv/www rw\n"
                            "45 24 0:53 / /run/user/1000/gvfs rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                            "46 22 8:1 /srv/data /mnt/data-bind rw - ext4 /dev/sda1 rw\n"
                            "47 22 0:54 / /mnt/dav rw - davfs https://cloud.example.com/remote.php/dav rw\n"
                            "garbage line without fields\n"
                            "48 22 0:55 / relative/point rw - ext4 /dev/sdc1 rw\n";

} // namespace

// Every test is declared here and defined out of line below, in the same order as this list except
// for the read-only pair.
class TestMountTable : public QObject
{
    Q_OBJECT

private slots:
    void parsesEntriesAndFacts();
    void bindMountsAndLookups();
    void gvfsShares();
    void volumeRootsOfPathsToClean_data();
    void volumeRootsOfPathsToClean();
    void remountUrls_data();
    void remountUrls();
    void gvfsFolderUrls_data();
    void gvfsFolderUrls();
    void readOnlyFromMountOrFileSystem_data();
    void readOnlyFromMountOrFileSystem();
    void unescapesOctal();
    void sysfsDevices();
    void currentTableOfThisProcess();
};

// The recorded text has 13 lines. The line without fields and the one with the relative mount
// point "relative/point" are dropped, which leaves the 11 entries counted below.
void TestMountTable::parsesEntriesAndFacts()
{
    FakeDevices devices;
    const MountTable table = MountTable::parse(recorded, devices);
    // The garbage line and the relative mount point are skipped.
    QCOMPARE(table.entries().size(), 11);

    // entryAt looks up the exact mount point. The root line's major:minor 8:1 is what links it to
    // the fake "System Disk" label and to non-removable.
    const auto root = table.entryAt("/");
    QVERIFY(root);
    QCOMPARE(root->fsType, QString("ext4"));
    QVERIFY(root->isLocal());
    QVERIFY(root->isInternal);
    QVERIFY(!root->isEjectable);
    QCOMPARE(root->name, QString("System Disk"));

    // The mount point is written "MY\040STICK" in the table. It is found as "MY STICK", so fields
    // are octal-unescaped while they are parsed.
    const auto stick = table.entryAt("/media/ann/MY STICK");
    QVERIFY2(stick, "escaped space in the mount point");
    QVERIFY(!stick->isInternal);
    QVERIFY(stick->isEjectable);
    QCOMPARE(stick->name, QString("MY STICK"));
    QCOMPARE(stick->uuid, std::optional<QString>("1234-ABCD"));

    // A removable loop device that has no label.
    const auto image = table.entryAt("/media/ann/Disk Image");
    QVERIFY(image);
    QVERIFY(image->isEjectable);
    QVERIFY(!image->isInternal);
    // FakeDevices gives 7:0 no label, so the name falls back to the last part of the mount point,
    // "Disk Image".
    QCOMPARE(image->name, QString("Disk Image")); // no label: the folder's name
    // The mount options say "rw", but the superblock options after the type and source say "ro".
    // Either one is enough to mark the entry read-only.
    QVERIFY2(image->readOnly, "the file system is read-only though mounted \"rw\"");
    QVERIFY(!root->readOnly);

    // A cifs mount counts as network and ejectable, not internal, even though FakeDevices reports
    // nothing for 0:50.
    const auto cifs = table.entryAt("/mnt/office");
    QVERIFY(cifs);
    QVERIFY(cifs->isNetwork);
    QVERIFY(cifs->isEjectable);
    QVERIFY(!cifs->isInternal);
    // The source field is unescaped like the mount point: "\040" in the table becomes a space.
    QCOMPARE(cifs->source, QString("//fileserver/Shared Docs"));
    // With FullyEncoded, the space in the share name comes back as %20 in the smb URL.
    QCOMPARE(cifs->remountUrl->toString(QUrl::FullyEncoded), QString("smb://fileserver/Shared%20Docs"));

    QCOMPARE(table.entryAt("/mnt/nfs")->remountUrl->toString(QUrl::FullyEncoded),
             QString("nfs://nas.local/export/home"));
    QCOMPARE(table.entryAt("/home/ann/remote")->remountUrl->toString(QUrl::FullyEncoded),
             QString("sftp://ann@build.example.org/srv/www"));
    // A davfs mount is both network and WebDAV. Its source is already a URL and is taken over
    // unchanged.
    const auto dav = table.entryAt("/mnt/dav");
    QVERIFY(dav->isNetwork);
    QVERIFY(dav->isWebDAV);
    QCOMPARE(dav->remountUrl->toString(QUrl::FullyEncoded), QString("https://cloud.example.com/remote.php/dav"));

    // proc and tmpfs count as virtual; nfs4 counts as network but not virtual.
    QVERIFY(table.entryAt("/proc")->isVirtual);
    QVERIFY(table.entryAt("/run")->isVirtual);
    QVERIFY(!table.entryAt("/proc")->isNetwork);
    QVERIFY(!table.entryAt("/mnt/nfs")->isVirtual);
}

// A row's readOnly is true when "ro" appears as a whole comma-separated item in either option
// list. A longer item that merely contains those letters does not count.
void TestMountTable::readOnlyFromMountOrFileSystem_data()
{
    QTest::addColumn<QByteArray>("mountOptions");
    QTest::addColumn<QByteArray>("superOptions");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("both rw") << QByteArray("rw,relatime") << QByteArray("rw,errors=remount-ro") << false;
    QTest::newRow("mount ro") << QByteArray("ro,relatime") << QByteArray("rw") << true;
    QTest::newRow("superblock ro") << QByteArray("rw,relatime") << QByteArray("ro,errors=remount-ro") << true;
    QTest::newRow("superblock ro last") << QByteArray("rw") << QByteArray("uid=0,ro") << true;
    // "nosuid" and "rootmode=040000" both contain "ro" as letters, but neither one is the item
    // "ro".
    QTest::newRow("option merely containing ro")
        << QByteArray("rw,nosuid") << QByteArray("rw,rootmode=040000") << false;
    QTest::newRow("no superblock options") << QByteArray("rw") << QByteArray() << false;
}

void TestMountTable::readOnlyFromMountOrFileSystem()
{
    QFETCH(QByteArray, mountOptions);
    QFETCH(QByteArray, superOptions);
    QFETCH(bool, readOnly);
    // The last field is appended only when the row has one, so a line that ends after the source
    // must still parse and be treated as not read-only.
    QByteArray line = "30 22 8:1 / /mnt/disk " + mountOptions + " - ext4 /dev/sda1";
    if (!superOptions.isEmpty())
        line += ' ' + superOptions;
    // parse gets a temporary FakeDevices here. The entry is then read from the returned table, not
    // from the devices.
    const MountTable table = MountTable::parse(line + '\n', FakeDevices());
    const auto entry = table.entryAt("/mnt/disk");
    QVERIFY(entry);
    QCOMPARE(entry->readOnly, readOnly);
}

// Checks bind mounts, lookups of the mount holding a path, volume roots, and mounts stacked at one
// point.
void TestMountTable::bindMountsAndLookups()
{
    FakeDevices devices;
    const MountTable table = MountTable::parse(recorded, devices);
    const auto bind = table.entryAt("/mnt/data-bind");
    QVERIFY(bind);
    QVERIFY(bind->isBind);
    // The fourth mountinfo field, "/srv/data" rather than "/", is the root inside the mounted file
    // system, and it is what makes the entry a bind mount.
    QCOMPARE(bind->root, QString("/srv/data"));
    QVERIFY(!table.entryAt("/")->isBind);

    // Longest mount point wins; a trailing slash or dots do not matter.
    QCOMPARE(table.entryContaining("/mnt/office/reports/2024")->mountPoint, QString("/mnt/office"));
    // A trailing slash is ignored when finding the mount that holds a path.
    QCOMPARE(table.entryContaining("/mnt/office/")->mountPoint, QString("/mnt/office"));
    // Matching works by whole path components. "/mnt/officer" is not inside "/mnt/office", so it
    // falls through to the root mount "/".
    QCOMPARE(table.entryContaining("/mnt/officer")->mountPoint, QString("/"));
    // ".." is resolved before matching, so this path ends up inside the stick, at "/media/ann/MY
    // STICK/x".
    QCOMPARE(table.entryContaining("/media/ann/MY STICK/../MY STICK/x")->mountPoint, QString("/media/ann/MY STICK"));
    // A relative path is inside no mount, not even "/".
    QVERIFY(!table.entryContaining("relative/path"));

    // isVolumeRoot holds only for a mount point itself, with or without a trailing slash. A folder
    // inside a mount, or a parent of one, does not count.
    QVERIFY(table.isVolumeRoot("/mnt/nfs"));
    QVERIFY(table.isVolumeRoot("/mnt/nfs/"));
    QVERIFY(!table.isVolumeRoot("/mnt/nfs/sub"));
    QVERIFY(!table.isVolumeRoot("/mnt"));

    // A file system mounted over another at the same point: the later one counts.
    const MountTable stacked = MountTable::parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                 "2 1 8:17 / /mnt/x rw - vfat /dev/sdb1 rw\n"
                                                 "3 2 0:60 / /mnt/x rw - nfs srv:/a rw\n",
                                                 devices);
    QCOMPARE(stacked.entryAt("/mnt/x")->fsType, QString("nfs"));
    QCOMPARE(stacked.entryContaining("/mnt/x/y")->fsType, QString("nfs"));
}

// The gvfsd-fuse entry marks the GVFS root. Folders directly below it are turned into synthetic
// network volumes even though the table has no line for them.
void TestMountTable::gvfsShares()
{
    FakeDevices devices;
    const MountTable table = MountTable::parse(recorded, devices);
    QCOMPARE(table.gvfsRoot(), std::optional<QString>("/run/user/1000/gvfs"));
    const QString share = "/run/user/1000/gvfs/smb-share:server=nas.local,share=media";
    // volumeAt builds this entry from the folder name. The share= value becomes the name, and the
    // server= and share= values make up the smb URL.
    const auto volume = table.volumeAt(share);
    QVERIFY(volume);
    QCOMPARE(volume->mountPoint, share);
    QVERIFY(volume->isNetwork);
    QVERIFY(!volume->isVirtual);
    QCOMPARE(volume->name, QString("media"));
    QCOMPARE(volume->remountUrl->toString(QUrl::FullyEncoded), QString("smb://nas.local/media"));
    // A folder inside the share belongs to the share, not to the GVFS root.
    QCOMPARE(table.entryContaining(share + "/Movies/2020")->mountPoint, share);
    // Only the share folder itself is a volume. A folder inside it is not.
    QVERIFY(!table.volumeAt(share + "/Movies"));
    // The GVFS root itself is only a container.
    QVERIFY(table.entryAt("/run/user/1000/gvfs")->isVirtual);
}

// Each row gives a path as written and the mount point that volumeAt should find for it once the
// path is cleaned.
void TestMountTable::volumeRootsOfPathsToClean_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("volume"); // the mount point found; empty: none

    const QString share = "/run/user/1000/gvfs/smb-share:server=nas.local,share=media";
    QTest::newRow("clean") << "/mnt/nfs"
                           << "/mnt/nfs";
    QTest::newRow("trailing slash") << "/mnt/nfs/"
                                    << "/mnt/nfs";
    QTest::newRow("double slash") << "/mnt//nfs"
                                  << "/mnt/nfs";
    QTest::newRow("dot") << "/mnt/./nfs"
                         << "/mnt/nfs";
    QTest::newRow("dot at the end") << "/mnt/nfs/."
                                    << "/mnt/nfs";
    QTest::newRow("dot-dot") << "/mnt/office/../nfs"
                             << "/mnt/nfs";
    QTest::newRow("dot-dot at the end") << "/mnt/nfs/sub/.."
                                        << "/mnt/nfs";
    // "/mnt/nfs/.." cleans to "/mnt", which is not a mount point. The row expects no volume.
    QTest::newRow("dot-dot up to a folder") << "/mnt/nfs/.."
                                            << "";
    QTest::newRow("inside a volume") << "/mnt/nfs/sub"
                                     << "";
    // "..x" is an ordinary name, not a parent step, so the path stays inside /mnt/nfs and is no
    // volume root.
    QTest::newRow("dots in a name") << "/mnt/nfs/..x"
                                    << "";
    QTest::newRow("escaped space") << "/media/ann/MY STICK"
                                   << "/media/ann/MY STICK";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("gvfs share") << share << share;
    QTest::newRow("gvfs share to clean") << "/run/user/1000/gvfs/./smb-share:server=nas.local,share=media/" << share;
    QTest::newRow("in a gvfs share") << share + "/Movies"
                                     << "";
    // The table keeps no relative mount point.
    QTest::newRow("relative") << "relative/point"
                              << "";
    // Cleaning "relative/./point/" gives "relative/point", but that line was dropped during
    // parsing, so nothing is found.
    QTest::newRow("relative to clean") << "relative/./point/"
                                       << "";
}

// Each row checks three results against each other: volumeAt on the raw path, isVolumeRoot on the
// raw path, and volumeAt on the path after QDir::cleanPath.
void TestMountTable::volumeRootsOfPathsToClean()
{
    // A path is looked up as its clean form: a clean one as it is, any other cleaned first.
    QFETCH(QString, path);
    QFETCH(QString, volume);
    FakeDevices devices;
    const MountTable table = MountTable::parse(recorded, devices);
    const std::optional<MountEntry> found = table.volumeAt(path);
    QCOMPARE(found ? found->mountPoint : QString(), volume);
    // An empty expected volume means isVolumeRoot must be false, so it always agrees with
    // volumeAt.
    QCOMPARE(table.isVolumeRoot(path), !volume.isEmpty());
    const std::optional<MountEntry> cleaned = table.volumeAt(QDir::cleanPath(path));
    QCOMPARE(cleaned ? cleaned->mountPoint : QString(), volume);
}

// Each row gives a file system type, a mount source and the URL expected for mounting it again. An
// empty URL means remountUrlFor must return none.
void TestMountTable::remountUrls_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("url"); // empty: none

    QTest::newRow("cifs") << "cifs"
                          << "//server/share"
                          << "smb://server/share";
    QTest::newRow("cifs subfolder") << "cifs"
                                    << "//server/share/sub dir"
                                    << "smb://server/share/sub%20dir";
    // A literal "%" in the share is encoded as %25 in the URL, so it cannot be read back as an
    // escape.
    QTest::newRow("smb3 percent") << "smb3"
                                  << "//server/100%share"
                                  << "smb://server/100%25share";
    QTest::newRow("cifs no share") << "cifs"
                                   << "//server"
                                   << "smb://server/";
    // A UNC source written with backslashes gives the same URL as one written with slashes.
    QTest::newRow("cifs backslashes") << "cifs"
                                      << "\\\\server\\share"
                                      << "smb://server/share";
    QTest::newRow("cifs ipv6 bracketed") << "cifs"
                                         << "//[fe80::1]/share"
                                         << "smb://[fe80::1]/share";
    // A bare IPv6 host is put in brackets. The host part runs up to the slash before the share.
    QTest::newRow("cifs ipv6 bare") << "cifs"
                                    << "//2001:db8::5/share"
                                    << "smb://[2001:db8::5]/share";
    // The zone after "%" stays inside the brackets, with the "%" itself encoded as %25.
    QTest::newRow("cifs ipv6 zone") << "cifs"
                                    << "//fe80::1%eth0/share"
                                    << "smb://[fe80::1%25eth0]/share";
    // A host that contains a space gives no URL at all; it is not escaped.
    QTest::newRow("cifs bad host") << "cifs"
                                   << "//bad host/share"
                                   << "";
    QTest::newRow("cifs no host") << "cifs"
                                  << "///share"
                                  << "";
    QTest::newRow("cifs not unc") << "cifs"
                                  << "server/share"
                                  << "";
    QTest::newRow("nfs") << "nfs"
                         << "nas:/export/a b"
                         << "nfs://nas/export/a%20b";
    QTest::newRow("nfs4 root") << "nfs4"
                               << "nas:/"
                               << "nfs://nas/";
    QTest::newRow("nfs ipv6") << "nfs"
                              << "[2001:db8::1]:/data"
                              << "nfs://[2001:db8::1]/data";
    // The host ends at the colon that comes before the path, so the IPv6 host keeps its own
    // colons: "2001:db8::1:/data" gives host "2001:db8::1" and path "/data".
    QTest::newRow("nfs ipv6 bare") << "nfs"
                                   << "2001:db8::1:/data"
                                   << "nfs://[2001:db8::1]/data";
    QTest::newRow("nfs no colon") << "nfs"
                                  << "nas"
                                  << "";
    QTest::newRow("nfs empty host") << "nfs"
                                    << ":/data"
                                    << "";
    QTest::newRow("sshfs") << "fuse.sshfs"
                           << "bob@host:/var/www"
                           << "sftp://bob@host/var/www";
    QTest::newRow("sshfs no user") << "fuse.sshfs"
                                   << "host:/x"
                                   << "sftp://host/x";
    // An empty remote path after the colon becomes the URL root "/".
    QTest::newRow("sshfs home") << "fuse.sshfs"
                                << "bob@host:"
                                << "sftp://bob@host/";
    // A path that does not start with "/" is placed under "/~/".
    QTest::newRow("sshfs relative") << "fuse.sshfs"
                                    << "host:docs"
                                    << "sftp://host/~/docs";
    // An "@" after the colon belongs to the path and is not read as a user part.
    QTest::newRow("sshfs at in path") << "fuse.sshfs"
                                      << "host:/a@b"
                                      << "sftp://host/a@b";
    QTest::newRow("sshfs ipv6") << "fuse.sshfs"
                                << "bob@[::1]:/tmp"
                                << "sftp://bob@[::1]/tmp";
    QTest::newRow("davfs") << "davfs"
                           << "http://dav.example.com/files/"
                           << "http://dav.example.com/files/";
    // A plain "fuse" type whose source is a URL still gets that URL.
    QTest::newRow("fuse davfs source") << "fuse"
                                       << "https://h.example/x"
                                       << "https://h.example/x";
    QTest::newRow("davfs not a url") << "davfs"
                                     << "nonsense"
                                     << "";
    // Types such as fuse.rclone, and local types such as ext4, get no URL.
    QTest::newRow("rclone") << "fuse.rclone"
                            << "gdrive:photos"
                            << "";
    QTest::newRow("ext4") << "ext4"
                          << "/dev/sda1"
                          << "";
}

// If a row expects no URL but one is returned, QVERIFY2 prints it.
void TestMountTable::remountUrls()
{
    QFETCH(QString, type);
    QFETCH(QString, source);
    QFETCH(QString, url);
    const auto result = MountTable::remountUrlFor(type, source);
    if (url.isEmpty()) {
        QVERIFY2(!result, qPrintable(result ? result->toString() : QString()));
    } else {
        QVERIFY(result);
        QCOMPARE(result->toString(QUrl::FullyEncoded), url);
    }
}

// A GVFS folder name has a type before the colon and comma-separated key=value pairs after it.
// Each row gives the URL expected for it, or empty for none.
void TestMountTable::gvfsFolderUrls_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("url");

    QTest::newRow("smb") << "smb-share:server=h,share=s"
                         << "smb://h/s";
    // The domain key is left out of the URL, and user becomes the user part of the URL.
    QTest::newRow("smb user domain") << "smb-share:domain=WG,server=h,share=s,user=ann"
                                     << "smb://ann@h/s";
    // An escape already present in the share value is kept as "%20" and not encoded again.
    QTest::newRow("smb escaped share") << "smb-share:server=h,share=my%20files"
                                       << "smb://h/my%20files";
    QTest::newRow("sftp port") << "sftp:host=example.org,port=2222,user=bob"
                               << "sftp://bob@example.org:2222/";
    QTest::newRow("dav ssl") << "dav:host=cloud.example.com,prefix=%2Fremote.php%2Fwebdav,ssl=true"
                             << "https://cloud.example.com/remote.php/webdav";
    QTest::newRow("dav plain") << "dav:host=h,ssl=false"
                               << "http://h/";
    QTest::newRow("afp") << "afp-volume:host=mac.local,volume=Time"
                         << "afp://mac.local/Time";
    QTest::newRow("nfs") << "nfs:host=nas,prefix=%2Fexport"
                         << "nfs://nas/export";
    QTest::newRow("ftp") << "ftp:host=ftp.example.org"
                         << "ftp://ftp.example.org/";
    // A device type such as mtp has no URL. The same holds when a required share or host is
    // missing, or when a part is not a key=value pair.
    QTest::newRow("device") << "mtp:host=Phone"
                            << "";
    QTest::newRow("smb without share") << "smb-share:server=h"
                                       << "";
    QTest::newRow("no host") << "sftp:user=bob"
                             << "";
    QTest::newRow("not a pair") << "smb-share:server"
                                << "";
    QTest::newRow("no type") << "plainfolder"
                             << "";
}

void TestMountTable::gvfsFolderUrls()
{
    QFETCH(QString, folder);
    QFETCH(QString, url);
    const auto result = MountTable::gvfsFolderUrl(folder);
    if (url.isEmpty()) {
        QVERIFY2(!result, qPrintable(result ? result->toString() : QString()));
    } else {
        QVERIFY(result);
        QCOMPARE(result->toString(QUrl::FullyEncoded), url);
    }
}

// Only a backslash followed by exactly three octal digits is an escape.
void TestMountTable::unescapesOctal()
{
    QCOMPARE(MountTable::unescape("a\\040b\\011c\\012d\\134e"), QString("a b\tc\nd\\e"));
    // Not an escape: left as it stands, also at the very end.
    QCOMPARE(MountTable::unescape("x\\09y\\4"), QString("x\\09y\\4"));
    // The unescaped bytes are read as UTF-8, so two escaped bytes can form one character.
    QCOMPARE(MountTable::unescape("caf\\303\\251"), QString::fromUtf8("caf\xc3\xa9"));
}

// Builds a small sysfs tree and a /dev/disk folder under a temporary directory.
// SysfsBlockDeviceInfo then reads these fixture roots instead of the real system's.
void TestMountTable::sysfsDevices()
{
    // A small sysfs and /dev/disk made of folders and links.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sys = dir.path() + "/sys";
    const QString dev = dir.path() + "/dev/disk";
    QDir d;
    QVERIFY(d.mkpath(sys + "/devices/pci0/usb1/1-1/block/sdb/sdb1"));
    QVERIFY(d.mkpath(sys + "/devices/pci0/ata1/block/sda/sda2"));
    QVERIFY(d.mkpath(sys + "/devices/virtual/block/loop3"));
    QVERIFY(d.mkpath(sys + "/dev/block"));
    QVERIFY(d.mkpath(dev + "/by-label"));
    QVERIFY(d.mkpath(dev + "/by-uuid"));
    auto write = [](const QString &path, const QByteArray &text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    QVERIFY(write(sys + "/devices/pci0/usb1/1-1/block/sdb/removable", "0\n"));
    QVERIFY(write(sys + "/devices/pci0/usb1/1-1/block/sdb/sdb1/partition", "1\n"));
    QVERIFY(write(sys + "/devices/pci0/ata1/block/sda/removable", "0\n"));
    QVERIFY(write(sys + "/devices/pci0/ata1/block/sda/sda2/partition", "2\n"));
    // Under sys/dev/block, a link named "major:minor" leads to the device's folder. That is how
    // the info finds 8:17, 8:2 and 7:3.
    QVERIFY(QFile::link(sys + "/devices/pci0/usb1/1-1/block/sdb/sdb1", sys + "/dev/block/8:17"));
    QVERIFY(QFile::link(sys + "/devices/pci0/ata1/block/sda/sda2", sys + "/dev/block/8:2"));
    QVERIFY(QFile::link(sys + "/devices/virtual/block/loop3", sys + "/dev/block/7:3"));
    // Label links are relative and point to the partition's name. A space in the label is written
    // "\x20" in the link name.
    QVERIFY(QFile::link("../../sdb1", dev + "/by-label/MY\\x20STICK"));
    QVERIFY(QFile::link("../../sda2", dev + "/by-uuid/aaaa-bbbb"));

    SysfsBlockDeviceInfo info(sys, dev);
    // The disk's removable file says 0, but the device sits below a USB folder and still counts as
    // removable.
    QCOMPARE(info.isRemovable(8, 17), std::optional<bool>(true)); // on the USB bus
    // sda2 has no removable file of its own. Its disk's "0" makes it non-removable.
    QCOMPARE(info.isRemovable(8, 2), std::optional<bool>(false));
    // The virtual loop device counts as removable even though it has no removable file.
    QCOMPARE(info.isRemovable(7, 3), std::optional<bool>(true));
    // 9:9 has no link under sys/dev/block, so the answer is unknown, not false.
    QCOMPARE(info.isRemovable(9, 9), std::optional<bool>());
    // The "\x20" in the label link's name comes back as a space.
    QCOMPARE(info.label(8, 17), std::optional<QString>("MY STICK"));
    // sda2 has no by-label link, so it has no label. Its UUID comes from the by-uuid link.
    QCOMPARE(info.label(8, 2), std::optional<QString>());
    QCOMPARE(info.uuid(8, 2), std::optional<QString>("aaaa-bbbb"));
}

// MountTable::current() returns a shared snapshot. Comparing the pointers checks that the same
// snapshot is reused, not just an equal copy.
void TestMountTable::currentTableOfThisProcess()
{
    const auto table = MountTable::current();
    QVERIFY(table);
    QVERIFY(table->entryContaining("/"));
    // Unchanged mounts: the same snapshot comes back.
    QCOMPARE(MountTable::current().get(), table.get());

    {
        // While this FixedMountTable exists, current() returns its table. Once it is destroyed at
        // the end of the block, current() returns the earlier snapshot again. This parse call
        // passes no device info.
        FixedMountTable injected(
            std::make_shared<const MountTable>(MountTable::parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n")));
        QCOMPARE(MountTable::current().get(), injected.table().get());
    }
    // Taken out again: the process's own table, still the same snapshot.
    QCOMPARE(MountTable::current().get(), table.get());
}

QTEST_GUILESS_MAIN(TestMountTable)
#include "tst_mounttable.moc"

/*
 * Tests how network share identities are derived and used. ShareID::fromUrl folds smb, afp and
 * cifs into one "smb" family, lowercases host and share, reduces service-style hosts to ".local"
 * and drops trailing dots. For nfs and webdav the share is the lowercased path, and for smb and
 * ftp it is the first segment. ConnectedShare::fromVolume maps mount-table entries to identities,
 * and isHiddenShare and classifyMountedVolume check a volume against the "netHistory2" history.
 * initTestCase installs one fixed table for the whole class, and cleanup removes the history after
 * every test.
 */
#include "ConnectedShare.h"
#include "FileMetadata.h"
#include "FixedMountTable.h"
#include "MountTable.h"
#include "NetworkEntry2.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Encodes through NetworkEntry2, so the stored bytes are in the form the decoding side reads.
void storeHistory(const QList<NetworkEntry2> &entries)
{
    UserDefaults::standard().set("netHistory2", NetworkEntry2::encodeList(entries));
}

// The name simply repeats the URL. hidden stays optional so the "absent" case can be tested, and
// rootCreated serves the other-host date rule.
NetworkEntry2 entry(const QString &url, bool pinned, std::optional<bool> hidden,
                    std::optional<QDateTime> rootCreated = std::nullopt)
{
    NetworkEntry2 e;
    e.name = url;
    e.url = QUrl(url);
    e.pinned = pinned;
    e.hidden = hidden;
    e.rootCreated = rootCreated;
    return e;
}

} // namespace

class TestConnectedShare : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void shareIds_data();
    void shareIds();
    void oneIdentityAcrossSchemesAndCase();
    void connectedShareOfVolumes();
    void hiddenShares();
    void otherHostNeedsEqualCreationDates();
    void webdavClassification();

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FixedMountTable> m_mountTable;
    // This temporary folder is listed in the table as a cifs mount from another host, so the test
    // can read a real creation date for it.
    QTemporaryDir m_mounts;
};

void TestConnectedShare::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
    QVERIFY(m_mounts.isValid());
    const QByteArray base = m_mounts.path().toUtf8();
    // Entries: a cifs mount with a service-style host and a subpath, an nfs export with a trailing
    // slash, a davfs mount, a fuse remote with no URL source, a local block device, and the
    // temporary folder as a share of otherhost.
    auto table = std::make_shared<const MountTable>(
        MountTable::parse("1 0 0:30 / / rw - ext4 /dev/root rw\n"
                          "2 1 0:40 / /mnt/office rw - cifs //FileServer._smb._tcp.local./Team/sub rw\n"
                          "3 1 0:41 / /mnt/nas rw - nfs4 nas:/export/home/ rw\n"
                          "4 1 0:42 / /mnt/dav rw - davfs https://dav.example.com/files/ rw\n"
                          "5 1 0:43 / /mnt/cloud rw - fuse.rclone gdrive: rw\n"
                          "6 1 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
                          "7 1 0:44 / "
                          + base + " rw - cifs //otherhost/team rw\n"));
    m_mountTable = std::make_unique<FixedMountTable>(table);
}

void TestConnectedShare::cleanup() { UserDefaults::standard().remove("netHistory2"); }

void TestConnectedShare::shareIds_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("share");

    QTest::newRow("smb") << "smb://Server/Share/Sub/Dir" << true << "smb"
                         << "server"
                         << "share";
    QTest::newRow("afp") << "afp://server/share" << true << "smb"
                         << "server"
                         << "share";
    QTest::newRow("cifs") << "CIFS://SERVER/SHARE" << true << "smb"
                          << "server"
                          << "share";
    QTest::newRow("bonjour host") << "smb://Studio._smb._tcp.local./Media" << true << "smb"
                                  << "studio.local"
                                  << "media";
    QTest::newRow("afp bonjour") << "afp://Mac._afpovertcp._tcp.local/Home" << true << "smb"
                                 << "mac.local"
                                 << "home";
    QTest::newRow("trailing dot") << "smb://Host./s" << true << "smb"
                                  << "host"
                                  << "s";
    // Doubled trailing slashes and letter case are stripped, and nfs keeps the whole path, not
    // just its first segment.
    QTest::newRow("nfs whole path") << "nfs://nas/Export/Home//" << true << "nfs"
                                    << "nas"
                                    << "/export/home";
    QTest::newRow("nfs service host") << "nfs://nas._nfs._tcp.local/x" << true << "nfs"
                                      << "nas.local"
                                      << "/x";
    QTest::newRow("webdav http") << "http://dav.example.com/Files/" << true << "webdav"
                                 << "dav.example.com"
                                 << "/files";
    // A webdav URL at the server root has an empty share yet is still valid.
    QTest::newRow("webdav https root") << "https://dav.example.com/" << true << "webdav"
                                       << "dav.example.com"
                                       << "";
    // ftp keeps only the first path segment, so "/pub/linux" gives "pub".
    QTest::newRow("ftp") << "ftp://ftp.example.org/pub/linux" << true << "ftp"
                         << "ftp.example.org"
                         << "pub";
    QTest::newRow("smb no share") << "smb://server" << true << "smb"
                                  << "server"
                                  << "";
    // A URL without a host, a file URL and unparsable text give no identity. A URL without a
    // scheme is accepted with an empty family.
    QTest::newRow("no host") << "smb:/share" << false << ""
                             << ""
                             << "";
    QTest::newRow("file url") << "file:///mnt/x" << false << ""
                              << ""
                              << "";
    QTest::newRow("not a url") << "::::" << false << ""
                               << ""
                               << "";
    QTest::newRow("no scheme") << "//host/share" << true << ""
                               << "host"
                               << "share";
}

void TestConnectedShare::shareIds()
{
    QFETCH(QString, url);
    QFETCH(bool, valid);
    QFETCH(QString, family);
    QFETCH(QString, host);
    QFETCH(QString, share);
    // For an invalid URL the later columns are not compared, because the test returns early.
    const auto id = ShareID::fromUrl(QUrl(url));
    QCOMPARE(id.has_value(), valid);
    if (!id)
        return;
    QCOMPARE(id->family, family);
    QCOMPARE(id->host, host);
    QCOMPARE(id->share, share);
}

void TestConnectedShare::oneIdentityAcrossSchemesAndCase()
{
    // Different schemes, letter case, the trailing dot and the extra "2024" segment all collapse
    // to one identity. Equal hashes are checked too, since equal keys must hash alike.
    const auto a = ShareID::fromUrl(QUrl("afp://Server/Projects"));
    const auto b = ShareID::fromUrl(QUrl("smb://server/projects/2024"));
    const auto c = ShareID::fromUrl(QUrl("cifs://SERVER./PROJECTS"));
    QVERIFY(a && b && c);
    QVERIFY(*a == *b);
    QVERIFY(*b == *c);
    QCOMPARE(qHash(*a), qHash(*c));
    // Same host and share, but nfs is another family, so the identities differ.
    QVERIFY(!(*ShareID::fromUrl(QUrl("nfs://server/projects")) == *a));
}

void TestConnectedShare::connectedShareOfVolumes()
{
    const auto office = ConnectedShare::fromVolume(QUrl::fromLocalFile("/mnt/office"), false);
    QVERIFY(office);
    QCOMPARE(office->id, (ShareID{"smb", "fileserver.local", "team"}));
    QCOMPARE(office->volume, QUrl::fromLocalFile("/mnt/office"));
    // The identity is normalised, but the remount URL keeps the mount source exactly as written,
    // including its case, service host and subpath.
    QCOMPARE(office->remountUrl, QUrl("smb://FileServer._smb._tcp.local./Team/sub"));
    // With false as the second argument, no creation date is filled in.
    QVERIFY(!office->created);

    QCOMPARE(ConnectedShare::fromVolume(QUrl::fromLocalFile("/mnt/nas"), false)->id,
             (ShareID{"nfs", "nas", "/export/home"}));
    // Local volumes, and network volumes without a usable remount URL, have no identity.
    QVERIFY(!ConnectedShare::fromVolume(QUrl::fromLocalFile("/media/usb"), false));
    QVERIFY(!ConnectedShare::fromVolume(QUrl::fromLocalFile("/"), false));
    QVERIFY(!ConnectedShare::fromVolume(QUrl::fromLocalFile("/mnt/cloud"), false));
    QVERIFY(!ConnectedShare::fromVolume(QUrl("smb://server/share"), false));
}

void TestConnectedShare::hiddenShares()
{
    const QUrl office = QUrl::fromLocalFile("/mnt/office");
    QVERIFY(!isHiddenShare(office)); // no remembered locations

    storeHistory({entry("smb://fileserver.local/team", false, true)});
    QVERIFY(isHiddenShare(office));
    // Another scheme of the family and another letter case name the same share.
    storeHistory({entry("afp://FILESERVER.local./Team", false, true)});
    QVERIFY(isHiddenShare(office));

    // Pinned wins, whatever the order.
    storeHistory(
        {entry("smb://fileserver.local/team", false, true), entry("smb://fileserver.local/team", true, std::nullopt)});
    QVERIFY(!isHiddenShare(office));
    storeHistory(
        {entry("smb://fileserver.local/team", true, false), entry("smb://fileserver.local/team", false, true)});
    QVERIFY(!isHiddenShare(office));

    storeHistory({entry("smb://fileserver.local/team", false, std::nullopt)});
    QVERIFY(!isHiddenShare(office)); // hidden absent counts as not hidden
    storeHistory({entry("smb:/team", false, true)});
    QVERIFY(!isHiddenShare(office)); // an entry without host never matches
    storeHistory({entry("smb://fileserver.local/other", false, true)});
    QVERIFY(!isHiddenShare(office));

    // A local volume is never hidden.
    storeHistory({entry("smb://fileserver.local/team", false, true)});
    QVERIFY(!isHiddenShare(QUrl::fromLocalFile("/media/usb")));
    QVERIFY(!isHiddenShare(QUrl::fromLocalFile("/mnt/cloud")));

    // A list that does not decode hides nothing.
    UserDefaults::standard().set("netHistory2", QByteArray("[{\"name\": 1}]"));
    QVERIFY(!isHiddenShare(office));
}

// The temporary folder's source host differs from the entry's host. Such an entry matches only
// when its rootCreated equals the volume root's creation date and the share name also matches.
void TestConnectedShare::otherHostNeedsEqualCreationDates()
{
    const QUrl volume = QUrl::fromLocalFile(m_mounts.path());
    const auto created = FileMetadata::rootCreationDate(m_mounts.path());
    // Without a creation date on the entry, another host never matches.
    storeHistory({entry("smb://fileserver/team", false, true)});
    QVERIFY(!isHiddenShare(volume));
    if (!created)
        QSKIP("this file system keeps no creation time");
    storeHistory({entry("smb://fileserver/team", false, true, created->addSecs(60))});
    // A date one minute off does not match.
    QVERIFY(!isHiddenShare(volume));
    // Round the stored date as the settings store keeps it.
    storeHistory({entry("smb://fileserver/team", false, true, created)});
    // Round-trips the entry through encode and decode to confirm the stored date equals the read
    // one. Otherwise a loss of precision in storage could make the equal-date case fail.
    const QList<NetworkEntry2> stored =
        *NetworkEntry2::decodeList(NetworkEntry2::encodeList({entry("smb://fileserver/team", false, true, created)}));
    QCOMPARE(stored.first().rootCreated, created);
    QVERIFY(isHiddenShare(volume));
    // Another share name on the same family does not match even with equal dates.
    storeHistory({entry("smb://fileserver/other", false, true, created)});
    QVERIFY(!isHiddenShare(volume));
}

void TestConnectedShare::webdavClassification()
{
    storeHistory({entry("https://dav.example.com/files", false, true)});
    DirItemInit init;
    init.path = "/mnt/dav";
    init.nodeType = "nd";
    init.customIcon = QStringLiteral("externaldrive.connected.to.line.below");
    DirItemPtr dav = DirItem::make(init);
    QVERIFY(classifyMountedVolume(*dav, QUrl::fromLocalFile("/mnt/dav")));
    QCOMPARE(dav->nodeType, QString("remote"));
    QCOMPARE(dav->customIcon, std::optional<QString>("network"));

    init.path = "/mnt/office";
    DirItemPtr smb = DirItem::make(init);
    QVERIFY(!classifyMountedVolume(*smb, QUrl::fromLocalFile("/mnt/office")));
    QCOMPARE(smb->nodeType, QString("nd"));
    QCOMPARE(smb->customIcon, std::optional<QString>("externaldrive.connected.to.line.below"));
}

QTEST_GUILESS_MAIN(TestConnectedShare)
#include "tst_connectedshare.moc"

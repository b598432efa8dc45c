/*
 * Tests the module-wide helpers: creating the favorites folder under the data home and reporting
 * its URL, telling bucket roots, remote schemes and remote id prefixes apart, and a few shared
 * constants and maps. Each test builds its own TestEnvironment, whose data home is where the
 * favorites folder is looked for. favoritesFolderURL stays empty until createFavoritesFolder has
 * found or made a folder, or a link to one. Anything else already in that place is left untouched
 * and leaves the URL unset.
 */
#include "ModuleGlobals.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class ModuleGlobalsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;

    // The expected folder path is built from the environment's data home, so each test works in
    // its own tree.
    QString favoritesPath() const { return m_env->dataHome() + "/Trovel Nubi/Favorites"; }

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(m_env->isValid());
    }

    void cleanup() { m_env.reset(); }

    void createsTheFavoritesFolderUnderTheDataHome()
    {
        // Before createFavoritesFolder has run, no URL is set.
        QVERIFY(!favoritesFolderURL());
        createFavoritesFolder();
        QVERIFY(QFileInfo(favoritesPath()).isDir());
        // The expected URL ends in a slash because it is built from the directory path with "/"
        // appended.
        QCOMPARE(favoritesFolderURL().value_or(QUrl()), QUrl::fromLocalFile(favoritesPath() + "/"));

        // A second launch finds it in place, with its links, and takes it as it is.
        QVERIFY(QFile::link("/tmp", favoritesPath() + "/tmp"));
        TestEnvironment::resetSharedState(); // the program's memory starts afresh
        createFavoritesFolder();
        // After the restart the existing folder is taken as it is: the same URL comes back and the
        // link put inside it is still there.
        QCOMPARE(favoritesFolderURL().value_or(QUrl()), QUrl::fromLocalFile(favoritesPath() + "/"));
        QVERIFY(QFileInfo(favoritesPath() + "/tmp").isSymLink());
    }

    void aLinkToAFolderServesAsTheFavoritesFolder()
    {
        QVERIFY(QDir().mkpath(m_env->root() + "/elsewhere"));
        QVERIFY(QDir().mkpath(m_env->dataHome() + "/Trovel Nubi"));
        // Favorites is a symbolic link to a directory elsewhere, and the URL reported is the
        // link's own path, not the target's.
        QVERIFY(QFile::link(m_env->root() + "/elsewhere", favoritesPath()));
        createFavoritesFolder();
        QCOMPARE(favoritesFolderURL().value_or(QUrl()), QUrl::fromLocalFile(favoritesPath() + "/"));
    }

    void somethingElseNamedFavoritesLeavesTheFolderUnset_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a file") << "file";
        QTest::newRow("a dangling link") << "dangling";
        QTest::newRow("a link to a file") << "link to file";
        QTest::newRow("a link loop") << "loop";
    }

    void somethingElseNamedFavoritesLeavesTheFolderUnset()
    {
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(m_env->dataHome() + "/Trovel Nubi"));
        const QString path = favoritesPath();
        if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == "dangling") {
            QVERIFY(QFile::link(m_env->root() + "/gone", path));
        } else if (kind == "link to file") {
            QFile file(m_env->root() + "/plain");
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(QFile::link(m_env->root() + "/plain", path));
        } else {
            // A link that points at itself forms a loop, so resolving it fails like a dangling
            // link.
            QVERIFY(QFile::link(path, path));
        }
        createFavoritesFolder();
        QVERIFY(!favoritesFolderURL());
        // Nothing of the user's was removed or replaced.
        QVERIFY(QFileInfo(path).exists() || QFileInfo(path).isSymLink());
        // In the three link cases the link itself is still there, and in the file case a plain
        // file still is.
        QCOMPARE(QFileInfo(path).isSymLink(), kind != "file");
    }

    void anApplicationFolderThatCannotBeMadeLeavesTheFolderUnset()
    {
        // "Trovel Nubi" is a file: neither it nor Favorites inside it can be made.
        QVERIFY(QDir().mkpath(m_env->dataHome()));
        // A plain file takes the place of the application folder, so mkpath cannot create it or
        // Favorites inside it.
        QFile file(m_env->dataHome() + "/Trovel Nubi");
        QVERIFY(file.open(QIODevice::WriteOnly));
        createFavoritesFolder();
        QVERIFY(!favoritesFolderURL());
    }

    void bucketRoots_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("root");
        // Taken together the rows ask for exactly one non-empty path segment after the host.
        // Trailing or doubled slashes add no segment, the scheme is matched without regard to
        // case, and a URL with only a host is not a root.
        QTest::newRow("bucket") << "s3://host/bucket" << true;
        QTest::newRow("bucket slash") << "s3://host/bucket/" << true;
        QTest::newRow("upper-case scheme") << "S3://host/bucket" << true;
        QTest::newRow("host only") << "s3://host/" << false;
        QTest::newRow("no path") << "s3://bucket" << false;
        QTest::newRow("key") << "s3://host/bucket/key" << false;
        QTest::newRow("encoded space") << "s3://host/my%20bucket" << true;
        // Segments are counted after percent-decoding, so an encoded slash in either hex case
        // splits the name in two, while a "%" without hex digits stays part of the name.
        QTest::newRow("encoded slash splits") << "s3://host/a%2Fb" << false;
        QTest::newRow("lower-case hex") << "s3://host/a%2fb" << false;
        QTest::newRow("stray percent") << "s3://host/100%" << true;
        QTest::newRow("double slashes") << "s3://host//bucket//" << true;
        QTest::newRow("other scheme") << "sftp://host/bucket" << false;
        QTest::newRow("no scheme") << "/bucket" << false;
    }

    void bucketRoots()
    {
        QFETCH(QString, url);
        QFETCH(bool, root);
        QCOMPARE(isBucketRoot(QUrl(url)), root);
    }

    void remoteSchemes()
    {
        // QCOMPARE checks the whole list, so the order of the schemes matters. isRemoteScheme
        // ignores case and rejects the empty string and schemes not in the list.
        QCOMPARE(::remoteSchemes(), (QStringList{"sftp", "s3", "ftp", "ftps", "idevice"}));
        QVERIFY(isRemoteScheme("SFTP"));
        QVERIFY(isRemoteScheme("idevice"));
        QVERIFY(!isRemoteScheme("file"));
        QVERIFY(!isRemoteScheme("smb"));
        QVERIFY(!isRemoteScheme(""));
    }

    void remotePrefixes_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("remote");
        // A prefix counts as remote when it is a remote scheme followed by "-", even with nothing
        // after the dash. The match is case-sensitive, and the colon forms used for home and
        // volume prefixes are not remote.
        QTest::newRow("sftp") << "sftp-host" << true;
        QTest::newRow("s3") << "s3-bucket" << true;
        // "ftps-host" is remote through the ftps scheme itself, not because it begins with "ftp".
        QTest::newRow("ftps is not ftp") << "ftps-host" << true;
        QTest::newRow("idevice") << "idevice-phone" << true;
        QTest::newRow("dash only") << "ftp-" << true;
        QTest::newRow("scheme without dash") << "sftp" << false;
        QTest::newRow("colon form") << "sftp:" << false;
        QTest::newRow("upper case") << "SFTP-host" << false;
        QTest::newRow("home") << "home:" << false;
        QTest::newRow("volume") << "1a2b:" << false;
        QTest::newRow("empty") << "" << false;
    }

    void remotePrefixes()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, remote);
        QCOMPARE(hasRemotePrefix(prefix), remote);
    }

    void constantsAndMaps()
    {
        QCOMPARE(backendURLPasteboardType(), QStringLiteral("com.quellar.trovel.backend-url"));
        // The value inserted through one call is read back through the next, so drawnItemURLs
        // gives access to one map that persists between calls.
        drawnItemURLs().insert("home:/x", QUrl::fromLocalFile("/x/"));
        QCOMPARE(drawnItemURLs().value("home:/x"), QUrl::fromLocalFile("/x/"));
        QVERIFY(!isRightToLeft()); // a core application has no right-to-left layout
    }
};

QTEST_GUILESS_MAIN(ModuleGlobalsTest)
#include "tst_moduleglobals.moc"

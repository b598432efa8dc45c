/*
 * Tests the listing layer. listChildren() and listChildrenOfPath() turn a folder into
 * URLResolution children: folders, files with archive names, and links that resolve to either.
 * hasSubfolders() probes whether such a child exists, bulkReadDirectory() reads raw entries with
 * their types, and resolveSymlinkPath() canonicalizes link targets. initTestCase() builds one tree
 * under a temporary folder, with folders, archives, a pipe, links to folders, to archives, to
 * plain files, to nowhere and to themselves, and names that are not UTF-8. Several tests list that
 * tree, and the others make their own folders or script volume checks and home folders through
 * TestEnvironment.
 */
#include "DirectoryReading.h"
#include "Gate.h"
#include "VirtualScheduler.h"

#include "PathLiveness.h"
#include "Scheduler.h"
#include "SpecialFolders.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates or truncates an empty file through QFile, and returns whether it could be opened.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Does the same for a path given as raw bytes, so a name that is not valid UTF-8 reaches the file
// system as is.
bool touchRaw(const QByteArray &path)
{
    FILE *file = ::fopen(path.constData(), "w");
    if (file)
        ::fclose(file);
    return file != nullptr;
}

// Uses lstat, so a link gives its own inode, not its target's. Returns 0 when the entry can't be
// read.
std::uint64_t inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
}

// The trailing "/" marks the URL as a folder. Without it, listChildren() lists nothing (see
// aUrlWithoutTrailingSlashListsNothing).
QUrl dirUrl(const QString &path) { return QUrl::fromLocalFile(path + "/"); }

// Builds one comparable string per child, "url <- oldUrl", with a marker for resolved links. This
// lets sets of children be compared while their order and fileID are ignored.
QString describe(const URLResolution &r)
{
    return QStringLiteral("%1 <- %2%3").arg(r.url.toString(), r.oldUrl.toString(), r.isResolved ? " (resolved)" : "");
}

QSet<QString> described(const QList<URLResolution> &list)
{
    QSet<QString> set;
    for (const URLResolution &r : list)
        set.insert(describe(r));
    return set;
}

} // namespace

class DirectoryReadingTest : public QObject
{
    Q_OBJECT

private:
    // Holds the shared tree for every test. Being a member, it lives until the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_base;    // the listed folder
    QString m_outside; // link targets

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_base = m_dir.path() + "/base";
        m_outside = m_dir.path() + "/outside";
        QDir d;
        QVERIFY(d.mkpath(m_base + "/Folder"));
        QVERIFY(d.mkpath(m_base + "/.hidden"));
        QVERIFY(d.mkpath(m_outside + "/target"));
        QVERIFY(touch(m_base + "/plain.txt"));
        QVERIFY(touch(m_base + "/Archive.ZIP"));
        QVERIFY(touch(m_base + "/backup.tar.gz"));
        QVERIFY(touch(m_outside + "/a.zip"));
        QVERIFY(touch(m_outside + "/t.txt"));
        // A named pipe whose name ends in .zip, used to show that an entry which is not a regular
        // file is left out despite its archive name.
        QVERIFY(::mkfifo(QFile::encodeName(m_base + "/pipe.zip").constData(), 0600) == 0);
        // The relative target is resolved from base, so this link points at base/Folder, a sibling
        // that is listed already.
        QVERIFY(QFile::link("Folder", m_base + "/linkToSibling"));
        QVERIFY(QFile::link(m_outside + "/target", m_base + "/linkOut"));
        // An absolute link and a relative link to the same outside folder; only one of them may be
        // listed.
        QVERIFY(QFile::link("../outside/target", m_base + "/linkOutAgain"));
        QVERIFY(QFile::link(m_outside + "/a.zip", m_base + "/link.zip"));
        // The same archive as link.zip, under a link whose own name has no archive extension.
        QVERIFY(QFile::link(m_outside + "/a.zip", m_base + "/linkArchiveWithoutExtension"));
        QVERIFY(QFile::link(m_outside + "/t.txt", m_base + "/linkText"));
        QVERIFY(QFile::link(m_outside + "/missing", m_base + "/dangling"));
        // The link points to itself, so following it fails with ELOOP.
        QVERIFY(QFile::link(m_base + "/loop", m_base + "/loop"));
        // Raw bytes that are not UTF-8, made with mkdir and fopen so the names reach the disk
        // unconverted.
        QVERIFY(::mkdir((QFile::encodeName(m_base) + "/bad-\xff").constData(), 0700) == 0);
        QVERIFY(touchRaw(QFile::encodeName(m_base) + "/bad-\xfe.zip"));
        // A plain file beside base, used where a folder is expected (ENOTDIR) and as a path that
        // is not a link.
        QVERIFY(touch(m_dir.path() + "/file"));
    }

    void listsFoldersArchivesAndLinksToThem()
    {
        const auto result = listChildren(dirUrl(m_base));
        QVERIFY2(result.ok(), qPrintable(result.errorString()));
        const QList<URLResolution> &children = result.value();

        // Two links lead to one folder: the first one read is listed, the other is not.
        const QString outFolder = dirUrl(m_outside + "/target").toString();
        QList<URLResolution> others;
        QStringList linksToTarget;
        // Separates the children that resolve to the outside target folder from all the others.
        for (const URLResolution &child : children) {
            if (child.url.toString() == outFolder) {
                QVERIFY(child.isResolved);
                linksToTarget << child.oldUrl.toLocalFile();
            } else {
                others << child;
            }
        }
        QCOMPARE(linksToTarget.size(), 1);
        // Which of the two links is read first depends on the directory's order, so either one is
        // accepted.
        QVERIFY(linksToTarget.first() == m_base + "/linkOut" || linksToTarget.first() == m_base + "/linkOutAgain");

        const QSet<QString> expected{
            describe({dirUrl(m_base + "/Folder"), dirUrl(m_base + "/Folder"), false, {}}),
            describe({dirUrl(m_base + "/.hidden"), dirUrl(m_base + "/.hidden"), false, {}}),
            describe({QUrl::fromLocalFile(m_base + "/Archive.ZIP"),
                      QUrl::fromLocalFile(m_base + "/Archive.ZIP"),
                      false,
                      {}}),
            describe({QUrl::fromLocalFile(m_base + "/backup.tar.gz"),
                      QUrl::fromLocalFile(m_base + "/backup.tar.gz"),
                      false,
                      {}}),
            describe({QUrl::fromLocalFile(m_outside + "/a.zip"), QUrl::fromLocalFile(m_base + "/link.zip"), true, {}}),
        };
        // Left out: a plain file, a pipe named like an archive, a link to a sibling (already
        // listed), a link to a plain file, a link to an archive whose own name is no archive's,
        // a dangling link, a link loop, and names that are not UTF-8.
        QCOMPARE(described(others), expected);
        // A set comparison alone would hide duplicates, so the size check rules them out.
        QCOMPARE(others.size(), expected.size());

        // Links come after the entries read directly, and every child carries its entry's inode.
        bool seenLink = false;
        for (const URLResolution &child : children) {
            // A folder's oldUrl ends in "/", which is chopped so lstat gets the entry's own path,
            // for example ".../Folder/" becomes ".../Folder". For a link, oldUrl is the link, so
            // its own inode is expected.
            const QString listedPath = child.oldUrl.toLocalFile().chopped(child.oldUrl.path().endsWith('/') ? 1 : 0);
            QVERIFY2(child.fileID && *child.fileID == inodeOf(listedPath), qPrintable(describe(child)));
            // Once a resolved link has been seen, no directly read entry may follow it.
            if (child.isResolved)
                seenLink = true;
            else
                QVERIFY2(!seenLink, "a directly read entry after a link");
        }
    }

    // Names holding characters that URL encoding treats specially. Every child URL must equal
    // QUrl::fromLocalFile of the same path, and must map back to an existing file.
    void childUrlsAreTheUsualFileUrls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("space") << "a b";
        QTest::newRow("percent") << "100% done";
        QTest::newRow("percent escape lookalike") << "x%41y";
        QTest::newRow("hash and question mark") << "#1 ?what";
        QTest::newRow("brackets and colon") << "[x]:y;z";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Ünïcødé 文件 🚀");
        QTest::newRow("backslash") << "a\\b";
        // Qt's decoders take a leading U+FEFF for a byte-order mark and drop it.
        QTest::newRow("leading U+FEFF") << QString(QChar(0xFEFF)) + QStringLiteral("marked");
    }

    void childUrlsAreTheUsualFileUrls()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        // Makes a folder, an archive and a link to a folder, each named with the characters under
        // test.
        QVERIFY(QDir(dir.path()).mkdir(name));
        QVERIFY(touch(dir.path() + "/" + name + ".zip"));
        QVERIFY(QDir().mkpath(dir.path() + "/targets/" + name));
        QVERIFY(QFile::link(dir.path() + "/targets/" + name, dir.path() + "/link " + name));
        const auto result = listChildren(dirUrl(dir.path()));
        QVERIFY(result.ok());
        QSet<QUrl> urls;
        for (const URLResolution &child : result.value()) {
            urls.insert(child.url);
            urls.insert(child.oldUrl);
        }
        // These are the listing's URLs and oldUrls together. The folder and archive map to
        // themselves, "targets" is itself a listed folder, and the link contributes its target's
        // folder URL and its own URL without a "/".
        const QSet<QUrl> expected{dirUrl(dir.path() + "/" + name),
                                  QUrl::fromLocalFile(dir.path() + "/" + name + ".zip"),
                                  dirUrl(dir.path() + "/targets"), dirUrl(dir.path() + "/targets/" + name),
                                  QUrl::fromLocalFile(dir.path() + "/link " + name)};
        QCOMPARE(urls, expected);
        for (const QUrl &url : urls)
            QVERIFY2(QFileInfo::exists(url.toLocalFile()), qPrintable(url.toString()));

        // The same when the listed folder's own name holds the characters.
        QVERIFY(QDir().mkpath(dir.path() + "/" + name + "/inner"));
        const auto inner = listChildren(dirUrl(dir.path() + "/" + name));
        QVERIFY(inner.ok());
        // The only child is the inner folder.
        QCOMPARE(inner.value().size(), 1);
        QCOMPARE(inner.value().first().url, dirUrl(dir.path() + "/" + name + "/inner"));

        // Listed by path, with or without the trailing "/" and through the open folder or not,
        // both folders give what their URLs give, in the same order.
        for (const QString &folder : {dir.path(), dir.path() + "/" + name}) {
            // The URL listing is the reference that the path-based forms must match exactly, order
            // included.
            const QList<URLResolution> byUrl = listChildren(dirUrl(folder)).value();
            const FileSystem::Folder opened(folder);
            QVERIFY(opened.isOpen());
            QCOMPARE(listChildrenOfPath(folder, nullptr).value(), byUrl);
            // A trailing "/" on the path makes no difference.
            QCOMPARE(listChildrenOfPath(folder + "/", nullptr).value(), byUrl);
            QCOMPARE(listChildrenOfPath(folder, &opened).value(), byUrl);
            // Each child's path is its URL's, the folders' without the trailing "/".
            const QList<ListedChildPath> paths = listChildPathsOfPath(folder, &opened).value();
            QCOMPARE(paths.size(), byUrl.size());
            for (qsizetype i = 0; i < paths.size(); ++i) {
                const QString urlPath = byUrl[i].url.toLocalFile();
                QCOMPARE(paths[i].url(), byUrl[i].url);
                QCOMPARE(paths[i].isDirectory, urlPath.endsWith('/'));
                // For example, the URL ".../a b/" gives the path ".../a b" with isDirectory set,
                // while a ".zip" file keeps its path unchanged.
                QCOMPARE(paths[i].path, paths[i].isDirectory ? urlPath.chopped(1) : urlPath);
            }
        }
    }

    void linkTargetsAreCanonicalPaths_data()
    {
        // Links made inside <dir>/in; "<dir>" stands for the temporary folder.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("resolved"); // empty: the link is left out
        QTest::newRow("relative") << "../real/a"
                                  << "<dir>/real/a";
        // The link resolves to in/sub, a sibling that is already listed, so it adds nothing (see
        // the check below).
        QTest::newRow("relative without dot-dot") << "sub"
                                                  << "<dir>/in/sub";
        QTest::newRow("through a linked folder") << "<dir>/alias/a"
                                                 << "<dir>/real/a";
        QTest::newRow("dot-dot after a linked folder") << "<dir>/alias/a/../b"
                                                       << "<dir>/real/b";
        QTest::newRow("a link to a link") << "<dir>/real/link-to-b"
                                          << "<dir>/real/b";
        QTest::newRow("dots and doubled slashes") << "<dir>//real/./a/"
                                                  << "<dir>/real/a";
        // The root stays "/" with no extra "/" appended.
        QTest::newRow("the root") << "/"
                                  << "/";
        QTest::newRow("a chain that ends nowhere") << "<dir>/real/link-to-nothing"
                                                   << "";
    }

    void linkTargetsAreCanonicalPaths()
    {
        QFETCH(QString, target);
        QFETCH(QString, resolved);
        QTemporaryDir dir;
        const QString base = dir.path();
        QVERIFY(QDir().mkpath(base + "/real/a"));
        QVERIFY(QDir().mkpath(base + "/real/b"));
        QVERIFY(QDir().mkpath(base + "/in/sub"));
        QVERIFY(QFile::link(base + "/real", base + "/alias"));
        QVERIFY(QFile::link(base + "/real/b", base + "/real/link-to-b"));
        QVERIFY(QFile::link(base + "/nothing", base + "/real/link-to-nothing"));
        // Fills in the "<dir>" placeholder in both columns with this row's temporary folder.
        target.replace("<dir>", base);
        resolved.replace("<dir>", base);
        // ::symlink keeps the target exactly as written, dots and doubled slashes included.
        QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(base + "/in/link").constData())
                == 0);

        const auto result = listChildren(dirUrl(base + "/in"));
        QVERIFY(result.ok());
        QStringList fromLink;
        for (const URLResolution &child : result.value()) {
            if (child.oldUrl == QUrl::fromLocalFile(base + "/in/link"))
                fromLink << child.url.toLocalFile();
        }
        // Three outcomes are possible: a target that doesn't resolve, a sibling listed already, or
        // the canonical folder URL with a trailing "/". For example, "<dir>//real/./a/" is
        // expected as "<dir>/real/a/".
        if (resolved.isEmpty()) {
            QVERIFY(fromLink.isEmpty());
        } else if (resolved == base + "/in/sub") {
            QVERIFY(fromLink.isEmpty()); // its target is a sibling listed already
        } else {
            QCOMPARE(fromLink, QStringList{resolved == "/" ? resolved : resolved + "/"});
        }
    }

    // Links into many folders, more than a listing holds open (so most are looked up by whole
    // paths, whatever order the links are read in): each is resolved the same way, also when
    // the folder is reached through a link.
    void linksIntoManyFoldersAreAllResolved()
    {
        QTemporaryDir dir;
        // Uses the canonical path so the expected paths match the resolved ones even if the
        // temporary folder's own path passes through a link.
        const QString base = QDir(dir.path()).canonicalPath();
        QVERIFY(QDir().mkpath(base + "/in"));
        QSet<QString> expected;
        // Makes 80 target folders, each holding x and a.zip and reached through an alias link. In
        // "in", one link points at x directly and one points at a.zip through the alias.
        for (int i = 0; i < 80; ++i) {
            const QString folder = base + QStringLiteral("/t%1").arg(i);
            QVERIFY(QDir().mkpath(folder + "/x"));
            QVERIFY(touch(folder + "/a.zip"));
            QVERIFY(QFile::link(folder, base + QStringLiteral("/alias%1").arg(i)));
            QVERIFY(QFile::link(folder + "/x", base + QStringLiteral("/in/x%1").arg(i)));
            QVERIFY(QFile::link(base + QStringLiteral("/alias%1/a.zip").arg(i),
                                base + QStringLiteral("/in/a%1.zip").arg(i)));
            // Folders are expected with a trailing "/" and archives without one, 160 paths in all.
            expected.insert(folder + "/x/");
            expected.insert(folder + "/a.zip");
        }
        const auto result = listChildren(dirUrl(base + "/in"));
        QVERIFY(result.ok());
        QSet<QString> resolved;
        for (const URLResolution &child : result.value())
            resolved.insert(child.url.toLocalFile());
        QCOMPARE(resolved, expected);
        // The count is also 160, so nothing is duplicated and no link is dropped.
        QCOMPARE(result.value().size(), expected.size());
    }

    void aUrlWithoutTrailingSlashListsNothing()
    {
        // QUrl::fromLocalFile adds no trailing "/", so the URL is not taken as a folder. The
        // result is ok() but empty, and the probe finds nothing and reports no error.
        const auto result = listChildren(QUrl::fromLocalFile(m_base));
        QVERIFY(result.ok());
        QVERIFY(result.value().isEmpty());
        const SubfolderProbe probe = hasSubfolders(QUrl::fromLocalFile(m_base));
        QVERIFY(!probe.hasSubDirs);
        QVERIFY(!probe.error);
    }

    void foldersThatCannotBeReadFailWithErrno_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("expected");
        // "gone" is never created. Each path is joined to the temporary folder.
        QTest::newRow("vanished") << "gone" << ENOENT;
        QTest::newRow("a file where a folder is expected") << "file" << ENOTDIR;
        QTest::newRow("a link loop") << "base/loop" << ELOOP;
        QTest::newRow("a dangling link") << "base/dangling" << ENOENT;
    }

    void foldersThatCannotBeReadFailWithErrno()
    {
        QFETCH(QString, relative);
        QFETCH(int, expected);
        const QUrl url = dirUrl(m_dir.path() + "/" + relative);
        const auto result = listChildren(url);
        QVERIFY(!result.ok());
        // error() carries the errno value of the failed open.
        QCOMPARE(result.error(), expected);
        QVERIFY(result.value().isEmpty());

        const SubfolderProbe probe = hasSubfolders(url);
        QVERIFY(!probe.hasSubDirs);
        QVERIFY(probe.error);
        // bulkReadDirectory()'s result tests false on the same paths.
        QVERIFY(!bulkReadDirectory(m_dir.path() + "/" + relative));
    }

    void subfolders_data()
    {
        QTest::addColumn<QStringList>("files");   // plain files to make
        QTest::addColumn<QStringList>("folders"); // folders to make
        QTest::addColumn<QStringList>("links");   // "name=target"
        QTest::addColumn<bool>("found");
        QTest::newRow("empty") << QStringList{} << QStringList{} << QStringList{} << false;
        QTest::newRow("plain files only") << QStringList{"a.txt", "b"} << QStringList{} << QStringList{} << false;
        QTest::newRow("an archive name") << QStringList{"a.txt", "x.tar.gz"} << QStringList{} << QStringList{} << true;
        QTest::newRow("a folder") << QStringList{"a.txt"} << QStringList{"sub"} << QStringList{} << true;
        // A link to "/", which is a folder.
        QTest::newRow("a link to a folder") << QStringList{} << QStringList{} << QStringList{"l=/"} << true;
        QTest::newRow("a dangling link") << QStringList{} << QStringList{} << QStringList{"l=/no/such/thing"} << false;
        // "l=l" makes a link to itself, which can't be followed.
        QTest::newRow("a link loop") << QStringList{} << QStringList{} << QStringList{"l=l"} << false;
        QTest::newRow("a link to a plain file") << QStringList{"f"} << QStringList{} << QStringList{"l=f"} << false;
    }

    void subfolders()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, links);
        QFETCH(bool, found);
        QTemporaryDir dir;
        for (const QString &f : files)
            QVERIFY(touch(dir.path() + "/" + f));
        for (const QString &f : folders)
            QVERIFY(QDir(dir.path()).mkdir(f));
        for (const QString &l : links)
            QVERIFY(QFile::link(l.section('=', 1), dir.path() + "/" + l.section('=', 0, 0)));
        const SubfolderProbe probe = hasSubfolders(dirUrl(dir.path()));
        QCOMPARE(probe.hasSubDirs, found);
        QVERIFY(!probe.error);
        // The listing agrees with the probe.
        QCOMPARE(!listChildren(dirUrl(dir.path())).value().isEmpty(), found);
        // So does the probe of the folder as an entry of the one above, by URL or by path (the
        // links are followed from the folder's path either way).
        const QFileInfo info(dir.path());
        // The opened parent and the folder's encoded name let hasSubfolders() probe the folder as
        // an entry of its parent.
        const FileSystem::Folder parent(info.absolutePath());
        QVERIFY(parent.isOpen());
        const QByteArray name = QFile::encodeName(info.fileName());
        const SubfolderProbe byUrl = hasSubfolders(dirUrl(dir.path()), parent, name);
        const SubfolderProbe byPath = hasSubfolders(dir.path(), parent, name);
        QCOMPARE(byUrl.hasSubDirs, found);
        QCOMPARE(byPath.hasSubDirs, found);
        QVERIFY(!byUrl.error && !byPath.error);
    }

    void bulkReadGivesTypesAndSkipsUndecodableNames()
    {
        const auto entries = bulkReadDirectory(m_base);
        QVERIFY(entries);
        QHash<QString, int> types;
        for (const BulkDirectoryEntry &e : *entries) {
            QVERIFY2(!e.name.contains(QChar::ReplacementCharacter), qPrintable(e.name));
            types.insert(e.name, e.type);
        }
        QCOMPARE(types.value("Folder"), 4);
        QCOMPARE(types.value("plain.txt"), 8);
        QCOMPARE(types.value("linkOut"), 10);
        QCOMPARE(types.value("pipe.zip"), 0);
        // initTestCase() makes 16 entries in base, and 16 − 2 = 14, so neither "." nor ".." is
        // counted.
        QCOMPARE(types.size(), 14); // every entry but the two whose names are not UTF-8
    }

    void resolveSymlinkPath_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("resolved"); // relative to the link's folder when not absolute
        QTest::newRow("relative parent") << "../x"
                                         << "<dir>/x";
        // Read from <dir>/sub, "./a/./b//../c/" becomes sub/a/b/../c, which is sub/a/c, with the
        // trailing "/" dropped. None of these targets need exist.
        QTest::newRow("dots and doubles") << "./a/./b//../c/"
                                          << "<dir>/sub/a/c";
        QTest::newRow("absolute") << "/a//b/./"
                                  << "/a/b";
        // Eleven ".." steps stop at "/", never going above it.
        QTest::newRow("above the root") << "../../../../../../../../../../.."
                                        << "/";
        QTest::newRow("root") << "/"
                              << "/";
        // Twelve names of 200 characters plus twelve slashes make 2412 bytes, and the result must
        // come back whole.
        const QString longTarget = "/" + QStringList(12, QString(200, QLatin1Char('d'))).join('/');
        QTest::newRow("longer than 1023 bytes") << longTarget << longTarget;
    }

    void resolveSymlinkPath()
    {
        QFETCH(QString, target);
        QFETCH(QString, resolved);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        const QString link = dir.path() + "/sub/link";
        QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0);
        resolved.replace("<dir>", dir.path());
        // value_or("nothing") makes a missing result show up as a failed comparison.
        QCOMPARE(::resolveSymlinkPath(link).value_or("nothing"), resolved);
    }

    void unreadableLinksResolveToNothing()
    {
        QVERIFY(!::resolveSymlinkPath(m_dir.path() + "/no-such-link"));
        QVERIFY(!::resolveSymlinkPath(m_dir.path() + "/file")); // not a link
        QTemporaryDir dir;
        const QByteArray link = QFile::encodeName(dir.path()) + "/bad";
        // A target whose bytes are not UTF-8 also resolves to nothing.
        QVERIFY(::symlink("/tmp/\xff\xfe", link.constData()) == 0);
        QVERIFY(!::resolveSymlinkPath(QFile::decodeName(link)));
    }

    void linksIntoAStalledVolumeAreDroppedUntilTheyAnswer()
    {
        TestEnvironment env; // its volume checks are scripted below
        VirtualClockScope clock;
        // The root check answers true for every volume root.
        env.volumeChecks().scriptRoots([](const QString &, double) { return true; }); // the volume root answers
        auto gate = std::make_shared<Gate>();
        // Each probe of a link target calls pass(), which is counted in entered and holds the
        // probe until release().
        env.volumeChecks().scriptLinkTargets([gate](const QString &) { gate->pass(); }, 0.05);
        QStringList reloaded;
        // Records the folders that are to be reloaded once a stalled link answers.
        setReloadNodesShowingPathHandler([&](const QString &folder) { reloaded << folder; });

        QTemporaryDir dir;
        const QString link = dir.path() + "/net";
        // The target need not exist; the scripted checks answer for it.
        QVERIFY(QFile::link("/mnt/tn-stalled/projects", link));

        QVERIFY(!symlinkTargetResponds(link)); // waited for the limit
        QTRY_COMPARE(gate->entered.load(), 1); // the probe thread may start late on a busy machine
        QVERIFY(!symlinkTargetResponds(link)); // answered from the unresponsive set: no new probe
        QCOMPARE(gate->entered.load(), 1);
        QVERIFY(reloaded.isEmpty());

        gate->release(); // the stuck call returns at last
        // Once the stuck probe returns, a reload is scheduled on the virtual clock. runDue() fires
        // it, and the handler receives the link's folder.
        QTRY_COMPARE(clock.clock.pendingCount(), 1);
        clock.clock.runDue();
        QCOMPARE(reloaded, QStringList{dir.path()});

        QVERIFY(symlinkTargetResponds(link)); // probed again, and it answers
        QCOMPARE(gate->entered.load(), 2);

        // A volume root that is known dead drops the link without a probe of the target.
        env.volumeChecks().scriptRoots([](const QString &, double) { return false; });
        QVERIFY(!symlinkTargetResponds(link));
        QCOMPARE(gate->entered.load(), 2);

        // Links to local targets are never probed.
        QVERIFY(symlinkTargetResponds(m_base + "/linkOut"));
        QCOMPARE(gate->entered.load(), 2);

        // Clears the handler, whose lambda refers to this test's local list.
        setReloadNodesShowingPathHandler(nullptr);
    }

    void theTrashIsListedWithTheOtherTrashFolders()
    {
        TestEnvironment env;
        // Lays out the standard trash under the data home, a provider with its own .Trash, a
        // provider without one, and a cloud .Trash. Listing the standard trash merges the children
        // of all of them.
        const QString trash = env.dataHome() + "/Trash/files";
        const QString provider = env.home() + "/Library/CloudStorage/Prov";
        const QString cloudTrash = env.home() + "/Library/Mobile Documents/.Trash";
        QDir d;
        QVERIFY(d.mkpath(trash + "/old folder"));
        QVERIFY(touch(trash + "/old.zip"));
        // old.txt is a plain file, so it is left out as in other listings.
        QVERIFY(touch(trash + "/old.txt"));
        QVERIFY(QFile::link(m_outside + "/target", trash + "/old link"));
        QVERIFY(d.mkpath(provider + "/.Trash/from provider"));
        // NoTrash has no .Trash folder, so its x never shows.
        QVERIFY(d.mkpath(env.home() + "/Library/CloudStorage/NoTrash/x"));
        QVERIFY(d.mkpath(cloudTrash + "/from cloud"));

        const auto result = listChildren(dirUrl(trash));
        QVERIFY(result.ok());
        const QSet<QString> expected{
            describe({dirUrl(trash + "/old folder"), dirUrl(trash + "/old folder"), false, {}}),
            describe({QUrl::fromLocalFile(trash + "/old.zip"), QUrl::fromLocalFile(trash + "/old.zip"), false, {}}),
            // A link that answers stays under its own path in the merged listing.
            describe({dirUrl(trash + "/old link"), QUrl::fromLocalFile(trash + "/old link"), false, {}}),
            describe(
                {dirUrl(provider + "/.Trash/from provider"), dirUrl(provider + "/.Trash/from provider"), false, {}}),
            describe({dirUrl(cloudTrash + "/from cloud"), dirUrl(cloudTrash + "/from cloud"), false, {}}),
        };
        QCOMPARE(described(result.value()), expected);
        // Every merged child, including those from the other trash folders, carries a fileID.
        for (const URLResolution &child : result.value())
            QVERIFY(child.fileID.has_value());
    }

    void theRootFolderIsListed()
    {
        // fromLocalFile("/") already ends in "/", so the root counts as a folder URL.
        const auto result = listChildren(QUrl::fromLocalFile("/"));
        QVERIFY(result.ok());
        QSet<QString> urls;
        for (const URLResolution &child : result.value())
            urls.insert(child.url.toString());
        QVERIFY(urls.contains("file:///tmp/"));
        // The root does not list itself among its children.
        QVERIFY(!urls.contains("file:///"));
    }

    void directoryUrls()
    {
        QVERIFY(isDirectoryURL(dirUrl(m_base + "/Folder")));
        // A link to a folder counts even without a trailing "/".
        QVERIFY(isDirectoryURL(QUrl::fromLocalFile(m_base + "/linkOut")));
        QVERIFY(!isDirectoryURL(QUrl::fromLocalFile(m_base + "/plain.txt")));
        QVERIFY(!isDirectoryURL(QUrl::fromLocalFile(m_base + "/dangling")));
        QVERIFY(!isDirectoryURL(QUrl::fromLocalFile(m_base + "/loop")));
        // An sftp URL is not a directory URL even though it ends in "/".
        QVERIFY(!isDirectoryURL(QUrl("sftp://host/dir/")));
    }
};

QTEST_GUILESS_MAIN(DirectoryReadingTest)
#include "tst_directoryreading.moc"

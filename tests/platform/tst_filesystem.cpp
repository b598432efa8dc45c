/*
 * Tests FileSystem's path and folder helpers against a temporary directory. It covers the
 * clean-absolute-path check, folder creation and its errno results, link reading and following
 * inside a folder held open, name lookups in an open Folder, and the difference between calls that
 * follow a link and calls that stop at it. Paths handed back are raw encoded bytes, so
 * expectations are built with QFile::encodeName over canonical paths.
 */
#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    // A path is called clean exactly when cleaning it changes nothing, except that a ".." is
    // never taken as clean (cleaning keeps one at the top).
    void cleanPathsAreThoseCleaningLeaves_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *path :
             {"/",    "/a",     "/a/b",    "/a/",   "//",     "//a",     "/a//b", "/.",   "/..",
              "/a/.", "/a/..",  "/./a",    "/../a", "/a/./b", "/a/../b", "/.a",   "/..a", "/a.",
              "/a..", "/.../b", "/a/.b/c", "",      "a",      "a/b",     "./a",   "~/a",  "/caf\u00e9/\uFEFFx"})
            QTest::newRow(path) << QString::fromUtf8(path);
    }
    void cleanPathsAreThoseCleaningLeaves()
    {
        QFETCH(QString, path);
        const bool absolute = path.startsWith(QLatin1Char('/'));
        // Only a whole ".." component counts: "/..a" splits into "..a", cleanPath leaves it
        // unchanged, and so it is clean.
        const bool dotDot = path.split(QLatin1Char('/')).contains(QLatin1String(".."));
        // For example "/a/.." cleans to "/" and "a/b" is not absolute, so both must be reported
        // unclean.
        QCOMPARE(FileSystem::isCleanAbsolutePath(path), absolute && !dotDot && QDir::cleanPath(path) == path);
    }
    void makeFolder();
    void folderLinks();
    void folderLookups();
    void statusOfLinks();
};

void TestFileSystem::makeFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("made");
    // makeFolder returns 0 on success and an errno value otherwise.
    QCOMPARE(FileSystem::makeFolder(folder), 0);
    QVERIFY(FileSystem::isDirectory(folder));
    QCOMPARE(FileSystem::makeFolder(folder), 0); // a folder standing there already is no failure

    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A file in the way gives EEXIST rather than 0, and so does a link leading to a file; only an
    // existing folder counts as already made.
    QCOMPARE(FileSystem::makeFolder(file.fileName()), EEXIST);
    QVERIFY(QFile::link(file.fileName(), dir.filePath("link-to-file")));
    QCOMPARE(FileSystem::makeFolder(dir.filePath("link-to-file")), EEXIST);
    // Parents are not created: a missing parent gives ENOENT.
    QCOMPARE(FileSystem::makeFolder(dir.filePath("missing/made")), ENOENT);
}

// A folder's links, looked up by name: what they lead to, and what is left out.
void TestFileSystem::folderLinks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A canonical base makes the canonical paths reported back compare equal even when the
    // temporary directory is reached through a link.
    const QString base = QDir(dir.path()).canonicalPath();
    QVERIFY(QDir().mkpath(base + "/targets/sub"));
    QFile file(base + "/targets/file.zip");
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(QDir().mkpath(base + "/links"));
    QVERIFY(QFile::link("../targets/sub", base + "/links/relative"));
    QVERIFY(QFile::link(base + "/targets/file.zip", base + "/links/file"));
    QVERIFY(QFile::link(base + "/targets/none", base + "/links/dangling"));
    // A link that leads to itself and so can never resolve.
    QVERIFY(QFile::link(base + "/links/loop", base + "/links/loop"));

    const FileSystem::FolderLinks links(base + "/links");
    QVERIFY(links.isOpen());
    // readLink gives the stored target bytes as written, relative part included, without resolving
    // them.
    QCOMPARE(links.readLink("relative").value_or("none"), QByteArray("../targets/sub"));
    QVERIFY(!links.readLink("missing"));

    const auto any = [](bool) { return true; };
    // follow resolves the link relative to the links folder, reports the canonical target and
    // whether it is a folder, and passes isDirectory to the predicate, which may refuse.
    const auto relative = links.follow("relative", any);
    QVERIFY(relative);
    QVERIFY(relative->isDirectory);
    QCOMPARE(relative->canonicalPath, QFile::encodeName(base + "/targets/sub"));
    const auto toFile = links.follow("file", any);
    QVERIFY(toFile);
    QVERIFY(!toFile->isDirectory);
    QCOMPARE(toFile->canonicalPath, QFile::encodeName(base + "/targets/file.zip"));

    // Declined by kind before its path is read; nothing for links that lead nowhere.
    QVERIFY(!links.follow("file", [](bool isDirectory) { return isDirectory; }));
    QVERIFY(!links.follow("dangling", any));
    QVERIFY(!links.follow("loop", any));

    // A file or a missing path cannot be opened as a folder.
    QVERIFY(!FileSystem::FolderLinks(base + "/targets/file.zip").isOpen());
    QVERIFY(!FileSystem::FolderLinks(base + "/gone").isOpen());
}

// Names looked up in a folder held open; its canonical path when it was opened through a link.
void TestFileSystem::folderLookups()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = QDir(dir.path()).canonicalPath();
    QVERIFY(QDir().mkpath(base + "/real/sub"));
    QVERIFY(QFile::link(base + "/real", base + "/alias"));
    QVERIFY(QFile::link(base + "/real/sub", base + "/real/link"));
    QFile file(base + "/real/file");
    QVERIFY(file.open(QIODevice::WriteOnly));

    // Opened through the alias link; canonicalPath reports the real folder behind it.
    const FileSystem::Folder folder(base + "/alias");
    QVERIFY(folder.isOpen());
    QCOMPARE(folder.canonicalPath().value_or("none"), QFile::encodeName(base + "/real"));
    const auto sub = folder.linkStatus("sub");
    // linkStatus on a real subfolder reports a folder, and its fileID matches a status() of the
    // full path.
    QVERIFY(sub && sub->isDirectory && !sub->isSymbolicLink);
    QCOMPARE(sub->fileID, FileSystem::status(base + "/real/sub")->fileID);
    const auto link = folder.linkStatus("link");
    // linkStatus does not follow links: link, which leads to a folder, reads as a link and not as
    // a folder.
    QVERIFY(link && link->isSymbolicLink && !link->isDirectory);
    QVERIFY(!folder.linkStatus("missing"));

    QVERIFY(!FileSystem::Folder(base + "/real/file").isOpen());
    QVERIFY(!FileSystem::Folder(base + "/gone").isOpen());
    // A folder that failed to open has no canonical path.
    QVERIFY(!FileSystem::Folder(base + "/gone").canonicalPath());
}

void TestFileSystem::statusOfLinks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("sub")));
    QVERIFY(QFile::link(dir.filePath("sub"), dir.filePath("link")));
    QVERIFY(QFile::link(dir.filePath("none"), dir.filePath("dangling")));

    const auto followed = FileSystem::status(dir.filePath("link"));
    // status follows the link through to sub, while linkStatus reports the link itself.
    QVERIFY(followed && followed->isDirectory && !followed->isSymbolicLink);
    const auto itself = FileSystem::linkStatus(dir.filePath("link"));
    QVERIFY(itself && itself->isSymbolicLink && !itself->isDirectory);
    QCOMPARE(followed->fileID, FileSystem::status(dir.filePath("sub"))->fileID);

    // exists follows the link, so the dangling one counts as absent; existsNoFollow sees the link
    // entry itself.
    QVERIFY(!FileSystem::exists(dir.filePath("dangling")));
    QVERIFY(FileSystem::existsNoFollow(dir.filePath("dangling")));
    QCOMPARE(FileSystem::readLink(dir.filePath("dangling")).value_or("none"), QFile::encodeName(dir.filePath("none")));
    // dir.filePath is not canonicalised here, so the expected value goes through
    // QDir::canonicalPath to match the resolved link.
    QCOMPARE(FileSystem::canonicalPath(dir.filePath("link")).value_or("none"),
             QFile::encodeName(QDir(dir.filePath("sub")).canonicalPath()));
    // A dangling link has no canonical path.
    QVERIFY(!FileSystem::canonicalPath(dir.filePath("dangling")));
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"

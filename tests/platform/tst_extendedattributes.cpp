/*
 * Tests ExtendedAttributes reads, writes, lists and removals on a file inside an AttributeFolder,
 * along with FileSystem::Folder objects opened relative to a parent folder. Results come back as
 * optionals, and failures report errno through an optional pointer. Raw getxattr and setxattr
 * calls check what is actually stored on disk, independently of the code under test, including the
 * "user." prefix that names carry there.
 */
#include "AttributeFolder.h"
#include "DirectoryReader.h"
#include "ExtendedAttributes.h"
#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <sys/xattr.h>

class ExtendedAttributesTest : public QObject
{
    Q_OBJECT

private:
    AttributeFolder m_dir;
    QString m_file;

private slots:
    // Runs before each test: it stops with the folder's problem text if the folder is unusable,
    // then creates an empty file at m_file.
    void init()
    {
        QVERIFY2(m_dir.problem().isEmpty(), qPrintable(m_dir.problem()));
        m_file = m_dir.path() + QStringLiteral("/file");
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void writeReadListRemoveUnderTheUserNamespace()
    {
        const QString name = QStringLiteral("com.apple.metadata:_kMDItemUserTags");
        // Ten bytes including non-text bytes, so the value must round-trip as binary data.
        const QByteArray value("bplist00\x01\x02", 10);
        QVERIFY(ExtendedAttributes::write(m_file, name, value));

        // Stored under "user." so that Linux accepts it.
        char raw[64];
        // getxattr with the prefixed name reads the stored bytes directly, without going through
        // ExtendedAttributes.
        const ssize_t size = ::getxattr(QFile::encodeName(m_file).constData(),
                                        "user.com.apple.metadata:_kMDItemUserTags", raw, sizeof raw);
        QCOMPARE(QByteArray(raw, int(size)), value);

        QCOMPARE(ExtendedAttributes::read(m_file, name).value_or("absent"), value);
        QVERIFY(ExtendedAttributes::list(m_file).value_or(QStringList()).contains(name));

        QVERIFY(ExtendedAttributes::remove(m_file, name));
        int error = 0;
        // After removal, reading the attribute fails with ENODATA.
        QVERIFY(!ExtendedAttributes::read(m_file, name, ExtendedAttributes::defaultReadLimit, true, &error));
        QCOMPARE(error, ENODATA);
        // Removing an attribute that is not there counts as success.
        QVERIFY(ExtendedAttributes::remove(m_file, name)); // absent: no failure
    }

    void listingLeavesOutForeignAndMalformedNames()
    {
        const QByteArray file = QFile::encodeName(m_file);
        QVERIFY(::setxattr(file.constData(), "user.good", "1", 1, 0) == 0);
        // After the prefix, this second name is not valid UTF-8.
        QVERIFY(::setxattr(file.constData(), "user.bad-\xff", "1", 1, 0) == 0);
        const QStringList names = ExtendedAttributes::list(m_file).value_or(QStringList{"failed"});
        // The "user." prefix is stripped, and the non-UTF-8 name is dropped.
        QCOMPARE(names, QStringList{"good"});
    }

    void readRefusesValuesAboveTheLimit()
    {
        QVERIFY(ExtendedAttributes::write(m_file, QStringLiteral("big"), QByteArray(3000, 'x')));
        int error = 0;
        // A 3000-byte value fails with E2BIG under a limit of 1024, while a limit of exactly 3000
        // is enough, so the limit is inclusive.
        QVERIFY(!ExtendedAttributes::read(m_file, QStringLiteral("big"), 1024, true, &error));
        QCOMPARE(error, E2BIG);
        QCOMPARE(ExtendedAttributes::read(m_file, QStringLiteral("big"), 4096).value_or(QByteArray()).size(), 3000);
        QCOMPARE(ExtendedAttributes::read(m_file, QStringLiteral("big"), 3000).value_or(QByteArray()).size(), 3000);
    }

    void linksAreFollowedOnlyWhenAsked()
    {
        const QString link = m_dir.path() + QStringLiteral("/link");
        QVERIFY(QFile::link(m_file, link));
        // Writing through the link lands on the file it points to, as the read from m_file shows;
        // reading through the link with false as the fourth argument finds nothing.
        QVERIFY(ExtendedAttributes::write(link, QStringLiteral("tag"), "v"));
        QCOMPARE(ExtendedAttributes::read(m_file, QStringLiteral("tag")).value_or(QByteArray()), QByteArray("v"));
        QVERIFY(!ExtendedAttributes::read(link, QStringLiteral("tag"), 1024, false));
    }

    void failuresOnMissingFiles()
    {
        int error = 0;
        const QString missing = m_dir.path() + QStringLiteral("/missing");
        // Each call fails and sets ENOENT.
        QVERIFY(!ExtendedAttributes::list(missing, true, &error));
        QCOMPARE(error, ENOENT);
        QVERIFY(!ExtendedAttributes::read(missing, QStringLiteral("x"), 1024, true, &error));
        QCOMPARE(error, ENOENT);
        QVERIFY(!ExtendedAttributes::write(missing, QStringLiteral("x"), "1", true, &error));
        QCOMPARE(error, ENOENT);
        // Only ENOTSUP counts as "no attributes here"; a missing path does not.
        QVERIFY(ExtendedAttributes::isSupported(missing));
    }

    // A folder opened from the one above it is read through its own descriptor: its entries and
    // their attributes are found there after the folders above it were renamed, while the old
    // path no longer names it; a folder put in its place is told apart.
    void foldersOpenedFromTheFolderAbove()
    {
        const QString top = m_dir.path() + QStringLiteral("/top");
        const QString moved = m_dir.path() + QStringLiteral("/moved");
        QVERIFY(QDir().mkpath(top + QStringLiteral("/inner/sub")));
        QVERIFY(ExtendedAttributes::write(top + QStringLiteral("/inner/sub"), QStringLiteral("tag"), "v"));

        // inner is opened by name through topFolder.
        const FileSystem::Folder topFolder(top);
        const FileSystem::Folder inner(topFolder, "inner");
        QVERIFY(inner.isOpen());
        // path() gives the folder's path as encoded bytes.
        QVERIFY(inner.isAt(top + QStringLiteral("/inner")));
        QCOMPARE(inner.path(), QFile::encodeName(top + QStringLiteral("/inner")));
        QVERIFY(!FileSystem::Folder(topFolder, "missing").isOpen());
        // A child of a folder that failed to open is not open either.
        QVERIFY(!FileSystem::Folder(FileSystem::Folder(m_dir.path() + QStringLiteral("/gone")), "inner").isOpen());

        QVERIFY(QDir().rename(top, moved));
        // After the rename, isAt accepts the new path and rejects the old one, so it matches the
        // opened folder itself rather than the name it was opened by.
        QVERIFY(!inner.isAt(top + QStringLiteral("/inner")));
        QVERIFY(inner.isAt(moved + QStringLiteral("/inner")));
        QStringList names;
        const auto collect = [&names](const DirectoryReader::EntryView &entry) {
            names.append(QString::fromUtf8(entry.name, qsizetype(entry.nameLength)));
            return true;
        };
        // "." lists the opened folder even though the path it was opened by no longer exists.
        QCOMPARE(DirectoryReader::forEach(inner, ".", collect), 0);
        QCOMPARE(names, QStringList{QStringLiteral("sub")});
        // Attributes are found relative to the opened folder too, and a missing name gives ENOENT.
        QCOMPARE(ExtendedAttributes::list(inner, "sub").value_or(QStringList()), QStringList{QStringLiteral("tag")});
        int error = 0;
        QVERIFY(!ExtendedAttributes::list(inner, "missing", true, &error));
        QCOMPARE(error, ENOENT);
        QCOMPARE(DirectoryReader::forEach(inner, "missing", collect), ENOENT);

        // Another folder at the old path is not the one that was opened.
        QVERIFY(QDir().mkpath(top + QStringLiteral("/inner")));
        // A new folder at the old path is a different folder, so isAt stays false.
        QVERIFY(!inner.isAt(top + QStringLiteral("/inner")));
    }

    void supportMatchesWhatWritingDoes()
    {
        int error = 0;
        const bool wrote = ExtendedAttributes::write(m_file, QStringLiteral("probe"), "1", true, &error);
        // isSupported is true when the write succeeded, or when it failed for any reason other
        // than ENOTSUP.
        QCOMPARE(ExtendedAttributes::isSupported(m_file), wrote || error != ENOTSUP);
    }
};

QTEST_GUILESS_MAIN(ExtendedAttributesTest)
#include "tst_extendedattributes.moc"

/*
 * Tests DirectoryReader on real temporary folders and on hand-built kernel directory records.
 * readAll and forEach are checked on real folders for names, types, inode numbers, errno values
 * and early stops. walkRecords is fed byte buffers made by record(), so unknown entry types and
 * malformed records can be tested without a file system that produces them. The walk() helper
 * gathers what the visitor saw, together with the error code and whether the buffer was read to
 * its end.
 */
#include "DirectoryReader.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Creates an empty file, or truncates an existing one, and returns whether the open succeeded.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}
// One kernel directory record (linux_dirent64) as getdents64 writes it.
QByteArray record(std::uint64_t inode, unsigned char type, const QByteArray &name)
{
    // The header is 19 bytes (8 for the inode, 8 for the offset left at zero, 2 for the length, 1
    // for the type), followed by the name and its NUL, rounded up to 8: for "a", 19 + 1 + 1 = 21
    // rounds up to 24.
    const int length = (19 + int(name.size()) + 1 + 7) / 8 * 8;
    QByteArray r(length, '\0');
    std::memcpy(r.data(), &inode, 8);
    const unsigned short recordLength = static_cast<unsigned short>(length);
    // The record length sits at byte 16, and walkRecords uses it to step to the next record.
    std::memcpy(r.data() + 16, &recordLength, 2);
    r[18] = char(type);
    std::memcpy(r.data() + 19, name.constData(), size_t(name.size()));
    return r;
}

// The result of one walkRecords call: each visited name with its reported type, the error code it
// set, and whether it went through the whole buffer.
struct Walked
{
    QMap<QByteArray, int> types;
    int error = 0;
    bool completed = false;
};

Walked walk(const QByteArray &records, int dirfd)
{
    Walked result;
    // Always returns true, so only walkRecords itself can end the walk early.
    auto visit = [&](const DirectoryReader::EntryView &e) {
        result.types.insert(QByteArray(e.name, qsizetype(e.nameLength)), e.type);
        return true;
    };
    result.completed =
        DirectoryReader::walkRecords(records.constData(), long(records.size()), dirfd, visit, &result.error);
    return result;
}

} // namespace

class DirectoryReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void reportsNamesTypesAndInodes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString base = dir.path();
        QVERIFY(QDir(base).mkdir("folder"));
        QVERIFY(touch(base + "/file.txt"));
        // The link points at "folder" but must still be reported as a link, not as the folder it
        // names.
        QVERIFY(QFile::link("folder", base + "/link"));
        QVERIFY(::mkfifo(QFile::encodeName(base + "/pipe").constData(), 0600) == 0);
        const QByteArray badName = QByteArray("bad-\xff\xfe");
        // A name that is not UTF-8, made through the raw bytes.
        const QByteArray rawPath = QFile::encodeName(base) + "/" + badName;
        FILE *raw = ::fopen(rawPath.constData(), "w");
        QVERIFY(raw);
        ::fclose(raw);
        // Removed through its bytes as well: the temporary folder's own clean-up cannot name it.
        const auto removeRaw = qScopeGuard([&] { ::unlink(rawPath.constData()); });

        // Starts at -1, so the check below proves that readAll writes 0 on success.
        int error = -1;
        const auto entries = DirectoryReader::readAll(base, &error);
        QVERIFY(entries);
        QCOMPARE(error, 0);
        QMap<QByteArray, DirectoryReader::Entry> byName;
        for (const auto &entry : *entries)
            byName.insert(entry.name, entry);
        // The "." and ".." entries are left out of the listing.
        QVERIFY(!byName.contains("."));
        QVERIFY(!byName.contains(".."));
        QCOMPARE(byName.value("folder").type, int(DirectoryReader::Directory));
        QCOMPARE(byName.value("file.txt").type, int(DirectoryReader::RegularFile));
        QCOMPARE(byName.value("link").type, int(DirectoryReader::SymbolicLink));
        // A FIFO is neither a file, a folder nor a link, so it falls under Other.
        QCOMPARE(byName.value("pipe").type, int(DirectoryReader::Other));
        QVERIFY(byName.contains(badName)); // raw bytes come through untouched

        struct stat st;
        // lstat reads the inode without following links, and the entry's fileID must equal it.
        QVERIFY(::lstat(QFile::encodeName(base + "/file.txt").constData(), &st) == 0);
        QCOMPARE(byName.value("file.txt").fileID, std::uint64_t(st.st_ino));
    }

    void readsFoldersLargerThanOneBuffer()
    {
        // Long names make the listing span several kernel calls.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Names run from 202 to 205 bytes, so each record takes about 232 bytes and the whole
        // listing about 348,000 bytes.
        const QString padding(200, QLatin1Char('x'));
        const int count = 1500;
        for (int i = 0; i < count; ++i)
            QVERIFY(touch(dir.path() + QStringLiteral("/%1-%2").arg(i).arg(padding)));
        const auto entries = DirectoryReader::readAll(dir.path());
        QVERIFY(entries);
        QCOMPARE(int(entries->size()), count);
        QSet<QByteArray> unique;
        for (const auto &entry : *entries)
            unique.insert(entry.name);
        // Every name is seen exactly once: none is dropped or repeated where one buffer ends and
        // the next begins.
        QCOMPARE(unique.size(), count);
    }

    void stopsWhenTheVisitorSaysSo()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 10; ++i)
            QVERIFY(touch(dir.path() + QStringLiteral("/f%1").arg(i)));
        int visited = 0;
        // The visitor returns true after the first and second entries and false after the third (3
        // < 3 fails), so the read stops after three; stopping this way is not an error.
        const int error =
            DirectoryReader::forEach(dir.path(), [&](const DirectoryReader::EntryView &) { return ++visited < 3; });
        QCOMPARE(error, 0);
        QCOMPARE(visited, 3);
    }

    void failuresCarryErrno_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("expected");
        QTest::newRow("missing") << "missing" << ENOENT;
        QTest::newRow("file where a folder is expected") << "file" << ENOTDIR;
        QTest::newRow("path through a file") << "file/sub" << ENOTDIR;
        // "loop" is a symbolic link to itself, made in failuresCarryErrno, so opening it fails
        // with ELOOP.
        QTest::newRow("link loop") << "loop" << ELOOP;
    }

    void failuresCarryErrno()
    {
        QFETCH(QString, relative);
        QFETCH(int, expected);
        QTemporaryDir dir;
        QVERIFY(touch(dir.path() + "/file"));
        QVERIFY(QFile::link(dir.path() + "/loop", dir.path() + "/loop"));
        int error = 0;
        // readAll fails with an empty result and passes errno out through the pointer.
        QVERIFY(!DirectoryReader::readAll(dir.path() + "/" + relative, &error));
        QCOMPARE(error, expected);
    }

    void entriesOfUnknownTypeAreLookedUpOneByOne()
    {
        // Some file systems give no type in the directory records: each such entry is looked up
        // with fstatat (links not followed), so folders are not lost.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        QVERIFY(touch(dir.path() + "/file"));
        QVERIFY(QFile::link("folder", dir.path() + "/link"));
        // A real folder descriptor lets walkRecords look up the untyped names inside it.
        const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // Every record but the last has type 0 (unknown), and "vanished" names nothing in the
        // folder. "typed" carries type 4 and has no file behind it, so getting Directory for it
        // shows that a given type is used as it stands.
        const QByteArray records = record(1, 0, ".") + record(2, 0, "..") + record(3, 0, "folder")
            + record(4, 0, "file") + record(5, 0, "link") + record(6, 0, "vanished") + record(7, 4, "typed");
        const Walked walked = walk(records, fd);
        ::close(fd);
        QVERIFY(walked.completed);
        QCOMPARE(walked.error, 0);
        // A failed lookup ("vanished") gives Other and leaves the error at 0, and "." and ".." are
        // not visited.
        const QMap<QByteArray, int> expected{{"folder", DirectoryReader::Directory},
                                             {"file", DirectoryReader::RegularFile},
                                             {"link", DirectoryReader::SymbolicLink},
                                             {"vanished", DirectoryReader::Other},
                                             {"typed", DirectoryReader::Directory}};
        QCOMPARE(walked.types, expected);
    }

    void malformedRecordsFailTheRead_data()
    {
        QTest::addColumn<QByteArray>("records");
        // Every row starts with this good 24-byte record, so the test can check that it was
        // visited before the read failed.
        const QByteArray good = record(1, 8, "a");
        QByteArray zeroLength = record(2, 8, "b");
        // Bytes 16 and 17 hold the record length; setting both to zero makes a record that would
        // never advance.
        zeroLength[16] = 0;
        zeroLength[17] = 0;
        QByteArray tooLong = record(2, 8, "b");
        // A length of 200 points past the 48 bytes this row holds.
        tooLong[16] = char(200);
        QByteArray noTerminator = record(2, 8, "bcdef");
        // Overwrites everything from the name onward with 'x', so no NUL ends the name inside its
        // 32-byte record.
        noTerminator.replace(19, noTerminator.size() - 19, QByteArray(noTerminator.size() - 19, 'x'));
        QTest::newRow("record of length 0") << good + zeroLength;
        QTest::newRow("record past the end") << good + tooLong;
        QTest::newRow("name without its NUL") << good + noTerminator;
        // Ten bytes are fewer than the 19-byte record header.
        QTest::newRow("truncated header") << good + QByteArray(10, '\0');
    }

    void malformedRecordsFailTheRead()
    {
        QFETCH(QByteArray, records);
        // A descriptor of -1 is enough here, because only records of unknown type are looked up
        // and the good record's type is 8.
        const Walked walked = walk(records, -1);
        QVERIFY(!walked.completed);
        // Every malformation is reported as EIO, with completed false.
        QCOMPARE(walked.error, EIO);
        QCOMPARE(walked.types.keys(), QList<QByteArray>{"a"}); // what came before was visited
    }

    void emptyFolderGivesNoEntries()
    {
        QTemporaryDir dir;
        // An empty folder still gives a value, one that holds no entries, unlike a failed read.
        const auto entries = DirectoryReader::readAll(dir.path());
        QVERIFY(entries);
        QVERIFY(entries->empty());
    }
};

QTEST_GUILESS_MAIN(DirectoryReaderTest)
#include "tst_directoryreader.moc"

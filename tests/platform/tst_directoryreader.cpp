#include "DirectoryReader.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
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
        QVERIFY(QFile::link("folder", base + "/link"));
        QVERIFY(::mkfifo(QFile::encodeName(base + "/pipe").constData(), 0600) == 0);
        const QByteArray badName = QByteArray("bad-\xff\xfe");
        // A name that is not UTF-8, made through the raw bytes.
        const QByteArray rawPath = QFile::encodeName(base) + "/" + badName;
        FILE *raw = ::fopen(rawPath.constData(), "w");
        QVERIFY(raw);
        ::fclose(raw);

        int error = -1;
        const auto entries = DirectoryReader::readAll(base, &error);
        QVERIFY(entries);
        QCOMPARE(error, 0);
        QMap<QByteArray, DirectoryReader::Entry> byName;
        for (const auto &entry : *entries)
            byName.insert(entry.name, entry);
        QVERIFY(!byName.contains("."));
        QVERIFY(!byName.contains(".."));
        QCOMPARE(byName.value("folder").type, int(DirectoryReader::Directory));
        QCOMPARE(byName.value("file.txt").type, int(DirectoryReader::RegularFile));
        QCOMPARE(byName.value("link").type, int(DirectoryReader::SymbolicLink));
        QCOMPARE(byName.value("pipe").type, int(DirectoryReader::Other));
        QVERIFY(byName.contains(badName)); // raw bytes come through untouched

        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(base + "/file.txt").constData(), &st) == 0);
        QCOMPARE(byName.value("file.txt").fileID, std::uint64_t(st.st_ino));
    }

    void readsFoldersLargerThanOneBuffer()
    {
        // Long names make the listing span several kernel calls.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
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
        QCOMPARE(unique.size(), count);
    }

    void stopsWhenTheVisitorSaysSo()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 10; ++i)
            QVERIFY(touch(dir.path() + QStringLiteral("/f%1").arg(i)));
        int visited = 0;
        const int error = DirectoryReader::forEach(dir.path(), [&](const DirectoryReader::EntryView &) {
            return ++visited < 3;
        });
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
        QVERIFY(!DirectoryReader::readAll(dir.path() + "/" + relative, &error));
        QCOMPARE(error, expected);
    }

    void emptyFolderGivesNoEntries()
    {
        QTemporaryDir dir;
        const auto entries = DirectoryReader::readAll(dir.path());
        QVERIFY(entries);
        QVERIFY(entries->empty());
    }
};

QTEST_GUILESS_MAIN(DirectoryReaderTest)
#include "tst_directoryreader.moc"

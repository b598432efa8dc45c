/*
 * Tests the name helpers: recognising archive kinds from a file name, URL or UTF-8 bytes, and
 * which kinds are read-only. It also covers making "copy" names and finding a free destination
 * name that also counts dangling links as taken. The remaining tests check regexMatches and the
 * conversions between JSON array text and QJsonArray or lists of byte arrays. The archive data
 * rows compare kinds as plain ints, and a name that is not an archive stands for kind 16.
 */
#include "FileNames.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

// Registered so an optional archive kind can be used by Qt Test.
Q_DECLARE_METATYPE(std::optional<ArchiveKind>)

class FileNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void archiveKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind"); // 16: not an archive
        QTest::addColumn<bool>("readOnly");

        // Matching ignores case. A leading dot belongs to the base name, so ".zip" is no archive
        // and ".tar.gz" counts as plain gz (kind 8). Only the last suffix counts: "a.tar.gz.bak"
        // is no archive. Only 7z accepts a ".001" part suffix.
        const struct
        {
            const char *name;
            int kind;
            bool readOnly;
        } rows[] = {
            {"a.zip", 0, false},        {"A.ZIP", 0, false},       {"a.tar.zip", 0, false},
            {"a.7z", 1, false},         {"a.xz", 2, true},         {"data.tar", 3, false},
            {"a.tar.xz", 4, false},     {"a.txz", 4, false},       {"a.tar.7z", 5, false},
            {"a.rar", 6, true},         {"a.tar.rar", 6, true},    {"a.7z.001", 7, true},
            {"a.gz", 8, true},          {"a.gzip", 8, true},       {"a.bz2", 9, true},
            {"a.bzip2", 9, true},       {"a.lz4", 10, true},       {"notes.Z", 11, true},
            {"a.zlib", 11, true},       {"a.tar.gz", 12, false},   {"a.tar.gzip", 12, false},
            {"Backup.TGZ", 12, false},  {"a.tar.bz2", 13, false},  {"a.tbz2", 13, false},
            {"a.tar.lz4", 14, false},   {"a.tar.Z", 15, false},    {"a.TAR.zlib", 15, false},
            {"photo.JPG", 16, false},   {"README", 16, false},     {"a.rar.001", 16, false},
            {"a.zip.001", 16, false},   {"a.001", 16, false},      {".zip", 16, false},
            {".tar.gz", 8, true},       {"a.", 16, false},         {"a.tar.", 16, false},
            {"zip", 16, false},         {"a.zipx", 16, false},     {"x.tar.tar", 3, false},
            {"old.backup.gz", 8, true}, {"v1.0 notes", 16, false}, {"a.tar.gz.bak", 16, false},
        };
        // Each row's name doubles as its row tag, so a failing case reports the name that caused
        // it.
        for (const auto &row : rows)
            QTest::newRow(row.name) << QString::fromUtf8(row.name) << row.kind << row.readOnly;
    }

    void archiveKinds()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(bool, readOnly);
        const std::optional<ArchiveKind> fromName = archiveKindOfName(name);
        // noArchiveKindNumber is the int used when the optional is empty, so a missing kind and
        // every enum value compare in one int column.
        QCOMPARE(fromName ? int(*fromName) : noArchiveKindNumber, kind);
        QCOMPARE(isReadOnlyArchiveKind(fromName), readOnly);

        // The same answer through a file's URL and from UTF-8 bytes; a folder's URL (with its
        // trailing slash) names no archive, whatever the folder is called.
        const std::optional<ArchiveKind> fromUrl = archiveKind(QUrl::fromLocalFile("/some/dir/" + name));
        QCOMPARE(fromUrl ? int(*fromUrl) : noArchiveKindNumber, kind);
        // The same name with a trailing slash is treated as a folder and never as an archive, even
        // "a.zip/".
        QCOMPARE(archiveKind(QUrl::fromLocalFile("/some/dir/" + name + "/")), std::nullopt);
        const QByteArray bytes = name.toUtf8();
        // The byte-view overload must agree with the QString one for every row.
        const std::optional<ArchiveKind> fromBytes = archiveKindOfName(QByteArrayView(bytes));
        QCOMPARE(fromBytes ? int(*fromBytes) : noArchiveKindNumber, kind);
    }

    void onlyTheReadOnlyMaskIsReadOnly()
    {
        QList<int> readOnly;
        // Every enum value from 0 to 15 is checked, not only those reached through names.
        for (int k = 0; k < 16; ++k) {
            if (isReadOnlyArchiveKind(ArchiveKind(k)))
                readOnly << k;
        }
        // Exactly seven kinds are read-only, matching the readOnly column of the data rows.
        QCOMPARE(readOnly, (QList<int>{2, 6, 7, 8, 9, 10, 11}));
        QVERIFY(!isReadOnlyArchiveKind(std::nullopt));
    }

    void nextCopyName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");
        // A trailing " copy" or " copy N" counts up. Any other ending, including "Copy" with a
        // capital, just gets " copy" appended.
        QTest::newRow("plain") << "Docs"
                               << "Docs copy";
        QTest::newRow("first copy") << "Docs copy"
                                    << "Docs copy 2";
        QTest::newRow("second") << "Docs copy 2"
                                << "Docs copy 3";
        QTest::newRow("ten") << "Docs copy 10"
                             << "Docs copy 11";
        QTest::newRow("nine carries") << "Docs copy 99"
                                      << "Docs copy 100";
        QTest::newRow("capital Copy") << "Docs Copy"
                                      << "Docs Copy copy";
        // After "copy" with no space, a single digit is not taken as a counter, but two digits
        // are: "copy12" becomes "copy 13".
        QTest::newRow("digit without space") << "Report copy7"
                                             << "Report copy7 2";
        QTest::newRow("copy and space") << "Report copy "
                                        << "Report copy  2";
        QTest::newRow("two digits no space") << "Report copy12"
                                             << "Report copy 13";
        // The number is read as a value, so leading zeros are dropped, and a tab before "copy"
        // comes out as a space.
        QTest::newRow("leading zeros") << "Docs copy 007"
                                       << "Docs copy 8";
        QTest::newRow("tab before copy") << "Docs\tcopy 4"
                                         << "Docs copy 5";
        QTest::newRow("copy inside a word") << "Docscopy"
                                            << "Docscopy copy";
        // An empty name still gets the suffix, giving " copy" with its leading space.
        QTest::newRow("empty") << ""
                               << " copy";
        QTest::newRow("emoji before suffix")
            << QString::fromUtf8("👍🏽 copy 3") << QString::fromUtf8("👍🏽 copy 4");
        // Numbers beyond any integer type: counted in text, never wrapped.
        QTest::newRow("int64 max") << "Docs copy 9223372036854775807"
                                   << "Docs copy 9223372036854775808";
        QTest::newRow("uint64 max") << "Docs copy 18446744073709551615"
                                    << "Docs copy 18446744073709551616";
        QTest::newRow("forty nines") << "Docs copy " + QString(40, QLatin1Char('9'))
                                     << "Docs copy 1" + QString(40, QLatin1Char('0'));
    }

    void nextCopyName()
    {
        QFETCH(QString, name);
        QFETCH(QString, next);
        QCOMPARE(::nextCopyName(name), next);
    }

    void uniqueDestinationSkipsTakenNamesIncludingDanglingLinks()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString base = dir.path();
        const QUrl wanted = QUrl::fromLocalFile(base + "/Docs.txt");

        // A name that is free comes back unchanged.
        QCOMPARE(uniqueDestinationURL(wanted), wanted); // free

        QFile(base + "/Docs.txt").open(QIODevice::WriteOnly);
        // The " copy" suffix goes before the extension, so "Docs.txt" becomes "Docs copy.txt".
        QCOMPARE(uniqueDestinationURL(wanted), QUrl::fromLocalFile(base + "/Docs copy.txt"));

        // A dangling link holds its name: making another link there would fail.
        QVERIFY(QFile::link(base + "/gone", base + "/Docs copy.txt"));
        QCOMPARE(uniqueDestinationURL(wanted), QUrl::fromLocalFile(base + "/Docs copy 2.txt"));

        // A folder with the candidate name also takes that name, moving the search on to " copy
        // 3".
        QVERIFY(QDir(base).mkdir("Docs copy 2.txt"));
        QCOMPARE(uniqueDestinationURL(wanted), QUrl::fromLocalFile(base + "/Docs copy 3.txt"));
    }

    void uniqueDestinationForAFolderLink()
    {
        QTemporaryDir dir;
        const QString base = dir.path();
        // A link pointing nowhere still occupies "Projects", so the copy name is chosen even
        // though nothing exists at the link's target.
        QVERIFY(QFile::link("/nowhere", base + "/Projects"));
        QCOMPARE(uniqueDestinationURL(QUrl::fromLocalFile(base + "/Projects")),
                 QUrl::fromLocalFile(base + "/Projects copy"));
        // A directory URL (trailing slash) is checked without following the link.
        QCOMPARE(uniqueDestinationURL(QUrl::fromLocalFile(base + "/Projects/")),
                 QUrl::fromLocalFile(base + "/Projects copy"));
        // A hidden name keeps its leading dot as part of the base name.
        QVERIFY(QFile::link("/nowhere", base + "/.config"));
        QCOMPARE(uniqueDestinationURL(QUrl::fromLocalFile(base + "/.config")),
                 QUrl::fromLocalFile(base + "/.config copy"));
    }

    void regexMatches()
    {
        // Every match is returned in order; an invalid pattern gives an empty list rather than an
        // error.
        QCOMPARE(::regexMatches("[0-9]+", "a1b22c333"), (QStringList{"1", "22", "333"}));
        QCOMPARE(::regexMatches("x", "abc"), QStringList());
        QCOMPARE(::regexMatches("(unclosed", "(unclosed"), QStringList());
    }

    void arraysAsText()
    {
        QCOMPARE(arrayToText(QJsonArray()), QStringLiteral("[]"));
        QCOMPARE(arrayToText(QJsonArray{1, "a"}), QStringLiteral("[1,\"a\"]"));
        QCOMPARE(arrayFromText("[1,\"a\"]").value_or(QJsonArray()), (QJsonArray{1, "a"}));
        QVERIFY(!arrayFromText("{\"a\":1}"));
        QVERIFY(!arrayFromText("not json"));
        QVERIFY(!arrayFromText(""));

        // The second element is empty to show that an empty byte array comes back as an empty
        // string, not as a missing entry.
        const QList<QByteArray> bookmarks{QByteArray("\x00\x01\xff", 3), QByteArray()};
        const QString text = byteArraysToText(bookmarks);
        // Each byte array becomes a base64 string inside a compact JSON array.
        QCOMPARE(text, QStringLiteral("[\"AAH/\",\"\"]"));
        QCOMPARE(byteArraysFromText(text).value_or(QList<QByteArray>()), bookmarks);
        // The whole list is rejected if any element is not a string or not valid base64.
        QVERIFY(!byteArraysFromText("[1]"));
        QVERIFY(!byteArraysFromText("[\"not base64!\"]"));
        // An empty array is a successful empty list; the "x" default would show up if it returned
        // nothing.
        QCOMPARE(byteArraysFromText("[]").value_or(QList<QByteArray>{"x"}), QList<QByteArray>());
    }
};

QTEST_GUILESS_MAIN(FileNamesTest)
#include "tst_filenames.moc"

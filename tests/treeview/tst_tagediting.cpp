// Reading and switching a folder's colour and text tags on real attributes.
#include "ExtendedAttributes.h"
#include "FileItem.h"
#include "FileMetadata.h"
#include "FileTags.h"
#include "TagEditing.h"

#include "DirItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Numbers = QList<qint64>;

// Runs against real extended attributes on folders inside one temporary directory. That directory
// is made once and kept for the whole test case.
class TestTagEditing : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    // A new folder that takes user attributes.
    QUrl makeFolder(const QString &name)
    {
        // mkpath also makes any missing parents. The URL ends with '/' so that it names a
        // directory.
        const QString path = m_dir->filePath(name);
        QDir().mkpath(path);
        return QUrl::fromLocalFile(path + QLatin1Char('/'));
    }

    static QStringList storedTags(const QUrl &folder)
    {
        const auto data = ExtendedAttributes::read(folder.toLocalFile(), FileTags::attributeName());
        // A missing attribute gives an empty list. An attribute that cannot be decoded gives the
        // single entry "<bad>", which no expected list holds, so a comparison fails visibly
        // instead of passing as empty.
        return data ? decodeTagsPropertyList(*data).value_or(QStringList{QStringLiteral("<bad>")}) : QStringList();
    }

    static void store(const QUrl &folder, const QStringList &tags)
    {
        // On failure, QVERIFY returns only from this helper. The test is marked failed, but the
        // caller goes on running.
        QVERIFY(FileTags::write(folder.toLocalFile(), tags));
    }

private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // Probes the directory with a throwaway attribute. If the system's temporary folder
        // refuses it, a folder beside the test program is tried instead.
        if (!ExtendedAttributes::write(m_dir->path(), QStringLiteral("probe"), "x"))
            m_dir = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath()
                                                    + QStringLiteral("/tags-XXXXXX"));
        // If neither folder takes attributes, the whole test case stops here.
        QVERIFY2(ExtendedAttributes::write(m_dir->path(), QStringLiteral("probe"), "x"),
                 "neither the temporary nor the build folder takes user attributes");
    }

    void tagStringsAreReadAsColoursOrText_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<Numbers>("colors");
        QTest::addColumn<QStringList>("texts");

        // Stored strings take the form "name\nnumber". A known colour name before the line break
        // makes the string a colour tag.
        QTest::newRow("label names") << QStringList{"Red\n6", "Blue\n4"} << Numbers{6, 4} << QStringList();
        // The number after the name is not what counts: the name is.
        QTest::newRow("name decides") << QStringList{"Green\n6"} << Numbers{2} << QStringList();
        // Colour names in other languages are recognised as well.
        QTest::newRow("other language") << QStringList{"Rot\n6", "Vert\n2"} << Numbers{6, 2} << QStringList();
        // A carriage return separates name and number just as a line feed does.
        QTest::newRow("other line break") << QStringList{"Purple\r3"} << Numbers{3} << QStringList();
        // Without a number part, even a colour name is read as a text tag.
        QTest::newRow("bare colour name is text") << QStringList{"Red"} << Numbers{} << QStringList{"Red"};
        // An unknown name with a number is read as a text tag, and only the part before the break
        // is kept.
        QTest::newRow("unknown name with number") << QStringList{"Work\n3"} << Numbers{} << QStringList{"Work"};
        // Duplicates collapse. "Work" appears twice but is listed once, and "Red\n6" and
        // "Rouge\n6" give colour 6 only once. Text tags keep the order in which they were first
        // seen.
        QTest::newRow("each once") << QStringList{"Work", "Red\n6", "Work", "Rouge\n6", "Home"} << Numbers{6}
                                   << QStringList{"Work", "Home"};
    }

    void tagStringsAreReadAsColoursOrText()
    {
        QFETCH(QStringList, stored);
        QFETCH(Numbers, colors);
        QFETCH(QStringList, texts);
        // Each data row gets its own folder, named after the row's tag.
        const QUrl folder = makeFolder(QString::fromLatin1(QTest::currentDataTag()));
        store(folder, stored);
        const TagsReading reading = readFolderTags(folder);
        QCOMPARE(reading.state, TagsState::Read);
        QCOMPARE(reading.tags.colorNumbers, colors);
        QCOMPARE(reading.tags.textTags, texts);
    }

    void colourTogglesWriteInOrderAndFollowWithTheLabel()
    {
        const QUrl folder = makeFolder(QStringLiteral("Sequence"));
        store(folder, {QStringLiteral("Work")});
        const QString path = folder.toLocalFile();

        struct Step
        {
            qint64 color;
            bool on;
            QStringList tags;
            qint64 label;
        };
        // Each step switches one colour and gives the expected attribute and label. New colour
        // tags go after earlier ones but before text tags. The label is the number of the last
        // colour tag, or 0 when none is left: {Red, Blue} gives 4, and going back to {Red} gives
        // 6.
        const QList<Step> steps{
            {6, true, {"Red\n6", "Work"}, 6},
            {4, true, {"Red\n6", "Blue\n4", "Work"}, 4},
            {4, false, {"Red\n6", "Work"}, 6},
            {6, false, {"Work"}, 0},
        };
        for (const Step &step : steps) {
            const ColorTagChange change = setColorTag(folder, step.color, step.on);
            QVERIFY(change.written);
            QCOMPARE(change.labelNumber, step.label);
            QCOMPARE(storedTags(folder), step.tags);
            // The label is also read back through FileMetadata, not only taken from the returned
            // change.
            QCOMPARE(FileMetadata::labelNumber(path), step.label);
        }
        // Once both colours are off, no colour number is left, while "Work" stays stored.
        QCOMPARE(readUserTags(folder).colorNumbers, Numbers());
    }

    void colourTagOfUnknownNameKeepsItsNumber()
    {
        const QUrl folder = makeFolder(QStringLiteral("Unknown colour"));
        // "Work\n3" has an unknown name, so it stays exactly as written when Red is put in front
        // of it.
        store(folder, {QStringLiteral("Work\n3"), QStringLiteral("Home")});
        QVERIFY(setColorTag(folder, 6, true).written);
        QCOMPARE(storedTags(folder), QStringList({"Red\n6", "Work\n3", "Home"}));
        // Switched off as a text tag, it goes.
        QVERIFY(toggleTextTag(folder, QStringLiteral("Work"), true));
        QCOMPARE(storedTags(folder), QStringList({"Red\n6", "Home"}));
        QVERIFY(toggleTextTag(folder, QStringLiteral("Trip"), false));
        QCOMPARE(storedTags(folder), QStringList({"Red\n6", "Home", "Trip"}));
    }

    void tagsThatCannotBeUnderstoodAreNeverReplaced_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The first row is no property list at all; the second is a list of integers, not strings.
        // Both are read as unparseable.
        QTest::newRow("garbage") << QByteArray("\x01\x02not a list");
        QTest::newRow("numbers") << QByteArray("<plist><array><integer>6</integer></array></plist>");
    }

    void tagsThatCannotBeUnderstoodAreNeverReplaced()
    {
        QFETCH(QByteArray, bytes);
        const QUrl folder = makeFolder(QStringLiteral("Foreign ") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(ExtendedAttributes::write(folder.toLocalFile(), FileTags::attributeName(), bytes));

        // Unparseable tags are reported as such and read as no tags. Every write is refused, so
        // the foreign bytes stay unchanged and no label appears.
        const TagsReading reading = readFolderTags(folder);
        QCOMPARE(reading.state, TagsState::Unparseable);
        QVERIFY(!reading.isWritable());
        QCOMPARE(readUserTags(folder), FolderTags());
        QVERIFY(!setColorTag(folder, 6, true).written);
        QVERIFY(!toggleTextTag(folder, QStringLiteral("Work"), false));
        QCOMPARE(ExtendedAttributes::read(folder.toLocalFile(), FileTags::attributeName()),
                 std::optional<QByteArray>(bytes));
        QCOMPARE(FileMetadata::labelNumber(folder.toLocalFile()), 0);
    }

    void foldersWithoutTagsOrGoneOrWithoutAttributes()
    {
        const QUrl plain = makeFolder(QStringLiteral("Plain"));
        // A folder without the attribute is Absent, and tags can still be written to it.
        QCOMPARE(readFolderTags(plain).state, TagsState::Absent);
        QVERIFY(readFolderTags(plain).isWritable());

        const QUrl gone = makeFolder(QStringLiteral("Gone"));
        QVERIFY(QDir(gone.toLocalFile()).removeRecursively());
        // A removed folder is Unreadable. The refused write does not create it again.
        QCOMPARE(readFolderTags(gone).state, TagsState::Unreadable);
        QVERIFY(!setColorTag(gone, 6, true).written);
        QVERIFY(!QFileInfo::exists(gone.toLocalFile()));

        // /proc keeps no user attributes.
        const QUrl proc = QUrl::fromLocalFile(QStringLiteral("/proc/self/"));
        // /proc/self reports Unsupported, and a write there is refused.
        QCOMPARE(readFolderTags(proc).state, TagsState::Unsupported);
        QVERIFY(!setColorTag(proc, 6, true).written);
    }

    void linksAreResolvedBeforeReadingAndWriting()
    {
        const QUrl folder = makeFolder(QStringLiteral("Target"));
        const QString link = m_dir->filePath(QStringLiteral("Link"));
        QVERIFY(QFile::link(folder.toLocalFile(), link));
        // A write through the link lands on the target folder. resolvedFolderPath gives the
        // target's canonical path.
        QVERIFY(setColorTag(QUrl::fromLocalFile(link), 2, true).written);
        QCOMPARE(storedTags(folder), QStringList({"Green\n2"}));
        QCOMPARE(resolvedFolderPath(QUrl::fromLocalFile(link)), QDir(folder.toLocalFile()).canonicalPath());
    }

    void textTagMenuHoldsKnownAndOwnTagsInOrder()
    {
        // Both lists are merged, each name once, and sorted with digits compared as numbers, so
        // "Trip 9" comes before "Trip 10".
        QCOMPARE(textTagMenuNames({QStringLiteral("work"), QStringLiteral("Trip 10")},
                                  {QStringLiteral("Trip 9"), QStringLiteral("work"), QStringLiteral("Alpha")}),
                 QStringList({"Alpha", "Trip 9", "Trip 10", "work"}));
        QCOMPARE(textTagMenuNames({}, {}), QStringList());
    }
};

// Only a QCoreApplication is made here, since these tests use no widgets.
QTEST_GUILESS_MAIN(TestTagEditing)
#include "tst_tagediting.moc"

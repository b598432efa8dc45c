// Symbolic links as the Favorites folder keeps them, tag writing and the label's safe write.
#include "ExtendedAttributes.h"
#include "FileMetadata.h"
#include "FileTags.h"
#include "SymbolicLinks.h"
#include "TaggedItemQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

// Tests symbolic link creation, reading and removal, tag writing and how it reaches an installed
// TaggedItemQuery, and the Finder info label write. The attribute tests need a folder that accepts
// user extended attributes.
class TestLinksAndTags : public QObject
{
    Q_OBJECT

private:
    // A folder that takes user attributes: the temporary folder, else one under the build folder.
    std::unique_ptr<QTemporaryDir> attributeFolder()
    {
        // Writes a probe attribute to check that the temporary folder accepts user attributes.
        auto dir = std::make_unique<QTemporaryDir>();
        if (dir->isValid() && ExtendedAttributes::write(dir->path(), QStringLiteral("probe"), "x"))
            return dir;
        // If it does not, tries a folder under the application's directory. QTemporaryDir replaces
        // the XXXXXX with a unique part. Returns nullptr when neither takes the probe, which
        // callers turn into a failure with QVERIFY2.
        dir = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath() + QStringLiteral("/xattr-XXXXXX"));
        if (!dir->isValid() || !ExtendedAttributes::write(dir->path(), QStringLiteral("probe"), "x"))
            return nullptr;
        return dir;
    }

private slots:
    void removeLinkNeverRemovesARealFolderOrFile()
    {
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("Work"));
        QVERIFY(QDir().mkpath(real + QStringLiteral("/inside")));
        const QString file = dir.filePath(QStringLiteral("notes.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        int error = 0;
        // removeLink refuses a real folder and a real file with EPERM, and both stay. A missing
        // path gives ENOENT.
        QVERIFY(!SymbolicLinks::removeLink(real, &error));
        QCOMPARE(error, EPERM);
        QVERIFY(QFileInfo::exists(real + QStringLiteral("/inside")));
        QVERIFY(!SymbolicLinks::removeLink(file, &error));
        QCOMPARE(error, EPERM);
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(!SymbolicLinks::removeLink(dir.filePath(QStringLiteral("missing")), &error));
        QCOMPARE(error, ENOENT);

        // A link goes, its folder stays; a dangling link goes too.
        const QString link = dir.filePath(QStringLiteral("Work link"));
        QVERIFY(SymbolicLinks::create(real, link));
        QVERIFY(SymbolicLinks::isLink(link));
        QVERIFY(SymbolicLinks::removeLink(link));
        QVERIFY(!SymbolicLinks::existsNoFollow(link));
        QVERIFY(QFileInfo::exists(real + QStringLiteral("/inside")));
        const QString dangling = dir.filePath(QStringLiteral("Gone"));
        QVERIFY(SymbolicLinks::create(dir.filePath(QStringLiteral("nowhere")), dangling));
        QVERIFY(SymbolicLinks::isDangling(dangling));
        // A dangling link still exists when its target is not followed, so it can be found and
        // removed.
        QVERIFY(SymbolicLinks::existsNoFollow(dangling));
        QVERIFY(SymbolicLinks::removeLink(dangling));
        QVERIFY(!SymbolicLinks::existsNoFollow(dangling));
    }

    void linkTargetsAreReadAsWritten()
    {
        QTemporaryDir dir;
        const QString relative = dir.filePath(QStringLiteral("rel"));
        // The relative target is stored and read back exactly as written, not resolved. Since
        // nothing exists at it, the link dangles.
        QVERIFY(SymbolicLinks::create(QStringLiteral("../elsewhere/Work"), relative));
        QCOMPARE(SymbolicLinks::target(relative), std::optional<QString>(QStringLiteral("../elsewhere/Work")));
        QVERIFY(SymbolicLinks::isDangling(relative));
        QVERIFY(!SymbolicLinks::isDangling(dir.path()));

        int error = 0;
        // Reading a link target from a folder that is not a link gives nullopt and EINVAL.
        // Creating a link over an existing path fails with EEXIST.
        QCOMPARE(SymbolicLinks::target(dir.path(), &error), std::nullopt);
        QCOMPARE(error, EINVAL);
        QVERIFY(!SymbolicLinks::create(dir.path(), relative, &error));
        QCOMPARE(error, EEXIST);
    }

    void tagsAreWrittenAndTheTaggedItemQueryLearnsOfThem()
    {
        const auto dir = attributeFolder();
        QVERIFY2(dir, "neither the temporary nor the build folder takes user attributes");
        const QString folder = dir->path();
        TaggedItemQuery query(dir->path());
        // The scope installs the query, and results() showing the folder after the write means tag
        // writes reach the installed query.
        TaggedItemQuery::Scope installed(&query);

        QVERIFY(FileTags::write(folder, {QStringLiteral("Red\n6"), QStringLiteral("Work")}));
        const auto stored = ExtendedAttributes::read(folder, FileTags::attributeName());
        QVERIFY(stored);
        // The stored bytes must equal encode() of the same tag list and begin with the binary
        // property-list header.
        QCOMPARE(*stored, *FileTags::encode({QStringLiteral("Red\n6"), QStringLiteral("Work")}));
        QVERIFY(stored->startsWith("bplist00"));
        QVERIFY(query.results().contains(folder));

        // A tag that the format's readers would cut short is refused and nothing is replaced.
        int error = 0;
        // A tag with an embedded NUL is refused with EINVAL, and the attribute stays byte for byte
        // as the previous write left it.
        QVERIFY(!FileTags::write(folder, {QStringLiteral("Bad") + QChar(u'\0') + QStringLiteral("tag")}, &error));
        QCOMPARE(error, EINVAL);
        QCOMPARE(ExtendedAttributes::read(folder, FileTags::attributeName()), stored);

        // A missing folder reports the system's error.
        QVERIFY(!FileTags::write(folder + QStringLiteral("/missing"), {QStringLiteral("Work")}, &error));
        QCOMPARE(error, ENOENT);
    }

    void labelWriteLeavesAnAttributeItCannotParse_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("written");

        // A 32-byte Finder info whose first byte is 'T'; that byte must survive the label write.
        // The 40- and 8-byte values cannot be parsed, so they must be left as they are.
        QByteArray finderInfo(32, '\0');
        finderInfo[0] = 'T'; // the file type, which the label must not touch
        QTest::newRow("absent") << QByteArray() << true;
        QTest::newRow("32 bytes") << finderInfo << true;
        QTest::newRow("longer") << QByteArray(40, 'x') << false;
        QTest::newRow("shorter") << QByteArray(8, 'x') << false;
    }

    void labelWriteLeavesAnAttributeItCannotParse()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, written);
        const auto dir = attributeFolder();
        QVERIFY2(dir, "neither the temporary nor the build folder takes user attributes");
        const QString folder = dir->path();
        const QString name = QString::fromLatin1(FileMetadata::finderInfoAttribute);
        if (!before.isEmpty())
            QVERIFY(ExtendedAttributes::write(folder, name, before));

        // Writes label 4 and expects success only for the absent and 32-byte cases.
        QCOMPARE(FileMetadata::setLabelNumber(folder, 4), written);
        const auto after = ExtendedAttributes::read(folder, name);
        if (written) {
            QVERIFY(after);
            QCOMPARE(FileMetadata::labelNumberFromFinderInfo(*after), 4);
            // When the attribute was absent, it is created with a zero in that byte. Otherwise the
            // 'T' must still be there.
            QCOMPARE(after->at(0), before.isEmpty() ? '\0' : 'T');
            // Label 0 can be written back and read through labelNumber.
            QVERIFY(FileMetadata::setLabelNumber(folder, 0));
            QCOMPARE(FileMetadata::labelNumber(folder), 0);
        } else {
            // An attribute that cannot be parsed is left exactly as it was.
            QCOMPARE(after, std::optional<QByteArray>(before));
        }
    }
};

QTEST_GUILESS_MAIN(TestLinksAndTags)
#include "tst_symboliclinksandtags.moc"

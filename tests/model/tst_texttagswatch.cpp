/*
 * Tests how text tags are read and published. readTextTags gathers tag names from an extended
 * attribute on the given paths, and sortedTagNames puts them in order. A TextTagsWatch bound to a
 * TaggedItemQuery publishes the result through FileItem::setTextTagNames, and each later addItem
 * on the query starts a new pass. Test files are made inside an AttributeFolder, whose problem()
 * must be empty before any test writes attributes there.
 */
#include "AttributeFolder.h"
#include "DirItem.h"
#include "ExtendedAttributes.h"
#include "FileItem.h"
#include "TaggedItemQuery.h"
#include "TextTagsWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestTextTagsWatch : public QObject
{
    Q_OBJECT

private:
    // Every tag list is written here as an encoded property list, and readTextTags reads it back
    // from this same attribute.
    const QString attribute = QStringLiteral("com.apple.metadata:_kMDItemUserTags");
    AttributeFolder m_dir;

    // Makes any missing parent folders, then creates an empty file by opening it for writing; the
    // QFile closes when it goes out of scope.
    QString file(const QString &name)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }
    bool tag(const QString &path, const QStringList &tags)
    {
        return ExtendedAttributes::write(path, attribute, encodeTagsPropertyList(tags));
    }

private slots:
    void initTestCase() { QVERIFY2(m_dir.problem().isEmpty(), qPrintable(m_dir.problem())); }

    void readsOnlyTagsWithoutAColour()
    {
        const QString a = file("read/a"), b = file("read/b"), broken = file("read/broken"), plain = file("read/plain");
        // The expected set shows that any entry with a line break is left out, whether or not a
        // number follows it; duplicates collapse, and names that differ only in case both stay.
        QVERIFY(tag(a, {"Work", "Red\n6", "Green\n", "Blue\n0", "work", "Work"}));
        QVERIFY(tag(b, {"Work", "Tag 10", "Tag 2"}));
        QVERIFY(ExtendedAttributes::write(broken, attribute, "not a property list"));
        const QString link = m_dir.path() + "/read/link";
        QVERIFY(QFile::link(b, link));
        // Of a tagged file, a link, an unparsable attribute, an untagged file and a missing path,
        // only the first two give names; the other three add nothing and do not stop the read.
        const QSet<QString> names =
            TextTagsWatch::readTextTags({a, link, broken, plain, m_dir.path() + "/read/missing"});
        QCOMPARE(names, (QSet<QString>{"Work", "work", "Tag 10", "Tag 2"}));

        // Through a link alone the linked item's tags are read.
        QCOMPARE(TextTagsWatch::readTextTags({link}), (QSet<QString>{"Work", "Tag 10", "Tag 2"}));
        QVERIFY(TextTagsWatch::readTextTags({}).isEmpty());
    }

    void publishesInTheFileManagersOrder()
    {
        // Letters compare without case, with the capitalised form first on a tie, and digit runs
        // compare by value, so "Tag 2" comes before "Tag 10".
        QCOMPARE(TextTagsWatch::sortedTagNames({"Tag 10", "beta", "Tag 2", "Alpha", "alpha"}),
                 (QStringList{"Alpha", "alpha", "beta", "Tag 2", "Tag 10"}));
    }

    void followsTheQuery()
    {
        AttributeFolder home;
        QVERIFY2(home.problem().isEmpty(), qPrintable(home.problem()));
        const QString project = home.path() + "/Projects/app";
        QVERIFY(QDir().mkpath(project));
        QVERIFY(tag(project, {"Urgent", "Orange\n7"}));

        // The published list starts stale, which shows that the watch replaces it rather than
        // adding to it.
        FileItem::setTextTagNames({"stale"});
        TaggedItemQuery query(home.path());
        TextTagsWatch watch(&query);
        watch.startTagQuery();
        QTRY_COMPARE(FileItem::textTagNames(), QStringList{"Urgent"});

        // An item the program meets later (a tag read or written) joins the results.
        const QString later = home.path() + "/.hidden/notes";
        QVERIFY(QDir().mkpath(later));
        QVERIFY(tag(later, {"Archive"}));
        // addItem brings in an item under a hidden folder; the published list stays sorted.
        query.addItem(later);
        QTRY_COMPARE(FileItem::textTagNames(), (QStringList{"Archive", "Urgent"}));

        // Tags removed on disk disappear at the next pass.
        QVERIFY(tag(project, {"Orange\n7"}));
        // Adding any item starts a new pass, which reads the project again and drops Urgent, since
        // only a coloured tag is left on it.
        query.addItem(home.path() + "/Projects");
        QTRY_COMPARE(FileItem::textTagNames(), QStringList{"Archive"});
    }

    void noTaggedItemsPublishNothing()
    {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.path() + "/Empty"));
        // A stale value is set first so that the empty result can be seen to overwrite it.
        FileItem::setTextTagNames({"stale"});
        TaggedItemQuery query(home.path());
        TextTagsWatch watch(&query);
        watch.startTagQuery();
        QTRY_VERIFY(FileItem::textTagNames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTextTagsWatch)
#include "tst_texttagswatch.moc"

#include "DirItem.h"
#include "ExpandedItemIds.h"

#include <QTest>

namespace {

DirItemPtr node(const QString &prefix, const QString &path)
{
    DirItemInit init;
    init.prefix = prefix;
    init.path = path;
    return DirItem::makeFromFacts(init);
}

} // namespace

class ExpandedItemIdsTest : public QObject
{
    Q_OBJECT

private slots:
    // An entry added for a node and one added as its text are the same entry, whichever came
    // first, and the texts come back in the order they were added.
    void nodesAndTextsAreOneList()
    {
        const DirItemPtr home = node("home:", "/Users/a");
        const DirItemPtr docs = node("home:", "/Users/a/Docs");
        const DirItemPtr root = node("", "/");
        ExpandedItemIds ids;
        QVERIFY(ids.append(*home));
        QVERIFY(!ids.append(QStringLiteral("home:/Users/a")));
        QVERIFY(ids.append(QStringLiteral("home:/Users/a/Docs")));
        QVERIFY(!ids.append(*docs));
        QVERIFY(ids.append(*root));
        QCOMPARE(ids.texts(), QStringList({"home:/Users/a", "home:/Users/a/Docs", "/"}));
        QVERIFY(ids.contains(*docs));
        QVERIFY(ids.contains(QStringLiteral("/")));
        // Another split of the same characters is the same text; another text is not listed.
        QVERIFY(ids.contains(*node("home:/Users", "/a")));
        QVERIFY(!ids.contains(*node("home:", "/Users/a/")));
        QVERIFY(!ids.contains(*node("", "/Users/a")));
        QVERIFY(!ids.contains(QStringLiteral("home:/Users/b")));
    }

    // Texts are compared as they stand: two folder names that only normalise alike are two
    // folders, and one of them listed does not list the other.
    void textsThatNormaliseAlikeStayApart()
    {
        const DirItemPtr composed = node("home:", QStringLiteral("/caf\u00e9"));
        const DirItemPtr decomposed = node("home:", QStringLiteral("/cafe\u0301"));
        QVERIFY(composed->id() != decomposed->id());
        ExpandedItemIds ids;
        QVERIFY(ids.append(*composed));
        QVERIFY(!ids.contains(*decomposed));
        QVERIFY(ids.append(*decomposed));
        QCOMPARE(ids.size(), 2);
        QVERIFY(ids.removeWithDescendants(*composed));
        QVERIFY(!ids.contains(*composed));
        QVERIFY(ids.contains(*decomposed));
        QCOMPARE(ids.texts(), QStringList({QStringLiteral("home:/cafe\u0301")}));
    }

    // A collapse drops the row's text and every text below it, however the entries were split,
    // and keeps a text that merely begins with it; what stays is still found.
    void removingARowAndWhatIsBelowIt()
    {
        ExpandedItemIds ids(QStringList{"home:/a", "home:/ab", "home:/a/b/c", "home:/b", "/a/x"});
        QVERIFY(ids.append(*node("home:", "/a/b")));
        QVERIFY(ids.append(*node("home:/a", "/c")));
        QVERIFY(ids.removeWithDescendants(*node("home:", "/a")));
        QCOMPARE(ids.texts(), QStringList({"home:/ab", "home:/b", "/a/x"}));
        QVERIFY(ids.contains(QStringLiteral("home:/b")));
        QVERIFY(ids.contains(*node("home:", "/ab")));
        QVERIFY(!ids.contains(QStringLiteral("home:/a/b")));
        QVERIFY(!ids.removeWithDescendants(*node("home:", "/a")));
        QVERIFY(!ids.removeWithDescendants(*node("home:", "/")));
        // A section node's text is its prefix alone: everything under it goes.
        QVERIFY(ids.removeWithDescendants(*node("home:", "")));
        QCOMPARE(ids.texts(), QStringList({"/a/x"}));
        QVERIFY(ids.removeWithDescendants(*node("", "/a")));
        QVERIFY(ids.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ExpandedItemIdsTest)
#include "tst_expandeditemids.moc"

/*
 * Checks that the sort keys built by ChildOrdering give the same answer as childOrder for every
 * pair of nodes. It also checks that loading a large folder yields its children in child order.
 * Nodes come from DirItemInit with a path, an optional name and, for remote ones, a prefix.
 * verifyKeysAgree builds a fresh ChildOrdering per call, so the favorites test sees whatever
 * Preferences and UserDefaults hold at that moment. It sets both, then removes them again.
 */
#include "DirItem.h"
#include "DirItemLoading.h"
#include "DirectoryReading.h"
#include "ModuleGlobals.h"
#include "Preferences.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QtTest>

#include <algorithm>

namespace {

// With withName false the name stays unset, so the node is compared by its description instead.
DirItemPtr child(const QString &folder, const QString &name, bool withName = true)
{
    DirItemInit init;
    init.path = folder + '/' + name;
    if (withName)
        init.name = name;
    return DirItem::make(init);
}

// A node that is never read from the file system and has no name: it sorts by its description.
DirItemPtr unnamedRemote(const QString &path)
{
    DirItemInit init;
    init.path = path;
    init.prefix = QStringLiteral("sftp-host:");
    return DirItem::make(init);
}

// Every pair compared through the keys answers what childOrder answers.
void verifyKeysAgree(const QList<DirItemPtr> &items)
{
    // Keys are computed once per item and then compared pairwise, which is how a caller sorting by
    // keys would use them.
    const ChildOrdering ordering;
    QList<ChildOrderKey> keys;
    for (const DirItemPtr &item : items)
        keys.append(ordering.keyOf(*item));
    // Every ordered pair is checked, including i == j, so the keys must also agree that no item
    // precedes itself. For 26 items that is 676 comparisons.
    for (qsizetype i = 0; i < items.size(); ++i) {
        for (qsizetype j = 0; j < items.size(); ++j) {
            QVERIFY2(ChildOrdering::less(keys[i], keys[j]) == childOrder(items[i], items[j]),
                     qPrintable(QStringLiteral("'%1' / '%2'").arg(items[i]->description(), items[j]->description())));
        }
    }
}

} // namespace

class TestChildOrdering : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(m_env->isValid());
    }

    void keysAgreeWithChildOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("numbers") << QStringList{"a", "a2", "a10", "a02", "A1", "10", "9", "b1"};
        QTest::newRow("case and equal keys") << QStringList{"Report", "report", "REPORT", "reports", "Rep"};
        QTest::newRow("dot names") << QStringList{".a", ".B", "a", "B", ".", "..x", "_a"};
        QTest::newRow("accents and scripts") << QStringList{"Ete",
                                                            QString::fromUtf8("\xc3\x89t\xc3\xa9"),
                                                            "Eagle",
                                                            QString::fromUtf8("\xce\xb1\xce\xb2"),
                                                            QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"),
                                                            "Zebra",
                                                            "e"};
        QTest::newRow("spaces and punctuation") << QStringList{"a b", "a-b", "ab", "a  b", "a.b", "a_b", " a"};
    }

    void keysAgreeWithChildOrder()
    {
        QFETCH(QStringList, names);
        QList<DirItemPtr> items;
        for (const QString &name : names) {
            items.append(child("/data", name));
            // Each name yields three nodes: named, unnamed local and unnamed remote.
            items.append(child("/data", name, false));
            items.append(unnamedRemote("/srv/" + name));
        }
        // Nodes whose text to compare is empty: a named one and one without a name.
        items.append(child("/data", "x"));
        // The name is cleared after make, giving a named node whose text to compare is empty.
        items.last()->name = QString();
        items.append(unnamedRemote(QString()));
        verifyKeysAgree(items);
    }

    void favoritesKeysAgreeWithChildOrder()
    {
        createFavoritesFolder();
        const auto favorites = favoritesFolderURL();
        QVERIFY(favorites);
        QString folder = favorites->toLocalFile();
        if (folder.endsWith('/'))
            folder.chop(1);
        auto link = [&](const QString &name) { return QUrl::fromLocalFile(folder + '/' + name); };
        // The stored order holds a dot name, so keys must rank it by its stored position.
        Preferences::setFavoritesOrder(QList<QUrl>{link("B"), link("A"), link(".C")});
        UserDefaults::standard().set("reorderFavorites", true);

        QList<DirItemPtr> items;
        // "D" and "a" are absent from the stored order, and "a" differs from "A" only by case. The
        // nodes under /elsewhere lie outside the Favorites folder.
        for (const char *name : {"A", "B", ".C", "D", "a"})
            items.append(child(folder, QString::fromLatin1(name)));
        for (const char *name : {"A", "B", "Z"})
            items.append(child("/elsewhere", QString::fromLatin1(name)));
        verifyKeysAgree(items);

        // The same items are checked again with the settings removed; verifyKeysAgree recomputes
        // their keys under the default order.
        UserDefaults::standard().remove("reorderFavorites");
        Preferences::setFavoritesOrder(std::nullopt);
        verifyKeysAgree(items);
    }

    // A folder large enough to be sorted in slices, full of names whose keys are equal: the
    // children come out in child order, and of two equal ones the one listed later first.
    void largeLoadKeepsTheStableOrder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QStringList variants{"Item %1", "item %1", "ITEM %1", ".item %1"};
        // 700 numbers times 4 variants gives 2800 folders.
        for (int i = 0; i < 700; ++i) {
            for (const QString &variant : variants)
                QVERIFY(QDir(dir.path()).mkdir(variant.arg(i)));
        }
        const QUrl url = QUrl::fromLocalFile(dir.path() + '/');
        // The raw listing order is recorded so that ties in the loaded result can be checked
        // against it.
        const FileResult<QList<URLResolution>> listing = listChildren(url);
        QVERIFY(listing.ok());
        QHash<QString, qsizetype> listedAt;
        for (qsizetype i = 0; i < listing.value().size(); ++i)
            listedAt.insert(urlPathWithoutSlash(listing.value()[i].url), i);
        QCOMPARE(listedAt.size(), qsizetype(2800));

        DirItemInit init;
        init.path = dir.path();
        init.prefix = QStringLiteral("test:");
        const ChildLoadResult result = loadChildren(ChildLoadRequest::of(DirItem::make(init)));
        QVERIFY(!result.failed);
        QVERIFY(result.children);
        const QList<DirItemPtr> &children = *result.children;
        QCOMPARE(children.size(), qsizetype(2800));
        int equalPairs = 0;
        for (qsizetype i = 0; i + 1 < children.size(); ++i) {
            const DirItemPtr &a = children[i];
            const DirItemPtr &b = children[i + 1];
            // Adjacent children must never be in reverse child order.
            QVERIFY2(!childOrder(b, a), qPrintable(a->path + " / " + b->path));
            if (!childOrder(a, b)) {
                ++equalPairs;
                // For an equal pair, the first child must come from later in the listing.
                QVERIFY2(listedAt.value(a->path) > listedAt.value(b->path), qPrintable(a->path + " / " + b->path));
            }
        }
        // For each number, the three case variants form two adjacent equal pairs, while the dot
        // variant sorts apart: 700 times 2 gives 1400.
        QCOMPARE(equalPairs, 700 * 2); // "Item n", "item n", "ITEM n" rank equal
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
};

QTEST_GUILESS_MAIN(TestChildOrdering)
#include "tst_childordering.moc"

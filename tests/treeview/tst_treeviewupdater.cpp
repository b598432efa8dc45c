#include "TreeFixture.h"
#include "TreeViewUpdater.h"

#include "Preferences.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QHash>
#include <QSet>
#include <QTest>

using namespace TreeFixture;

namespace {

const ChildrenPath kChildren = &DirItem::children;

QString nameOf(const std::optional<TreeViewItem> &parent)
{
    return parent ? parent->idText() : QStringLiteral("<top>");
}

// An outline that records what the updater asks of it, one line per call. `shownCounts` answers
// countShownChildRows for the parents it names (none for the others, which skips the check);
// `expanded` lists the identifier texts of expanded rows.
class RecordingOutline : public UpdatableOutline
{
public:
    QStringList calls;
    QSet<QString> expanded;
    QHash<QString, int> shownCounts;
    bool hides = false;

    bool hidesNonDestinations() const override { return hides; }
    std::optional<int> countShownChildRows(const std::optional<TreeViewItem> &parent) const override
    {
        const QString name = nameOf(parent);
        if (parent && !expanded.contains(name))
            return std::nullopt;
        if (shownCounts.contains(name))
            return shownCounts.value(name);
        return std::nullopt;
    }
    bool isItemExpanded(const std::optional<TreeViewItem> &parent) const override
    {
        return !parent || expanded.contains(parent->idText());
    }
    void reloadItem(const std::optional<TreeViewItem> &parent, bool reloadChildren) override
    {
        calls.append(QStringLiteral("reload ") + nameOf(parent) + (reloadChildren ? " children" : ""));
    }
    void removeItem(int index, const std::optional<TreeViewItem> &parent, const TreeViewItem &item) override
    {
        calls.append(
            QStringLiteral("remove %1 %2 from %3").arg(index).arg(item.value()->description(), nameOf(parent)));
    }
    void insertItem(int index, const std::optional<TreeViewItem> &parent, const TreeViewItem &item) override
    {
        calls.append(
            QStringLiteral("insert %1 %2 into %3").arg(index).arg(item.value()->description(), nameOf(parent)));
    }
    void adoptChildren(const std::optional<TreeViewItem> &parent, const QList<TreeViewItem> &) override
    {
        calls.append(QStringLiteral("adopt ") + nameOf(parent));
    }
    QStringList edits() const
    {
        QStringList result;
        for (const QString &call : calls) {
            if (!call.startsWith(QLatin1String("adopt")))
                result.append(call);
        }
        return result;
    }
};

QList<TreeViewItem> wrap(const QList<DirItemPtr> &nodes)
{
    QList<TreeViewItem> items;
    for (const DirItemPtr &node : nodes)
        items.append(TreeViewItem(kChildren, node, node->parent.lock()));
    return items;
}

TreeViewUpdater::Flags sameFlags() { return TreeViewUpdater::Flags{}; }

} // namespace

class TestTreeViewUpdater : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;

    // A top level of Favorites, Home (with a, .hidden, b) and Trash (switched off by default).
    struct Roots
    {
        DirItemPtr favorites, home, trash, a, hidden, b;
        QList<DirItemPtr> all() const { return {favorites, home, trash}; }
    };
    Roots makeRoots()
    {
        Roots r;
        r.favorites = root(QStringLiteral("/fav"), QStringLiteral("favorites:"), QStringLiteral("favorites"));
        r.home = root(QStringLiteral("/h"), QStringLiteral("home:"), QStringLiteral("home"));
        r.trash = root(QStringLiteral("/t"), QString(), QStringLiteral("trash"));
        r.a = node(QStringLiteral("/h/a"));
        r.hidden = node(QStringLiteral("/h/.hidden"), QStringLiteral("home:"), [](DirItem &n) { n.isHidden = true; });
        r.b = node(QStringLiteral("/h/b"));
        adopt(r.home, {r.a, r.hidden, r.b});
        return r;
    }

private slots:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // Switching a section off removes its row alone (with the other rows kept); on again, it comes
    // back; the switches applied are remembered only by the top-level call.
    void sectionSwitchRemovesAndInsertsItsRow()
    {
        const Roots r = makeRoots();
        TreeViewUpdater updater(Preferences::sectionVisibility());
        RecordingOutline outline;

        UserDefaults::standard().set(QStringLiteral("showFavorites"), false);
        updater.updateChildren(outline, wrap(r.all()), wrap(r.all()), sameFlags(), std::nullopt, true);
        QCOMPARE(outline.edits(), (QStringList{"reload <top>", "remove 0 fav from <top>"}));
        QVERIFY(!updater.oldSettings.showFavorites);

        outline.calls.clear();
        UserDefaults::standard().set(QStringLiteral("showFavorites"), true);
        UserDefaults::standard().set(QStringLiteral("showTrash"), true);
        updater.updateChildren(outline, wrap(r.all()), wrap(r.all()), sameFlags(), std::nullopt, true);
        QCOMPARE(outline.edits(), (QStringList{"reload <top>", "insert 0 fav into <top>", "insert 2 t into <top>"}));
        QVERIFY(updater.oldSettings.showTrash);
    }

    // Hidden folders switched on: inserted under every expanded row that is visited, and rows
    // inside collapsed ones are not visited.
    void hiddenFoldersAppearUnderExpandedRowsOnly()
    {
        const Roots r = makeRoots();
        const DirItemPtr inner =
            node(QStringLiteral("/h/a/.in"), QStringLiteral("home:"), [](DirItem &n) { n.isHidden = true; });
        adopt(r.a, {inner});
        const DirItemPtr deep =
            node(QStringLiteral("/h/b/.deep"), QStringLiteral("home:"), [](DirItem &n) { n.isHidden = true; });
        adopt(r.b, {deep});
        TreeViewUpdater updater(Preferences::sectionVisibility());
        RecordingOutline outline;
        outline.expanded = {QStringLiteral("home:/h"), QStringLiteral("home:/h/a")};
        TreeViewUpdater::Flags flags;
        flags.oldShowHiddenDir = false;
        flags.newShowHiddenDir = true;
        updater.updateChildren(outline, wrap(r.all()), wrap(r.all()), flags, std::nullopt, true);
        QCOMPARE(outline.edits(),
                 (QStringList{
                     "reload home:/h",
                     "insert 1 .hidden into home:/h",
                     "reload home:/h/a",
                     "insert 0 .in into home:/h/a",
                     "reload home:/h/b",
                     "insert 0 .deep into home:/h/b",
                 }));
    }

    // New node objects with the same ids and chains: no row changes, no parent reload, and the
    // descent still reaches the grandchildren of every expanded root.
    void sameIdsWithNewObjectsOnlyDescend()
    {
        const Roots before = makeRoots();
        const Roots after = makeRoots();
        adopt(after.a, {node(QStringLiteral("/h/a/new"))});
        before.a->finishLoad(QList<DirItemPtr>());
        TreeViewUpdater updater(Preferences::sectionVisibility());
        RecordingOutline outline;
        outline.expanded = {QStringLiteral("home:/h"), QStringLiteral("home:/h/a")};
        updater.updateChildren(outline, wrap(before.all()), wrap(after.all()), sameFlags(), std::nullopt, true);
        QCOMPARE(outline.edits(), (QStringList{"reload home:/h/a", "insert 0 new into home:/h/a"}));
        // Each visited level hands its rows the new items.
        QCOMPARE(outline.calls.count(QStringLiteral("adopt home:/h")), 1);
    }

    // A node that moved is one removal and one insertion, removals from the highest offset down
    // and insertions from the lowest up, and the moved row is not descended into.
    void movedNodeIsRemovedAndInserted()
    {
        const DirItemPtr home = root(QStringLiteral("/h"), QStringLiteral("home:"), QStringLiteral("home"));
        const QList<DirItemPtr> kids = folders(home, {"a", "b", "c", "d"});
        adopt(home, kids);
        adopt(kids[0], {node(QStringLiteral("/h/a/x"))});
        TreeViewUpdater updater(Preferences::sectionVisibility());
        RecordingOutline outline;
        outline.expanded = {QStringLiteral("home:/h"), QStringLiteral("home:/h/a")};
        const TreeViewItem parent(kChildren, home);
        const QList<DirItemPtr> reordered{kids[1], kids[2], kids[0], node(QStringLiteral("/h/e"))};
        updater.updateChildren(outline, wrap(kids), wrap(reordered), sameFlags(), parent, false);
        QCOMPARE(outline.edits(),
                 (QStringList{"reload home:/h", "remove 3 d from home:/h", "remove 0 a from home:/h",
                              "insert 2 a into home:/h", "insert 3 e into home:/h"}));
    }

    // The outline shows another number of rows than the old list: the parent is reloaded with its
    // children instead of being edited, and a top-level call still takes the new switches.
    void staleOutlineIsReloadedInstead()
    {
        const Roots r = makeRoots();
        TreeViewUpdater updater(Preferences::sectionVisibility());
        RecordingOutline outline;
        outline.shownCounts.insert(QStringLiteral("<top>"), 5);
        UserDefaults::standard().set(QStringLiteral("showHome"), false);
        updater.updateChildren(outline, wrap(r.all()), wrap(r.all()), sameFlags(), std::nullopt, true);
        QCOMPARE(outline.calls, QStringList{"reload <top> children"});
        QVERIFY(!updater.oldSettings.showHome);
    }

    // Both lists absent: nothing at all, not even the refresh of the remembered switches.
    void absentListsDoNothing()
    {
        TreeViewUpdater updater(Preferences::sectionVisibility());
        RecordingOutline outline;
        UserDefaults::standard().set(QStringLiteral("showHome"), false);
        updater.updateChildren(outline, std::nullopt, std::nullopt, sameFlags(), std::nullopt, true);
        QVERIFY(outline.calls.isEmpty());
        QVERIFY(updater.oldSettings.showHome);
    }

    // Children that changed behind the filter reload the parent row alone.
    void hiddenChangeReloadsOnlyTheParent()
    {
        const DirItemPtr home = root(QStringLiteral("/h"), QStringLiteral("home:"), QStringLiteral("home"));
        const QList<DirItemPtr> before = folders(home, {"a"});
        adopt(home, before);
        const QList<DirItemPtr> after{
            before[0], node(QStringLiteral("/h/.x"), QStringLiteral("home:"), [](DirItem &n) { n.isHidden = true; })};
        TreeViewUpdater updater(Preferences::sectionVisibility());
        RecordingOutline outline;
        const TreeViewItem parent(kChildren, home);
        updater.updateChildren(outline, wrap(before), wrap(after), sameFlags(), parent, false);
        QCOMPARE(outline.edits(), QStringList{"reload home:/h"});
    }

    // The descent into surviving rows follows their old order, so that every run is the same:
    // for a few rows (searched one by one) as for many (looked up by chain).
    void descentFollowsTheOldOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("few") << QStringList{"k", "c", "x", "a", "q"};
        QStringList many;
        for (int i = 0; i < 40; ++i)
            many.append(QStringLiteral("n%1").arg((i * 17) % 40));
        QTest::newRow("many") << many;
    }

    void descentFollowsTheOldOrder()
    {
        QFETCH(QStringList, names);
        const DirItemPtr home = root(QStringLiteral("/h"), QStringLiteral("home:"), QStringLiteral("home"));
        const QList<DirItemPtr> kids = folders(home, names, true);
        adopt(home, kids);
        QStringList expected;
        RecordingOutline outline;
        outline.expanded.insert(QStringLiteral("home:/h"));
        for (const DirItemPtr &kid : kids) {
            outline.expanded.insert(kid->idText());
            adopt(kid, {node(kid->path + QStringLiteral("/in"))});
            expected.append(QStringLiteral("reload ") + kid->idText());
            expected.append(QStringLiteral("insert 0 in into ") + kid->idText());
        }
        QList<TreeViewItem> oldItems = wrap(kids);
        for (TreeViewItem &item : oldItems) {
            // What the outline was built from: the same folders, still empty.
            const DirItemPtr bare = folder(item.value()->path);
            bare->parent = home;
            item = TreeViewItem(kChildren, bare, home);
        }
        TreeViewUpdater updater(Preferences::sectionVisibility());
        updater.updateChildren(outline, oldItems, wrap(kids), sameFlags(), TreeViewItem(kChildren, home), false);
        QCOMPARE(outline.edits(), expected);
    }
};

QTEST_GUILESS_MAIN(TestTreeViewUpdater)
#include "tst_treeviewupdater.moc"

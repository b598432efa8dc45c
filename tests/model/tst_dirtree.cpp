/*
 * Exercises the shared DirTree and the free functions that load and look up its nodes: root
 * ordering, outline reloads, population on and off the main thread, lookup of ids by path, section
 * switches and the Favorites order. init makes a fresh TestEnvironment for each test and records
 * Home's canonical path. cleanup drains queued events before dropping the environment, so work
 * posted by a test runs against that test's environment. Most tests build nodes with makeNode and
 * drive populateItem, populateDirSync, repopulateItem or itemIdForPath. They then inspect
 * children(), populated() and isPopulating(), using QTRY_* to wait wherever loading runs on a
 * worker.
 */
#include "AttributeFolder.h"
#include "DirItemLoading.h"
#include "DirTree.h"
#include "Identifiers.h"
#include "ListingHook.h"
#include "ModuleGlobals.h"
#include "PathLiveness.h"
#include "Preferences.h"
#include "RecordingTreeView.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <climits>
#include <random>

namespace {

// Fills only the path, prefix, node type and optional name of a DirItemInit, leaving its other
// fields at their defaults. The node belongs to no tree until a test attaches it with finishLoad
// or puts it into allData.
DirItemPtr makeNode(const QString &path, const QString &prefix, const QString &nodeType = QString(),
                    std::optional<QString> name = std::nullopt)
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    init.nodeType = nodeType;
    init.name = std::move(name);
    return DirItem::make(init);
}

// Maps nodes to their description() texts in list order, so QCOMPARE can print readable names
// instead of pointers.
QStringList names(const QList<DirItemPtr> &items)
{
    QStringList result;
    for (const DirItemPtr &item : items)
        result.append(item->description());
    return result;
}

// mkpath creates every missing parent, so one entry such as "full/a/inner" makes three levels. A
// failing QVERIFY here records the failure and returns from this helper only; the caller goes on
// running.
void makeFolders(const QString &root, const QStringList &relative)
{
    for (const QString &path : relative)
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + path));
}

} // namespace

class TestDirTree : public QObject
{
    Q_OBJECT

private slots:
    // canonicalPath resolves any symbolic links in the home path, because the comparisons below
    // are textual.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_home = QDir(m_env->home()).canonicalPath();
    }

    void cleanup()
    {
        // Queued calls, such as deferred outline reloads, get to run while the environment still
        // exists.
        QCoreApplication::processEvents();
        m_env.reset();
    }

    // A fresh tree has exactly one root, Home. Its child list is present but empty, which keeps it
    // expandable before anything is loaded.
    void constructionBuildsTheHomeRoot()
    {
        DirTree &tree = sharedDirTree();
        QCOMPARE(tree.allData.size(), 1);
        const DirItemPtr home = tree.allData.first();
        QCOMPARE(home->prefix, QStringLiteral("home:"));
        QCOMPARE(home->nodeType, QStringLiteral("home"));
        QCOMPARE(urlPathWithoutSlash(tree.homeDir), home->path);
        // The prefix table must map "home:" to the same URL the root node was made from.
        QCOMPARE(tree.prefixes.value(QStringLiteral("home:")), tree.homeDir);
        QVERIFY(home->children().has_value() && home->children()->isEmpty());
    }

    void homePathSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("followsSetting");
        // Only a non-empty string moves Home. An empty string or a value that is not a string
        // falls back to userDir.
        QTest::newRow("empty text: the user's home") << QVariant(QString()) << false;
        QTest::newRow("a folder") << QVariant(QStringLiteral("/srv/shared")) << true;
        QTest::newRow("not a text") << QVariant(qint64(3)) << false;
    }

    void homePathSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, followsSetting);
        UserDefaults::standard().set(QStringLiteral("homePath"), stored); // before the tree is made
        DirTree &tree = sharedDirTree();
        if (followsSetting)
            QCOMPARE(urlPathWithoutSlash(tree.homeDir), stored.toString());
        else
            QCOMPARE(tree.homeDir, tree.userDir);
        // Whichever way homeDir was chosen, the root node's path equals it without the trailing
        // slash.
        QCOMPARE(tree.allData.first()->path, urlPathWithoutSlash(tree.homeDir));
    }

    // Checks the strict weak ordering laws over every pair and triple of the 20 keys (4 types by 5
    // names): irreflexivity, asymmetry, and transitivity of both less and equivalence. Sorting
    // with rootOrderLess relies on all of them.
    void rootOrderIsAStrictWeakOrder()
    {
        // Two unranked node types and names that differ only in numbers and case.
        const QStringList order = {QStringLiteral("favorites"), QStringLiteral("home"), QStringLiteral("hd"),
                                   QStringLiteral("ed"), QStringLiteral("nd")};
        QList<DirTree::RootSortKey> keys;
        const QStringList types = {QStringLiteral("hd"), QStringLiteral("recent"), QStringLiteral("trash"),
                                   QStringLiteral("home")};
        const QStringList displayNames = {QStringLiteral("Disk 2"), QStringLiteral("Disk 10"), QStringLiteral("disk 2"),
                                          QStringLiteral("Alpha"), QStringLiteral("Zulu")};
        for (const QString &type : types) {
            for (const QString &name : displayNames) {
                DirTree::RootSortKey key;
                const qsizetype position = order.indexOf(type);
                // Types missing from order get rank 100, after every listed rank (0 to 4).
                // "recent" and "trash" share that rank, so the tie must be broken by the type text
                // and then by the name.
                key.rank = position < 0 ? 100 : int(position);
                key.nodeType = type;
                key.displayName = name;
                keys.append(key);
            }
        }
        const auto less = &DirTree::rootOrderLess;
        // Two keys are equivalent when neither is less than the other.
        const auto equivalent = [&](const auto &a, const auto &b) { return !less(a, b) && !less(b, a); };
        for (const auto &a : keys) {
            QVERIFY(!less(a, a));
            for (const auto &b : keys) {
                QVERIFY(!(less(a, b) && less(b, a)));
                for (const auto &c : keys) {
                    if (less(a, b) && less(b, c))
                        QVERIFY(less(a, c));
                    if (equivalent(a, b) && equivalent(b, c))
                        QVERIFY(equivalent(a, c));
                }
            }
        }
    }

    void reloadOutlinesSortsMixedRoots()
    {
        DirTree &tree = sharedDirTree();
        const QList<DirItemPtr> roots = {
            makeNode(QStringLiteral("/media/u/Disk 10"), QStringLiteral("a1:"), QStringLiteral("ed"),
                     QStringLiteral("Disk 10")),
            makeNode(QStringLiteral("/media/u/Disk 2"), QStringLiteral("a2:"), QStringLiteral("ed"),
                     QStringLiteral("Disk 2")),
            makeNode(QStringLiteral("/"), QString(), QStringLiteral("hd"), QStringLiteral("System")),
            makeNode(QStringLiteral("/srv/trash"), QStringLiteral("trash:"), QStringLiteral("trash"),
                     QStringLiteral("Bin")),
            makeNode(QStringLiteral("/srv/recent"), QStringLiteral("recent:"), QStringLiteral("recent"),
                     QStringLiteral("Recent")),
            makeNode(m_home, QStringLiteral("home:"), QStringLiteral("home"), QStringLiteral("Home")),
            makeNode(QStringLiteral("/srv/fav"), QStringLiteral("favorites:"), QStringLiteral("favorites"),
                     QStringLiteral("Favorites")),
            makeNode(QStringLiteral("/net/share"), QStringLiteral("b1:"), QStringLiteral("nd"),
                     QStringLiteral("share")),
        };
        // Listed ranks are favorites 0, home 1, hd 2, ed 3 and nd 4; recent and trash are
        // unlisted.
        const QStringList order = {QStringLiteral("favorites"), QStringLiteral("home"), QStringLiteral("hd"),
                                   QStringLiteral("ed"), QStringLiteral("nd")};
        // Unranked types go last, ordered by type ("recent" before "trash"); one type by name.
        const QStringList expected = {QStringLiteral("Favorites"), QStringLiteral("Home"),    QStringLiteral("System"),
                                      QStringLiteral("Disk 2"),    QStringLiteral("Disk 10"), QStringLiteral("share"),
                                      QStringLiteral("Recent"),    QStringLiteral("Bin")};
        // A fixed seed makes the 20 shuffles the same on every run, so a failure can be
        // reproduced.
        std::mt19937 rng(7);
        for (int round = 0; round < 20; ++round) {
            QList<DirItemPtr> shuffled = roots;
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            // The input order changes each round, so the expected result cannot come from keeping
            // the input order.
            tree.allData = shuffled;
            tree.reloadOutlines(order);
            // Both "ed" disks have rank 3. "Disk 2" comes before "Disk 10" because the number in
            // the name is compared by value (2 < 10), not character by character.
            QCOMPARE(names(tree.allData), expected);
        }

        // With no order, one type is still ordered by name.
        tree.allData = {roots[0], roots[2], roots[1]};
        // An empty order gives every type the same rank. The two "ed" disks must still keep
        // numeric order, 2 before 10, whatever "hd" does.
        tree.reloadOutlines({});
        const QStringList unordered = names(tree.allData);
        QVERIFY(unordered.indexOf(QStringLiteral("Disk 2")) < unordered.indexOf(QStringLiteral("Disk 10")));
    }

    // Checks that reloadOutlines reaches only views that are still alive, and that it sends a full
    // reload only when sorting changes the order of the roots.
    void reloadOutlinesReloadsEveryLiveView()
    {
        DirTree &tree = sharedDirTree();
        auto view = std::make_shared<RecordingTreeView>();
        auto gone = std::make_shared<RecordingTreeView>();
        tree.addOutlineViewController(view);
        tree.addOutlineViewController(gone);
        // Dropping the last strong reference leaves an expired entry in the controller list.
        // reloadOutlines must prune it, leaving one controller.
        gone.reset();
        const DirItemPtr a =
            makeNode(QStringLiteral("/a"), QStringLiteral("a:"), QStringLiteral("hd"), QStringLiteral("A"));
        const DirItemPtr b =
            makeNode(QStringLiteral("/b"), QStringLiteral("b:"), QStringLiteral("ed"), QStringLiteral("B"));
        const QStringList order = {QStringLiteral("hd"), QStringLiteral("ed")};

        // Same order: the roots once, no full reload.
        tree.allData = {a, b};
        tree.reloadOutlines(order);
        QCOMPARE(tree.outlineViewControllers.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(view->calls.filter(QStringLiteral("reloadRoots")).size(), 1);
        QCOMPARE(view->calls.filter(QStringLiteral("reloadAll")).size(), 0);

        // Changed order: also one full reload, queued.
        view->calls.clear();
        // With hd ranked before ed, sorting has to move a back ahead of b. In the first call {a,
        // b} was already in order.
        tree.allData = {b, a};
        tree.reloadOutlines(order);
        // Right after the call, the full reload has not arrived yet because it is posted to the
        // event loop; QTRY_COMPARE spins the loop until exactly one appears.
        QCOMPARE(view->calls.filter(QStringLiteral("reloadAll")).size(), 0);
        QTRY_COMPARE(view->calls.filter(QStringLiteral("reloadAll")).size(), 1);
        QCOMPARE(view->calls.filter(QStringLiteral("reloadRoots")).size(), 1);
    }

    // Walks that look up nodes by identifier text must pass over nodes that are forbidden, already
    // loading, or (unless forced) already populated, and still reach later nodes with the same
    // text.
    void walksSkipForbiddenLoadingAndPopulatedNodes()
    {
        // Two nodes with one identifier text: the first is skipped, the walk goes on to the second.
        makeFolders(m_home, {QStringLiteral("x/y")});
        const QString path = m_home + QStringLiteral("/x");
        // Both nodes have the identifier text "t:" + path, and the walk visits them in list order.
        QList<DirItemPtr> items = {makeNode(path, QStringLiteral("t:")), makeNode(path, QStringLiteral("t:"))};
        // failLoad leaves the first node in the failed state that the walk must skip.
        items[0]->failLoad();
        // The false argument means the load is not forced.
        populateItem(items, QStringLiteral("t:") + path, false);
        QVERIFY(!items[0]->isPopulating());
        // Loading has started on the second node and continues in the background; QTRY waits for
        // it to finish.
        QVERIFY(items[1]->isPopulating());
        QTRY_VERIFY(items[1]->populated());
        QVERIFY(!items[1]->isPopulating());
        // Only y exists under x, so the finished node has exactly that child.
        QCOMPARE(names(*items[1]->children()), QStringList{QStringLiteral("y")});

        // Populated: a first load starts nothing; the forced form of the views reloads it.
        populateItem(items, QStringLiteral("t:") + path, false);
        QVERIFY(!items[1]->isPopulating());
        QVERIFY(QDir().mkpath(path + QStringLiteral("/z")));
        // With force set to true, the already populated node loads again and picks up the new
        // folder z.
        populateItem(items, QStringLiteral("t:") + path, true, false, false);
        QVERIFY(items[1]->isPopulating());
        QTRY_VERIFY(!items[1]->isPopulating());
        QCOMPARE(names(*items[1]->children()), (QStringList{QStringLiteral("y"), QStringLiteral("z")}));
        // z is removed so that the refresh below lists only y.
        QVERIFY(QDir(path + QStringLiteral("/z")).removeRecursively());

        // Loading: a refresh starts nothing for it, and goes on with the nodes after it.
        QList<DirItemPtr> twice = {makeNode(path, QStringLiteral("t:")), makeNode(path, QStringLiteral("t:"))};
        // twice[0] is in the middle of a load, and twice[1] has finished one with no children. The
        // refresh must skip the first and reload the second.
        twice[0]->beginLoad();
        twice[1]->finishLoad();
        refreshItem(twice, QStringLiteral("t:") + path, true);
        QVERIFY(twice[1]->isPopulating());
        QTRY_VERIFY(!twice[1]->isPopulating());
        // The load begun on twice[0] is never completed here, so it still reads as not populated.
        QVERIFY(!twice[0]->populated());
        QCOMPARE(names(twice[1]->children().value_or(QList<DirItemPtr>{})), QStringList{QStringLiteral("y")});
    }

    // itemsWithPath must leave out nodes under a section that the user has switched off.
    void itemsWithPathHonoursSectionSwitches()
    {
        const QString shared = m_home + QStringLiteral("/shared");
        const DirItemPtr favorites =
            makeNode(QStringLiteral("/fav"), QStringLiteral("favorites:"), QStringLiteral("favorites"));
        // Both sections hold a child with the same path, so two nodes are found before any switch
        // changes.
        favorites->finishLoad(QList<DirItemPtr>{makeNode(shared, QStringLiteral("favorites:"))});
        const DirItemPtr home = makeNode(m_home, QStringLiteral("home:"), QStringLiteral("home"));
        home->finishLoad(QList<DirItemPtr>{makeNode(shared, QStringLiteral("home:"))});
        const QList<DirItemPtr> roots = {favorites, home};

        QCOMPARE(itemsWithPath(roots, shared).size(), 2);
        UserDefaults::standard().set(QStringLiteral("showFavorites"), false);
        // With showFavorites set to Bool false, only the child under the home: section is
        // returned.
        QList<DirItemPtr> found = itemsWithPath(roots, shared);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first()->prefix, QStringLiteral("home:"));
        // Only a stored Bool false hides a section.
        UserDefaults::standard().set(QStringLiteral("showFavorites"), qint64(0));
        QCOMPARE(itemsWithPath(roots, shared).size(), 2);
    }

    void findItemByIdSearchesLoadedDescendants()
    {
        // Children are attached from the bottom up, so root's loaded tree reaches grandchild.
        const DirItemPtr root = makeNode(QStringLiteral("/r"), QStringLiteral("r:"));
        const DirItemPtr child = makeNode(QStringLiteral("/r/c"), QStringLiteral("r:"));
        const DirItemPtr grandchild = makeNode(QStringLiteral("/r/c/g"), QStringLiteral("r:"));
        child->finishLoad(QList<DirItemPtr>{grandchild});
        root->finishLoad(QList<DirItemPtr>{child});
        // twin has the same prefix and path, and so the same id, but comes after root in the list.
        // A depth-first search therefore returns grandchild from root's subtree.
        const DirItemPtr twin = makeNode(QStringLiteral("/r/c/g"), QStringLiteral("r:"));
        const QList<DirItemPtr> roots = {root, twin};
        QCOMPARE(findItemById(roots, grandchild->id()).get(), grandchild.get()); // depth first
        // The id of a node that belongs to no tree gives a null result.
        QVERIFY(!findItemById(roots, makeNode(QStringLiteral("/none"), QStringLiteral("r:"))->id()));
    }

    void populateDirSyncLoadsAndMarksFailures()
    {
        // full gets two subfolders and a plain file. Only the folders become children, in name
        // order a before b, even though b was made first.
        makeFolders(m_home, {QStringLiteral("full/b"), QStringLiteral("full/a/inner"), QStringLiteral("empty")});
        QFile file(m_home + QStringLiteral("/full/plain.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QList<DirItemPtr> items = {makeNode(m_home + QStringLiteral("/full"), QStringLiteral("s:")),
                                   makeNode(m_home + QStringLiteral("/empty"), QStringLiteral("s:")),
                                   makeNode(m_home + QStringLiteral("/missing"), QStringLiteral("s:")),
                                   makeNode(m_home + QStringLiteral("/full"), QStringLiteral("sftp-host:"))};

        populateDirSync(items, QStringLiteral("s:") + m_home + QStringLiteral("/full"));
        QVERIFY(items[0]->populated() && !items[0]->isPopulating() && !items[0]->isForbidden());
        QCOMPARE(names(*items[0]->children()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        const DirItemPtr a = items[0]->children()->at(0);
        QVERIFY(a->children().has_value());                // has a subfolder: expandable
        QVERIFY(!items[0]->children()->at(1)->children()); // leaf
        // Each loaded child keeps a weak link to the node that loaded it.
        QCOMPARE(a->parent.lock().get(), items[0].get());

        populateDirSync(items, QStringLiteral("s:") + m_home + QStringLiteral("/empty"));
        // An empty folder loads successfully. Its children stay nullopt, marking it as having
        // nothing to open, and it is not forbidden.
        QVERIFY(items[1]->populated() && !items[1]->children() && !items[1]->isForbidden());

        // A listing that fails: forbidden and populated, not loading.
        populateDirSync(items, QStringLiteral("s:") + m_home + QStringLiteral("/missing"));
        // No folder named missing was ever created, so listing it fails.
        QVERIFY(items[2]->isForbidden() && items[2]->populated() && !items[2]->isPopulating());

        // A remote node is left untouched.
        populateDirSync(items, QStringLiteral("sftp-host:") + m_home + QStringLiteral("/full"));
        QVERIFY(!items[3]->populated() && !items[3]->children());
    }

    // A link found while listing becomes a node for its target under a prefix of its own, and only
    // links outside Favorites get a badge icon.
    void synchronousLoadGivesLinksAPrefixOfTheirOwn()
    {
        makeFolders(m_home, {QStringLiteral("target/sub"), QStringLiteral("plain")});
        // The Favorites folder is created first; the URL lookup after it must then succeed.
        createFavoritesFolder();
        const std::optional<QUrl> favorites = favoritesFolderURL();
        QVERIFY(favorites.has_value());
        const QString favoritesPath = urlPathWithoutSlash(*favorites);
        // One target is linked from a plain folder and from Favorites, so the two listings can be
        // compared.
        QVERIFY(QFile::link(m_home + QStringLiteral("/target"), m_home + QStringLiteral("/plain/link")));
        QVERIFY(QFile::link(m_home + QStringLiteral("/target"), favoritesPath + QStringLiteral("/target")));

        QList<DirItemPtr> items = {makeNode(m_home + QStringLiteral("/plain"), QStringLiteral("p:")),
                                   makeNode(favoritesPath, QStringLiteral("favorites:"))};
        populateDirSync(items, items[0]->idText());
        populateDirSync(items, items[1]->idText());
        QCOMPARE(items[0]->children()->size(), 1);
        QCOMPARE(items[1]->children()->size(), 1);
        const DirItemPtr link = items[0]->children()->first();
        const QUrl linkUrl = QUrl::fromLocalFile(m_home + QStringLiteral("/plain/link"));
        // The child stands for the target: path is the resolved target, while originalUrl keeps
        // the place where the link lives.
        QCOMPARE(link->path, m_home + QStringLiteral("/target"));
        // The prefix is derived from the link's own URL, and the shared tree's prefix table maps
        // that prefix to the target path.
        QCOMPARE(link->prefix, volumeIdPrefix(linkUrl));
        QCOMPARE(urlPathWithoutSlash(link->originalUrl()), urlPathWithoutSlash(linkUrl));
        // A link listed outside Favorites carries this badge icon name.
        QCOMPARE(link->customIcon, std::optional<QString>(QStringLiteral("arrowshape.turn.up.forward")));
        QCOMPARE(urlPathWithoutSlash(sharedDirTree().prefixes.value(link->prefix)), link->path);
        QVERIFY(link->children().has_value()); // probed: the target has a subfolder
        // Entries of the Favorites folder are all links and carry no badge.
        QVERIFY(!items[1]->children()->first()->customIcon.has_value());
    }

    void syncLoadLeavesAFolderOnAVolumeThatDoesNotAnswer()
    {
        // The folder is not opened on the main thread; it stays unloaded, not forbidden, so that a
        // later attempt can load it once the volume answers.
        m_env->volumeChecks().scriptRoots([](const QString &, double) { return false; });
        QList<DirItemPtr> items = {makeNode(QStringLiteral("/mnt/tn-silent-volume/folder"), QStringLiteral("v:"))};
        populateDirSync(items, items[0]->idText());
        // All three checks must hold together: the node is not loaded, not forbidden and not
        // loading.
        QVERIFY(!items[0]->populated() && !items[0]->isForbidden() && !items[0]->isPopulating());
    }

    // repopulateItem treats nodes with one identifier text according to their state: it skips a
    // failed node, flags a loading one to repeat when done, and reloads an idle one.
    void repopulateItemStartsOneReloadOrMarksTheRunningOne()
    {
        makeFolders(m_home, {QStringLiteral("r/a")});
        const QString path = m_home + QStringLiteral("/r");
        // Three nodes share one identifier text and are put in three states: failed, loading and
        // idle.
        QList<DirItemPtr> items = {makeNode(path, QStringLiteral("q:")), makeNode(path, QStringLiteral("q:")),
                                   makeNode(path, QStringLiteral("q:"))};
        items[0]->failLoad();
        items[1]->beginLoad();
        repopulateItem(items, items[0]->idText());
        // The failed node is neither reloaded nor flagged.
        QVERIFY(!items[0]->isPopulating() && !items[0]->repopulateWhenDone());
        // The running load is marked to repeat once it ends, instead of starting a second one.
        QVERIFY(items[1]->repopulateWhenDone());
        QVERIFY(items[2]->isPopulating()); // the idle one reloads
        QTRY_VERIFY(!items[2]->isPopulating());
        // The idle node's reload lists the folder's one subfolder, a.
        QCOMPARE(names(*items[2]->children()), QStringList{QStringLiteral("a")});
        QVERIFY(!items[1]->children().has_value()); // the running load was not doubled
    }

    // refreshFavorites reloads the Favorites section in place, keeping the node objects of entries
    // that were already there.
    void refreshFavoritesReloadsTheSection()
    {
        createFavoritesFolder();
        const std::optional<QUrl> favorites = favoritesFolderURL();
        QVERIFY(favorites.has_value());
        const QString favoritesPath = urlPathWithoutSlash(*favorites);
        makeFolders(m_home, {QStringLiteral("kept/inner"), QStringLiteral("added")});
        QVERIFY(QFile::link(m_home + QStringLiteral("/kept"), favoritesPath + QStringLiteral("/kept")));

        DirTree &tree = sharedDirTree();
        const DirItemPtr section = makeNode(favoritesPath, QStringLiteral("favorites:"), QStringLiteral("favorites"));
        // The section must be in the shared roots, because refreshFavorites takes no list and
        // works on the tree.
        tree.allData.prepend(section);
        populateDirSync(tree.allData, section->idText());
        QCOMPARE(section->children()->size(), 1);
        const DirItemPtr kept = section->children()->first();
        // A synchronous load of the section creates its entries but does not load them.
        QVERIFY(!kept->populated());

        QVERIFY(QFile::link(m_home + QStringLiteral("/added"), favoritesPath + QStringLiteral("/added")));
        tree.refreshFavorites();
        // The reload starts at once and runs in the background.
        QVERIFY(section->isPopulating());
        // The refresh also loads kept, which the first synchronous load had left unloaded.
        QTRY_VERIFY(!section->isPopulating() && kept->populated());
        QCOMPARE(section->children()->size(), 2);
        QVERIFY(section->children()->contains(kept)); // the old entry keeps its object
        QCOMPARE(names(kept->children().value_or(QList<DirItemPtr>{})), QStringList{QStringLiteral("inner")});

        // With the section switched off nothing is refreshed.
        UserDefaults::standard().set(QStringLiteral("showFavorites"), false);
        tree.refreshFavorites();
        // With showFavorites set to Bool false, the call starts no load at all.
        QVERIFY(!section->isPopulating());
    }

    // itemIdForPath picks the closest visible root for a path, builds the id from that root's
    // prefix, and loads every folder on the way.
    void itemIdForPathChoosesTheClosestRoot()
    {
        makeFolders(m_home, {QStringLiteral("Documents/Sub")});
        DirTree &tree = sharedDirTree();
        const QString home = urlPathWithoutSlash(tree.homeDir);

        // The trailing slash is dropped, and a path under Home gets the home: prefix.
        QCOMPARE(itemIdForPath(tree.allData, home + QStringLiteral("/Documents/")),
                 QStringLiteral("home:") + home + QStringLiteral("/Documents"));
        const DirItemPtr root = tree.allData.first();
        // Resolving the id also loaded Home and Documents, so Documents' child Sub is in the tree
        // as well.
        QVERIFY(root->populated());
        const DirItemPtr documents =
            findItemById(tree.allData, nameBasedUUID(QStringLiteral("home:") + home + QStringLiteral("/Documents")));
        QVERIFY(documents);
        QVERIFY(documents->populated());
        QVERIFY(findItemById(tree.allData,
                             nameBasedUUID(QStringLiteral("home:") + home + QStringLiteral("/Documents/Sub"))));

        // With no closer root, the id is the bare path under the empty prefix, with any trailing
        // slash removed: "/proc/" gives "/proc".
        QCOMPARE(itemIdForPath(tree.allData, QStringLiteral("/")), QStringLiteral("/"));
        QCOMPARE(itemIdForPath(tree.allData, QStringLiteral("/proc/")), QStringLiteral("/proc"));

        // With Home switched off, only the start-up volume can show the folder.
        UserDefaults::standard().set(QStringLiteral("showHome"), false);
        // Switching Home off removes the home: prefix from the answer, leaving the bare path.
        QCOMPARE(itemIdForPath(tree.allData, home + QStringLiteral("/Documents")), home + QStringLiteral("/Documents"));
    }

    // Sibling folders whose names differ only in their normalisation are two nodes, each found
    // by its own path; a folder named like an archive is a folder (read, with its children), a
    // file so named stays an archive.
    void foldersThatLookAlikeOrLikeArchivesAreFolders()
    {
        DirTree &tree = sharedDirTree();
        const QString parent = urlPathWithoutSlash(tree.homeDir) + QStringLiteral("/Alike");
        // Precomposed é and e followed by a combining acute, and Greek capital omega and the ohm
        // sign, are canonically equivalent pairs stored as distinct names. x.zip and dir.tar.gz
        // are folders with archive-like names.
        const QStringList folders = {QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301"),
                                     QStringLiteral("\u03a9"),    QStringLiteral("\u2126"),
                                     QStringLiteral("x.zip"),     QStringLiteral("dir.tar.gz")};
        QStringList withInner;
        for (const QString &name : folders)
            withInner << QStringLiteral("Alike/") + name + QStringLiteral("/inner");
        makeFolders(urlPathWithoutSlash(tree.homeDir), withInner);
        // y.zip is a plain file, the only child expected to be an archive.
        QFile archive(parent + QStringLiteral("/y.zip"));
        QVERIFY(archive.open(QIODevice::WriteOnly));
        archive.close();

        QSet<QUuid> ids;
        for (const QString &name : folders) {
            const QString path = parent + u'/' + name;
            // Each lookup must return the exact text of its own path, not of its look-alike.
            QCOMPARE(itemIdForPath(tree.allData, path), QStringLiteral("home:") + path);
            const DirItemPtr node = findItemById(tree.allData, nameBasedUUID(QStringLiteral("home:") + path));
            QVERIFY2(node, qPrintable(name));
            QCOMPARE(node->path, path);
            QVERIFY2(!node->isArchive, qPrintable(name));
            QVERIFY2(node->destinationIsDirectoryPath(), qPrintable(name));
            QCOMPARE(names(node->children().value_or(QList<DirItemPtr>{})), QStringList{QStringLiteral("inner")});
            ids.insert(node->id());
        }
        // Six distinct ids show that no two look-alike names were merged into one node.
        QCOMPARE(ids.size(), folders.size());
        const DirItemPtr parentNode = findItemById(tree.allData, nameBasedUUID(QStringLiteral("home:") + parent));
        QVERIFY(parentNode);
        const QList<DirItemPtr> children = parentNode->children().value_or(QList<DirItemPtr>{});
        // Six folders plus the file y.zip.
        QCOMPARE(children.size(), folders.size() + 1);
        for (const DirItemPtr &child : children)
            QCOMPARE(child->isArchive, child->description() == QLatin1String("y.zip"));
    }

    // Lookups must load very deep paths, and names with unusual characters, all the way down, with
    // each node's id derived from its whole identifier text.
    void itemIdForPathLoadsDeepAndMarkedFolders()
    {
        DirTree &tree = sharedDirTree();
        const QString home = urlPathWithoutSlash(tree.homeDir);
        // 300 levels, and a folder whose name starts with U+FEFF (not a byte-order mark here).
        QString deep = QStringLiteral("deep");
        for (int level = 1; level < 300; ++level)
            deep += QStringLiteral("/d");
        const QString marked = QString(QChar(0xFEFF)) + QStringLiteral("marked");
        // Names that normalise, and names outside ASCII.
        const QString decomposed = QStringLiteral("cafe\u0301/e\u0301\u0301/\u6587\u4EF6/\U0001F600/..x");
        makeFolders(home, {deep, marked + QStringLiteral("/inner"), decomposed + QStringLiteral("/leaf")});

        // The id of the deepest folder is the home: prefix followed by its full path.
        const QString deepId = QStringLiteral("home:") + home + QLatin1Char('/') + deep;
        QCOMPARE(itemIdForPath(tree.allData, home + QLatin1Char('/') + deep), deepId);
        const DirItemPtr deepest = findItemById(tree.allData, nameBasedUUID(deepId));
        QVERIFY(deepest);
        QVERIFY(deepest->populated());
        int levels = 0;
        // Follows parent links from the deepest node up to Home, checking each level and counting
        // it.
        for (DirItemPtr at = deepest; at; at = at->parent.lock()) {
            QVERIFY2(at->populated(), qPrintable(at->path));
            // The ids the walk carried down are those of the nodes' whole texts.
            QCOMPARE(at->id(), nameBasedUUID(at->idText()));
            ++levels;
        }
        QCOMPARE(levels, 301); // Home, "deep" and 299 levels below it

        // Those with names that normalise, or outside ASCII, keep the ids of their whole texts too.
        const QString decomposedId = QStringLiteral("home:") + home + QLatin1Char('/') + decomposed;
        QCOMPARE(itemIdForPath(tree.allData, home + QLatin1Char('/') + decomposed), decomposedId);
        const DirItemPtr decomposedNode = findItemById(tree.allData, nameBasedUUID(decomposedId));
        QVERIFY(decomposedNode);
        // The last component "..x" is an ordinary name, not a step up, so its only child is leaf.
        QCOMPARE(decomposedNode->children().value_or(QList<DirItemPtr>{}).size(), 1);
        const DirItemPtr leaf = decomposedNode->children()->first();
        // The same id rule holds on every level from leaf up to Home.
        for (DirItemPtr at = leaf; at; at = at->parent.lock())
            QCOMPARE(at->id(), nameBasedUUID(at->idText()));

        const QString markedId = QStringLiteral("home:") + home + QLatin1Char('/') + marked;
        QCOMPARE(itemIdForPath(tree.allData, home + QLatin1Char('/') + marked), markedId);
        const DirItemPtr markedNode = findItemById(tree.allData, nameBasedUUID(markedId));
        QVERIFY(markedNode);
        QCOMPARE(markedNode->description(), marked);
        // The URL the node opens must reach the real folder, with U+FEFF kept in its name.
        QVERIFY(QFileInfo(markedNode->destinationUrl().toLocalFile()).isDir());
        QCOMPARE(names(markedNode->children().value_or(QList<DirItemPtr>{})), QStringList{QStringLiteral("inner")});
    }

    // Each folder on the way is read through the folder above it: what its children show is what
    // a listing by path shows (hidden, tagged, without subfolders, archives, links under their
    // targets, plain files left out).
    void itemIdForPathReadsEachFolderOnTheWay()
    {
        AttributeFolder dir; // tags need a file system that keeps user attributes
        QVERIFY2(dir.problem().isEmpty(), qPrintable(dir.problem()));
        const QString home = QDir(dir.path()).canonicalPath();
        UserDefaults::standard().set(QStringLiteral("homePath"), home); // before the tree is made
        const QString level = home + QStringLiteral("/walk/level");
        // Under level: end (the lookup target), a hidden folder, a folder to be tagged, and an
        // empty folder.
        makeFolders(level,
                    {QStringLiteral("end/inner"), QStringLiteral(".hidden/sub"), QStringLiteral("tagged/sub"),
                     QStringLiteral("empty")});
        makeFolders(home, {QStringLiteral("elsewhere/sub")});
        // The tag is stored as the same kind of encoded property list used in the attribute test.
        QVERIFY(ExtendedAttributes::write(level + QStringLiteral("/tagged"),
                                          QStringLiteral("com.apple.metadata:_kMDItemUserTags"),
                                          encodeTagsPropertyList({QStringLiteral("Work")})));
        // elsewhere lies outside level and is reachable from there only through the link named
        // link.
        QVERIFY(QFile::link(home + QStringLiteral("/elsewhere"), level + QStringLiteral("/link")));
        for (const QString &file : {QStringLiteral("pack.zip"), QStringLiteral("note.txt")}) {
            QFile made(level + QLatin1Char('/') + file);
            QVERIFY(made.open(QIODevice::WriteOnly));
        }

        DirTree &tree = sharedDirTree();
        const QString id = QStringLiteral("home:") + level + QStringLiteral("/end");
        QCOMPARE(itemIdForPath(tree.allData, level + QStringLiteral("/end")), id);
        const DirItemPtr end = findItemById(tree.allData, nameBasedUUID(id));
        // The lookup reached end through level and loaded it.
        QVERIFY(end && end->populated());
        QCOMPARE(names(end->children().value_or(QList<DirItemPtr>{})), QStringList{QStringLiteral("inner")});
        const DirItemPtr parent = end->parent.lock();
        QVERIFY(parent && parent->path == level);

        QHash<QString, DirItemPtr> byName;
        for (const DirItemPtr &child : parent->children().value_or(QList<DirItemPtr>{}))
            byName.insert(child->description(), child);
        QStringList listed = byName.keys();
        listed.sort();
        QCOMPARE(listed,
                 (QStringList{QStringLiteral(".hidden"), QStringLiteral("elsewhere"), QStringLiteral("empty"),
                              QStringLiteral("end"), QStringLiteral("pack.zip"), QStringLiteral("tagged")}));
        QVERIFY(byName[QStringLiteral(".hidden")]->isHidden);
        QVERIFY(!byName[QStringLiteral("end")]->isHidden);
        // The stored property list is decoded into the tag names.
        QCOMPARE(byName[QStringLiteral("tagged")]->tags, QStringList{QStringLiteral("Work")});
        QVERIFY(byName[QStringLiteral("end")]->tags.isEmpty());
        QVERIFY(!byName[QStringLiteral("empty")]->children().has_value()); // nothing to open
        QVERIFY(byName[QStringLiteral("tagged")]->children().has_value());
        QVERIFY(byName[QStringLiteral("pack.zip")]->isArchive);
        const DirItemPtr link = byName[QStringLiteral("elsewhere")];
        QCOMPARE(link->path, home + QStringLiteral("/elsewhere"));
        QCOMPARE(urlPathWithoutSlash(link->originalUrl()), level + QStringLiteral("/link"));
        // The link's target has a subfolder, so the link node can be opened.
        QVERIFY(link->children().has_value());
    }

    // A folder on the way renamed, replaced by another, or removed while the lookup reads the
    // folders below it, at once or on a worker: the lookup finds what is at the path afterwards,
    // and no node shows the moved folder's contents under the old path.
    void itemIdForPathFollowsFoldersChangedMeanwhile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("inBackground");
        // Six rows: three kinds of change, each made during a lookup made at once and during one
        // on a worker.
        for (const bool inBackground : {false, true}) {
            for (const char *change : {"renamed", "replaced", "removed"})
                QTest::addRow("%s, %s", change, inBackground ? "on a worker" : "at once")
                    << QString::fromLatin1(change) << inBackground;
        }
    }

    void itemIdForPathFollowsFoldersChangedMeanwhile()
    {
        QFETCH(QString, change);
        QFETCH(bool, inBackground);
        DirTree &tree = sharedDirTree();
        const QString home = urlPathWithoutSlash(tree.homeDir);
        const QString walk = home + QStringLiteral("/walk");
        // Deep enough that the lookup in the background hands the reads to a worker.
        QString below = QStringLiteral("x/y/z");
        for (int level = 0; level < 40; ++level)
            below += QStringLiteral("/d");
        // Only "old" sits at the deepest level; after any change it must never appear under the
        // looked-up path.
        makeFolders(walk, {below + QStringLiteral("/old")});
        const QString path = walk + QLatin1Char('/') + below;
        // These are atomics because the hook may run on the worker thread while the test thread
        // reads them afterwards.
        std::atomic<bool> changed = false;
        std::atomic<bool> changeFailed = false;
        const auto hook = [&](const QUrl &url) {
            // Just before the folder y is read, the folder x above it moves away (on the worker's
            // thread for a lookup in the background: no test macros here).
            if (changed || urlPathWithoutSlash(url) != walk + QStringLiteral("/x/y"))
                return;
            // Set before the change is made, so the change happens only once even if y is listed
            // again.
            changed = true;
            bool done = true;
            if (change == QLatin1String("removed"))
                done = QDir(walk + QStringLiteral("/x")).removeRecursively();
            else
                done = QDir().rename(walk + QStringLiteral("/x"), walk + QStringLiteral("/moved"));
            // For "replaced", x has just been renamed away, and a new chain ending in fresh is
            // built at the same path.
            if (change == QLatin1String("replaced"))
                done = done && QDir().mkpath(path + QStringLiteral("/fresh"));
            if (!done)
                changeFailed = true;
        };

        const QString id = QStringLiteral("home:") + path;
        if (inBackground) {
            const ListingHook listings(hook);
            QStringList answers;
            QCOMPARE(
                itemIdForPathInBackground(tree.allData, path, [&](const QString &found) { answers.append(found); }),
                std::nullopt);
            QTRY_COMPARE(answers, QStringList{id});
        } else {
            const ListingHook listings({}, hook);
            QCOMPARE(itemIdForPath(tree.allData, path), id);
        }
        QVERIFY(changed);
        QVERIFY(!changeFailed);
        const DirItemPtr walkNode = findItemById(tree.allData, nameBasedUUID(QStringLiteral("home:") + walk));
        QVERIFY(walkNode);
        // Whatever moved, the lookup must not leave walk stuck in a loading state.
        QVERIFY(!walkNode->isPopulating());
        QStringList shown = names(walkNode->children().value_or(QList<DirItemPtr>{}));
        shown.sort();
        const DirItemPtr found = findItemById(tree.allData, nameBasedUUID(id));
        if (change == QLatin1String("replaced")) {
            // After replacement, walk holds both the renamed old tree and the newly made x.
            QCOMPARE(shown, (QStringList{QStringLiteral("moved"), QStringLiteral("x")}));
            QVERIFY(found && found->populated());
            // The node at the path lists fresh, the contents of the new folder, not old.
            QCOMPARE(names(found->children().value_or(QList<DirItemPtr>{})), QStringList{QStringLiteral("fresh")});
        } else {
            // After a rename only moved remains; after a removal walk is empty, and neither case
            // has a node at the path.
            QCOMPARE(shown, change == QLatin1String("renamed") ? QStringList{QStringLiteral("moved")} : QStringList{});
            QVERIFY(!found);
        }
        // The old folder's contents never show up under the old path.
        QVERIFY(!findItemById(tree.allData, nameBasedUUID(id + QStringLiteral("/old"))));
    }

    // A long way of folders not loaded yet is read on a worker: the answer comes later, on the
    // main thread, with every folder on the way put in place as a lookup made at once puts it
    // (the same nodes, ids, children and disclosures). A short way, a loaded one, or a path past
    // PATH_MAX is answered at once.
    void itemIdForPathInBackgroundReadsLongWaysOnAWorker()
    {
        const QString home = urlPathWithoutSlash(sharedDirTree().homeDir);
        QString deep = home + QStringLiteral("/deep");
        for (int level = 1; level < 60; ++level)
            deep += QStringLiteral("/d");
        // middle lies 20 levels above the end of deep: each "/d" is two characters, so removing 40
        // characters drops 20 levels, leaving 39 below "deep".
        const QString middle = deep.left(deep.size() - 40);
        makeFolders(home, {deep.mid(home.size() + 1) + QStringLiteral("/inner"), QStringLiteral("short/a/b")});
        // Hidden, empty and linked entries at middle check that the worker lists them as a lookup
        // made at once does.
        makeFolders(middle, {QStringLiteral(".hidden/sub"), QStringLiteral("empty")});
        QVERIFY(QFile::link(home + QStringLiteral("/short"), middle + QStringLiteral("/link")));
        const QString id = QStringLiteral("home:") + deep;
        // Each node from `id` up: its identifier, whether that is its id, and its children (with
        // "+" for those that can be opened).
        const auto chain = [&id] {
            QStringList lines;
            for (DirItemPtr at = findItemById(sharedDirTree().allData, nameBasedUUID(id)); at; at = at->parent.lock()) {
                QStringList children;
                for (const DirItemPtr &child : at->children().value_or(QList<DirItemPtr>{}))
                    children.append(child->description() + (child->children() ? QStringLiteral("+") : QString()));
                children.sort();
                lines.append(QStringLiteral("%1 %2 %3 %4")
                                 .arg(at->idText(), at->id() == nameBasedUUID(at->idText()) ? "id" : "OTHER ID",
                                      at->populated() && !at->isPopulating() ? "loaded" : "NOT LOADED",
                                      children.join(u',')));
            }
            return lines;
        };
        QCOMPARE(itemIdForPath(sharedDirTree().allData, deep), id);
        // The chain produced by a lookup made at once is the reference the worker's result must
        // match line for line.
        const QStringList atOnce = chain();
        QCOMPARE(atOnce.size(), 61); // Home, "deep" and 59 levels below it

        // The tree is dropped so the second lookup starts again from unloaded folders.
        TestEnvironment::dropSharedTree();
        DirTree &tree = sharedDirTree();
        std::atomic<int> readsOnMain = 0;
        std::atomic<int> readsElsewhere = 0;
        QThread *const mainThread = QThread::currentThread();
        std::optional<ListingHook> listings;
        // Counts each listing by the thread it runs on, to show that none runs on the main thread.
        listings.emplace(
            [&](const QUrl &) { ++(QThread::currentThread() == mainThread ? readsOnMain : readsElsewhere); });
        QStringList answers;
        const auto answer = [&answers](const QString &found) { answers.append(found); };
        // An empty optional means the answer will come later through the callback.
        QVERIFY(!itemIdForPathInBackground(tree.allData, deep, answer));
        QVERIFY(tree.allData.first()->isPopulating()); // Home shows as loading meanwhile
        QVERIFY(answers.isEmpty());
        QTRY_COMPARE(answers, QStringList{id});
        listings.reset();
        QCOMPARE(readsOnMain.load(), 0);
        // 61 listings: one for each folder from Home down to the end of deep.
        QCOMPARE(readsElsewhere.load(), 61);
        QCOMPARE(chain(), atOnce);

        // Loaded, or a few folders only: at once.
        const QString none = QStringLiteral("(later)");
        // The path is loaded now, so the answer comes back at once.
        QCOMPARE(itemIdForPathInBackground(tree.allData, deep, answer).value_or(none), id);
        const QString shortId = QStringLiteral("home:") + home + QStringLiteral("/short/a/b");
        QCOMPARE(itemIdForPathInBackground(tree.allData, home + QStringLiteral("/short/a/b"), answer).value_or(none),
                 shortId);
        const DirItemPtr shortNode = findItemById(tree.allData, nameBasedUUID(shortId));
        QVERIFY(shortNode && shortNode->populated());
        QString longer = home;
        // Adds levels until the encoded path reaches PATH_MAX bytes. Such a path gets an empty
        // answer at once, and the callback is not called, so answers stays at one entry.
        while (QFile::encodeName(longer).size() < PATH_MAX)
            longer += QStringLiteral("/d");
        QCOMPARE(itemIdForPathInBackground(tree.allData, longer, answer).value_or(none), QString());
        QCoreApplication::processEvents();
        QCOMPARE(answers.size(), 1);
    }

    void itemIdForPathRefusesPathsPastPathMax()
    {
        DirTree &tree = sharedDirTree();
        const QString home = urlPathWithoutSlash(tree.homeDir);
        QString path = home;
        // The loop grows the path by "/d" to within one or two bytes of PATH_MAX - 1, then pads
        // the last name with 'e' to exactly PATH_MAX - 1 bytes. With PATH_MAX 4096, for example, a
        // 4094-byte path gets one 'e'.
        while (QFile::encodeName(path).size() < PATH_MAX - 2)
            path += QStringLiteral("/d");
        while (QFile::encodeName(path).size() < PATH_MAX - 1)
            path += QLatin1Char('e');
        // One byte short of PATH_MAX: looked up (Home is loaded on the way).
        QCOMPARE(QFile::encodeName(path).size(), PATH_MAX - 1);
        QCOMPARE(itemIdForPath(tree.allData, path), QStringLiteral("home:") + path);
        QVERIFY(tree.allData.first()->populated());
        // PATH_MAX bytes or more: refused, nothing loaded.
        TestEnvironment::dropSharedTree();
        DirTree &fresh = sharedDirTree();
        // One more byte reaches PATH_MAX, and the lookup gives an empty text.
        QCOMPARE(itemIdForPath(fresh.allData, path + QLatin1Char('e')), QString());
        QString longer = path;
        // A far longer path is refused the same way.
        while (longer.size() < 22029)
            longer += QStringLiteral("/d");
        QCOMPARE(itemIdForPath(fresh.allData, longer), QString());
        QVERIFY(!fresh.allData.first()->populated());
    }

    void isUnderVisibleRoot_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        // A trailing slash on the root still matches the root itself.
        QTest::newRow("the root itself") << "v:"
                                         << "/srv/a/"
                                         << "/srv/a" << true;
        QTest::newRow("below") << "v:"
                               << "/srv/a"
                               << "/srv/a/b" << true;
        // A shared beginning is not enough; the path must continue with a separator after the
        // root.
        QTest::newRow("same beginning, other folder") << "v:"
                                                      << "/srv/a"
                                                      << "/srv/ab" << false;
        // An empty prefix with root "/" covers every absolute path.
        QTest::newRow("start-up volume") << ""
                                         << "/"
                                         << "/srv" << true;
        // The home: prefix is hidden because the test switches showHome off.
        QTest::newRow("Home switched off") << "home:"
                                           << "/srv/a"
                                           << "/srv/a/b" << false;
    }

    void isUnderVisibleRoot()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(bool, expected);
        // showHome is off for every row, but only the home: row is affected by it.
        UserDefaults::standard().set(QStringLiteral("showHome"), false);
        QCOMPARE(::isUnderVisibleRoot(prefix, QUrl::fromLocalFile(root), path), expected);
    }

    void populateItemsForIdsLoadsNamedNodes()
    {
        makeFolders(m_home, {QStringLiteral("one/x"), QStringLiteral("two/y")});
        QList<DirItemPtr> items = {makeNode(m_home + QStringLiteral("/one"), QStringLiteral("p:")),
                                   makeNode(m_home + QStringLiteral("/two"), QStringLiteral("p:"))};
        // Marked as a category, the second node becomes a section header.
        items[1]->isCategory = true;
        const QString one = QStringLiteral("p:") + m_home + QStringLiteral("/one");
        const QString two = QStringLiteral("p:") + m_home + QStringLiteral("/two");
        // A list made only of commas names nothing and still succeeds.
        QVERIFY(populateItemsForIds(items, QStringLiteral(",,")));
        QVERIFY(populateItemsForIds(items, one + QLatin1Char(',') + two));
        QVERIFY(items[0]->populated());
        QVERIFY(!items[1]->populated()); // a section header is not loaded
        // One id that matches no node makes the whole call fail, even though the other id is
        // valid.
        QVERIFY(!populateItemsForIds(items, QStringLiteral("p:/nowhere,") + one));
    }

    void favoritesOrder()
    {
        const auto url = [](const char *path) { return QUrl::fromLocalFile(QString::fromLatin1(path)); };
        // With nothing stored, no URL has an index, and merging returns the given URLs in their
        // order, with trailing slashes added.
        QCOMPARE(favoritesOrderIndex(url("/a")), std::nullopt);
        QCOMPARE(mergeFavoritesOrder({url("/b"), url("/a")}), (QList<QUrl>{url("/b/"), url("/a/")}));

        // Stored: hidden h0 first, then A, hidden h1, B, hidden h2.
        Preferences::setFavoritesOrder(QList<QUrl>{url("/h0"), url("/A/"), url("/h1"), url("/B"), url("/h2")});
        // Hidden entries count toward the index, and a trailing slash makes no difference.
        QCOMPARE(favoritesOrderIndex(url("/A")), 1);
        QCOMPARE(favoritesOrderIndex(url("/B/")), 3);
        QCOMPARE(favoritesOrderIndex(url("/C")), std::nullopt);
        // Putting B before A moves each shown entry together with the hidden entries that follow
        // it (B with h2, A with h1). h0 has no shown entry before it, so it stays first.
        QCOMPARE(mergeFavoritesOrder({url("/B"), url("/A")}),
                 (QList<QUrl>{url("/h0"), url("/B/"), url("/h2"), url("/A/"), url("/h1")}));
        // A visible path listed twice repeats its group; an entry no longer shown joins the group
        // of the shown entry before it.
        QCOMPARE(mergeFavoritesOrder({url("/A"), url("/A")}),
                 (QList<QUrl>{url("/h0"), url("/A/"), url("/h1"), url("/B"), url("/h2"), url("/A/"), url("/h1"),
                              url("/B"), url("/h2")}));
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_home;
};

// Runs as a console test with no GUI application.
QTEST_GUILESS_MAIN(TestDirTree)
#include "tst_dirtree.moc"

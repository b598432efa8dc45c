#include "TreeFixture.h"

#include "DirTree.h"
#include "FolderTreeModel.h"
#include "MyOutlineView.h"
#include "TestEnvironment.h"
#include "TreeViewController.h"
#include "TreeViewDataSource.h"
#include "TreeViewDelegate.h"
#include "UserDefaults.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace TreeFixture;

// The controller over a hand-made tree: Favorites, and Home with folders a…; a tester checks the
// item model's contract all along, and no test may see a model reset.
class TestTreeViewController : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::shared_ptr<TreeViewController> m_controller;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<QSignalSpy> m_resets;
    QList<TreeViewItem> m_chosen;
    DirItemPtr m_home;
    DirItemPtr m_favorites;

    QString homePath() const { return m_home->path; }

    // Home's children: `names` as folders, each loaded and empty.
    QList<DirItemPtr> fillHome(const QStringList &names)
    {
        const QList<DirItemPtr> kids = folders(m_home, names, true);
        adopt(m_home, kids);
        return kids;
    }

    void makeController()
    {
        DirTree &tree = sharedDirTree();
        m_controller = TreeViewController::create(tree.allData, &DirItem::children, nullptr);
        connect(m_controller.get(), &TreeViewController::itemSelected, this,
                [this](const TreeViewItem &item) { m_chosen.append(item); });
        m_controller->registerWithTree();
        m_tester = std::make_unique<QAbstractItemModelTester>(&m_controller->model(),
                                                              QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_resets = std::make_unique<QSignalSpy>(&m_controller->model(), &QAbstractItemModel::modelReset);
        m_controller->widget()->resize(300, 240);
        m_controller->widget()->show();
    }

    MyOutlineView &outline() { return *m_controller->outlineView(); }
    TreeViewItem item(const DirItemPtr &node) { return m_controller->wrap(node); }
    bool expand(const DirItemPtr &node)
    {
        outline().expandItem(item(node));
        return outline().isItemExpanded(item(node));
    }
    QString selectedId()
    {
        const DirItemPtr node = m_controller->selectedItem();
        return node ? node->idText() : QString();
    }
    DirItemPtr child(const QString &name)
    {
        for (const DirItemPtr &kid : m_home->children().value_or(QList<DirItemPtr>{})) {
            if (kid->description() == name)
                return kid;
        }
        return nullptr;
    }
    // The names of the rows under `node`, as the model holds them once the rows of a large
    // folder have all come.
    QStringList rowNames(const DirItemPtr &node)
    {
        const QModelIndex parent = outline().rowIndex(item(node));
        const auto allCame = [&] {
            return m_controller->model().rowCount(parent) == m_controller->model().listedRowCount(parent);
        };
        if (!QTest::qWaitFor(allCame, 20000))
            return {QStringLiteral("the rows never all came")};
        QStringList names;
        for (int row = 0; row < m_controller->model().rowCount(parent); ++row)
            names.append(m_controller->model().index(row, 0, parent).data().toString());
        return names;
    }

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        DirTree &tree = sharedDirTree();
        m_favorites = root(QStringLiteral("/fav"), QStringLiteral("favorites:"), QStringLiteral("favorites"));
        m_home = root(homeRootPath(), QStringLiteral("home:"), QStringLiteral("home"), QStringLiteral("Home"));
        tree.allData = {m_favorites, m_home};
        m_chosen.clear();
    }

    void cleanup()
    {
        QVERIFY(!m_resets || m_resets->isEmpty());
        m_resets.reset();
        m_tester.reset();
        m_controller.reset();
        QCoreApplication::processEvents();
        m_env.reset();
    }

    // Expanding fetches a folder's rows; collapsing drops them with the expanded ids below, so a
    // folder opened again shows its subfolders closed.
    void collapseDropsTheSubtreeAndItsExpandedIds()
    {
        const QList<DirItemPtr> kids = fillHome({"a", "b"});
        adopt(kids[0], folders(kids[0], {"x", "y"}, true));
        makeController();
        QVERIFY(expand(m_home));
        QVERIFY(expand(kids[0]));
        QCOMPARE(rowNames(kids[0]), (QStringList{"x", "y"}));
        QCOMPARE(outline().expandedItemIds(), (QStringList{m_home->idText(), kids[0]->idText()}));

        outline().collapseItem(item(m_home));
        QVERIFY(outline().expandedItemIds().isEmpty());
        const QModelIndex homeRow = outline().rowIndex(item(m_home));
        QCOMPARE(m_controller->model().rowCount(homeRow), 0);
        QVERIFY(m_controller->model().hasChildren(homeRow));

        QVERIFY(expand(m_home));
        QCOMPARE(rowNames(m_home), (QStringList{"a", "b"}));
        QVERIFY(!outline().isItemExpanded(item(kids[0])));
    }

    // A selection inside a row that collapses goes away; Qt's move to a neighbour does not happen.
    void collapseAroundTheSelectionSelectsNothing()
    {
        const QList<DirItemPtr> kids = fillHome({"a", "b"});
        adopt(kids[0], folders(kids[0], {"x", "y"}, true));
        makeController();
        QVERIFY(expand(m_home));
        QVERIFY(expand(kids[0]));
        const DirItemPtr x = kids[0]->children()->at(0);
        QVERIFY(m_controller->selectItem(x, false));
        QCOMPARE(selectedId(), x->idText());
        outline().collapseItem(item(kids[0]));
        QVERIFY(!outline().currentSelectedRow().isValid());
        QVERIFY(m_controller->selectedItem() == nullptr);
    }

    // reloadAll(false) over replaced nodes, one folder gone and one new: expansion, selection and
    // scroll position survive, and no row keeps a node the model has dropped. Many rows are laid
    // out again rather than announced one by one.
    void reloadAllKeepsExpansionSelectionAndScroll_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("few rows") << 60;
        QTest::newRow("many rows") << 600;
    }

    void reloadAllKeepsExpansionSelectionAndScroll()
    {
        QFETCH(int, count);
        QStringList names;
        for (int i = 0; i < count; ++i)
            names.append(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')));
        fillHome(names);
        makeController();
        QVERIFY(expand(m_home));
        QVERIFY(m_controller->selectItem(child("f030"), true));
        outline().layoutNow();
        outline().verticalScrollBar()->setValue(400);
        const int offset = outline().verticalScrollBar()->value();
        QVERIFY(offset > 0);

        QStringList replaced = names;
        replaced.removeAll(QStringLiteral("f005"));
        replaced.append(QStringLiteral("g"));
        const QList<DirItemPtr> fresh = folders(m_home, replaced, true);
        adopt(m_home, fresh);
        m_controller->reloadAll(false);
        QCoreApplication::processEvents();

        QVERIFY(outline().isItemExpanded(item(m_home)));
        QCOMPARE(rowNames(m_home), replaced);
        QCOMPARE(selectedId(), homePath().prepend("home:") + QStringLiteral("/f030"));
        QCOMPARE(outline().verticalScrollBar()->value(), offset);
        const QModelIndex homeRow = outline().rowIndex(item(m_home));
        for (int row = 0; row < fresh.size(); ++row)
            QCOMPARE(outline().itemAt(m_controller->model().index(row, 0, homeRow))->value(), fresh[row]);
        QCOMPARE(outline().itemAt(homeRow)->value(), m_home);
    }

    // A large folder shows its first rows at once and the rest on later turns of the event loop.
    // Whatever happens meanwhile, the rows end as the folder's list, in order and each once; the
    // selected and the opened row stay.
    void largeFolderFillsInOrderWhateverHappensMeanwhile_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << QStringLiteral("nothing");
        QTest::newRow("rows come and go above, below and among those to come") << QStringLiteral("reload");
        QTest::newRow("hidden folders switched on among those to come") << QStringLiteral("hidden");
        QTest::newRow("closed and opened again") << QStringLiteral("reopen");
        QTest::newRow("the folder can no longer be read") << QStringLiteral("unreadable");
    }

    void largeFolderFillsInOrderWhateverHappensMeanwhile()
    {
        QFETCH(QString, meanwhile);
        QStringList names;
        for (int i = 0; i < 2500; ++i)
            names.append(QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')));
        QList<DirItemPtr> kids = folders(m_home, names, true);
        const DirItemPtr hidden = folder(m_home->path + QStringLiteral("/.h"), QStringLiteral("home:"),
                                         [](DirItem &n) { n.isHidden = true; });
        kids.insert(1800, hidden);
        adopt(m_home, kids);
        // The last of the first rows, which a reload below pushes further down.
        const DirItemPtr opened = kids[199];
        adopt(opened, folders(opened, {"x", "y"}, true));
        makeController();
        QVERIFY(expand(m_home));
        const QModelIndex homeRow = outline().rowIndex(item(m_home));
        QVERIFY(m_controller->model().rowCount(homeRow) > 0);
        QVERIFY(m_controller->model().rowCount(homeRow) < names.size());
        QVERIFY(expand(opened));
        QVERIFY(m_controller->selectItem(opened, false));

        QStringList expected = names;
        if (meanwhile == QLatin1String("reload")) {
            QList<DirItemPtr> changed = kids;
            changed.removeOne(kids[1]);
            changed.removeOne(kids[2400]);
            const QList<DirItemPtr> added = folders(m_home, {"a-new", "a-new2", "f1500b", "zz"}, true);
            changed.insert(1500, added[2]);
            changed.prepend(added[1]);
            changed.prepend(added[0]);
            changed.append(added[3]);
            adopt(m_home, changed);
            m_controller->reloadAll(false);
            expected.removeOne(QStringLiteral("f0001"));
            expected.removeOne(QStringLiteral("f2399"));
            expected.insert(1500, QStringLiteral("f1500b"));
            expected.prepend(QStringLiteral("a-new2"));
            expected.prepend(QStringLiteral("a-new"));
            expected.append(QStringLiteral("zz"));
        } else if (meanwhile == QLatin1String("hidden")) {
            UserDefaults::standard().set(QStringLiteral("showHiddenDirs"), true);
            m_controller->reloadRoots(sharedDirTree().allData);
            expected.insert(1800, QStringLiteral(".h"));
        } else if (meanwhile == QLatin1String("reopen")) {
            outline().collapseItem(item(m_home));
            QCoreApplication::processEvents();
            QVERIFY(expand(m_home));
        } else if (meanwhile == QLatin1String("unreadable")) {
            m_home->failLoad(std::nullopt);
            m_controller->reloadOutlineItem(m_home, true);
            expected.clear();
        }

        if (expected.isEmpty()) {
            // Nothing of the old list comes later.
            for (int turn = 0; turn < 20; ++turn)
                QCoreApplication::processEvents();
            QCOMPARE(m_controller->model().rowCount(outline().rowIndex(item(m_home))), 0);
            QVERIFY(m_controller->selectedItem() == nullptr);
            return;
        }
        QCOMPARE(rowNames(m_home), expected);
        if (meanwhile != QLatin1String("reopen")) {
            QCOMPARE(selectedId(), opened->idText());
            QVERIFY(outline().isItemExpanded(item(opened)));
            QCOMPARE(rowNames(opened), (QStringList{"x", "y"}));
        }
    }

    // A row asked for by its node while its folder is still filling comes at once, and is
    // selected; the rows then come on without it twice.
    void rowAskedForWhileItsFolderFillsComesAtOnce()
    {
        QStringList names;
        for (int i = 0; i < 3000; ++i)
            names.append(QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')));
        const QList<DirItemPtr> kids = fillHome(names);
        makeController();
        QVERIFY(expand(m_home));
        QVERIFY(m_controller->model().rowCount(outline().rowIndex(item(m_home))) < 2900);
        QVERIFY(m_controller->selectItem(kids[2900], true));
        QCOMPARE(selectedId(), kids[2900]->idText());
        QCOMPARE(rowNames(m_home), names);
        QCOMPARE(selectedId(), kids[2900]->idText());
    }

    // Rebuilding the roots re-reads the section switches: the switched-off section's row goes,
    // Home keeps its expansion and the selection.
    void reloadRootsFollowsTheSectionSwitches()
    {
        const QList<DirItemPtr> kids = fillHome({"a", "b"});
        makeController();
        QVERIFY(expand(m_home));
        QVERIFY(m_controller->selectItem(kids[1], false));
        UserDefaults::standard().set(QStringLiteral("showFavorites"), false);
        m_controller->reloadAll(true);
        QCOMPARE(m_controller->model().rowCount(), 1);
        QVERIFY(outline().isItemExpanded(item(m_home)));
        QCOMPARE(selectedId(), kids[1]->idText());
        UserDefaults::standard().set(QStringLiteral("showFavorites"), true);
        m_controller->reloadRoots(sharedDirTree().allData);
        QCOMPARE(m_controller->model().rowCount(), 2);
        QCOMPARE(selectedId(), kids[1]->idText());
    }

    // Hidden folders switched on reach the rows through the updater's single-row inserts: under
    // the expanded Home and under its expanded child, not inside the collapsed one.
    void hiddenFoldersSwitchedOnAreInsertedWhereShown()
    {
        const QList<DirItemPtr> kids = fillHome({"a", "b"});
        const auto hidden = [](const DirItemPtr &parent, const QString &name) {
            return folder(parent->path + QLatin1Char('/') + name, QStringLiteral("home:"),
                          [](DirItem &n) { n.isHidden = true; });
        };
        adopt(m_home, {kids[0], hidden(m_home, ".h"), kids[1]});
        adopt(kids[0], {hidden(kids[0], ".in")});
        adopt(kids[1], {hidden(kids[1], ".deep")});
        makeController();
        QVERIFY(expand(m_home));
        QVERIFY(expand(kids[0]));
        QCOMPARE(rowNames(m_home), (QStringList{"a", "b"}));
        QVERIFY(m_controller->selectItem(kids[1], false));
        QSignalSpy inserted(&m_controller->model(), &QAbstractItemModel::rowsInserted);

        UserDefaults::standard().set(QStringLiteral("showHiddenDirs"), true);
        m_controller->reloadRoots(sharedDirTree().allData);
        QCOMPARE(rowNames(m_home), (QStringList{"a", ".h", "b"}));
        QCOMPARE(rowNames(kids[0]), QStringList{".in"});
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(selectedId(), kids[1]->idText());
        QVERIFY(m_controller->dataSource().showHiddenDir);
    }

    // The filter caches are keyed by counts: a reload of a folder whose children were replaced by
    // as many others must show the new ones.
    void reloadItemSeesChildrenReplacedAtTheSameCount()
    {
        fillHome({"a", "b"});
        makeController();
        QVERIFY(expand(m_home));
        QCOMPARE(rowNames(m_home), (QStringList{"a", "b"}));
        adopt(m_home, folders(m_home, {"c", "d"}, true));
        m_controller->reloadItem(m_home);
        QCOMPARE(rowNames(m_home), (QStringList{"c", "d"}));
    }

    // Reloading a node that has no row, and ids that name nothing, change nothing and fail safely.
    void unknownNodesAndIds()
    {
        fillHome({"a"});
        makeController();
        const DirItemPtr stranger = node(QStringLiteral("/nowhere/else"));
        m_controller->reloadItem(stranger);
        m_controller->reloadOutlineItem(stranger, true);
        m_controller->updateDisclosure(stranger.get());
        QVERIFY(!m_controller->selectItemById(QStringLiteral("home:/nowhere/else/x")));
        QVERIFY(!m_controller->selectItemById(std::optional<QString>()));
        QVERIFY(!m_controller->selectItem(stranger, true));
        QCOMPARE(m_controller->model().rowCount(), 2);
    }

    // Select by id, each of its steps: the node itself; its nearest sibling when it vanished; the
    // nearest ancestor with a row; and a node that exists without a row reports success but
    // selects nothing.
    void selectItemByIdSteps()
    {
        const QList<DirItemPtr> kids = fillHome({"a", "c"});
        const DirItemPtr hidden = node(homePath() + QStringLiteral("/.hidden"), QStringLiteral("home:"),
                                       [](DirItem &n) { n.isHidden = true; });
        adopt(m_home, {kids[0], kids[1], hidden});
        adopt(kids[0], folders(kids[0], {"deep"}, true));
        makeController();
        QVERIFY(expand(m_home));

        QVERIFY(m_controller->selectItemById(kids[0]->idText()));
        QCOMPARE(selectedId(), kids[0]->idText());

        QVERIFY(m_controller->selectItemById(m_home->idText() + QStringLiteral("/b.txt")));
        QCOMPARE(selectedId(), kids[1]->idText());

        QVERIFY(m_controller->selectItemById(kids[0]->idText() + QStringLiteral("/gone/deeper")));
        QCOMPARE(selectedId(), kids[0]->idText());

        QVERIFY(m_controller->selectItemById(hidden->idText()));
        QCOMPARE(selectedId(), kids[0]->idText());
    }

    // The nearest sibling of a vanished dotted name is searched among the dotted names first,
    // forwards, then backwards.
    void nearestSiblingOfADottedName()
    {
        UserDefaults::standard().set(QStringLiteral("showHiddenDirs"), true);
        const QList<DirItemPtr> kids = fillHome({"a", "c", ".w", ".y"});
        makeController();
        QVERIFY(expand(m_home));
        QVERIFY(m_controller->selectNearestSibling(m_home->idText() + QStringLiteral("/.x")));
        QCOMPARE(selectedId(), kids[3]->idText());
        // Without a row for .y the backward walk reaches .w before c.
        kids[3]->failLoad();
        m_controller->reloadItem(m_home);
        QVERIFY(m_controller->selectNearestSibling(m_home->idText() + QStringLiteral("/.x")));
        QCOMPARE(selectedId(), kids[2]->idText());
    }

    // Below the bare "/" root a vanished folder's parent id is "/", not the empty text.
    void nearestSiblingBelowTheBareRoot()
    {
        const DirItemPtr disk = root(QStringLiteral("/"), QString(), QStringLiteral("hd"));
        adopt(disk, {node(QStringLiteral("/a"), QString()), node(QStringLiteral("/c"), QString())});
        sharedDirTree().allData = {disk};
        makeController();
        QVERIFY(expand(disk));
        QVERIFY(m_controller->selectItemById(QStringLiteral("/b")));
        QCOMPARE(selectedId(), QStringLiteral("/c"));
    }

    // A pending selection waits through reloads until its node has a row; a second one never
    // replaces it; a folder id ending in "/" still contains what lies below it.
    void pendingSelection()
    {
        const QList<DirItemPtr> kids = fillHome({"Old"});
        adopt(kids[0], folders(kids[0], {"sub"}, true));
        makeController();
        QVERIFY(expand(m_home));
        QVERIFY(expand(kids[0]));
        const DirItemPtr sub = kids[0]->children()->at(0);
        const DirItemPtr renamed = folder(homePath() + QStringLiteral("/New"));
        QVERIFY(m_controller->rememberPendingSelection(sub, {{kids[0], renamed}}));
        QCOMPARE(m_controller->pendingSelectionIdString, renamed->idText());
        QVERIFY(!m_controller->rememberPendingSelection(sub, {{kids[0], node(homePath() + QStringLiteral("/Other"))}}));
        QCOMPARE(m_controller->pendingSelectionIdString, renamed->idText());

        QVERIFY(!m_controller->selectPendingSelection());
        m_controller->reloadAll(false);
        QCOMPARE(m_controller->pendingSelectionIdString, renamed->idText());

        adopt(m_home, {renamed});
        m_controller->reloadItem(m_home);
        QVERIFY(!m_controller->pendingSelectionIdString);
        QCOMPARE(selectedId(), renamed->idText());

        const DirItemPtr slashRoot = node(QStringLiteral("/"), QString());
        const DirItemPtr below = node(QStringLiteral("/Users/ann"), QString());
        m_controller->pendingSelectionIdString.reset();
        QVERIFY(m_controller->rememberPendingSelection(below, {{slashRoot, node(QStringLiteral("/"), QString())}}));
        m_controller->pendingSelectionIdString.reset();
        const DirItemPtr trailing = node(homePath() + QStringLiteral("/Old/"));
        QVERIFY(m_controller->rememberPendingSelection(sub, {{trailing, renamed}}));
    }

    // Revealing nothing selects the Home root through a substitute node, and the selection is
    // told once, after the reveal; a section header reveals Home the same way, also once.
    void revealWithoutANodeSelectsHome()
    {
        fillHome({"a"});
        makeController();
        m_controller->revealItem(nullptr);
        QCOMPARE(selectedId(), m_home->idText());
        QVERIFY(m_chosen.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(m_chosen.size(), 1);
        QCOMPARE(m_chosen.first().value()->idText(), m_home->idText());

        m_chosen.clear();
        const DirItemPtr header = node(QString(), QStringLiteral("tags:"), [](DirItem &n) { n.isCategory = true; });
        m_controller->revealItem(header);
        QCoreApplication::processEvents();
        QCOMPARE(m_chosen.size(), 1);
        QCOMPARE(selectedId(), m_home->idText());
    }

    // Revealing a folder many levels down opens exactly its ancestors, outermost first, with
    // every row on the way fetched although the rows are laid out only once; the folder is
    // selected and scrolled to. Revealing its parent next, after a reload of the roots as the
    // panel does, keeps that set, and a new tree given the list opens the same rows.
    void revealingADeepFolderOpensExactlyItsAncestors()
    {
        // Each level holds "d", which goes on, and "s" beside it.
        fillHome({"d", "s"});
        QList<DirItemPtr> chain{child(QStringLiteral("d"))};
        for (int level = 1; level < 40; ++level)
            chain.append(adopt(chain.last(), folders(chain.last(), {"d", "s"}, true))->children()->first());
        // Loaded and empty, so that revealing it reads no folder.
        const DirItemPtr deepest = adopt(chain.takeLast(), {});
        makeController();
        QVERIFY(expand(m_favorites));
        QCoreApplication::processEvents();

        m_controller->revealItem(deepest);

        QStringList ancestors{m_home->idText()};
        for (const DirItemPtr &node : std::as_const(chain))
            ancestors.append(node->idText());
        QCOMPARE(selectedId(), deepest->idText());
        QCOMPARE(outline().expandedItemIds(), QStringList{m_favorites->idText()} + ancestors);
        for (const DirItemPtr &node : std::as_const(chain)) {
            QVERIFY2(outline().isItemExpanded(item(node)), qPrintable(node->idText()));
            const DirItemPtr beside = node->parent.lock()->children()->last();
            QVERIFY(outline().rowIndex(item(beside)).isValid());
            QVERIFY(!outline().isItemExpanded(item(beside)));
        }
        QVERIFY(!outline().isItemExpanded(item(deepest)));
        const QRect shown = outline().visualRect(outline().rowIndex(item(deepest)));
        // Scrolled to vertically (the tree does not scroll sideways unless asked to).
        QVERIFY2(shown.height() > 0 && shown.top() >= 0 && shown.top() < outline().viewport()->height(),
                 "the revealed row was not scrolled to");

        // The next dialog shows the folder above.
        outline().setExpandedItemIds(ancestors);
        m_controller->reloadRoots(sharedDirTree().allData);
        m_controller->revealItem(chain.last());
        QCOMPARE(selectedId(), chain.last()->idText());
        QCOMPARE(outline().expandedItemIds(), ancestors);
        QVERIFY(!outline().isItemExpanded(item(m_favorites)));
        QVERIFY(outline().rowIndex(item(deepest)).isValid());

        // Another tree given the list opens the same rows.
        m_tester.reset();
        m_resets.reset();
        m_controller.reset();
        makeController();
        outline().setExpandedItemIds(ancestors);
        m_controller->applyExpandedItemIds();
        QCOMPARE(outline().expandedItemIds(), ancestors);
        for (const DirItemPtr &node : std::as_const(chain))
            QVERIFY2(outline().isItemExpanded(item(node)), qPrintable(node->idText()));
        QVERIFY(!outline().isItemExpanded(item(deepest)));
        QVERIFY(outline().visualRect(outline().rowIndex(item(deepest))).height() > 0);
    }

    // A folder revealed 1,000 levels down has its label in view, whether the tree scrolls
    // sideways by the setting or not: the rows are scrolled so that the label, not the far
    // left of the tree, shows.
    void revealingAVeryDeepFolderShowsItsLabel_data()
    {
        QTest::addColumn<bool>("horizontalScroller");
        QTest::newRow("no horizontal scroller") << false;
        QTest::newRow("horizontal scroller") << true;
    }
    void revealingAVeryDeepFolderShowsItsLabel()
    {
        QFETCH(bool, horizontalScroller);
        UserDefaults::standard().set(QStringLiteral("showTreeHScroll"), horizontalScroller);
        fillHome({"d"});
        DirItemPtr deepest = child(QStringLiteral("d"));
        for (int level = 1; level < 1000; ++level)
            deepest = adopt(deepest, folders(deepest, {"d"}, true))->children()->first();
        adopt(deepest, {});
        makeController();
        QCoreApplication::processEvents();

        m_controller->revealItem(deepest);
        QCoreApplication::processEvents();

        QCOMPARE(selectedId(), deepest->idText());
        const QRect label = outline().visualRect(outline().rowIndex(item(deepest)));
        const int width = outline().viewport()->width();
        QVERIFY2(label.left() >= 0 && label.left() < width / 2 && label.right() > width / 2,
                 qPrintable(QStringLiteral("label at %1..%2 in a viewport %3 wide")
                                .arg(label.left())
                                .arg(label.right())
                                .arg(width)));
        QVERIFY2(label.top() >= 0 && label.bottom() <= outline().viewport()->height(),
                 qPrintable(QStringLiteral("row at %1..%2 in a viewport %3 high, scroller %4")
                                .arg(label.top())
                                .arg(label.bottom())
                                .arg(outline().viewport()->height())
                                .arg(outline().horizontalScrollBar()->isVisible())));
    }

    // A user's selection is told once per change, never while the tree reloads.
    void selectionReachesTheHandlerOncePerChange()
    {
        const QList<DirItemPtr> kids = fillHome({"a", "b"});
        makeController();
        QVERIFY(expand(m_home));
        outline().selectRow(outline().rowIndex(item(kids[0])));
        outline().selectRow(outline().rowIndex(item(kids[0])));
        QCOMPARE(m_chosen.size(), 1);
        outline().isUpdating = true;
        outline().selectRow(outline().rowIndex(item(kids[1])));
        outline().isUpdating = false;
        QCOMPARE(m_chosen.size(), 1);
        QCOMPARE(m_controller->delegate().selectedItem->value(), kids[0]);
    }

    // Scrolling back clamps an offset past the end of a shorter tree to its bottom.
    void scrollRestoreIsClamped()
    {
        QStringList names;
        for (int i = 0; i < 40; ++i)
            names.append(QStringLiteral("n%1").arg(i));
        fillHome(names);
        makeController();
        QVERIFY(expand(m_home));
        outline().layoutNow();
        const int maximum = outline().verticalScrollBar()->maximum();
        QVERIFY(maximum > 0);
        m_controller->restoreScrollOffset(maximum + 5000);
        QCOMPARE(m_controller->verticalScrollOffset(), double(maximum));
        m_controller->restoreScrollOffset(12);
        QCOMPARE(m_controller->verticalScrollOffset(), 12.0);
    }

    // Once shown, the configured sections open: Home by default.
    void viewDidAppearExpandsHome()
    {
        fillHome({"a"});
        makeController();
        m_controller->viewDidAppear();
        QVERIFY(!outline().isItemExpanded(item(m_home)));
        QCoreApplication::processEvents();
        QVERIFY(outline().isItemExpanded(item(m_home)));
        QVERIFY(!outline().isItemExpanded(item(m_favorites)));
    }

    // The model's applyExpandedItemIds: rows not listed collapse, listed rows that are loaded
    // expand, the list is unchanged; a node loaded later expands on the next call.
    void applyExpandedItemIds()
    {
        const QList<DirItemPtr> kids = fillHome({"a", "b"});
        makeController();
        QVERIFY(expand(m_favorites));
        const QStringList ids{m_home->idText(), kids[0]->idText() + QStringLiteral("/later"), kids[0]->idText()};
        outline().setExpandedItemIds(ids);
        m_controller->applyExpandedItemIds();
        QVERIFY(!outline().isItemExpanded(item(m_favorites)));
        QVERIFY(outline().isItemExpanded(item(m_home)));
        QVERIFY(outline().isItemExpanded(item(kids[0])));
        QCOMPARE(outline().expandedItemIds(), ids);

        const DirItemPtr later = folder(kids[0]->path + QStringLiteral("/later"));
        adopt(kids[0], {later});
        m_controller->reloadItem(kids[0]);
        m_controller->applyExpandedItemIds();
        QVERIFY(outline().isItemExpanded(item(later)));
        QCOMPARE(outline().expandedItemIds(), ids);
    }

    // Qt's ways of revealing a hidden row are closed: making it current does not expand its
    // parent, and expanding it stores nothing (it would open with its parent later).
    void hiddenRowsAreNeitherRevealedNorExpanded()
    {
        const QList<DirItemPtr> kids = fillHome({"a", "b"});
        adopt(kids[0], folders(kids[0], {"x", "y"}, true));
        const DirItemPtr x = kids[0]->children()->at(0);
        adopt(x, folders(x, {"deep"}, true));
        makeController();
        QVERIFY(expand(m_home));
        QVERIFY(expand(kids[0]));
        // "a" closed with its rows kept, as a model may hold them.
        const QModelIndex aRow = outline().rowIndex(item(kids[0]));
        {
            const QSignalBlocker blocker(&outline());
            outline().collapse(aRow);
        }
        const QModelIndex xRow = m_controller->model().indexOf(item(x));
        QVERIFY(xRow.isValid());
        QVERIFY(!outline().isExpanded(aRow));

        outline().setCurrentIndex(xRow);
        QVERIFY2(!outline().isExpanded(aRow), "making a hidden row current expanded its parent");

        outline().expandItem(item(x));
        QVERIFY(!outline().isExpanded(xRow));
        QVERIFY(!outline().expandedItemIds().contains(x->idText()));
        outline().expand(aRow);
        QVERIFY2(!outline().isItemExpanded(item(x)), "a hidden row's expansion was stored");
        QCOMPARE(outline().expandedItemIds(), (QStringList{m_home->idText(), kids[0]->idText()}));
    }

    // The selected row going away selects nothing, not its next sibling.
    void removingTheSelectedRowSelectsNothing()
    {
        const QList<DirItemPtr> kids = fillHome({"a", "b", "c"});
        makeController();
        QVERIFY(expand(m_home));
        QVERIFY(m_controller->selectItem(kids[1], false));
        QCOMPARE(selectedId(), kids[1]->idText());
        // The model's own removal: the controller's reloads look for a replacement themselves.
        m_controller->model().removeItem(item(m_home), 1);
        QCoreApplication::processEvents();
        QCOMPARE(rowNames(m_home), (QStringList{"a", "c"}));
        QVERIFY2(!outline().currentSelectedRow().isValid(), "a neighbour was selected after the removal");
        QVERIFY(!outline().selectionModel()->hasSelection());
    }

    // Clicks: a left click on a row that cannot be selected keeps the selection (Qt clears it), a
    // right click anywhere keeps it (Qt selects the clicked row).
    void clicksThatMustNotChangeTheSelection()
    {
        m_favorites->isCategory = true;
        const QList<DirItemPtr> kids = fillHome({"a", "b"});
        makeController();
        QVERIFY(QTest::qWaitForWindowExposed(m_controller->widget()));
        QVERIFY(expand(m_home));
        QVERIFY(m_controller->selectItem(kids[0], false));
        const auto clickAt = [&](const DirItemPtr &node) {
            return outline().visualRect(outline().rowIndex(item(node))).center();
        };
        QVERIFY(!(m_controller->model().flags(outline().rowIndex(item(m_favorites))) & Qt::ItemIsSelectable));

        QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, clickAt(m_favorites));
        QCOMPARE(selectedId(), kids[0]->idText());
        QCOMPARE(outline().currentSelectedRow(), outline().rowIndex(item(kids[0])));

        QTest::mouseClick(outline().viewport(), Qt::RightButton, {}, clickAt(kids[1]));
        QCOMPARE(outline().currentSelectedRow(), outline().rowIndex(item(kids[0])));
        QCOMPARE(selectedId(), kids[0]->idText());

        // A left click on a selectable row still selects it.
        QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, clickAt(kids[1]));
        QCOMPARE(outline().currentSelectedRow(), outline().rowIndex(item(kids[1])));
    }

    // Companion mode hides what a dialog cannot go to.
    void companionModeHidesNonDestinations()
    {
        const DirItemPtr remote = root(QStringLiteral("/srv"), QStringLiteral("sftp-host:"), QStringLiteral("remote"));
        sharedDirTree().allData.append(remote);
        makeController();
        QCOMPARE(m_controller->model().rowCount(), 3);
        m_controller->setCompanionMode(true);
        QVERIFY(outline().isDialogCompanion);
        QCOMPARE(m_controller->model().rowCount(), 2);
    }
};

QTEST_MAIN(TestTreeViewController)
#include "tst_treeviewcontroller.moc"

/*
 * Qt Test cases that check how TreeViewDataSource decides which roots and child folders show, when
 * a folder can expand, what it gives past the end of a child list, and how TreeViewItem wrappers
 * compare. Each test builds a small DirItem tree with the fixture helpers root, node, folder and
 * adopt. Where needed it first writes settings into UserDefaults::standard(). It then asks either
 * the static visibility functions or a TreeViewDataSource built on wrapped roots. Data-driven
 * tests pair a _data function that declares columns and rows with a body that fetches them by the
 * same column names.
 */
#include "TreeFixture.h"
#include "TreeViewDataSource.h"

#include "DirTree.h"
#include "ModuleGlobals.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QTest>

using namespace TreeFixture;

namespace {

// Member pointer that every wrapper in these tests uses to reach a node's children.
const ChildrenPath kChildren = &DirItem::children;

// Locks the node's parent link so the wrapper records the chain the node hangs under; if the
// parent is already gone, lock gives an empty pointer.
TreeViewItem wrapped(const DirItemPtr &node) { return TreeViewItem(kChildren, node, node->parent.lock()); }

using StoredSettings = QVariantMap;

// Each key and value goes into the standard UserDefaults; an empty map writes nothing, so the row
// keeps whatever the environment already holds.
void apply(const StoredSettings &settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        UserDefaults::standard().set(it.key(), it.value());
}

} // namespace

// Registered so QTest columns can carry ChildVisibility values and the std::function adjusters
// used by childVisibility_data.
Q_DECLARE_METATYPE(TreeViewDataSource::ChildVisibility)
Q_DECLARE_METATYPE(std::function<void(DirItem &)>)

class TestTreeViewDataSource : public QObject
{
    Q_OBJECT

private:
    // Owned by the test object and replaced for every test function through init and cleanup.
    std::unique_ptr<TestEnvironment> m_env;

private slots:
    // Runs before each test function so every test starts from a new TestEnvironment.
    void init() { m_env = std::make_unique<TestEnvironment>(); }

    void cleanup() { m_env.reset(); }

    // Each row gives a root's node type, its prefix, the settings to store, the
    // hideNonDestinations flag and whether the root should show. The rows show that
    // hideNonDestinations hides trash even with showTrash on, yet keeps home visible.
    void rootVisibility_data()
    {
        QTest::addColumn<QString>("nodeType");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<StoredSettings>("settings");
        QTest::addColumn<bool>("hideNonDestinations");
        QTest::addColumn<bool>("visible");

        // Empty map, so apply stores nothing and the row checks the default behaviour of that root
        // type.
        const StoredSettings none;
        QTest::newRow("home by default") << "home"
                                         << "home:" << none << false << true;
        QTest::newRow("home switched off") << "home"
                                           << "home:" << StoredSettings{{"showHome", false}} << false << false;
        QTest::newRow("favorites switched off")
            << "favorites"
            << "favorites:" << StoredSettings{{"showFavorites", false}} << false << false;
        QTest::newRow("trash off by default") << "trash"
                                              << "" << none << false << false;
        QTest::newRow("trash switched on") << "trash"
                                           << "" << StoredSettings{{"showTrash", true}} << false << true;
        QTest::newRow("ratings off by default") << "ratings"
                                                << "ratings:" << none << false << false;
        QTest::newRow("searches off by default") << "searches"
                                                 << "searches:" << none << false << false;
        QTest::newRow("recent by default") << "recent"
                                           << "" << none << false << true;
        QTest::newRow("recent switched off") << "recent"
                                             << "" << StoredSettings{{"showRecents", false}} << false << false;
        QTest::newRow("idevice switched off")
            << "idevice"
            << "idevice-x:" << StoredSettings{{"showIDevices", false}} << false << false;
        QTest::newRow("network shares switched off") << "nd"
                                                     << "1f2e:" << StoredSettings{{"showND", false}} << false << false;
        // A volume root stays visible with both showHD and showED stored as false, so these
        // switches do not affect the volume type.
        QTest::newRow("unknown type ignores the switches")
            << "volume"
            << "a1:" << StoredSettings{{"showHD", false}, {"showED", false}} << false << true;
        QTest::newRow("tags hidden beside a dialog although on") << "tags"
                                                                 << "tags:" << none << true << false;
        QTest::newRow("trash hidden beside a dialog although on")
            << "trash"
            << "" << StoredSettings{{"showTrash", true}} << true << false;
        QTest::newRow("recent hidden beside a dialog") << "recent"
                                                       << "" << none << true << false;
        QTest::newRow("remote connection hidden beside a dialog") << "remote"
                                                                  << "sftp-host:" << none << true << false;
        // The node type is empty and only the prefix is remote, so the prefix alone is enough to
        // hide a root beside a dialog.
        QTest::newRow("remote prefix of an untyped root hidden beside a dialog")
            << ""
            << "s3-bucket:" << none << true << false;
        QTest::newRow("remote connection shown elsewhere") << "remote"
                                                           << "sftp-host:" << none << false << true;
        QTest::newRow("home beside a dialog") << "home"
                                              << "home:" << none << true << true;
    }

    // Settings are applied before rootVisibilityFromSettings is called, so the derived visibility
    // is built after the row's values are stored.
    void rootVisibility()
    {
        QFETCH(QString, nodeType);
        QFETCH(QString, prefix);
        QFETCH(StoredSettings, settings);
        QFETCH(bool, hideNonDestinations);
        QFETCH(bool, visible);
        apply(settings);
        const DirItemPtr section = root(QStringLiteral("/r"), prefix, nodeType);
        const auto visibility = TreeViewDataSource::rootVisibilityFromSettings(hideNonDestinations);
        QCOMPARE(TreeViewDataSource::isRootVisible(wrapped(section), visibility), visible);
    }

    // Each row pairs a change to a fresh child with a ChildVisibility and the expected answer from
    // isChildVisible.
    void childVisibility_data()
    {
        using Adjust = std::function<void(DirItem &)>;
        QTest::addColumn<Adjust>("adjust");
        QTest::addColumn<TreeViewDataSource::ChildVisibility>("visibility");
        QTest::addColumn<bool>("visible");

        const TreeViewDataSource::ChildVisibility defaults; // hidden off, packages off, archives on
        // Copies the defaults and applies one change, so each row differs from the defaults in
        // only the field it names.
        auto with = [&](auto change) {
            TreeViewDataSource::ChildVisibility v = defaults;
            change(v);
            return v;
        };
        const Adjust plain = [](DirItem &) {};
        const Adjust hidden = [](DirItem &n) { n.isHidden = true; };
        const Adjust package = [](DirItem &n) { n.isPackage = true; };
        const Adjust app = [](DirItem &n) { n.isApp = true; };
        const Adjust archive = [](DirItem &n) { n.isArchive = true; };
        const Adjust textTag = [](DirItem &n) { n.isTextTagNode = true; };
        // failLoad marks the child as failed to load, and the row expects such a child hidden
        // under the defaults.
        const Adjust forbidden = [](DirItem &n) { n.failLoad(); };
        // Combines forceVisible with three conditions that each hide a child on their own; the row
        // expects it visible, so forceVisible outranks hidden, failed load and package.
        const Adjust forced = [](DirItem &n) {
            n.forceVisible = true;
            n.isHidden = true;
            n.failLoad();
            n.isPackage = true;
        };
        // With forceVisible still set, the row expects this archive hidden beside a dialog, so
        // forceVisible does not outrank hideNonDestinations for archives.
        const Adjust forcedArchive = [](DirItem &n) {
            n.forceVisible = true;
            n.isArchive = true;
        };
        const Adjust link = [](DirItem &n) { n.setDestinationUrl(QUrl::fromLocalFile(QStringLiteral("/elsewhere/"))); };
        // The row expects this link hidden under hideResolved even with forceVisible set.
        const Adjust forcedLink = [](DirItem &n) {
            n.forceVisible = true;
            n.setDestinationUrl(QUrl::fromLocalFile(QStringLiteral("/elsewhere/")));
        };
        // Gives the child a remote prefix and clears the id caches after the change; the row
        // expects such a child hidden beside a dialog.
        const Adjust remote = [](DirItem &n) {
            n.prefix = QStringLiteral("ftp-host:");
            n.clearIdCaches();
        };

        QTest::newRow("plain folder") << plain << defaults << true;
        QTest::newRow("hidden folder") << hidden << defaults << false;
        QTest::newRow("hidden folder, hidden shown") << hidden << with([](auto &v) { v.showHiddenDir = true; }) << true;
        QTest::newRow("package") << package << defaults << false;
        QTest::newRow("application") << app << defaults << false;
        QTest::newRow("package, packages shown") << package << with([](auto &v) { v.showPackages = true; }) << true;
        QTest::newRow("archive") << archive << defaults << true;
        QTest::newRow("archive, archives off") << archive << with([](auto &v) { v.showZipDir = false; }) << false;
        QTest::newRow("archive beside a dialog")
            << archive << with([](auto &v) { v.hideNonDestinations = true; }) << false;
        QTest::newRow("forced archive beside a dialog")
            << forcedArchive << with([](auto &v) { v.hideNonDestinations = true; }) << false;
        QTest::newRow("remote child beside a dialog")
            << remote << with([](auto &v) { v.hideNonDestinations = true; }) << false;
        QTest::newRow("text tag") << textTag << defaults << false;
        QTest::newRow("text tag, text tags shown") << textTag << with([](auto &v) { v.showTextTags = true; }) << true;
        QTest::newRow("forbidden") << forbidden << defaults << false;
        QTest::newRow("forced visible beats forbidden, hidden, package") << forced << defaults << true;
        QTest::newRow("link below the trash") << link << with([](auto &v) { v.hideResolved = true; }) << false;
        QTest::newRow("forced link below the trash")
            << forcedLink << with([](auto &v) { v.hideResolved = true; }) << false;
        QTest::newRow("link elsewhere") << link << defaults << true;
    }

    // The child is changed before adopt, so the parent takes in a node that is already in its
    // final state; every row uses the same home root as parent.
    void childVisibility()
    {
        using Adjust = std::function<void(DirItem &)>;
        QFETCH(Adjust, adjust);
        QFETCH(TreeViewDataSource::ChildVisibility, visibility);
        QFETCH(bool, visible);
        const DirItemPtr parent = root(QStringLiteral("/h"), QStringLiteral("home:"), QStringLiteral("home"));
        const DirItemPtr child = node(QStringLiteral("/h/x"));
        adjust(*child);
        adopt(parent, {child});
        QCOMPARE(TreeViewDataSource::isChildVisible(wrapped(child), visibility), visible);
    }

    // The program's own Favorites folder never shows as an ordinary child, wherever it is listed.
    void favoritesFolderItselfIsHidden()
    {
        // Creates the Favorites folder so that favoritesFolderURL has a value to check and use.
        createFavoritesFolder();
        QVERIFY(favoritesFolderURL());
        const QString favorites = favoritesFolderURL()->toLocalFile();
        const DirItemPtr parent = root(QStringLiteral("/h"), QStringLiteral("home:"), QStringLiteral("home"));
        // A trailing slash is cut to match the node path form, so "/x/Favorites/" becomes
        // "/x/Favorites".
        const DirItemPtr itself = node(favorites.endsWith('/') ? favorites.chopped(1) : favorites);
        const DirItemPtr beside = node(QStringLiteral("/h/Other"));
        adopt(parent, {itself, beside});
        TreeViewDataSource source({wrapped(parent)});
        // Two children are adopted but only "Other" should be listed; the size check below
        // confirms the Favorites folder itself was dropped.
        QCOMPARE(names(QList<DirItemPtr>{source.visibleChildren(wrapped(parent)).first().value()}),
                 QStringList{"Other"});
        QCOMPARE(source.visibleChildren(wrapped(parent)).size(), 1);
    }

    // The data source reads the folder filters from the settings and filters below a node in the
    // trash with hideResolved.
    void visibleChildrenUseTheSettingsAndTheParent()
    {
        // Stored before the source is built, and the following check shows the source took
        // showHiddenDir from this setting.
        UserDefaults::standard().set(QStringLiteral("showHiddenDirs"), true);
        const DirItemPtr trash = root(QStringLiteral("/t"), QString(), QStringLiteral("trash"));
        const DirItemPtr hidden = node(QStringLiteral("/t/.h"), QString(), [](DirItem &n) { n.isHidden = true; });
        const DirItemPtr link = node(QStringLiteral("/t/l"), QString(), [](DirItem &n) {
            n.setDestinationUrl(QUrl::fromLocalFile(QStringLiteral("/elsewhere/")));
        });
        // The trash root holds two children: the hidden one is shown because of the setting, and
        // the link is dropped because its parent is the trash, so one is left.
        adopt(trash, {hidden, link});
        TreeViewDataSource source({wrapped(trash)});
        QVERIFY(source.showHiddenDir);
        QCOMPARE(source.visibleChildren(wrapped(trash)).size(), 1);
        QCOMPARE(source.visibleChildren(wrapped(trash)).first().value(), hidden);
    }

    // The four children cover the expandability cases: a node never given children is not
    // expandable, an empty folder is, one with only hidden children is not, and one with at least
    // one visible child is.
    void expandability()
    {
        const DirItemPtr home = root(QStringLiteral("/h"), QStringLiteral("home:"), QStringLiteral("home"));
        const DirItemPtr unloaded = node(QStringLiteral("/h/a"));
        const DirItemPtr empty = folder(QStringLiteral("/h/b"));
        const DirItemPtr allHidden = node(QStringLiteral("/h/c"));
        adopt(allHidden,
              {node(QStringLiteral("/h/c/.x"), QStringLiteral("home:"), [](DirItem &n) { n.isHidden = true; })});
        const DirItemPtr someVisible = node(QStringLiteral("/h/d"));
        adopt(someVisible,
              {node(QStringLiteral("/h/d/.x"), QStringLiteral("home:"), [](DirItem &n) { n.isHidden = true; }),
               node(QStringLiteral("/h/d/y"))});
        adopt(home, {unloaded, empty, allHidden, someVisible});
        TreeViewDataSource source({wrapped(home)});
        QVERIFY(!source.isItemExpandable(wrapped(unloaded)));
        QVERIFY(source.isItemExpandable(wrapped(empty)));
        QVERIFY(!source.isItemExpandable(wrapped(allHidden)));
        QVERIFY(source.isItemExpandable(wrapped(someVisible)));
    }

    // Past the end of a list the outline gets a placeholder node instead of a failure.
    void childPastTheEndIsAPlaceholder()
    {
        // adopt returns the parent, so the root can be built and filled in one expression.
        const DirItemPtr home = adopt(root(QStringLiteral("/h"), QStringLiteral("home:"), QStringLiteral("home")),
                                      {node(QStringLiteral("/h/a"))});
        TreeViewDataSource source({wrapped(home)});
        const auto inside = source.child(0, wrapped(home));
        QVERIFY(inside.item);
        QCOMPARE(inside.item->value()->path, QStringLiteral("/h/a"));
        // Indices 1 and 7 are both past the single child at index 0; each should give no item and
        // an empty placeholder.
        for (const int index : {1, 7}) {
            const auto past = source.child(index, wrapped(home));
            QVERIFY(!past.item);
            QVERIFY(past.placeholder);
            QVERIFY(past.placeholder->isEmpty);
        }
        // nullopt asks for the top level, which holds the one root passed to the source.
        QCOMPARE(source.numberOfChildren(std::nullopt), 1);
    }

    // Wrappers are equal by chain: made at different times for one node they are equal; one
    // folder reached under Home and under Favorites gives two different items.
    void wrapperIdentity()
    {
        // The same path, "/h/Docs", is added under a home root and a favorites root so identity
        // can be compared across the two chains.
        const DirItemPtr home = root(QStringLiteral("/h"), QStringLiteral("home:"), QStringLiteral("home"));
        const DirItemPtr favorites =
            root(QStringLiteral("/fav"), QStringLiteral("favorites:"), QStringLiteral("favorites"));
        const DirItemPtr viaHome = node(QStringLiteral("/h/Docs"), QStringLiteral("home:"));
        const DirItemPtr viaFavorites = node(QStringLiteral("/h/Docs"), QStringLiteral("favorites:"));
        adopt(home, {viaHome});
        adopt(favorites, {viaFavorites});
        // One wrapper gets the parent explicitly and the other does not; both should compare equal
        // and hash the same.
        const TreeViewItem first(kChildren, viaHome, home);
        const TreeViewItem later(kChildren, viaHome);
        QCOMPARE(first, later);
        QCOMPARE(qHash(first), qHash(later));
        QVERIFY(!(TreeViewItem(kChildren, viaFavorites) == first));
        // A replacement node object with the same chain names the same row.
        const DirItemPtr replacement = node(QStringLiteral("/h/Docs"));
        adopt(home, {replacement});
        // The replacement is adopted under home, so its chain matches first's even though it is a
        // different node object.
        QCOMPARE(TreeViewItem(kChildren, replacement), first);
    }
};

// Supplies main for the test without a GUI application; the moc include provides the meta-object
// code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestTreeViewDataSource)
#include "tst_treeviewdatasource.moc"

/*
 * Drives the loading of folder nodes in the shared directory tree on a temporary home, background
 * and synchronous, and checks the effects on the nodes and on a recording outline view. Each test
 * gets a fresh TestEnvironment and a RecordingTreeView registered with the tree, and it must end
 * with the population semaphore back at 4 permits. ListingGate hooks into every folder listing so
 * a test can hold workers at a known point and see which folders were listed and in what order.
 * ReadingAsUnprivileged lets a root test run see permission errors. Other cases feed merge,
 * expandability and xattr results straight into the model functions and count the view calls they
 * cause.
 */
#include "AsyncSemaphore.h"
#include "DeferredUpdates.h"
#include "DirItemLoading.h"
#include "DirTree.h"
#include "HostileFolderNames.h"
#include "Identifiers.h"
#include "ListingHook.h"
#include "MainQueue.h"
#include "RecordingTreeView.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only the path and id prefix are set; every other DirItemInit field keeps its default.
DirItemPtr makeNode(const QString &path, const QString &prefix)
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    return DirItem::make(init);
}

// A node whose children are nullopt, such as an unloaded one or a leaf, yields an empty list, the
// same as an empty folder.
QStringList names(const std::optional<QList<DirItemPtr>> &items)
{
    QStringList result;
    for (const DirItemPtr &item : items.value_or(QList<DirItemPtr>{}))
        result.append(item->description());
    return result;
}

// Holds every folder listing of a background load at its start until the test lets it go.
class ListingGate
{
public:
    // Releases every listing still waiting, so no worker stays blocked on m_changed once the test
    // is done with the gate.
    ~ListingGate() { openAll(); }

    int entered() const
    {
        std::lock_guard<std::mutex> locker(m_lock);
        return m_entered;
    }
    QStringList listed() const
    {
        std::lock_guard<std::mutex> locker(m_lock);
        return m_listed;
    }
    // Lets the first `count` listings that entered (or will enter) go on.
    void open(int count)
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_allowed = std::max(m_allowed, count);
        m_changed.notify_all();
    }
    void openAll() { open(std::numeric_limits<int>::max()); }

private:
    void enter(const QUrl &url)
    {
        std::unique_lock<std::mutex> locker(m_lock);
        // Tickets start at 1 in order of arrival, so open(n) releases exactly the first n listings
        // whether they arrived before or after the call. The path is recorded before waiting so a
        // test can see which folders have begun.
        const int ticket = ++m_entered;
        m_listed.append(urlPathWithoutSlash(url));
        // The predicate form copes with spurious wakeups and with an open() that came before this
        // listing arrived.
        m_changed.wait(locker, [&] { return ticket <= m_allowed; });
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_entered = 0;
    int m_allowed = 0;
    QStringList m_listed;
    // The hook forwards each listing URL to enter. It is declared last, so the mutex, counters and
    // list that enter uses are built before it and destroyed after it.
    const ListingHook m_hook{[this](const QUrl &url) { enter(url); }};
};

// While it lives, the process reads the file system as an unprivileged user when it runs as root
// (root reads folders whatever their permissions say), with the folders from `top` down to
// `below` open to it. seteuid applies to every thread, the loading workers included.
class ReadingAsUnprivileged
{
public:
    ReadingAsUnprivileged(const QString &top, const QString &below)
    {
        // Not root: permissions already apply to this process, so nothing is changed and the
        // destructor has nothing to restore.
        if (::geteuid() != 0)
            return;
        // Walks from below up through its parents until it reaches top, making each folder 0755 so
        // the unprivileged id can traverse the path. For example, with top /t and below /t/h it
        // changes /t/h and then /t. The startsWith check stops the walk if top is never reached.
        for (QString at = below; at.startsWith(top); at = QFileInfo(at).path()) {
            ::chmod(QFile::encodeName(at).constData(), 0755);
            if (at == top)
                break;
        }
        // seteuid is used rather than setuid so that root can be regained. m_switched records
        // whether the switch worked, so the destructor only undoes a switch that happened.
        m_switched = ::seteuid(65534) == 0;
    }
    ~ReadingAsUnprivileged()
    {
        // Stopping is the only way out here: the rest of the run, including the tests' chmod calls
        // on root-owned folders, needs root back.
        if (m_switched && ::seteuid(0) != 0)
            qFatal("could not become root again");
    }
    // Copying is forbidden because a copy would switch the id back a second time.
    ReadingAsUnprivileged(const ReadingAsUnprivileged &) = delete;
    ReadingAsUnprivileged &operator=(const ReadingAsUnprivileged &) = delete;

private:
    bool m_switched = false;
};

} // namespace

class TestChildLoading : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts from a fresh environment and a fresh recording view. The check confirms
    // that the semaphore starts with its full 4 permits before anything loads.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_home = urlPathWithoutSlash(sharedDirTree().homeDir);
        m_view = std::make_shared<RecordingTreeView>();
        sharedDirTree().addOutlineViewController(m_view);
        QCOMPARE(populateSemaphore().count(), 4);
    }

    void cleanup()
    {
        // Completions queued on the main thread are processed first so that their permits are back
        // before they are counted.
        QCoreApplication::processEvents();
        QCOMPARE(populateSemaphore().count(), 4); // every permit came back
        // The view goes before the environment it was registered with.
        m_view.reset();
        m_env.reset();
    }

    void fifthLimitedLoadListsOnlyAfterAPermitReturns()
    {
        QStringList folders;
        for (int i = 1; i <= 5; ++i)
            folders.append(QStringLiteral("P/c%1/x").arg(i));
        makeFolders(folders);
        const DirItemPtr parent = loadedFolder(QStringLiteral("P"));
        // Five folders but only four permits, so one load has to wait.
        QCOMPARE(parent->children()->size(), 5);
        // The parent is expanded in the view, so the limited loads started below (third argument
        // true) go ahead rather than stopping as in
        // limitedLoadStopsWhenTheParentIsCollapsedEverywhere.
        m_view->expandedIds = {parent->idText()};

        ListingGate gate;
        for (const DirItemPtr &child : *parent->children())
            populateItem(sharedDirTree().allData, child->idText(), true);
        // Four loads hold all permits and block in the gate; the fifth waits on the semaphore, so
        // it has not reached its listing.
        QTRY_COMPARE(gate.entered(), 4);
        QCOMPARE(populateSemaphore().count(), 0);
        QCOMPARE(populateSemaphore().waiterCount(), 1);
        QVERIFY(!gate.listed().contains(m_home + QStringLiteral("/P/c5")));

        // Ticket 1 goes on; its load ends and hands its permit to the waiting fifth load, which
        // then enters as ticket 5.
        gate.open(1); // the first load finishes and returns its permit
        QTRY_COMPARE(gate.entered(), 5);
        QCOMPARE(gate.listed().last(), m_home + QStringLiteral("/P/c5"));
        gate.openAll();
        for (const DirItemPtr &child : *parent->children()) {
            QTRY_VERIFY(child->populated());
            QVERIFY(!child->isPopulating());
            QCOMPARE(names(child->children()), QStringList{QStringLiteral("x")});
        }
        // Each finished load reloaded its row.
        QTRY_COMPARE(m_view->calls.filter(QStringLiteral("reloadOutlineItem")).size(), 5);
    }

    // The rows drawn in one paint start their loads together: four workers list them, a slice
    // each, so that no more than four listings run and none waits for a permit; every folder is
    // listed once and loaded, those loaded or loading already are passed over, and every permit
    // comes back.
    void rowsDrawnTogetherLoadOnFourWorkers()
    {
        QStringList folders;
        for (int i = 1; i <= 10; ++i)
            folders.append(QStringLiteral("P/c%1/x").arg(i, 2, 10, QLatin1Char('0')));
        makeFolders(folders);
        const DirItemPtr parent = loadedFolder(QStringLiteral("P"));
        QCOMPARE(parent->children()->size(), 10);
        m_view->expandedIds = {parent->idText()};
        const QList<DirItemPtr> drawn = *parent->children();

        ListingGate gate;
        // Every row is passed twice, so repeats within one call must be skipped. Only four
        // listings enter while the gate is shut.
        populateDrawnNodes(drawn + drawn);
        QTRY_COMPARE(gate.entered(), 4);
        QCOMPARE(populateSemaphore().waiterCount(), 0);
        // A second paint while those loads run should skip the rows that are loading or already
        // loaded.
        populateDrawnNodes(drawn);
        gate.openAll();
        for (const DirItemPtr &child : drawn) {
            QTRY_VERIFY(child->populated());
            QVERIFY(!child->isPopulating());
            QCOMPARE(names(child->children()), QStringList{QStringLiteral("x")});
        }
        // Workers finish in any order, so the listing is sorted before comparison; equality with
        // the paths shows that each folder was listed exactly once.
        QStringList listed = gate.listed();
        listed.sort();
        QStringList expected;
        for (const DirItemPtr &child : drawn)
            expected.append(child->path);
        QCOMPARE(listed, expected);
        QTRY_COMPARE(m_view->calls.filter(QStringLiteral("reloadOutlineItem")).size(), 10);
    }

    void limitedLoadStopsWhenTheParentIsCollapsedEverywhere()
    {
        makeFolders({QStringLiteral("P/c/x")});
        const DirItemPtr parent = loadedFolder(QStringLiteral("P"));
        const DirItemPtr child = parent->children()->first();
        // The only expanded id is unrelated, and the second view has none, so no view shows the
        // child's row.
        m_view->expandedIds = {QStringLiteral("home:/elsewhere")};
        auto closed = std::make_shared<RecordingTreeView>(); // a second view, collapsed as well
        sharedDirTree().addOutlineViewController(closed);

        ListingGate gate;
        // Opened beforehand so that a listing, if one began anyway, would not block and the count
        // below would catch it.
        gate.openAll();
        populateItem(sharedDirTree().allData, child->idText(), true);
        // The node is marked as loading at once, before any background work runs.
        QVERIFY(child->isPopulating());
        QTRY_VERIFY(!child->isPopulating());
        QVERIFY(!child->populated());
        // The load ended without listing and gave its permit back.
        QCOMPARE(gate.entered(), 0);
        QCOMPARE(populateSemaphore().count(), 4);

        // Expanded now: the next draw of the row loads it.
        closed->expandedIds = {parent->idText()};
        // Same request after a view expanded the parent: now the folder is listed once and loaded.
        populateItem(sharedDirTree().allData, child->idText(), true);
        QTRY_VERIFY(child->populated());
        QCOMPARE(gate.entered(), 1);
    }

    void failingBackgroundLoadLeavesTheNodeUnloaded()
    {
        makeFolders({QStringLiteral("P/gone")});
        const DirItemPtr parent = loadedFolder(QStringLiteral("P"));
        const DirItemPtr gone = parent->children()->first();
        m_view->expandedIds = {parent->idText()};
        // The folder is removed after its node exists, so the background listing fails.
        QVERIFY(QDir(m_home + QStringLiteral("/P/gone")).removeRecursively());

        populateItem(sharedDirTree().allData, gone->idText(), true);
        QTRY_VERIFY(!gone->isPopulating());
        QVERIFY(!gone->populated());
        // A folder that is missing is not treated as forbidden; only one that cannot be read is.
        QVERIFY(!gone->isForbidden());
        QVERIFY(!gone->children().has_value() || gone->children()->isEmpty());
    }

    void backgroundLoadBuildsLinksArchivesAndSavedSearches()
    {
        makeFolders({QStringLiteral("L/plain/inside"), QStringLiteral("Other/t1"), QStringLiteral("Other/t2")});
        // Two links to different targets, so there are two link children, each needing its own id
        // space.
        QVERIFY(QFile::link(m_home + QStringLiteral("/Other/t1"), m_home + QStringLiteral("/L/link1")));
        QVERIFY(QFile::link(m_home + QStringLiteral("/Other/t2"), m_home + QStringLiteral("/L/link2")));
        // An empty file named box.zip is enough to produce the archive child checked below.
        QFile zip(m_home + QStringLiteral("/L/box.zip"));
        QVERIFY(zip.open(QIODevice::WriteOnly));
        zip.close();
        const DirItemPtr folder = makeNode(m_home + QStringLiteral("/L"), QStringLiteral("home:"));
        // The parent is marked as an app so the test can check which children inherit the flag.
        folder->isApp = true;
        sharedDirTree().allData.append(folder);

        // False here, unlike the tests above: this load does not depend on any view having the
        // parent expanded.
        populateItem(sharedDirTree().allData, folder->idText(), false);
        QTRY_VERIFY(folder->populated());
        // Four children: plain, link1, link2 and box.zip.
        QCOMPARE(folder->children()->size(), 4);
        QList<DirItemPtr> links;
        for (const DirItemPtr &child : *folder->children()) {
            QCOMPARE(child->parent.lock().get(), folder.get());
            if (child->isArchive) {
                QVERIFY(!child->children().has_value());
                QVERIFY(!child->isApp); // archives never inherit the bundle flags
            } else {
                QVERIFY(child->isApp);
            }
            if (child->originalUrl().path().contains(QLatin1String("/link")))
                links.append(child);
        }
        QCOMPARE(links.size(), 2);
        // A link's node takes the resolved target as its path and keeps the link itself as its
        // original URL.
        QVERIFY(links[0]->path.startsWith(m_home + QStringLiteral("/Other/t")));
        QVERIFY(links[0]->prefix != links[1]->prefix); // every link has an id space of its own
        for (const DirItemPtr &link : links) {
            QCOMPARE(link->prefix, volumeIdPrefix(link->originalUrl()));
            QCOMPARE(link->customIcon, std::optional<QString>(QStringLiteral("arrowshape.turn.up.forward")));
            // The tree's prefix table gets each link's target asynchronously, so the check waits
            // for it.
            QTRY_COMPARE(urlPathWithoutSlash(sharedDirTree().prefixes.value(link->prefix)), link->path);
        }

        // Saved searches: only files named exactly "*.savedSearch", by name.
        makeFolders({QStringLiteral("S")});
        // Only the files ending in ".savedSearch" with this exact case are expected as children,
        // shown without the extension; c.savedsearch and d.txt are not.
        for (const char *name : {"b.savedSearch", "A.savedSearch", "c.savedsearch", "d.txt"}) {
            QFile file(m_home + QStringLiteral("/S/") + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        DirItemInit sectionInit;
        sectionInit.path = m_home + QStringLiteral("/S");
        sectionInit.prefix = QStringLiteral("searches:");
        sectionInit.nodeType = QStringLiteral("searches");
        const DirItemPtr section = DirItem::make(sectionInit);
        sharedDirTree().allData.append(section);
        populateItem(sharedDirTree().allData, section->idText(), false);
        QTRY_VERIFY(section->populated());
        QCOMPARE(names(section->children()), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
        QVERIFY(section->children()->first()->isSearchNode);
    }

    void largeFolderGivesOneChildPerEntryInOrder()
    {
        // Enough entries to be built and sorted in several slices at once.
        QStringList folders;
        QStringList expected;
        // Created from d2499 down to d0 so that the expected order can only come from sorting, not
        // from the order of creation.
        for (int i = 2499; i >= 0; --i) {
            // Four-digit zero padding, for example d0042, makes name order equal numeric order.
            const QString name = QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0'));
            folders.append(QStringLiteral("Big/") + name);
            expected.prepend(name);
        }
        makeFolders(folders);
        const DirItemPtr folder = makeNode(m_home + QStringLiteral("/Big"), QStringLiteral("home:"));
        sharedDirTree().allData.append(folder);
        populateItem(sharedDirTree().allData, folder->idText(), false);
        QTRY_VERIFY(folder->populated());
        QCOMPARE(names(folder->children()), expected);
        for (const DirItemPtr &child : *folder->children()) {
            QCOMPARE(child->parent.lock().get(), folder.get());
            // Each child is an empty folder, so it ends up with no children list at all rather
            // than an empty one.
            QVERIFY(!child->children().has_value()); // probed: empty folders are leaves
        }
    }

    void refreshKeepsUnchangedChildren()
    {
        makeFolders({QStringLiteral("F/a/deep"), QStringLiteral("F/c")});
        const DirItemPtr folder = loadedFolder(QStringLiteral("F"));
        const DirItemPtr a = folder->children()->at(0);
        // Loading a gives it a subtree, so the test can check that a refresh keeps it.
        populateDirSync(sharedDirTree().allData, a->idText());
        QVERIFY(a->populated());
        const QList<DirItemPtr> before = *folder->children();

        // Identical listing: nothing reloaded, nothing replaced.
        m_view->calls.clear();
        refreshItem(sharedDirTree().allData, folder->idText(), true);
        // The refresh marks the folder as loading at once and finishes in the background.
        QVERIFY(folder->isPopulating());
        QTRY_VERIFY(!folder->isPopulating());
        // Same node objects, not equal copies.
        QCOMPARE(*folder->children(), before);
        QCOMPARE(m_view->calls.filter(QStringLiteral("reloadOutlineItem")).size(), 0);

        // A new folder: inserted at its place, the siblings keep their objects and subtrees.
        makeFolders({QStringLiteral("F/b")});
        refreshItem(sharedDirTree().allData, folder->idText(), true);
        QTRY_VERIFY(!folder->isPopulating());
        QCOMPARE(names(folder->children()),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // a stays at index 0 and c moves from index 1 to index 2 as the same objects; only b at
        // index 1 is new.
        QCOMPARE(folder->children()->at(0).get(), before.at(0).get());
        QCOMPARE(folder->children()->at(2).get(), before.at(1).get());
        QVERIFY(a->populated());
        QCOMPARE(names(a->children()), QStringList{QStringLiteral("deep")});
        QCOMPARE(folder->children()->at(1)->parent.lock().get(), folder.get());
        // One reload for the folder whose children changed, then a single scroll restore after it.
        QCOMPARE(m_view->calls.filter(QStringLiteral("reloadOutlineItem")).size(), 1);
        QTRY_COMPARE(m_view->calls.filter(QStringLiteral("restoreScrollOffset")).size(), 1);

        // A refresh whose listing fails keeps the children.
        QVERIFY(QDir(m_home + QStringLiteral("/F")).removeRecursively());
        refreshItem(sharedDirTree().allData, folder->idText(), true);
        QTRY_VERIFY(!folder->isPopulating());
        QCOMPARE(folder->children()->size(), 3);
    }

    void refreshOfAFolderMadeUnreadableDropsItsChildren()
    {
        makeFolders({QStringLiteral("R/a"), QStringLiteral("R/b")});
        const DirItemPtr folder = loadedFolder(QStringLiteral("R"));
        QCOMPARE(names(folder->children()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        const QString path = m_home + QStringLiteral("/R");
        // Mode 0 takes away every permission, but root would still read the folder, so the refresh
        // runs inside ReadingAsUnprivileged.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
        m_view->calls.clear();
        {
            const ReadingAsUnprivileged reader(m_env->root(), m_home);
            refreshItem(sharedDirTree().allData, folder->idText(), true);
            // The scope ends here so root is back before the mode is restored; the folder belongs
            // to root and only root can change it back.
            QTRY_VERIFY(!folder->isPopulating());
        }
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        // Forbidden as a folder that could not be read at its first load; what it listed is gone
        // and the views were told.
        QVERIFY(folder->isForbidden());
        QVERIFY(folder->populated());
        QVERIFY(!folder->children().has_value());
        QVERIFY(!m_view->calls.filter(QStringLiteral("reloadOutlineItem")).isEmpty());
        // (A refresh that fails because the folder is gone keeps the children: see
        // refreshKeepsUnchangedChildren.)
    }

    // Whether a child can be read follows its parent's listing, both ways: a folder whose own
    // reload was refused comes back once it can be read again, as a fresh node that is then read
    // anew; one that can no longer be read drops what it listed (and is hidden). The siblings
    // keep their nodes.
    void parentsRefreshFollowsWhetherAChildCanBeRead_data()
    {
        // A plain name, then every hostile name that is valid UTF-8, as the paths below are built
        // from a QString.
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("X");
        for (const HostileFolderName &name : hostileFolderNames()) {
            if (name.isUtf8())
                QTest::newRow(name.label) << name.text();
        }
    }

    void parentsRefreshFollowsWhetherAChildCanBeRead()
    {
        QFETCH(QString, name);
        makeFolders({QStringLiteral("P/") + name + QStringLiteral("/inner"), QStringLiteral("P/Y")});
        const DirItemPtr parent = loadedFolder(QStringLiteral("P"));
        const QString path = m_home + QStringLiteral("/P/") + name;
        // Node ids are "home:" followed by the absolute path.
        const QString id = QStringLiteral("home:") + path;
        // The child is loaded so that it has a listing which the later checks can see kept or
        // dropped.
        populateDirSync(sharedDirTree().allData, id);
        const DirItemPtr before = findByIdText(*parent->children(), id);
        const DirItemPtr sibling =
            findByIdText(*parent->children(), QStringLiteral("home:") + m_home + QStringLiteral("/P/Y"));
        QVERIFY(before && sibling);
        QCOMPARE(names(before->children()), QStringList{QStringLiteral("inner")});

        const QByteArray encoded = QFile::encodeName(path);
        QVERIFY(::chmod(encoded.constData(), 0) == 0);
        {
            const ReadingAsUnprivileged reader(m_env->root(), m_home);
            // The child itself is refreshed while it is unreadable, so its own reload is refused
            // and it becomes forbidden.
            refreshAndWait(before);
        }
        QVERIFY(before->isForbidden());

        QVERIFY(::chmod(encoded.constData(), 0755) == 0);
        // Readable again; the parent's refresh replaces the forbidden node with a fresh, unloaded
        // one.
        refreshAndWait(parent);
        const DirItemPtr back = findByIdText(*parent->children(), id);
        QVERIFY(back);
        QVERIFY(!back->isForbidden());
        QVERIFY(back != before);
        QVERIFY(!back->populated());
        QCOMPARE(back->parent.lock(), parent);
        QCOMPARE(findByIdText(*parent->children(), sibling->idText()), sibling);
        // The fresh node reads the folder anew and finds inner again.
        populateItem(sharedDirTree().allData, id, false);
        QTRY_VERIFY(back->populated());
        QCOMPARE(names(back->children()), QStringList{QStringLiteral("inner")});

        QVERIFY(::chmod(encoded.constData(), 0) == 0);
        {
            const ReadingAsUnprivileged reader(m_env->root(), m_home);
            // This time the parent is refreshed while the child is unreadable, which gives a new
            // node for the child that is forbidden and holds no listing.
            refreshAndWait(parent);
        }
        QVERIFY(::chmod(encoded.constData(), 0755) == 0);
        const DirItemPtr gone = findByIdText(*parent->children(), id);
        QVERIFY(gone && gone != back);
        QVERIFY(gone->isForbidden());
        QVERIFY(!gone->children().has_value() || gone->children()->isEmpty());
        QCOMPARE(findByIdText(*parent->children(), sibling->idText()), sibling);
    }

    void renamedSelectedFolderStaysSelected()
    {
        makeFolders({QStringLiteral("F/a"), QStringLiteral("F/b/inner")});
        const DirItemPtr folder = loadedFolder(QStringLiteral("F"));
        const DirItemPtr b = folder->children()->at(1);
        // A precondition: b must have a file ID after loading.
        QVERIFY(b->fileID.has_value());
        m_view->selected = b;
        // Renamed in place, so the same folder on disk now appears under a new name.
        QVERIFY(QDir(m_home + QStringLiteral("/F")).rename(QStringLiteral("b"), QStringLiteral("renamed")));

        refreshItem(sharedDirTree().allData, folder->idText(), true);
        QTRY_VERIFY(!folder->isPopulating());
        QCOMPARE(names(folder->children()), (QStringList{QStringLiteral("a"), QStringLiteral("renamed")}));
        const QString renamedId = QStringLiteral("home:") + m_home + QStringLiteral("/F/renamed");
        // The view is asked to select the renamed folder's id once the tree has updated.
        QCOMPARE(m_view->pendingSelection, std::optional<QString>(renamedId));
        QVERIFY(m_view->calls.filter(QStringLiteral("rememberPendingSelection")).size() == 1);
        // The old folder is gone, but the rename moved the selection: no nearest-sibling fallback.
        QCOMPARE(m_view->calls.filter(QStringLiteral("selectItemById")).size(), 0);
    }

    void removedSelectedFolderSelectsItsNeighbour()
    {
        makeFolders({QStringLiteral("F/a"), QStringLiteral("F/b"), QStringLiteral("F/c")});
        const DirItemPtr folder = loadedFolder(QStringLiteral("F"));
        m_view->selected = folder->children()->at(1);
        QVERIFY(QDir(m_home + QStringLiteral("/F/b")).removeRecursively());

        refreshItem(sharedDirTree().allData, folder->idText(), true);
        QTRY_VERIFY(!folder->isPopulating());
        QCOMPARE(names(folder->children()), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        // The only selection call names the removed folder's id.
        QCOMPARE(m_view->callsOf(QStringLiteral("selectItemById")),
                 QStringList{QStringLiteral("selectItemById home:") + m_home + QStringLiteral("/F/b")});
        QCoreApplication::processEvents();
        // The selection was lost, so no scroll offset is restored.
        QVERIFY(m_view->callsOf(QStringLiteral("restoreScrollOffset")).isEmpty());

        // The selection still exists after the next refresh: it stays, and the scroll offset is kept.
        m_view->calls.clear();
        // This time the selected child still exists after the refresh, and offset 42 is to be
        // restored.
        m_view->selected = folder->children()->at(0);
        m_view->scrollOffset = 42;
        makeFolders({QStringLiteral("F/d")});
        refreshItem(sharedDirTree().allData, folder->idText(), true);
        QTRY_COMPARE(m_view->callsOf(QStringLiteral("restoreScrollOffset")).size(), 1);
        QVERIFY(m_view->callsOf(QStringLiteral("restoreScrollOffset")).first().contains(QStringLiteral("42")));
        QVERIFY(m_view->callsOf(QStringLiteral("selectItemById")).isEmpty());
    }

    void mergeCopiesChangedRowAttributes()
    {
        const DirItemPtr folder = makeNode(m_home + QStringLiteral("/T"), QStringLiteral("home:"));
        const DirItemPtr oldA = makeNode(m_home + QStringLiteral("/T/a"), QStringLiteral("home:"));
        const DirItemPtr oldB = makeNode(m_home + QStringLiteral("/T/b"), QStringLiteral("home:"));
        // finishLoad gives the folder its children directly, with no listing.
        folder->finishLoad(QList<DirItemPtr>{oldA, oldB});
        sharedDirTree().allData.append(folder);

        const DirItemPtr newA = makeNode(oldA->path, oldA->prefix);
        const DirItemPtr newB = makeNode(oldB->path, oldB->prefix);
        // The fresh copies differ from the old nodes: a in its tags and colour tags, b in its
        // label number.
        newA->setColorTagNumbers({2});
        newA->setColorTags({TagColor(0xff00ff00)});
        newA->tags = {QStringLiteral("Green\n2")};
        newB->labelNumber = 5;
        // Marks b's xattrs as not read yet. Its colour-tag numbers must not be copied, although
        // its label number still is, as the checks below show.
        newB->xattrsPending = true;
        newB->setColorTagNumbers({3}); // not read yet: neither compared nor copied

        folder->beginLoad();
        mergeRefreshedChildren(folder, QList<DirItemPtr>{newA, newB}, true);
        // The old objects stay at their places and take the new values.
        QCOMPARE(folder->children()->at(0).get(), oldA.get());
        QCOMPARE(folder->children()->at(1).get(), oldB.get());
        QCOMPARE(oldA->colorTagNumbers(), QList<qint64>{2});
        QCOMPARE(oldA->tags, QStringList{QStringLiteral("Green\n2")});
        QCOMPARE(oldB->labelNumber, std::optional<qint64>(5));
        QVERIFY(oldB->colorTagNumbers().isEmpty());
        QVERIFY(!folder->isPopulating());
        // One reload, for the folder whose rows changed.
        QCOMPARE(m_view->calls.filter(QStringLiteral("reloadOutlineItem")).size(), 1);

        // One side empty: the children are replaced wholesale; none against none only settles.
        folder->beginLoad();
        // A listing of none replaces existing children with none.
        mergeRefreshedChildren(folder, std::nullopt, true);
        QVERIFY(!folder->children().has_value());
        const DirItemPtr neverLoaded = makeNode(m_home + QStringLiteral("/U"), QStringLiteral("home:"));
        neverLoaded->beginLoad();
        // None against none only settles the node: it counts as loaded and still has no children.
        mergeRefreshedChildren(neverLoaded, std::nullopt, true);
        QVERIFY(neverLoaded->populated() && !neverLoaded->children().has_value());
        folder->beginLoad();
        // A list against no children: the new node is adopted as it is and its parent is set.
        mergeRefreshedChildren(folder, QList<DirItemPtr>{newA}, true);
        QCOMPARE(folder->children()->first().get(), newA.get());
        QCOMPARE(newA->parent.lock().get(), folder.get());
    }

    void expandabilityResultsSettleInOneBatch()
    {
        const DirItemPtr parent = makeNode(m_home + QStringLiteral("/E"), QStringLiteral("home:"));
        QList<DirItemPtr> children;
        for (const char *name : {"leaf", "locked", "deep", "loaded", "loading"}) {
            DirItemInit init;
            init.path = m_home + QStringLiteral("/E/") + QLatin1String(name);
            init.prefix = QStringLiteral("home:");
            init.children = QList<DirItemPtr>{};
            init.parent = parent;
            // Each child starts with an empty children list and its expandability still pending,
            // until a probe result arrives.
            init.expandabilityPending = true;
            children.append(DirItem::make(init));
        }
        parent->finishLoad(children);
        // With no arguments finishLoad keeps the empty list and settles the pending state, so the
        // result queued for this node must change nothing.
        children[3]->finishLoad(); // a real load settled it already
        // A load is running for this node, so its own listing and not the probe should decide its
        // children.
        children[4]->beginLoad();  // a load runs: its listing will tell
        // A node with no parent, so its change cannot be shown by reloading a parent row.
        DirItemInit orphanInit;
        orphanInit.path = m_home + QStringLiteral("/orphan");
        orphanInit.prefix = QStringLiteral("home:");
        orphanInit.children = QList<DirItemPtr>{};
        orphanInit.expandabilityPending = true;
        const DirItemPtr orphan = DirItem::make(orphanInit);
        // The loads just finished refresh their rows first.
        QVERIFY(drainMainQueue());
        m_view->calls.clear();

        // Going by the assertions below, the second argument gives the node a children list and
        // the third marks it forbidden.
        queueExpandabilityResult(orphan, true, false);
        queueExpandabilityResult(children[0], false, false);
        queueExpandabilityResult(children[1], false, true);
        queueExpandabilityResult(children[2], true, false);
        queueExpandabilityResult(children[3], false, false);
        queueExpandabilityResult(children[4], false, true);
        // The result is queued, not applied: the node is still pending until the main queue runs.
        QVERIFY(children[0]->expandabilityPending()); // applied at the next turn, all together
        QTRY_VERIFY(!children[0]->expandabilityPending());
        QVERIFY(!children[0]->children().has_value());
        QVERIFY(!children[1]->children().has_value() && children[1]->isForbidden());
        QVERIFY(children[2]->children().has_value() && !children[2]->isForbidden());
        QVERIFY(children[3]->children().has_value() && !children[3]->expandabilityPending());
        QVERIFY(children[4]->children().has_value() && !children[4]->isForbidden());
        QVERIFY(!orphan->expandabilityPending() && orphan->children().has_value());
        // The parent is reloaded once for its two changed children, which redraws its rows; only
        // the row outside it redraws its disclosure.
        QCOMPARE(m_view->calls.filter(QStringLiteral("reloadItem")).size(), 1);
        QCOMPARE(m_view->calls.filter(QStringLiteral("updateDisclosure")).size(), 1);

        // A result for a node already settled changes nothing.
        m_view->calls.clear();
        // deep is no longer pending, so the result is ignored and no view call is made.
        applyExpandabilityResults({{children[2], false, true}});
        QVERIFY(children[2]->children().has_value() && !children[2]->isForbidden());
        QVERIFY(m_view->calls.isEmpty());
    }

    void xattrResultsRedrawOnlyVisibleChanges()
    {
        const DirItemPtr same = makeNode(m_home + QStringLiteral("/same"), QStringLiteral("home:"));
        const DirItemPtr relabelled = makeNode(m_home + QStringLiteral("/relabelled"), QStringLiteral("home:"));
        const DirItemPtr iconGone = makeNode(m_home + QStringLiteral("/icon"), QStringLiteral("home:"));
        // Every node starts from the same empty values with its xattrs pending, so only the
        // differences set below count.
        for (const DirItemPtr &item : {same, relabelled, iconGone}) {
            item->xattrsPending = true;
            item->tags.clear();
            item->setColorTags({});
            item->setColorTagNumbers({});
            item->labelNumber.reset();
            item->customIcon.reset();
            item->isIconCustomized = false;
            item->wantsDeferredIcon = false;
        }
        // An icon that is waiting on xattrs is cleared when the result has no icon.
        iconGone->wantsDeferredIcon = true;
        iconGone->customIcon = QStringLiteral("star");
        iconGone->isIconCustomized = true;

        DirItem::XattrValues unchanged;
        // Only colours differ from the node's values, and colours are not compared, so same gets
        // no reload.
        unchanged.colorTags = {TagColor(0xff123456)}; // colours alone are not compared
        DirItem::XattrValues label;
        label.labelNumber = 3;
        applyXattrResults({{same, unchanged}, {relabelled, label}, {iconGone, DirItem::XattrValues{}}});
        QVERIFY(!same->xattrsPending && !relabelled->xattrsPending);
        QCOMPARE(relabelled->labelNumber, std::optional<qint64>(3));
        QVERIFY(!iconGone->customIcon.has_value() && !iconGone->isIconCustomized);
        const QStringList reloads = m_view->calls.filter(QStringLiteral("reloadOutlineItem"));
        // Two reloads: relabelled for its label and iconGone for its icon.
        QCOMPARE(reloads.size(), 2);
        QVERIFY(reloads.filter(QStringLiteral("/same")).isEmpty());
        QTRY_COMPARE(m_view->calls.filter(QStringLiteral("restoreScrollOffset")).size(), 1);

        // Read again: the flag has fallen, nothing changes.
        m_view->calls.clear();
        // The pending flag is now false, so a second result is ignored even though it would clear
        // the label.
        applyXattrResults({{relabelled, DirItem::XattrValues{}}});
        QCOMPARE(relabelled->labelNumber, std::optional<qint64>(3));
        QVERIFY(m_view->calls.isEmpty());
    }

    void deferredXattrReadsRunInBatches()
    {
        makeFolders({QStringLiteral("X/one"), QStringLiteral("X/two")});
        const DirItemPtr one = makeNode(m_home + QStringLiteral("/X/one"), QStringLiteral("home:"));
        const DirItemPtr two = makeNode(m_home + QStringLiteral("/X/two"), QStringLiteral("home:"));
        // Work queued by earlier steps runs first, so the pending count starts at zero.
        QCoreApplication::processEvents();
        QCOMPARE(pendingXattrReadCount(), 0);
        one->xattrsPending = true;
        two->xattrsPending = true;
        one->queueDeferredXattrRead();
        two->queueDeferredXattrRead();
        // Both reads wait in one queue and a single drain is scheduled for them.
        QCOMPARE(pendingXattrReadCount(), 2);
        QVERIFY(isXattrDrainScheduled());
        QTRY_VERIFY(!one->xattrsPending && !two->xattrsPending);
        QCOMPARE(pendingXattrReadCount(), 0);
        // The drain empties the queue and clears its schedule, so the next queued read schedules a
        // new one.
        QVERIFY(!isXattrDrainScheduled());
        // A node queued later starts the next batch.
        one->xattrsPending = true;
        one->queueDeferredXattrRead();
        QVERIFY(isXattrDrainScheduled());
        QTRY_VERIFY(!one->xattrsPending);
    }

private:
    void makeFolders(const QStringList &relative)
    {
        // mkpath creates every missing folder along the path, so one entry such as "P/c1/x" makes
        // three levels.
        for (const QString &path : relative)
            QVERIFY(QDir().mkpath(m_home + QLatin1Char('/') + path));
    }

    // Refreshes `node` as a change on disk would, and waits for the refresh to end.
    void refreshAndWait(const DirItemPtr &node)
    {
        refreshItem(sharedDirTree().allData, node->idText(), true);
        QTRY_VERIFY(!node->isPopulating());
    }

    // Loads Home and the folder `relative` under it, and returns the folder's node.
    DirItemPtr loadedFolder(const QString &relative)
    {
        // Home is loaded first because the folder's node only exists once its parent is listed.
        QList<DirItemPtr> &roots = sharedDirTree().allData;
        populateDirSync(roots, QStringLiteral("home:") + m_home);
        const QString id = QStringLiteral("home:") + m_home + QLatin1Char('/') + relative;
        populateDirSync(roots, id);
        return findByIdText(roots, id);
    }

    // Depth first through loaded children only. An id below an unloaded node is not found, and
    // nullptr is returned when there is no match.
    static DirItemPtr findByIdText(const QList<DirItemPtr> &items, const QString &id)
    {
        for (const DirItemPtr &item : items) {
            if (item->idText() == id)
                return item;
            if (item->children()) {
                if (DirItemPtr found = findByIdText(*item->children(), id))
                    return found;
            }
        }
        return nullptr;
    }

    // Owned per test; init creates these and cleanup drops the view before the environment.
    std::unique_ptr<TestEnvironment> m_env;
    QString m_home;
    std::shared_ptr<RecordingTreeView> m_view;
};

QTEST_GUILESS_MAIN(TestChildLoading)
#include "tst_childloading.moc"

/*
 * Exercises DirItem, the node type of the directory tree, through data-driven and plain QtTest
 * slots. Each slot builds nodes with the local helpers node and nodeWith, or with
 * DirItem::makeFromFacts, and checks identity, URLs, names, flags, icons and colour indexes
 * against fixed expectations. init gives every slot a fresh TestEnvironment with an existing home
 * folder. cleanup drops that environment together with any mount table a slot installed, so mounts
 * set by one slot do not reach the next. offMainThread builds a node on a separate std::thread to
 * reach the branches DirItem takes away from the main thread, and the last slot watches a
 * RecordingTreeView registered with the shared DirTree.
 */
#include "DirItem.h"
#include "DirTree.h"
#include "FixedMountTable.h"
#include "MountTable.h"
#include "Preferences.h"
#include "RecordingTreeView.h"
#include "TestEnvironment.h"
#include "TreeOrderItem2.h"
#include "UserDefaults.h"

#include <QDir>
#include <QSet>
#include <QtTest>

#include <thread>

namespace {

// Builds a node from only path, prefix and parent. With the defaults (empty prefix, null parent)
// the result is a root that belongs to no section, which several slots rely on.
DirItemPtr node(const QString &path, const QString &prefix = QString(), const DirItemPtr &parent = nullptr)
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    init.parent = parent;
    return DirItem::make(init);
}

// Takes the init by value so a slot can fill fields that node() does not expose, such as name,
// nodeType, customIcon or originalUrl, and pass it straight in.
DirItemPtr nodeWith(DirItemInit init) { return DirItem::make(init); }

// Runs `make` on a thread of its own (not the main thread) and returns what it built.
DirItemPtr offMainThread(const std::function<DirItemPtr()> &make)
{
    DirItemPtr built;
    // The lambda captures built by reference. Joining before returning keeps that reference valid
    // and makes the worker's result visible to the caller.
    std::thread worker([&] { built = make(); });
    worker.join();
    return built;
}

} // namespace

// Both registrations let QTest::addColumn and QFETCH carry these types as columns of the
// data-driven slots.
Q_DECLARE_METATYPE(DirItemFacts)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestDirItem : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init before and cleanup after every test slot, so each slot starts from the same
    // state.
    void init();
    void cleanup();

    void identityOfNodeAndChild();
    void composedAndDecomposedNamesAreTwoFolders();
    void prefixChangeKeepsIdUntilCleared();
    void deepChainsIdentifyTheirRows();
    void description();
    void copySharesChildrenAndRecomputes();
    void matchByFileID();
    void sectionAndRemoteNodes();
    void hiddenArchiveAndNames();
    void urlsFollowPath_data();
    void urlsFollowPath();
    void trashPassesDown();
    void documentContainers();
    void volumes();
    void nodeFromFacts_data();
    void nodeFromFacts();
    void tagReadDeferredOnlyOnMainThread();
    void iconNames_data();
    void iconNames();
    void iconNameOrder();
    void colorIndex();
    void rowRefreshOnPopulatingChanges();

private:
    // Recreated for every slot by init, so a home folder made or changed in one slot is not seen
    // by the next.
    std::unique_ptr<TestEnvironment> m_env;
    // Filled through installMountTable in the volumes slot and released in cleanup.
    std::unique_ptr<FixedMountTable> m_mounts;
};

void TestDirItem::init()
{
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
    // The home folder must exist on disk because several slots build nodes at or under it and read
    // its attributes.
    QVERIFY(QDir().mkpath(m_env->home()));
}

void TestDirItem::cleanup()
{
    m_env.reset();
    m_mounts.reset();
}

void TestDirItem::identityOfNodeAndChild()
{
    DirItemPtr root = node("/Users/a", "home:");
    // The literal pins the exact id for this path and prefix, so any change to how ids are derived
    // fails here first.
    QCOMPARE(root->id(), QUuid("af9ed42f-ac73-5de3-8435-1fd6bcf7665e"));
    // A root's chain is its own identifier text.
    QCOMPARE(root->chainId(), root->id());

    DirItemPtr child = node("/Users/a/Docs", "home:", root);
    // A different path under the same prefix gives a different id.
    QCOMPARE(child->id(), QUuid("3bc0b6b1-dc68-54de-8941-a4c1c11bb0b9"));
    // A child's chain is made of its parent's chain and its own identifier, as text.
    QCOMPARE(child->chainId(), QUuid("f13c06f0-5a29-5349-acc4-3200ae1d25f4"));

    // The same folder under another section is the same node but another row.
    DirItemPtr otherRoot = node("/Users/a", "favorites:");
    DirItemPtr sameFolder = node("/Users/a/Docs", "home:", otherRoot);
    // Same path and prefix under a different parent: the nodes compare equal, so id names the
    // folder while chainId names the row in the tree.
    QVERIFY(*sameFolder == *child);
    QVERIFY(sameFolder->chainId() != child->chainId());

    // Equality and hash follow the id, not the object.
    DirItemPtr twin = node("/Users/a/Docs", "home:");
    // Two separate objects, so the shared pointers differ even though the nodes compare equal.
    QVERIFY(twin != child);
    QVERIFY(*twin == *child);
    QCOMPARE(qHash(*twin), qHash(*child));
    // sameItem compares the pointed-to nodes, not the pointers.
    QVERIFY(sameItem(twin, child));
    // Changing only the prefix is enough to make the nodes unequal.
    QVERIFY(!(*node("/Users/a/Docs", "favorites:") == *child));
    // One null side is never the same item, while two nulls count as the same.
    QVERIFY(!sameItem(child, nullptr));
    QVERIFY(sameItem(nullptr, nullptr));
}

void TestDirItem::composedAndDecomposedNamesAreTwoFolders()
{
    // The same visible name written in the composed and the decomposed Unicode forms, which differ
    // as QStrings.
    const QString composed = QString::fromUtf8("/data/Caf\xc3\xa9");
    const QString decomposed = QString::fromUtf8("/data/Cafe\xcc\x81");
    QVERIFY(composed != decomposed);
    DirItemPtr a = node(composed, "home:");
    DirItemPtr b = node(decomposed, "home:");
    // Siblings on a disk that keeps names as bytes: neither stands for the other.
    QVERIFY(a->id() != b->id());
    QVERIFY(a->chainId() != b->chainId());
    QVERIFY(!(*a == *b));
    QVERIFY(!sameItem(a, b));
    // Case is not folded either: names that differ only in case give different ids.
    QVERIFY(node("/data/cafe", "home:")->id() != node("/data/Cafe", "home:")->id());
}

void TestDirItem::prefixChangeKeepsIdUntilCleared()
{
    DirItemPtr root = node("/r", "home:");
    DirItemPtr item = node("/r/x", "home:", root);
    // Reading id and chainId here fills their caches before the prefix changes.
    const QUuid oldId = item->id();
    const QUuid oldChain = item->chainId();
    item->prefix = QStringLiteral("abc:");
    // The prefix was changed on the field directly, so the cached id and chain are still returned
    // unchanged.
    QCOMPARE(item->id(), oldId);
    QCOMPARE(item->chainId(), oldChain);
    // Only clearIdCaches forces both values to be recomputed from the current fields.
    item->clearIdCaches();
    // The recomputed id equals that of a parentless node with the new prefix, showing that the
    // parent plays no part in id.
    QCOMPARE(item->id(), node("/r/x", "abc:")->id());
    QVERIFY(item->chainId() != oldChain);
}

void TestDirItem::deepChainsIdentifyTheirRows()
{
    // Three chains of 3,000 folders: two built alike under Home, one under Favorites.
    const auto chain = [](const QString &prefix) {
        QList<DirItemPtr> nodes;
        DirItemInit init;
        init.path = QStringLiteral("/r");
        init.prefix = prefix;
        // makeFromFacts without facts reads nothing from disk, so these made-up paths need not
        // exist.
        nodes.append(DirItem::makeFromFacts(init));
        for (int level = 1; level < 3000; ++level) {
            init.path += QStringLiteral("/d");
            init.parent = nodes.last();
            nodes.append(DirItem::makeFromFacts(init));
        }
        return nodes;
    };
    const QList<DirItemPtr> first = chain(QStringLiteral("home:"));
    const QList<DirItemPtr> second = chain(QStringLiteral("home:"));
    const QList<DirItemPtr> favorites = chain(QStringLiteral("favorites:"));

    // Asked deepest first in one chain and in the middle first in the other: the same rows.
    const QUuid deepest = first.last()->chainId();
    // second is first filled starting from its middle level. Equal results show that the order in
    // which caches fill does not change any chain.
    QCOMPARE(second[1500]->chainId(), first[1500]->chainId());
    QCOMPARE(second.last()->chainId(), deepest);
    QCOMPARE(second[1]->chainId(), first[1]->chainId());
    // Every level is a row of its own, and the same folders under another section other rows.
    QSet<QUuid> seen;
    for (const DirItemPtr &item : first)
        seen.insert(item->chainId());
    // A set as large as the list means no two levels share a chain.
    QCOMPARE(seen.size(), first.size());
    QVERIFY(!seen.contains(favorites.last()->chainId()));
    QVERIFY(!seen.contains(favorites[10]->chainId()));

    // The same folder object under another parent: a chain of its own once its cache is cleared.
    const DirItemPtr moved = second[2000];
    // Reparents a level-2000 node under level 1998 of the favorites chain. Without clearing the
    // caches, the old chain would still be returned.
    moved->parent = favorites[1998];
    moved->clearIdCaches();
    QVERIFY(!seen.contains(moved->chainId()));
    DirItemInit alike;
    alike.path = moved->path;
    alike.prefix = moved->prefix;
    alike.parent = favorites[1998];
    // A fresh node with the same path, prefix and parent gets the same chain, so a chain depends
    // only on those fields and not on the node's history.
    QCOMPARE(DirItem::makeFromFacts(alike)->chainId(), moved->chainId());
}

void TestDirItem::description()
{
    DirItemInit named;
    named.path = "/srv/plain";
    named.name = QStringLiteral("Shown Title");
    // A given name is what description returns, whatever the path is.
    QCOMPARE(nodeWith(named)->description(), QString("Shown Title"));

    // Without a name: the last component of the URL it was listed under.
    DirItemInit listed;
    listed.path = "/srv/target";
    listed.originalUrl = QUrl::fromLocalFile("/srv/links/Shortcut/");
    DirItemPtr item = nodeWith(listed);
    // Clearing name forces description down to its fallback.
    item->name.reset();
    // The fallback is the last component of originalUrl; the trailing slash is ignored, and the
    // path's own last component ("target") is not used.
    QCOMPARE(item->description(), QString("Shortcut"));
    // originalName is also taken from the URL the node was listed under, not from its path.
    QCOMPARE(item->originalName, QString("Shortcut"));
}

void TestDirItem::copySharesChildrenAndRecomputes()
{
    DirItemPtr child = node("/srv/fav/a");
    DirItemInit favorites;
    favorites.path = "/srv/fav";
    favorites.prefix = "favorites:";
    favorites.nodeType = "favorites";
    favorites.customIcon = QStringLiteral("star.fill");
    favorites.children = QList<DirItemPtr>{child};
    favorites.populated = true;
    DirItemPtr root = nodeWith(favorites);
    // isCategory and fileID are set after construction, so copy() must carry or recompute them
    // explicitly.
    root->isCategory = true;
    root->fileID = 77;

    DirItemInit customized;
    customized.path = "/srv/Projects";
    customized.customIcon = QStringLiteral("hammer.fill");
    customized.isIconCustomized = true;
    DirItemPtr withIcon = nodeWith(customized);
    QCOMPARE(withIcon->customIcon, std::optional<QString>("hammer.fill"));
    // A customised icon and its flag both survive a copy.
    QCOMPARE(withIcon->copy()->customIcon, std::optional<QString>("hammer.fill"));
    QVERIFY(withIcon->copy()->isIconCustomized);

    DirItemPtr copied = root->copy();
    QVERIFY(copied != root);
    // The copy is a new object with the same id.
    QVERIFY(*copied == *root);
    QVERIFY(!copied->isCategory); // the constructor decides, not the source
    QCOMPARE(copied->fileID, std::optional<quint64>(77));
    // The populated state and the children list carry over to the copy.
    QVERIFY(copied->populated());
    QCOMPARE(copied->customIcon, std::optional<QString>("star.fill"));
    QVERIFY(copied->children());
    QCOMPARE(copied->children()->size(), 1);
    // The copy shares the child objects themselves rather than making new ones.
    QCOMPARE(copied->children()->first().get(), child.get()); // the same child object

    // A remote connection keeps its address; any other node gets the computed one.
    DirItemInit remote;
    remote.path = "/home/bob";
    remote.prefix = "sftp-build:";
    DirItemPtr sftp = nodeWith(remote);
    // A node with a remote prefix keeps a destination URL that was set on it.
    sftp->setDestinationUrl(QUrl("sftp://bob@build/home/bob"));
    QCOMPARE(sftp->copy()->destinationUrl(), QUrl("sftp://bob@build/home/bob"));
    DirItemPtr plain = node("/srv/x");
    plain->setDestinationUrl(QUrl("https://example.org/"));
    // A plain local node ignores the URL that was set and gets the one computed from its path,
    // with a trailing slash for a folder.
    QCOMPARE(plain->copy()->destinationUrl(), QUrl::fromLocalFile("/srv/x/"));
}

void TestDirItem::matchByFileID()
{
    auto withId = [](const QString &path, std::optional<quint64> id) {
        DirItemPtr item = node(path);
        // fileID is assigned after construction, so nothing about it comes from disk.
        item->fileID = id;
        return item;
    };
    DirItemPtr oldRenamed = withId("/f/Old Name", 10);
    DirItemPtr oldDup1 = withId("/f/d1", 20);
    DirItemPtr oldDup2 = withId("/f/d2", 20);
    DirItemPtr oldNoId = withId("/f/none", std::nullopt);
    DirItemPtr oldDupInNew = withId("/f/e", 30);
    DirItemPtr newRenamed = withId("/f/New Name", 10);
    DirItemPtr newDup = withId("/f/d3", 20);
    DirItemPtr newNoId = withId("/f/none", std::nullopt);
    DirItemPtr newE1 = withId("/f/e1", 30);
    DirItemPtr newE2 = withId("/f/e2", 30);

    // Expected pairing rule: only a fileID that appears exactly once among the old children and
    // exactly once among the new ones forms a pair. Id 10 pairs despite the rename. Id 20 is
    // duplicated on the old side and id 30 on the new side, so neither pairs. Missing ids never
    // pair, even with identical paths.
    const auto pairs = DirItem::matchChildrenByFileID({oldRenamed, oldDup1, oldDup2, oldNoId, oldDupInNew},
                                                      {newRenamed, newDup, newNoId, newE1, newE2});
    QCOMPARE(pairs.size(), 1);
    QCOMPARE(pairs.first().first.get(), oldRenamed.get());
    QCOMPARE(pairs.first().second.get(), newRenamed.get());
    // An empty list on either side gives no pairs.
    QVERIFY(DirItem::matchChildrenByFileID({}, {newRenamed}).isEmpty());
    QVERIFY(DirItem::matchChildrenByFileID({oldRenamed}, {}).isEmpty());
}

void TestDirItem::sectionAndRemoteNodes()
{
    DirItemPtr section = node(QString(), "favorites:");
    // An empty path with a prefix makes a section node whose URL uses the prefix as its scheme
    // with an empty path.
    QCOMPARE(section->destinationUrl(), QUrl("favorites:///"));
    QVERIFY(!section->name || section->name->isEmpty());

    // A prefix that is no URL scheme falls back to the text-tag form.
    DirItemPtr odd = node(QString(), "my tag:");
    QCOMPARE(odd->destinationUrl().scheme(), QString("texttag"));
    QVERIFY(odd->destinationUrl().isValid());

    // Remote connections read nothing, and are never hidden.
    DirItemPtr parent = node("/", "");
    DirItemInit remote;
    // The leading dot and the parent would make a local node hidden, and the remote prefix is what
    // prevents it.
    remote.path = "/.secret";
    remote.prefix = "s3-bucket:";
    remote.parent = parent;
    DirItemPtr s3 = nodeWith(remote);
    QVERIFY(!s3->isHidden);
    // No name and no label are read for a remote node.
    QVERIFY(!s3->name);
    QVERIFY(!s3->labelNumber);
}

void TestDirItem::hiddenArchiveAndNames()
{
    // A real temporary folder is used so that the hidden child exists on disk.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(".config"));
    DirItemPtr hiddenRoot = node(dir.filePath(".config"));
    // Without a parent the node is a root, and it stays visible despite its leading dot.
    QVERIFY(!hiddenRoot->isHidden); // a root is never hidden
    DirItemPtr parent = node(dir.path());
    DirItemPtr hiddenChild = node(dir.filePath(".config"), QString(), parent);
    QVERIFY(hiddenChild->isHidden);
    QCOMPARE(hiddenChild->name, std::optional<QString>(".config"));
    // A folder's destination URL ends in a slash.
    QCOMPARE(hiddenChild->destinationUrl(), QUrl::fromLocalFile(dir.filePath(".config") + '/'));
    QVERIFY(!hiddenChild->isApp);
    QVERIFY(!hiddenChild->isPackage);
    QVERIFY(!hiddenChild->isVolume);

    DirItemInit tarball;
    tarball.path = dir.filePath("backup.tar.gz");
    DirItemPtr archive = nodeWith(tarball);
    // Recognised as an archive from the ".tar.gz" name alone, with no flag given.
    QVERIFY(archive->isArchive);
    // An archive is treated as a file, so neither URL gets a trailing slash.
    QCOMPARE(archive->destinationUrl(), QUrl::fromLocalFile(dir.filePath("backup.tar.gz")));
    QCOMPARE(archive->originalUrl(), QUrl::fromLocalFile(dir.filePath("backup.tar.gz")));
    QCOMPARE(archive->iconName(), QString("doc.zipper"));

    DirItemInit given;
    given.path = dir.filePath("Folder");
    given.name = QStringLiteral("Given");
    given.isApp = true;
    DirItemPtr app = nodeWith(given);
    // The given name is kept even though the folder on disk is called "Folder".
    QCOMPARE(app->name, std::optional<QString>("Given"));
    QVERIFY(app->isApp);
    QCOMPARE(app->iconName(), QString("shippingbox"));
}

void TestDirItem::urlsFollowPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isArchive");
    // An empty string in this column means that no originalUrl is given.
    QTest::addColumn<QString>("originalUrl"); // empty: none given
    QTest::addColumn<QUrl>("destination");
    QTest::addColumn<QUrl>("original");
    QTest::addColumn<QString>("originalName");

    // The space is percent-encoded and a trailing slash is added to a folder URL.
    QTest::newRow("folder") << "/srv/a b" << false << QString() << QUrl("file:///srv/a%20b/")
                            << QUrl("file:///srv/a%20b/") << "a b";
    // A path that already ends in a slash does not get a second one.
    QTest::newRow("trailing slash kept once")
        << "/srv/a/" << false << QString() << QUrl("file:///srv/a/") << QUrl("file:///srv/a/") << "a";
    // Expected through QUrl::fromLocalFile so that "%", "#" and "?" stay part of the path instead
    // of becoming an escape, a fragment or a query.
    QTest::newRow("characters a URL encodes")
        << "/srv/50% #1?x" << false << QString() << QUrl::fromLocalFile("/srv/50% #1?x/")
        << QUrl::fromLocalFile("/srv/50% #1?x/") << "50% #1?x";
    QTest::newRow("non-ASCII") << QString::fromUtf8("/srv/Öl café") << false << QString()
                               << QUrl::fromLocalFile(QString::fromUtf8("/srv/Öl café/"))
                               << QUrl::fromLocalFile(QString::fromUtf8("/srv/Öl café/"))
                               << QString::fromUtf8("Öl café");
    // The ".zip" suffix alone makes it an archive, so there is no trailing slash.
    QTest::newRow("archive by name") << "/srv/x.zip" << false << QString() << QUrl("file:///srv/x.zip")
                                     << QUrl("file:///srv/x.zip") << "x.zip";
    // The isArchive flag has the same effect on a name with no suffix.
    QTest::newRow("archive given") << "/srv/bundle" << true << QString() << QUrl("file:///srv/bundle")
                                   << QUrl("file:///srv/bundle") << "bundle";
    // The original URL and name come from the link the folder was reached through, while the
    // destination still follows the real path.
    QTest::newRow("reached through a link") << "/srv/target" << false << "file:///home/u/link/"
                                            << QUrl("file:///srv/target/") << QUrl("file:///home/u/link/") << "link";
}

void TestDirItem::urlsFollowPath()
{
    QFETCH(QString, path);
    QFETCH(bool, isArchive);
    QFETCH(QString, originalUrl);
    QFETCH(QUrl, destination);
    QFETCH(QUrl, original);
    QFETCH(QString, originalName);

    DirItemInit init;
    init.path = path;
    init.isArchive = isArchive;
    // Left unset when the column is empty, so the node derives its original URL from the path.
    if (!originalUrl.isEmpty())
        init.originalUrl = QUrl(originalUrl);
    DirItemPtr item = nodeWith(init);
    QCOMPARE(item->destinationUrl(), destination);
    QCOMPARE(item->originalUrl(), original);
    QCOMPARE(item->originalName, originalName);
    // The copy makes the same URLs.
    QCOMPARE(item->copy()->destinationUrl(), destination);
    QCOMPARE(item->copy()->originalUrl(), original);

    // A URL that is set stays as set; the other one still follows the path.
    item->setDestinationUrl(QUrl("sftp://host/elsewhere"));
    QCOMPARE(item->destinationUrl(), QUrl("sftp://host/elsewhere"));
    QCOMPARE(item->originalUrl(), original);

    // Fields that live apart read empty until set, and keep what was set.
    QVERIFY(!item->remountUrl());
    // Tags, stars and the remount URL start empty or zero on a fresh node.
    QVERIFY(item->colorTags().isEmpty());
    QCOMPARE(item->stars(), 0);
    item->setColorTagNumbers({2, 6});
    item->setStars(4);
    QCOMPARE(item->colorTagNumbers(), (QList<qint64>{2, 6}));
    QCOMPARE(item->stars(), 4);
    // Setting tags and stars does not disturb the destination URL that was set before.
    QCOMPARE(item->destinationUrl(), QUrl("sftp://host/elsewhere"));
}

void TestDirItem::trashPassesDown()
{
    DirItemInit trash;
    trash.path = "/srv/Trash";
    // The "trash" node type alone marks the node as in the trash.
    trash.nodeType = "trash";
    DirItemPtr trashRoot = nodeWith(trash);
    QVERIFY(trashRoot->isInTrash);
    // A child reads the flag from its parent on the main thread.
    QVERIFY(node("/srv/Trash/a", QString(), trashRoot)->isInTrash);
    QVERIFY(!node("/srv/a")->isInTrash);

    // Off the main thread the parent is never read: only what the caller passed counts.
    DirItemInit given;
    given.path = "/srv/Trash/b";
    given.parent = trashRoot;
    given.parentIsInTrash = true;
    // On a worker thread the parentIsInTrash fact supplied by the caller decides the flag.
    DirItemPtr fromPool = offMainThread([given] { return DirItem::make(given); });
    QVERIFY(fromPool->isInTrash);
    given.parentIsInTrash.reset();
    DirItemPtr withoutFact = offMainThread([given] { return DirItem::make(given); });
    // With the fact removed the flag is false, even though the parent is a trash root.
    QVERIFY(!withoutFact->isInTrash);
    // The parent is still stored as a weak reference and can be locked.
    QCOMPARE(withoutFact->parent.lock().get(), trashRoot.get());
}

void TestDirItem::documentContainers()
{
    const QString containers = m_env->home() + "/Library/Mobile Documents";
    // An application's container folder, named in the "~" form that container detection expects.
    const QString appDocuments = containers + "/iCloud~com~example~Notes/Documents";
    // The drive's own Documents folder inside the same containers folder, which must not count as
    // an application container.
    const QString driveDocuments = containers + "/com~apple~CloudDocs/Documents";
    QVERIFY(QDir().mkpath(appDocuments));
    QVERIFY(QDir().mkpath(driveDocuments));

    DirItemPtr container = node(appDocuments);
    QVERIFY(container->isDocumentContainer);
    // A container gets the "suitcase" icon; the drive's folder below gets "doc.on.doc" instead.
    QCOMPARE(container->iconName(), QString("suitcase"));
    DirItemPtr drive = node(driveDocuments);
    QVERIFY(!drive->isDocumentContainer);
    QCOMPARE(drive->iconName(), QString("doc.on.doc"));
    // An ordinary Documents folder in home is not a container.
    QVERIFY(!node(m_env->home() + "/Documents")->isDocumentContainer);

    // Turning the preference off disables container detection for newly built nodes; removing the
    // key afterwards restores the default for later slots.
    UserDefaults::standard().set("containersInICloud", false);
    QVERIFY(!node(appDocuments)->isDocumentContainer);
    UserDefaults::standard().remove("containersInICloud");
}

void TestDirItem::nodeFromFacts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<std::optional<QString>>("givenName");
    QTest::addColumn<DirItemFacts>("facts");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hidden");

    const std::optional<QString> none;
    DirItemFacts hiddenFlag;
    // A hidden flag given as a fact, without any leading dot in the name.
    hiddenFlag.isHidden = true;
    DirItemFacts stick;
    stick.isVolume = true;
    stick.volumeName = QStringLiteral("Stick");
    DirItemFacts container;
    container.isDocumentContainer = true;
    // A container's hidden flag; the row below expects it to count even for a node without a
    // parent.
    container.isHidden = true;
    container.containerAppName = QStringLiteral("Notes");
    DirItemFacts containerOfUnknownApp;
    // A container whose application name is unknown, so no name comes from the facts.
    containerOfUnknownApp.isDocumentContainer = true;

    QTest::newRow("plain folder") << "/srv/a"
                                  << "" << true << none << DirItemFacts{} << "a" << false;
    QTest::newRow("dot name in a folder") << "/srv/.a"
                                          << "" << true << none << DirItemFacts{} << ".a" << true;
    // A node without a parent is a root of the tree: it is never hidden.
    QTest::newRow("dot name, no parent") << "/srv/.a"
                                         << "" << false << none << DirItemFacts{} << ".a" << false;
    // The hidden flag is ignored for a root, just like a leading dot.
    QTest::newRow("hidden flag, no parent") << "/srv/a"
                                            << "" << false << none << hiddenFlag << "a" << false;
    QTest::newRow("hidden flag") << "/srv/a"
                                 << "" << true << none << hiddenFlag << "a" << true;
    // A volume takes its name from volumeName, not from the last path component.
    QTest::newRow("volume takes its name") << "/media/u/STICK"
                                           << "" << false << none << stick << "Stick" << false;
    // A given name takes precedence over the volume name.
    QTest::newRow("a given name wins") << "/media/u/STICK"
                                       << "" << false << std::optional<QString>("Mine") << stick << "Mine" << false;
    // A container's hidden flag (its own or its container's) counts without a parent, too.
    QTest::newRow("document container") << "/h/Library/Mobile Documents/x~Notes/Documents"
                                        << "" << false << none << container << "Notes" << true;
    // Without an application name, the last path component "Documents" is used, and the node is
    // not hidden.
    QTest::newRow("container of an unknown application")
        << "/h/Library/Mobile Documents/x~y/Documents"
        << "" << false << none << containerOfUnknownApp << "Documents" << false;
    // Remote nodes and section roots take nothing from facts.
    QTest::newRow("remote node") << "/srv/a"
                                 << "sftp-host:" << true << none << hiddenFlag << "" << false;
}

void TestDirItem::nodeFromFacts()
{
    QFETCH(QString, path);
    QFETCH(QString, prefix);
    QFETCH(bool, withParent);
    QFETCH(std::optional<QString>, givenName);
    QFETCH(DirItemFacts, facts);
    QFETCH(QString, name);
    QFETCH(bool, hidden);

    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    init.name = givenName;
    // The parent is built from facts too, so no disk reads occur for it either.
    if (withParent) {
        DirItemInit parent;
        parent.path = QStringLiteral("/srv");
        init.parent = DirItem::makeFromFacts(parent);
    }
    const DirItemPtr made = DirItem::makeFromFacts(init, facts);
    QCOMPARE(made->name.value_or(QString()), name);
    QCOMPARE(made->isHidden, hidden);
    // Container status is taken from the facts only when there is no prefix.
    QCOMPARE(made->isDocumentContainer, facts.isDocumentContainer && prefix.isEmpty());
    QCOMPARE(made->isVolume, facts.isVolume);
    // Nothing was read: no tags, no label, nothing pending.
    QVERIFY(!made->labelNumber && !made->xattrsPending && made->tags.isEmpty());
}

void TestDirItem::volumes()
{
    const QString home = m_env->home();
    auto table =
        std::make_shared<const MountTable>(MountTable::parse("1 0 0:30 / / rw - ext4 /dev/root rw\n"
                                                             "2 1 0:40 / /mnt/nas rw - nfs4 nas.local:/export rw\n"
                                                             "3 1 0:41 / "
                                                             + home.toUtf8() + " rw - ext4 /dev/home rw\n"));
    // installMountTable stores the table through m_mounts, which cleanup releases.
    installMountTable(m_mounts, table);

    // Built off the main thread, so the tags are read at once (nothing is queued).
    auto build = [](const QString &path) { return offMainThread([path] { return node(path); }); };
    DirItemPtr nas = build("/mnt/nas");
    QVERIFY(nas->isVolume);
    QVERIFY(!nas->isLocalVolume);
    QVERIFY(nas->isEjectable); // network volumes can always be ejected
    QVERIFY(nas->isExternal);
    // The remount URL is built from the NFS source "nas.local:/export".
    QCOMPARE(nas->remountUrl(), std::optional<QUrl>(QUrl("nfs://nas.local/export")));
    // The name is the last component of the mount point.
    QCOMPARE(nas->name, std::optional<QString>("nas"));
    QCOMPARE(nas->iconName(), QString("externaldrive"));
    QVERIFY(!nas->supportsRenaming());

    // The root file system counts as a volume but is neither external nor ejectable.
    DirItemPtr system = build("/");
    QVERIFY(system->isVolume);
    QVERIFY(!system->isExternal);
    QVERIFY(!system->isEjectable);
    QCOMPARE(system->iconName(), QString("internaldrive"));

    // Only a local external volume whose file system takes labels can be renamed, and not while
    // it is being ejected.
    class Removable : public BlockDeviceInfo
    {
    public:
        // The stub answers the same way for any device numbers: every device is removable, with
        // the label "STICK" and no uuid.
        std::optional<bool> isRemovable(quint32, quint32) const override { return true; }
        std::optional<QString> label(quint32, quint32) const override { return QStringLiteral("STICK"); }
        std::optional<QString> uuid(quint32, quint32) const override { return std::nullopt; }
    } removable;
    // A removable vfat stick, which takes labels, and a read-only iso9660 disc, which does not.
    installMountTable(
        m_mounts,
        std::make_shared<const MountTable>(MountTable::parse("1 0 0:30 / / rw - ext4 /dev/root rw\n"
                                                             "2 1 8:17 / /media/ann/STICK rw - vfat /dev/sdb1 rw\n"
                                                             "3 1 8:18 / /media/ann/DISC ro - iso9660 /dev/sr0 ro\n",
                                                             removable)));
    DirItemPtr stick = build("/media/ann/STICK");
    QVERIFY(stick->isExternal);
    QVERIFY(stick->isEjectable);
    QCOMPARE(stick->name, std::optional<QString>("STICK"));
    QVERIFY(stick->supportsRenaming());
    // Setting isEjecting is enough to turn renaming off.
    stick->isEjecting = true;
    QVERIFY(!stick->supportsRenaming());
    QVERIFY(!build("/media/ann/DISC")->supportsRenaming());
    // Puts the first table back so that the remaining checks see home as its own volume.
    installMountTable(m_mounts, table);

    // A volume whose root is the home folder shows a drive: volumes are tested first.
    QCOMPARE(build(home)->iconName(), QString("internaldrive"));
    // A folder below a mount point is not a volume itself.
    QVERIFY(!build("/mnt/nas/sub")->isVolume);
}

void TestDirItem::tagReadDeferredOnlyOnMainThread()
{
    // A folder on a mounted volume, made on the main thread: its tags are queued for later.
    DirItemPtr onVolume = node("/mnt/usbstick/photos");
    // Built on the main thread, the node is expected to queue its extended-attribute read and
    // defer its icon, leaving no label yet.
    QVERIFY(onVolume->xattrsPending);
    QVERIFY(onVolume->wantsDeferredIcon);
    QVERIFY(!onVolume->labelNumber);

    DirItemInit withIcon;
    withIcon.path = "/mnt/usbstick/music";
    withIcon.customIcon = QStringLiteral("music.note");
    DirItemPtr iconGiven = nodeWith(withIcon);
    // A given custom icon leaves nothing to defer, but the attribute read is still queued.
    QVERIFY(iconGiven->xattrsPending);
    QVERIFY(!iconGiven->wantsDeferredIcon);

    // The same off the main thread, or on the system's own disk: read at once.
    DirItemPtr elsewhere = offMainThread([] { return node("/mnt/usbstick/photos"); });
    // The same path built on a worker thread is read at once.
    QVERIFY(!elsewhere->xattrsPending);
    QVERIFY(!node(m_env->home())->xattrsPending);
    // Read at once, the home folder ends up with a label of zero rather than no label at all.
    QCOMPARE(node(m_env->home())->labelNumber, std::optional<qint64>(0));
}

void TestDirItem::iconNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");

    // Icons are chosen by the exact folder name; the lower-case rows below show that the match is
    // case-sensitive.
    QTest::newRow("Applications") << "Applications"
                                  << "apps";
    QTest::newRow("Desktop") << "Desktop"
                             << "menubar.dock.rectangle";
    QTest::newRow("Downloads") << "Downloads"
                               << "arrow.down.circle";
    QTest::newRow("Music") << "Music"
                           << "music.note.list";
    // "DCIM" and "Pictures" map to the same icon.
    QTest::newRow("DCIM") << "DCIM"
                          << "photo";
    QTest::newRow("Pictures") << "Pictures"
                              << "photo";
    QTest::newRow("System") << "System"
                            << "folder-os";
    QTest::newRow("UA") << "UA"
                        << "tryzub";
    // A name given as UTF-8 bytes that maps to the same icon as "UA".
    QTest::newRow("Ukraine in Ukrainian")
        << QString::fromUtf8("\xd0\xa3\xd0\xba\xd1\x80\xd0\xb0\xd1\x97\xd0\xbd\xd0\xb0") << "tryzub";
    QTest::newRow("ua lower case") << "ua"
                                   << "folder";
    QTest::newRow("music lower case") << "music"
                                      << "folder";
    QTest::newRow("Users") << "Users"
                           << "person.crop.circle";
    QTest::newRow("anything else") << "Reports 2024"
                                   << "folder";
}

void TestDirItem::iconNames()
{
    QFETCH(QString, name);
    QFETCH(QString, icon);
    // Each name is placed under "/srv" with no prefix, so only the name table decides the icon.
    QCOMPARE(node("/srv/" + name)->iconName(), icon);
}

void TestDirItem::iconNameOrder()
{
    // A symbol the system chose wins over everything, whatever the folder is called.
    DirItemInit favorites;
    favorites.path = "/srv/Music";
    favorites.prefix = "favorites:";
    favorites.customIcon = QStringLiteral("star.fill");
    QCOMPARE(nodeWith(favorites)->iconName(), QString("star.fill"));

    // The folder's own custom icon shows while "showFolderIcon" is on; off, the table decides.
    DirItemInit custom;
    custom.path = "/srv/Music";
    custom.customIcon = QStringLiteral("guitars");
    custom.isIconCustomized = true;
    // With isIconCustomized set, the folder's own icon is shown only while the showFolderIcon
    // preference is on.
    DirItemPtr music = nodeWith(custom);
    QCOMPARE(music->iconName(), QString("guitars"));
    UserDefaults::standard().set("showFolderIcon", false);
    // With the preference off, the name table decides again.
    QCOMPARE(music->iconName(), QString("music.note.list"));
    UserDefaults::standard().remove("showFolderIcon");

    // The environment's home path, or a given name "Home" on any path, both give "house".
    QCOMPARE(node(m_env->home())->iconName(), QString("house"));
    DirItemInit home;
    home.path = "/srv/elsewhere";
    home.name = QStringLiteral("Home");
    QCOMPARE(nodeWith(home)->iconName(), QString("house"));
    DirItemPtr search = node("/srv/Find.savedSearch");
    // Search and rating flags are set after construction and are read by iconName when it is
    // called.
    search->isSearchNode = true;
    QCOMPARE(search->iconName(), QString("folder.badge.gear"));
    DirItemPtr rating = node("/srv/r");
    rating->isRatingNode = true;
    QCOMPARE(rating->iconName(), QString());
}

void TestDirItem::colorIndex()
{
    QList<TreeOrderItem2> order = defaultTreeOrder();
    order[1].colorIndex = 4; // home
    // Appends a second "home" entry with colour 9, so the first entry for a section must be the
    // one that wins.
    order.append(TreeOrderItem2{"home", "Home again", "house", false, 9});
    Preferences::setTreeOrder(order);

    DirItemInit rootInit;
    rootInit.path = "/h";
    rootInit.prefix = "home:";
    rootInit.nodeType = "home";
    // The nodeType ties the root to the home entry of the tree order.
    DirItemPtr root = nodeWith(rootInit);
    DirItemPtr level1 = node("/h/a", "home:", root);
    DirItemPtr level2 = node("/h/a/b", "home:", level1);
    DirItemPtr level3 = node("/h/a/b/c", "home:", level2);

    QCOMPARE(root->colorIndex(), 4); // the first entry of its section wins
    // Without inheritance a non-root folder has colour 0.
    QCOMPARE(level3->colorIndex(), 0);
    UserDefaults::standard().set("foldersInheritColor", true);
    // With foldersInheritColor on, the section root's colour reaches every depth below it.
    QCOMPARE(level3->colorIndex(), 4);
    QCOMPARE(level1->colorIndex(), 4);
    // A root of no section has no colour to pass on.
    DirItemPtr stray = node("/x");
    // A parentless node with no prefix belongs to no section, so its child inherits 0.
    QCOMPARE(node("/x/y", QString(), stray)->colorIndex(), 0);
    UserDefaults::standard().remove("foldersInheritColor");
    // Restores the default tree order before the last checks and for later slots.
    Preferences::setTreeOrder(defaultTreeOrder());
    // A prefix alone, without a nodeType, gives no colour.
    QCOMPARE(node(QString(), "favorites:")->colorIndex(), 0);
    DirItemInit fav;
    fav.prefix = "favorites:";
    fav.nodeType = "favorites";
    // The favorites node type takes its colour from the default tree order's entry.
    QCOMPARE(nodeWith(fav)->colorIndex(), 7);
}

void TestDirItem::rowRefreshOnPopulatingChanges()
{
    auto view = std::make_shared<RecordingTreeView>();
    // The view is registered with the shared DirTree, which is expected to hold it only weakly.
    sharedDirTree().addOutlineViewController(view);

    DirItemPtr item = node(m_env->home() + "/Projects", "home:");
    item->beginLoad();
    // Notifications arrive asynchronously, so QTRY waits for them.
    QTRY_COMPARE(view->callsOf("updateDisclosure").size(), 1);
    // The recorded call names the row by prefix and path.
    QCOMPARE(view->callsOf("updateDisclosure").first(), "updateDisclosure home:" + m_env->home() + "/Projects");
    QVERIFY(view->callsOf("applyExpandedItemIds").isEmpty());

    // The end of a load re-expands a remembered row that is not expanded.
    view->expandedIds = QStringList{item->idText()};
    view->clear();
    // The end of a load re-expands the row once and also refreshes its disclosure.
    item->endLoad();
    QTRY_COMPARE(view->callsOf("applyExpandedItemIds").size(), 1);
    QCOMPARE(view->callsOf("updateDisclosure").size(), 1);

    // Ending again is no end of a load: only the disclosure.
    view->clear();
    // A second endLoad without a beginLoad refreshes only the disclosure.
    item->endLoad();
    QTRY_COMPARE(view->callsOf("updateDisclosure").size(), 1);
    // Processes any queued work so that the absence checks below are meaningful.
    QCoreApplication::processEvents();
    QVERIFY(view->callsOf("applyExpandedItemIds").isEmpty());
    QVERIFY(view->callsOf("expandedItemIds").isEmpty());

    // A row already expanded is left alone.
    item->beginLoad();
    // Waits for beginLoad's own notifications so that clear() does not race with them.
    QTRY_VERIFY(!view->calls.isEmpty());
    view->clear();
    view->expandedRows.insert(item->idText());
    item->endLoad();
    // The view is asked whether the row is expanded, and since it is, nothing is reapplied.
    QTRY_COMPARE(view->callsOf("isItemExpanded").size(), 1);
    QVERIFY(view->callsOf("applyExpandedItemIds").isEmpty());

    // A view that is gone is skipped and dropped.
    view.reset();
    item->beginLoad();
    QCoreApplication::processEvents();
    // The next load notification skips the dead view and removes it from the list.
    QTRY_COMPARE(sharedDirTree().outlineViewControllers.size(), 0);
}

// Creates a QCoreApplication without a GUI, which the event processing and QTRY waits above need.
QTEST_GUILESS_MAIN(TestDirItem)
#include "tst_diritem.moc"

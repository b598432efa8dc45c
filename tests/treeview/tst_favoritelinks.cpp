// Adding and removing Favorites links on a real Favorites folder.
#include "FavoriteLinks.h"
#include "FileNames.h"
#include "ModuleGlobals.h"
#include "Preferences.h"
#include "SymbolicLinks.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

// init gives each test a new TestEnvironment and Favorites folder, and cleanup drops the
// environment. Folders are made under the environment's home, and results are checked on disk by
// entry name.
class TestFavoriteLinks : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // URL of the Favorites folder that favoritesFolderURL reports after createFavoritesFolder;
    // links are made and listed through it.
    QUrl m_favorites;

    // Creates the folder and any parents under home, and returns a directory URL ending in a
    // slash.
    QUrl makeFolder(const QString &relative)
    {
        const QString path = m_env->home() + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        return QUrl::fromLocalFile(path + QLatin1Char('/'));
    }
    QString favorite(const QString &name) const { return plainPath(m_favorites) + QLatin1Char('/') + name; }
    // QDir::System is included so that entries such as dangling links are listed too; the list is
    // sorted by name without . and ..
    QStringList favoriteNames() const
    {
        return QDir(plainPath(m_favorites))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    // init runs before every test slot, so no test sees links another one made.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        createFavoritesFolder();
        QVERIFY(favoritesFolderURL());
        m_favorites = *favoritesFolderURL();
    }

    // Destroys the environment after each test, before the next init makes a new one.
    void cleanup() { m_env.reset(); }

    void namesAreMadeUniqueAndDanglingLinksReplaced()
    {
        const QUrl first = makeFolder(QStringLiteral("a/Work"));
        const QUrl second = makeFolder(QStringLiteral("b/Work"));
        const QUrl third = makeFolder(QStringLiteral("c/Work"));
        QCOMPARE(addToFavorites(first, m_favorites), FavoriteChange::Done);
        QCOMPARE(addToFavorites(second, m_favorites), FavoriteChange::Done);
        QCOMPARE(addToFavorites(third, m_favorites), FavoriteChange::Done);
        // Three folders share the name Work, so the second and third links get suffixes: Work,
        // Work copy, Work copy 2. The last one points at c/Work.
        QCOMPARE(favoriteNames(), QStringList({"Work", "Work copy", "Work copy 2"}));
        QCOMPARE(SymbolicLinks::target(favorite(QStringLiteral("Work copy 2"))), plainPath(third));

        // A folder some entry already stands for is not added again.
        QCOMPARE(addToFavorites(second, m_favorites), FavoriteChange::AlreadyThere);
        // The refused add left the folder with three entries.
        QCOMPARE(favoriteNames().size(), 3);

        // A dangling link of the name gives way to the new link.
        const QUrl photos = makeFolder(QStringLiteral("new/Photos"));
        // Nothing exists at old/Photos, so this Photos link dangles.
        QVERIFY(
            SymbolicLinks::create(m_env->home() + QStringLiteral("/old/Photos"), favorite(QStringLiteral("Photos"))));
        QCOMPARE(addToFavorites(photos, m_favorites), FavoriteChange::Done);
        QCOMPARE(SymbolicLinks::target(favorite(QStringLiteral("Photos"))), plainPath(photos));
        // The dangling link was replaced under its own name, so no suffixed Photos copy was made.
        QVERIFY(!SymbolicLinks::existsNoFollow(favorite(QStringLiteral("Photos copy"))));
    }

    void entriesAreFoundByTheirOwnLinkFirst()
    {
        const QUrl work = makeFolder(QStringLiteral("Work"));
        QVERIFY(SymbolicLinks::create(plainPath(work), favorite(QStringLiteral("One"))));
        // One links to the folder by absolute path and Two by a path relative to Favorites,
        // starting with ../.
        const QString relative = QDir(plainPath(m_favorites)).relativeFilePath(plainPath(work));
        QVERIFY(relative.startsWith(QLatin1String("../")));
        QVERIFY(SymbolicLinks::create(relative, favorite(QStringLiteral("Two"))));
        const auto links = favoriteLinks(m_favorites);
        QVERIFY(links);
        QCOMPARE(links->size(), 2);
        // Both entries point at work, so this checks that a relative link also reports the
        // absolute folder path.
        QCOMPARE(links->at(1).targetPath, plainPath(work));

        // Each row of two links to one folder finds its own link, so each can be removed.
        const QUrl twoUrl = QUrl::fromLocalFile(favorite(QStringLiteral("Two")));
        // The row's own URL is the Two link, so Two is chosen over One even though both point at
        // the same folder.
        QCOMPARE(favoriteLinkFor(work, twoUrl, *links)->linkUrl, twoUrl);
        QCOMPARE(removeFromFavorites(twoUrl), FavoriteChange::Done);
        const auto rest = favoriteLinks(m_favorites);
        const QUrl oneUrl = QUrl::fromLocalFile(favorite(QStringLiteral("One")));
        // The folder's row elsewhere in the tree finds the remaining link.
        QCOMPARE(favoriteLinkFor(work, work, *rest)->linkUrl, oneUrl);
        // Removing the favourite deletes the link. The folder it pointed to must stay, as the next
        // lines check.
        QCOMPARE(removeFromFavorites(oneUrl), FavoriteChange::Done);
        QVERIFY(favoriteNames().isEmpty());
        QVERIFY(QFileInfo(plainPath(work)).isDir());
        // With no links left, no entry is found for the folder.
        QCOMPARE(favoriteLinkFor(work, work, *favoriteLinks(m_favorites)), std::nullopt);
    }

    // A real directory inside Favorites is listed with isLink false and its own path as target.
    // removeFromFavorites refuses it with NotALink and leaves its contents.
    void aRealFolderInFavoritesIsNeverRemoved()
    {
        const QString real = favorite(QStringLiteral("Real"));
        QVERIFY(QDir().mkpath(real + QStringLiteral("/keep")));
        const auto links = favoriteLinks(m_favorites);
        QCOMPARE(links->size(), 1);
        QVERIFY(!links->first().isLink);
        QCOMPARE(links->first().targetPath, real);
        QCOMPARE(removeFromFavorites(QUrl::fromLocalFile(real)), FavoriteChange::NotALink);
        QVERIFY(QFileInfo::exists(real + QStringLiteral("/keep")));
    }

    void manualOrderFollowsAddingAndRemoving()
    {
        // Turns manual reordering on so that adding and removing update the stored order.
        UserDefaults::standard().set(QStringLiteral("reorderFavorites"), true);
        // Stored entries are directory URLs ending in a slash. Old has no link on disk, yet it
        // stays first in the order throughout.
        const QUrl stored = QUrl::fromLocalFile(favorite(QStringLiteral("Old")) + QLatin1Char('/'));
        Preferences::setFavoritesOrder(QList<QUrl>{stored});
        const QUrl work = makeFolder(QStringLiteral("Work"));
        QCOMPARE(addToFavorites(work, m_favorites), FavoriteChange::Done);
        const QUrl link = QUrl::fromLocalFile(favorite(QStringLiteral("Work")) + QLatin1Char('/'));
        // The new link's URL is appended after the existing stored entries.
        QCOMPARE(Preferences::shared().favoritesOrderSetting.value(), std::optional<QList<QUrl>>({stored, link}));
        QCOMPARE(removeFromFavorites(QUrl::fromLocalFile(favorite(QStringLiteral("Work")))), FavoriteChange::Done);
        QCOMPARE(Preferences::shared().favoritesOrderSetting.value(), std::optional<QList<QUrl>>({stored}));

        // Without a stored order nothing is stored.
        Preferences::setFavoritesOrder(std::nullopt);
        QCOMPARE(addToFavorites(work, m_favorites), FavoriteChange::Done);
        // With no stored order, adding leaves it absent rather than creating one.
        QCOMPARE(Preferences::shared().favoritesOrderSetting.value(), std::nullopt);
    }

    void unusableFavoritesFolderChangesNothing()
    {
        const QUrl work = makeFolder(QStringLiteral("Work"));
        const QUrl dangling = QUrl::fromLocalFile(m_env->root() + QStringLiteral("/Dangling/"));
        // Dangling is a link to a path that does not exist, so adding, listing and removing
        // through it must all fail.
        QVERIFY(SymbolicLinks::create(m_env->root() + QStringLiteral("/nowhere"), plainPath(dangling)));
        QCOMPARE(addToFavorites(work, dangling), FavoriteChange::Failed);
        QCOMPARE(favoriteLinks(dangling), std::nullopt);
        // Removing a name that has no entry in Favorites also fails.
        QCOMPARE(removeFromFavorites(QUrl::fromLocalFile(favorite(QStringLiteral("Missing")))), FavoriteChange::Failed);

        // A folder deleted since the menu opened gets no link.
        const QUrl gone = makeFolder(QStringLiteral("Gone"));
        QVERIFY(QDir(plainPath(gone)).removeRecursively());
        // The folder was deleted after its URL was made, so adding fails and no link is created.
        QCOMPARE(addToFavorites(gone, m_favorites), FavoriteChange::Failed);
        QVERIFY(favoriteNames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFavoriteLinks)
#include "tst_favoritelinks.moc"

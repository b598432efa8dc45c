// Dragging rows out as files and reordering Favorites by dropping a favourite.
#include "FavoritesDragDrop.h"
#include "ModuleGlobals.h"
#include "Preferences.h"
#include "SymbolicLinks.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QDir>
#include <QDrag>
#include <QMimeData>
#include <QTest>

#include <memory>

namespace {

// A node for path under prefix, built with DirItem::make from an init with only these two fields
// set.
DirItemPtr node(const QString &path, const QString &prefix = QStringLiteral("home:"))
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    return DirItem::make(init);
}

// Directory URL with a trailing slash, the form used both in the stored favourites order and in
// drag URLs.
QUrl dirUrl(const QString &path) { return QUrl::fromLocalFile(path + QLatin1Char('/')); }

} // namespace

// init builds a Favorites section with links A to D, each pointing at a folder under home, and
// stores ABCD as the manual order. Each drop test then checks what the stored order became.
class TestFavoritesDragDrop : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    QUrl m_favorites;
    // Section node that every favourite node has as its parent. Drops onto it name a place between
    // its rows.
    DirItemPtr m_section;
    // The favourites A (hidden from the tree), B, C, D: their link nodes by name.
    QHash<QString, DirItemPtr> m_links;

    // cleanPath strips any trailing slash, so a name joins with one separator.
    QString favoritesPath() const { return QDir::cleanPath(m_favorites.toLocalFile()); }
    // A is left out: it is on disk and in the stored order, but not among the rows the tree shows.
    QList<DirItemPtr> shown() const { return {m_links["B"], m_links["C"], m_links["D"]}; }

    std::unique_ptr<QMimeData> dragOf(const QString &name) const
    {
        return std::unique_ptr<QMimeData>(rowDragMimeData({m_links[name], m_section, 1}));
    }

    QList<QUrl> storedOrder() const
    {
        // An absent stored order reads as an empty list.
        return Preferences::shared().favoritesOrderSetting.value().value_or(QList<QUrl>());
    }
    // One letter per favourite. For example, "ADBC" gives the directory URLs of A, D, B and C
    // inside Favorites, in that order.
    QList<QUrl> orderOf(const QString &names) const
    {
        QList<QUrl> urls;
        for (const QChar name : names)
            urls.append(dirUrl(favoritesPath() + QLatin1Char('/') + name));
        return urls;
    }

    // Validation, then acceptance of what validation chose, as the outline does.
    bool drop(const QString &dragged, const DirItemPtr &onto, int childIndex, bool fromThisTree = true)
    {
        const auto data = dragOf(dragged);
        // A drop onto a favourite gets the section as its parent, while a drop onto the section or
        // onto nothing gets none. The shown rows are passed unless the drop is onto the section.
        const DropProposal proposal{onto, onto && onto != m_section ? m_section : DirItemPtr(), childIndex,
                                    onto == m_section ? QList<DirItemPtr>() : shown()};
        const DropValidation valid = validateFavoritesDrop(proposal, *data, fromThisTree, m_favorites);
        if (!valid.accepted)
            return false;
        // Acceptance is given the item and index that validation chose, not the proposal's.
        return acceptFavoritesDrop(valid.item, valid.childIndex, *data, shown(), m_favorites);
    }

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        createFavoritesFolder();
        m_favorites = *favoritesFolderURL();
        m_section = node(favoritesPath(), QStringLiteral("favorites:"));
        m_section->nodeType = QStringLiteral("favorites");
        m_links.clear();
        for (const QString name : {"A", "B", "C", "D"}) {
            const QString target = m_env->home() + QLatin1Char('/') + name;
            QDir().mkpath(target);
            const QString link = favoritesPath() + QLatin1Char('/') + name;
            QVERIFY(SymbolicLinks::create(target, link));
            const DirItemPtr favorite = node(target, QStringLiteral("favorites:"));
            // Each favourite node's path is its target folder, and its original URL is its link
            // inside Favorites.
            favorite->setOriginalUrl(dirUrl(link));
            favorite->parent = m_section;
            m_links.insert(name, favorite);
        }
        UserDefaults::standard().set(QStringLiteral("reorderFavorites"), true);
        // Every test starts from the stored order A, B, C, D.
        Preferences::setFavoritesOrder(orderOf("ABCD"));
    }

    void cleanup() { m_env.reset(); }

    // Only the first row is allowed: one plain local folder row at level 1 in companion mode.
    // Every other row changes one of these and is refused.
    void onlySingleNestedFolderRowsAreDragged_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("companionMode");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("nested folder") << "folder" << 1 << 1 << true << true;
        QTest::newRow("top level") << "folder" << 0 << 1 << true << false;
        QTest::newRow("two rows") << "folder" << 1 << 2 << true << false;
        QTest::newRow("outside companion mode") << "folder" << 1 << 1 << false << false;
        QTest::newRow("saved search") << "search" << 1 << 1 << true << false;
        QTest::newRow("remote") << "sftp-" << 1 << 1 << true << false;
        QTest::newRow("section") << "category" << 1 << 1 << true << false;
    }

    void onlySingleNestedFolderRowsAreDragged()
    {
        QFETCH(QString, kind);
        QFETCH(int, level);
        QFETCH(int, rows);
        QFETCH(bool, companionMode);
        QFETCH(bool, allowed);
        // The sftp- kind gets a remote prefix. The search and category kinds keep home: and set
        // their node's flag instead.
        const DirItemPtr row = node(QStringLiteral("/srv/x"), kind == "sftp-" ? "sftp-host:" : "home:");
        row->isSearchNode = kind == "search";
        row->isCategory = kind == "category";
        QCOMPARE(canDragRow(*row, level, companionMode, rows), allowed);
    }

    void draggedRowsCarryTheirFolder()
    {
        // A favourite carries the folder it points to, and its link.
        const auto favorite = dragOf("B");
        QCOMPARE(favorite->urls(), QList<QUrl>{dirUrl(m_env->home() + QStringLiteral("/B"))});
        // The link travels encoded under the favourite link MIME type, beside the target folder in
        // urls().
        QCOMPARE(favorite->data(favoriteLinkMimeType()), dirUrl(favoritesPath() + QStringLiteral("/B")).toEncoded());
        QVERIFY(isDraggingFavorite({m_links["B"], m_section, 1}, m_favorites));

        // Any other row carries its own URL and no link.
        const DirItemPtr home = node(m_env->home());
        const DirItemPtr folder = node(m_env->home() + QStringLiteral("/B"));
        // The original URL differs from the path, and the drag must carry the original URL.
        folder->setOriginalUrl(dirUrl(m_env->home() + QStringLiteral("/B link")));
        const std::unique_ptr<QMimeData> plain(rowDragMimeData({folder, home, 1}));
        QCOMPARE(plain->urls(), QList<QUrl>{dirUrl(m_env->home() + QStringLiteral("/B link"))});
        QVERIFY(!plain->hasFormat(favoriteLinkMimeType()));
        QVERIFY(!isDraggingFavorite({folder, home, 1}, m_favorites));

        QWidget source;
        // makeRowDrag carries the same target URL that rowDragMimeData puts in a favourite's drag.
        std::unique_ptr<QDrag> drag(makeRowDrag(&source, {m_links["C"], m_section, 1}, QPixmap()));
        QCOMPARE(drag->mimeData()->urls(), QList<QUrl>{dirUrl(m_env->home() + QStringLiteral("/C"))});
    }

    // A is a favourite the tree does not show, so the shown rows are B, C, D at visible indexes
    // 0, 1, 2 while the model's list holds them at 1, 2, 3.
    void dropsReorderByTheVisibleIndex_data()
    {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("onto"); // a favourite's name, or "section"
        QTest::addColumn<int>("childIndex");
        QTest::addColumn<QString>("order");
        // A drop onto a row puts the dragged favourite before it: D onto B gives A D B C.
        QTest::newRow("onto the first row") << "D"
                                            << "B" << -1 << "ADBC";
        // Index 1 counts visible rows, so D goes between B and C, not between A and B.
        QTest::newRow("between first and second") << "D"
                                                  << "section" << 1 << "ABDC";
        QTest::newRow("onto itself") << "D"
                                     << "D" << -1 << "ABCD";
        // Index 3 is just past the last shown row, so B moves to the end.
        QTest::newRow("to the end") << "B"
                                    << "section" << 3 << "ACDB";
        // An index beyond the rows gives the same result as the end.
        QTest::newRow("past the end") << "B"
                                      << "section" << 9 << "ACDB";
        // C dropped onto D lands just before D, where it already is, so the order is unchanged.
        QTest::newRow("second onto third") << "C"
                                           << "D" << -1 << "ABCD";
        // B is taken out and put before D, which leaves A C B D.
        QTest::newRow("first onto third") << "B"
                                          << "D" << -1 << "ACBD";
    }

    void dropsReorderByTheVisibleIndex()
    {
        QFETCH(QString, dragged);
        QFETCH(QString, onto);
        QFETCH(int, childIndex);
        QFETCH(QString, order);
        // Every row of the table is accepted; the outcome is read back from the stored order.
        QVERIFY(drop(dragged, onto == "section" ? m_section : m_links[onto], childIndex));
        QCOMPARE(storedOrder(), orderOf(order));
    }

    void refusedDropsChangeNothing()
    {
        const DirItemPtr outside = node(m_env->home() + QStringLiteral("/A"));
        QVERIFY(!drop("D", outside, -1));             // a folder outside Favorites
        QVERIFY(!drop("D", m_links["B"], 0));         // between the children of a favourite
        QVERIFY(!drop("D", DirItemPtr(), 0));         // the top level
        QVERIFY(!drop("D", m_links["B"], -1, false)); // a drag from elsewhere
        UserDefaults::standard().set(QStringLiteral("reorderFavorites"), false);
        QVERIFY(!drop("D", m_links["B"], -1)); // manual order off
        // None of the refused drops changed the stored order.
        QCOMPARE(storedOrder(), orderOf("ABCD"));

        // A drag without the link, or with a link the section does not show.
        UserDefaults::standard().set(QStringLiteral("reorderFavorites"), true);
        QMimeData foreign;
        foreign.setUrls({dirUrl(m_env->home() + QStringLiteral("/B"))});
        // Without the link data, validation refuses even a drop onto the section.
        QVERIFY(!validateFavoritesDrop({m_section, {}, 0, {}}, foreign, true, m_favorites).accepted);
        // Link data that does not parse as a URL is refused at acceptance.
        foreign.setData(favoriteLinkMimeType(), "not a url \x01");
        QVERIFY(!acceptFavoritesDrop(m_section, 0, foreign, shown(), m_favorites));
        foreign.setData(favoriteLinkMimeType(), dirUrl(favoritesPath() + QStringLiteral("/A")).toEncoded());
        QVERIFY(!acceptFavoritesDrop(m_section, 0, foreign, shown(), m_favorites));
        // The section needs a place between rows, so index -1 is refused.
        QVERIFY(!acceptFavoritesDrop(m_section, -1, *dragOf("B"), shown(), m_favorites));
        // With no shown rows, there is nothing to place the favourite among.
        QVERIFY(!acceptFavoritesDrop(m_section, 0, *dragOf("B"), {}, m_favorites));
        QCOMPARE(storedOrder(), orderOf("ABCD"));
    }
};

QTEST_MAIN(TestFavoritesDragDrop)
#include "tst_favoritesdragdrop.moc"

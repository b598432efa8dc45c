// The context menu and the Favorites drops on a real tree outline.
#include "Appearance.h"
#include "FavoritesDragDrop.h"
#include "FileItem.h"
#include "ModuleGlobals.h"
#include "MyOutlineView.h"
#include "Preferences.h"
#include "RecordingVolumeEjector.h"
#include "SymbolicLinks.h"
#include "SystemClipboard.h"
#include "TestEnvironment.h"
#include "TreeCellView.h"
#include "TreeContextMenu.h"
#include "TreeFixture.h"
#include "TreeViewController.h"
#include "UserDefaults.h"
#include "VolumeEjector.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace TreeFixture;

// Tests the context menu, the eject button and the Favorites drops on a shown tree; QtTest runs
// init before each test function and cleanup after it, so each test starts from a new environment
// and controller.
class TestTreeInteraction : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // Dropped in cleanup before m_env, so the tree goes away before the environment it was built
    // from.
    std::shared_ptr<TreeViewController> m_controller;
    DirItemPtr m_home;
    DirItemPtr m_favorites;
    // Keyed by the names used in init: "Work", "Stick", ".A", "B", "C" and "D"; operator[] with
    // any other name inserts and returns a null pointer.
    QHash<QString, DirItemPtr> m_nodes;

    // Cleaned, so it has no trailing slash and joining it with "/" + name gives one separator.
    QString favoritesPath() const { return QDir::cleanPath(favoritesFolderURL()->toLocalFile()); }
    MyOutlineView &outline() { return *m_controller->outlineView(); }
    // The parent goes to wrap, so the row found is the one under that parent; the index is invalid
    // when the node is not shown, as for the hidden ".A".
    QModelIndex rowOf(const DirItemPtr &node, const DirItemPtr &parent)
    {
        return outline().rowIndex(m_controller->wrap(node, parent));
    }
    // Each name becomes the link's file URL with a trailing slash, matching the original URL given
    // to each favourite in init; for example "B" gives favoritesPath() + "/B/".
    QList<QUrl> orderOf(const QStringList &names) const
    {
        QList<QUrl> urls;
        for (const QString &name : names)
            urls.append(QUrl::fromLocalFile(favoritesPath() + QLatin1Char('/') + name + QLatin1Char('/')));
        return urls;
    }

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        createFavoritesFolder();
        // The tree made so far saw no Favorites folder: the test's tree is made from here on.
        TestEnvironment::dropSharedTree();
        UserDefaults::standard().set(QStringLiteral("reorderFavorites"), true);

        m_home = root(m_env->home(), QStringLiteral("home:"), QStringLiteral("home"));
        const QString work = m_env->home() + QStringLiteral("/Work");
        QDir().mkpath(work);
        DirItemPtr workNode = folder(work);
        // A removable volume, shown with its eject button.
        const QString stick = m_env->home() + QStringLiteral("/Stick");
        QDir().mkpath(stick);
        // Marked as an ejectable volume so that its row gets an eject button, which
        // ejectButtonEjectsItsVolume needs.
        DirItemPtr stickNode = folder(stick, QStringLiteral("home:"), [](DirItem &n) {
            n.isVolume = true;
            n.isEjectable = true;
        });
        adopt(m_home, {workNode, stickNode});
        m_nodes.insert(QStringLiteral("Work"), workNode);
        m_nodes.insert(QStringLiteral("Stick"), stickNode);

        // Favorites: ".A" (a hidden name the tree does not show) first, then B, C, D.
        m_favorites = root(favoritesPath(), QStringLiteral("favorites:"), QStringLiteral("favorites"));
        QList<DirItemPtr> links;
        // Each name gets a real folder in home and a symbolic link to it in the Favorites folder;
        // the node points at the target but keeps the link as its original URL.
        for (const QString name : {".A", "B", "C", "D"}) {
            const QString target = m_env->home() + QLatin1Char('/') + name;
            QDir().mkpath(target);
            QVERIFY(SymbolicLinks::create(target, favoritesPath() + QLatin1Char('/') + name));
            DirItemPtr favorite = folder(target, QStringLiteral("favorites:"), [&](DirItem &n) {
                n.setOriginalUrl(QUrl::fromLocalFile(favoritesPath() + QLatin1Char('/') + name + QLatin1Char('/')));
                n.isHidden = name.startsWith('.');
            });
            links.append(favorite);
            m_nodes.insert(name, favorite);
        }
        adopt(m_favorites, links);
        // The saved order matches the adoption order, so the drop test starts from .A, B, C, D.
        Preferences::setFavoritesOrder(orderOf({".A", "B", "C", "D"}));

        sharedDirTree().allData = {m_favorites, m_home};
        m_controller = TreeViewController::create(sharedDirTree().allData, &DirItem::children, nullptr);
        // Companion mode gives non-top-level rows their menu; copyAsPathFromTheRealMenu turns it
        // off to show the menu is then refused.
        m_controller->setCompanionMode(true);
        m_controller->widget()->resize(300, 300);
        m_controller->widget()->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_controller->widget()));
        installContextMenu(*m_controller);
        installFavoritesDragDrop(*m_controller);
        installEjectButtons(*m_controller);
        outline().expandItem(m_controller->wrap(m_home));
        outline().expandItem(m_controller->wrap(m_favorites));
        // These rows exist only once both roots are expanded.
        QVERIFY(rowOf(m_nodes["Work"], m_home).isValid());
        QVERIFY(rowOf(m_nodes["B"], m_favorites).isValid());
        QVERIFY2(!rowOf(m_nodes[".A"], m_favorites).isValid(), "the hidden favourite must not be shown");
    }

    void cleanup()
    {
        // A menu left open by a failed test would otherwise be found as the active popup by the
        // next test.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        m_controller.reset();
        m_env.reset();
    }

    void copyAsPathFromTheRealMenu()
    {
        // The program's clipboard: the desktop layers install the session's at start-up.
        SystemClipboard system;
        Clipboard::setCurrent(&system);
        // Runs on any exit, including the early return of a failed QVERIFY, so no later test uses
        // this local clipboard.
        const auto restore = qScopeGuard([] { Clipboard::setCurrent(nullptr); });
        // Emptied first so the comparison below cannot pass on leftover text.
        QGuiApplication::clipboard()->clear();
        const QModelIndex row = rowOf(m_nodes["Work"], m_home);
        const QPoint at = outline().visualRect(row).center();
        // The event a right click or the menu key brings.
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, outline().viewport()->mapToGlobal(at));
        QApplication::sendEvent(outline().viewport(), &request);
        // The menu is expected to be open as the active popup once sendEvent returns.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction *copyAsPath = nullptr;
        // The last action whose text is exactly "Copy as Path" is kept.
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Copy as Path"))
                copyAsPath = action;
        QVERIFY(copyAsPath);
        copyAsPath->trigger();
        menu->close();
        QCOMPARE(QGuiApplication::clipboard()->text(), m_env->home() + QStringLiteral("/Work"));

        // Top-level rows have the menu too, but not outside companion mode.
        QVERIFY(showContextMenu(*m_controller, m_controller->wrap(m_home), QPoint(5, 5)));
        // Closed before the next call, so the failed request below cannot be mistaken for this
        // menu.
        QApplication::activePopupWidget()->close();
        m_controller->setCompanionMode(false);
        QVERIFY(!showContextMenu(*m_controller, m_controller->wrap(m_nodes["Work"], m_home), QPoint(5, 5)));
    }

    void menuScreenshots()
    {
        FileItem::setTextTagNames({QStringLiteral("Trip"), QStringLiteral("Receipts")});
        for (const bool dark : {false, true}) {
            // Both palettes share the same accent colour; only light against dark changes between
            // the two shots.
            qApp->setPalette(dark ? darkPalette(QColor(0x35, 0x84, 0xe4)) : lightPalette(QColor(0x35, 0x84, 0xe4)));
            QMenu *menu = showContextMenu(*m_controller, m_controller->wrap(m_nodes["B"], m_favorites), QPoint(20, 20));
            QVERIFY(menu);
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            // Saved beside the test program as contextmenu-light.png and contextmenu-dark.png.
            const QString file = QStringLiteral("%1/contextmenu-%2.png")
                                     .arg(QCoreApplication::applicationDirPath(), dark ? "dark" : "light");
            QVERIFY(menu->grab().save(file));
            menu->close();
        }
        // Back to the default palette, so no later test draws with the dark one.
        qApp->setPalette(QPalette());
    }

    // A click on a volume row's eject button ejects that volume; a click elsewhere on the row
    // does not.
    void ejectButtonEjectsItsVolume()
    {
        RecordingVolumeEjector ejector;
        VolumeEjector::setCurrent(&ejector);
        const auto restore = qScopeGuard([] { VolumeEjector::setCurrent(nullptr); });
        const QModelIndex row = rowOf(m_nodes["Stick"], m_home);
        QVERIFY(row.isValid());
        // Built by hand with the row's rect and a left-to-right direction, so ejectRect places the
        // button as it would for this row.
        QStyleOptionViewItem option;
        option.rect = outline().visualRect(row);
        option.direction = Qt::LeftToRight;
        const QRectF button = static_cast<TreeCellView *>(outline().itemDelegate())->ejectRect(option, row);
        QVERIFY(!button.isEmpty());

        // A point near the row's left edge, away from the button: no request is recorded.
        QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, option.rect.topLeft() + QPoint(30, 4));
        QCOMPARE(ejector.requests, QStringList());
        QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, button.center().toPoint());
        // The request names the volume's path.
        QCOMPARE(ejector.requests, QStringList{m_env->home() + QStringLiteral("/Stick")});
        // While it runs, the row is marked and its button does nothing.
        QVERIFY(m_nodes["Stick"]->isEjecting);
        // A second click on the same button leaves the count at one.
        QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, button.center().toPoint());
        QCOMPARE(ejector.requests.size(), 1);
    }

    void dropsOnTheOutlineUseTheVisibleRows()
    {
        // The mime data is owned here and freed when the test ends.
        std::unique_ptr<QMimeData> drag(rowDragMimeData({m_nodes["D"], m_favorites, 1}));
        const QRect first = outline().visualRect(rowOf(m_nodes["B"], m_favorites));
        // On the first shown favourite: D moves before B; the hidden .A keeps its place first.
        QVERIFY(validateDropAt(*m_controller, first.center(), *drag, true));
        QVERIFY(!validateDropAt(*m_controller, first.center(), *drag, false));
        QVERIFY(acceptDropAt(*m_controller, first.center(), *drag, true));
        // Starting from .A, B, C, D, dropping D on B takes D out and puts it before B, giving .A,
        // D, B, C; .A is not a shown row, so it keeps its place at the front.
        QCOMPARE(Preferences::shared().favoritesOrderSetting.value(),
                 std::optional<QList<QUrl>>(orderOf({".A", "D", "B", "C"})));

        // On a folder outside Favorites: refused.
        const QRect work = outline().visualRect(rowOf(m_nodes["Work"], m_home));
        // Both the check and the drop itself refuse it.
        QVERIFY(!validateDropAt(*m_controller, work.center(), *drag, true));
        QVERIFY(!acceptDropAt(*m_controller, work.center(), *drag, true));
    }
};

// Gives the test the application object that the widgets, popups and clipboard need.
QTEST_MAIN(TestTreeInteraction)
#include "tst_treeinteraction.moc"

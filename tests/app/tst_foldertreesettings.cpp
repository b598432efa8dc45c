#include "SettingsFixture.h"

#include "ColorPalette.h"
#include "FolderTreeSettingsTab.h"
#include "Preferences.h"
#include "SettingsWidgets.h"
#include "UserDefaults.h"

#include <QGraphicsOpacityEffect>
#include <QTest>

namespace {

QStringList ids(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list.append(QString::fromLatin1(name));
    return list;
}

QStringList storedIds(const SettingsFixture &f) { return sectionIds(f.model->treeOrder()); }

} // namespace

class TestFolderTreeSettings : public QObject
{
    Q_OBJECT

private:
    static FolderTreeSettingsTab &shownTab(SettingsFixture &f)
    {
        f.view().selectTab(NubiSettingsView::FolderTree);
        return *f.view().folderTreeTab();
    }

private slots:
    // Eight rows in the stored order, titled by section, the other sections kept but unshown.
    void rows()
    {
        SettingsFixture f;
        QList<TreeOrderItem2> order = defaultTreeOrder();
        order.move(13, 1);                         // trash, which has no row, between favorites and home
        order[4].label = QStringLiteral("Custom"); // labels of known sections are not shown
        order.append({QStringLiteral("mystery"), QStringLiteral("Mystery"), QStringLiteral("folder"), false, 0});
        f.model->setTreeOrder(order);
        FolderTreeSettingsTab &tab = shownTab(f);
        QCOMPARE(tab.rowIds(), ids({"favorites", "home", "hd", "ed", "nd", "remote", "icloud", "cs"}));
        QStringList titles;
        for (const QString &id : tab.rowIds())
            titles.append(tab.row(id)->title());
        QCOMPARE(titles,
                 (QStringList{QStringLiteral("Favorites"), QStringLiteral("Home"), QStringLiteral("Hard drives"),
                              QStringLiteral("External drives"), QStringLiteral("Network shares"),
                              QStringLiteral("Remote connections"), QStringLiteral("Cloud Drive folder"),
                              QStringLiteral("Cloud storage")}));
        QCOMPARE(tab.row(QStringLiteral("favorites"))->palette()->colorIndex(), 7);
    }

    // Each show switch writes its key and rebuilds the trees; Home and the hard drives are never
    // both hidden.
    void showSwitches_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("otherHidden");
        QTest::addColumn<QString>("other");
        QTest::newRow("favorites") << "favorites"
                                   << "showFavorites" << false << QString();
        QTest::newRow("cs") << "cs"
                            << "showCS" << false << QString();
        QTest::newRow("home, drives shown") << "home"
                                            << "showHome" << false << "showHD";
        QTest::newRow("home, drives hidden") << "home"
                                             << "showHome" << true << "showHD";
        QTest::newRow("drives, home hidden") << "hd"
                                             << "showHD" << true << "showHome";
    }

    void showSwitches()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(bool, otherHidden);
        QFETCH(QString, other);
        SettingsFixture f;
        if (otherHidden)
            f.model->setValue(other, false);
        FolderTreeSettingsTab &tab = shownTab(f);
        QVERIFY(f.recorder.reloads.isEmpty());

        tab.row(section)->toggle()->click();
        QCOMPARE(f.model->store().object(key), QVariant(false));
        if (!other.isEmpty()) {
            QCOMPARE(f.model->boolValue(other), true);
            QCOMPARE(tab.row(other == QLatin1String("showHD") ? QStringLiteral("hd") : QStringLiteral("home"))
                         ->toggle()
                         ->isChecked(),
                     true);
        }
        // One rebuild for the switch, one more when the rule turned the other one back on.
        QCOMPARE(f.recorder.reloads.size(), otherHidden ? 2 : 1);
        QCOMPARE(f.recorder.reloads.last(), sectionIds(defaultTreeOrder()));
        QCOMPARE(f.recorder.panelDiscards, f.recorder.reloads.size());
    }

    // The reactions belong to the shown tab: elsewhere a change only moves the switch.
    void noReactionsWhileHidden()
    {
        SettingsFixture f;
        f.view().selectTab(NubiSettingsView::Appearance);
        f.model->setValue(QStringLiteral("showHome"), false);
        f.model->setValue(QStringLiteral("expandHome"), false);
        QVERIFY(f.recorder.reloads.isEmpty());
        QCOMPARE(f.recorder.panelDiscards, 0);
        QCOMPARE(f.model->boolValue(QStringLiteral("showHD")), true);
        QCOMPARE(f.view().folderTreeTab()->row(QStringLiteral("home"))->toggle()->isChecked(), false);
    }

    // "Expanded by default" and the follow switches only write (the expansion ones drop the idle
    // panel); a change from elsewhere reaches the switch too.
    void otherSwitches_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("initial");
        QTest::addColumn<int>("discards");
        QTest::newRow("expandFavorites") << "expandFavorites" << false << 1;
        QTest::newRow("expandHome") << "expandHome" << true << 1;
        QTest::newRow("expandICloud") << "expandICloud" << false << 1;
        QTest::newRow("expandCS") << "expandCS" << false << 1;
        QTest::newRow("autoScrollTree") << "autoScrollTree" << true << 0;
        QTest::newRow("autoExpandTree") << "autoExpandTree" << true << 0;
    }

    void otherSwitches()
    {
        QFETCH(QString, key);
        QFETCH(bool, initial);
        QFETCH(int, discards);
        SettingsFixture f;
        FolderTreeSettingsTab &tab = shownTab(f);
        NubiThemedToggle *toggle = nullptr;
        for (NubiThemedToggle *candidate : tab.findChildren<NubiThemedToggle *>()) {
            candidate->click();
            if (f.model->store().object(key).isValid()) {
                toggle = candidate;
                break;
            }
            candidate->click(); // not this one: back as it was
        }
        QVERIFY(toggle);
        QCOMPARE(f.model->boolValue(key), !initial);
        f.recorder = {}; // only what follows counts
        toggle->click();
        QCOMPARE(f.model->boolValue(key), initial);
        QCOMPARE(f.recorder.panelDiscards, discards);
        QVERIFY(f.recorder.reloads.isEmpty());
        UserDefaults::standard().set(key, !initial);
        QCOMPARE(toggle->isChecked(), !initial);
    }

    // Manual Favorites ordering starts from the order shown; switching it off clears the order
    // (stored as null); without a Favorites folder the switch goes back off and nothing else happens.
    void favoritesOrder()
    {
        SettingsFixture f;
        FolderTreeSettingsTab &tab = shownTab(f);
        const QList<QUrl> children{QUrl::fromLocalFile(QStringLiteral("/fav/b")),
                                   QUrl::fromLocalFile(QStringLiteral("/fav/a"))};
        f.recorder.favoritesChildren = children;
        f.model->setValue(QStringLiteral("reorderFavorites"), true);
        QCOMPARE(Preferences::shared().favoritesOrderSetting.value(), std::optional<QList<QUrl>>(children));
        QCOMPARE(f.recorder.favoritesRefreshes, 1);
        QCOMPARE(f.recorder.panelDiscards, 1);

        f.model->setValue(QStringLiteral("reorderFavorites"), false);
        QCOMPARE(f.model->store().object(SettingsModel::favoritesOrderKey).toByteArray(), QByteArray("null"));
        QCOMPARE(Preferences::shared().favoritesOrderSetting.value(), std::nullopt);
        QCOMPARE(f.recorder.favoritesRefreshes, 2);

        f.model->store().remove(SettingsModel::favoritesOrderKey);
        f.recorder.favoritesFolder = false;
        f.model->setValue(QStringLiteral("reorderFavorites"), true);
        QCOMPARE(f.model->boolValue(QStringLiteral("reorderFavorites")), false);
        QVERIFY(!f.model->store().object(SettingsModel::favoritesOrderKey).isValid());
        QCOMPARE(f.recorder.favoritesRefreshes, 2);
        QCOMPARE(f.recorder.panelDiscards, 2);
        Q_UNUSED(tab);
    }

    void moveSection_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("down lands after") << 0 << 2 << ids({"b", "c", "a", "d"});
        QTest::newRow("up lands before") << 3 << 1 << ids({"a", "d", "b", "c"});
        QTest::newRow("next one down") << 1 << 2 << ids({"a", "c", "b", "d"});
        QTest::newRow("onto itself") << 2 << 2 << ids({"a", "b", "c", "d"});
        QTest::newRow("outside") << 0 << 9 << ids({"a", "b", "c", "d"});
    }

    void moveSection()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, order);
        QList<TreeOrderItem2> items;
        for (const QString &id : ids({"a", "b", "c", "d"}))
            items.append({id, id, QString(), false, 0});
        SectionOrderEditor::moveSection(items, from, to);
        QCOMPARE(sectionIds(items), order);
    }

    // A drag stores the order at each hover, hides the dragged row, and ends on every path:
    // a drop on a row (taken), beside the rows (not taken), or nowhere (cancelled).
    void dragging_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("drop on a row") << "row";
        QTest::newRow("drop beside the rows") << "section";
        QTest::newRow("cancelled") << "cancel";
    }

    void dragging()
    {
        QFETCH(QString, ending);
        SettingsFixture f;
        FolderTreeSettingsTab &tab = shownTab(f);
        SectionRow *favorites = tab.row(QStringLiteral("favorites"));

        tab.rowDragStarted(QStringLiteral("favorites"));
        QVERIFY(favorites->isDragged());
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(favorites->graphicsEffect());
        QVERIFY(effect);
        QCOMPARE(effect->opacity(), 0.0);

        tab.dragEnteredRow(QStringLiteral("hd"));
        QCOMPARE(storedIds(f).mid(0, 4), ids({"home", "hd", "favorites", "ed"}));
        tab.dragEnteredRow(QStringLiteral("favorites")); // over itself: stored again, unchanged
        tab.dragEnteredRow(QStringLiteral("ed"));
        QCOMPARE(storedIds(f).mid(0, 4), ids({"home", "hd", "ed", "favorites"}));
        QCOMPARE(tab.rowIds().mid(0, 4), ids({"home", "hd", "ed", "favorites"}));
        QVERIFY(f.recorder.reloads.isEmpty()); // the trees wait for the drop

        if (ending == QLatin1String("row"))
            QCOMPARE(tab.dropOnRow(), true);
        else if (ending == QLatin1String("section"))
            QCOMPARE(tab.dropOnSection(), false);
        tab.dragEnded(); // QDrag::exec returned, whatever happened
        QVERIFY(!favorites->isDragged());
        QVERIFY(!favorites->graphicsEffect());
        QCOMPARE(f.recorder.reloads.size(), 1);
        QCOMPARE(f.recorder.reloads.first(), storedIds(f));
        QCOMPARE(f.recorder.panelDiscards, 0);
    }

    // Dragging down lands after the hovered row, dragging up before it.
    void dragOrder()
    {
        SettingsFixture f;
        FolderTreeSettingsTab &tab = shownTab(f);
        tab.rowDragStarted(QStringLiteral("favorites"));
        tab.dragEnteredRow(QStringLiteral("hd"));
        tab.dropOnRow();
        tab.rowDragStarted(QStringLiteral("ed"));
        tab.dragEnteredRow(QStringLiteral("home"));
        tab.dropOnRow();
        QCOMPARE(storedIds(f).mid(0, 5), ids({"ed", "home", "hd", "favorites", "nd"}));
    }

    // Positions count in the whole order: a section without a row is passed over by one move.
    void dragPassesUnshownSection()
    {
        SettingsFixture f;
        QList<TreeOrderItem2> order = defaultTreeOrder();
        order.move(13, 1); // favorites, trash, home, hd, ...
        f.model->setTreeOrder(order);
        FolderTreeSettingsTab &tab = shownTab(f);
        tab.rowDragStarted(QStringLiteral("home"));
        tab.dragEnteredRow(QStringLiteral("favorites"));
        tab.dropOnRow();
        QCOMPARE(storedIds(f).mid(0, 4), ids({"home", "favorites", "trash", "hd"}));
    }

    // A drag that did not start from a row moves nothing.
    void foreignDrag()
    {
        SettingsFixture f;
        FolderTreeSettingsTab &tab = shownTab(f);
        tab.dragEnteredRow(QStringLiteral("hd"));
        QCOMPARE(tab.dropOnRow(), true);
        QCOMPARE(storedIds(f), sectionIds(defaultTreeOrder()));
        QCOMPARE(f.recorder.reloads.size(), 1);
    }

    // A colour picked on a row is stored in the order and the trees are rebuilt with it.
    void sectionColour()
    {
        SettingsFixture f;
        FolderTreeSettingsTab &tab = shownTab(f);
        tab.row(QStringLiteral("nd"))->palette()->setColorIndex(5);
        const QList<TreeOrderItem2> stored = f.model->treeOrder();
        QCOMPARE(stored.at(4).id, QStringLiteral("nd"));
        QCOMPARE(stored.at(4).colorIndex, 5);
        QCOMPARE(tab.row(QStringLiteral("nd"))->item.colorIndex, 5);
        QCOMPARE(f.recorder.reloads.size(), 1);
        QCOMPARE(f.recorder.panelDiscards, 1);
    }
};

QTEST_MAIN(TestFolderTreeSettings)
#include "tst_foldertreesettings.moc"

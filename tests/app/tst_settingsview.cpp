/*
 * Drives NubiSettingsView through a SettingsFixture, which supplies the view, its model, the
 * environment and a recorder of the calls the view makes. Tests click sidebar rows, write to the
 * shared store as another writer would, and block the defaults directory with a file so saving
 * fails. They then check the displayed tab, the sidebar mark, the subtitle and the save notice.
 * The recorder's logs show which sections a rebuild hands over, how many panels it discards and
 * which schemes are applied, in order.
 */
#include "SettingsFixture.h"

#include "SectionOrderEditor.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTest>

class TestSettingsView : public QObject
{
    Q_OBJECT

private:
    // Item rects are in viewport coordinates, so the click goes to the row's centre in the
    // viewport. The rect is only meaningful once the view is shown and laid out.
    static void clickTab(NubiSettingsView &view, int row)
    {
        QListWidget *list = view.sidebar();
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

private slots:
    // Clicking a row selects its tab and stores it; clicking the selected row writes nothing.
    void selectingTabs()
    {
        SettingsFixture f;
        NubiSettingsView &view = f.view();
        view.resize(view.sizeHint());
        view.show();
        // Waiting for the window to be exposed gives the rows real geometry before they are
        // clicked.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.displayedTab(), int(NubiSettingsView::General));
        QCOMPARE(view.subtitle(), QStringLiteral("General"));

        int writes = 0;
        // The observer counts the store's notifications for the tab key, so each click can be
        // checked to write exactly once.
        const auto observer =
            f.model->store().observe(QStringLiteral("settingsSelectedTab"), [&writes](const QString &) { ++writes; });
        // Rows and tabs differ past row 2: row 3 selects tab 4, and tab 3 has no row or page.
        const QList<std::pair<int, int>> rowsAndTabs{{2, 2}, {3, 4}, {1, 1}, {0, 0}};
        QStringList subtitles;
        for (auto [row, tab] : rowsAndTabs) {
            clickTab(view, row);
            QCOMPARE(f.model->store().object(QStringLiteral("settingsSelectedTab")).toInt(), tab);
            QCOMPARE(view.displayedTab(), tab);
            subtitles.append(view.subtitle());
        }
        QCOMPARE(subtitles,
                 (QStringList{QStringLiteral("Folder Tree"), QStringLiteral("Acknowledgments"),
                              QStringLiteral("Appearance"), QStringLiteral("General")}));
        // Four clicks on new rows made four writes. Clicking row 0 again, when it is already
        // selected, adds none.
        QCOMPARE(writes, 4);
        clickTab(view, 0);
        QCOMPARE(writes, 4);
        // Removing the observer before returning keeps it from calling into the captured local
        // counter after the test ends.
        f.model->store().removeObserver(observer);
    }

    // A stored tab without a page shows General with no row marked; selecting works from there.
    void storedTabWithoutPage_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("markedRow");
        // Integers with no page leave no sidebar row marked, so currentRow is -1.
        QTest::newRow("3") << QVariant(qint64(3)) << -1;
        QTest::newRow("99") << QVariant(qint64(99)) << -1;
        QTest::newRow("-1") << QVariant(qint64(-1)) << -1;
        // Another type reads as the default, General, which is marked.
        QTest::newRow("text") << QVariant(QStringLiteral("2")) << 0;
    }

    void storedTabWithoutPage()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, markedRow);
        SettingsFixture f;
        UserDefaults::standard().set(QStringLiteral("settingsSelectedTab"), stored);
        NubiSettingsView &view = f.view();
        QCOMPARE(view.displayedTab(), int(NubiSettingsView::General));
        QCOMPARE(view.sidebar()->currentRow(), markedRow);
        // The stored value stays exactly as written: showing General does not overwrite it.
        QCOMPARE(UserDefaults::standard().object(QStringLiteral("settingsSelectedTab")), stored);

        // From the unmarked state, selecting a tab marks its row, and clearing the selection with
        // nullopt returns to General.
        view.selectTab(NubiSettingsView::FolderTree);
        QCOMPARE(view.displayedTab(), int(NubiSettingsView::FolderTree));
        QCOMPARE(view.sidebar()->currentRow(), 2);
        view.selectTab(std::nullopt); // a cleared selection is General
        QCOMPARE(view.displayedTab(), int(NubiSettingsView::General));
    }

    // Another writer (the synchronisation) switching the tab moves the view along.
    void tabChangedElsewhere()
    {
        SettingsFixture f;
        NubiSettingsView &view = f.view();
        // The write goes to the store, not through the view. The view and its sidebar follow
        // without any events being processed before the checks.
        UserDefaults::standard().set(QStringLiteral("settingsSelectedTab"), qint64(1));
        QCOMPARE(view.displayedTab(), int(NubiSettingsView::Appearance));
        QCOMPARE(view.sidebar()->currentRow(), 1);
    }

    // While settings cannot be saved, the window says so under its title, with the reason
    // (which may hold a path: shown as plain text); once they are saved again, the notice goes.
    void saysWhileSettingsCannotBeSaved()
    {
        SettingsFixture f;
        NubiSettingsView &view = f.view();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!view.saveNotice()->isVisible());
        // Replacing the defaults directory with a plain file makes the next flush fail to write.
        QVERIFY(QDir(f.env.defaultsDirectory()).removeRecursively());
        QFile blocker(f.env.defaultsDirectory());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        UserDefaults::standard().set(QStringLiteral("settingsSelectedTab"), qint64(1));
        UserDefaults::standard().flush();
        // QTRY_VERIFY keeps processing events until the notice appears, in case it is updated
        // through the event loop.
        QTRY_VERIFY(view.saveNotice()->isVisible());
        QVERIFY2(view.saveNotice()->text().startsWith(QStringLiteral("Settings cannot be saved (")),
                 qPrintable(view.saveNotice()->text()));
        QVERIFY(view.saveNotice()->text().contains(f.env.defaultsDirectory()));
        // Plain text format makes any markup-like characters in the path show literally.
        QCOMPARE(view.saveNotice()->textFormat(), Qt::PlainText);

        // Removing the file lets the next flush succeed, and the notice is hidden again.
        QVERIFY(blocker.remove());
        UserDefaults::standard().flush();
        QTRY_VERIFY(!view.saveNotice()->isVisible());
        // A separate UserDefaults reading the same directory finds the value written while saving
        // failed, so that value was kept and saved later.
        QCOMPARE(UserDefaults(UserDefaults::standardDomain(), f.env.defaultsDirectory())
                     .object(QStringLiteral("settingsSelectedTab")),
                 QVariant(qint64(1)));
    }

    void shownBindings_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        // The trash section also binds to showCS but is not among the settings' section ids.
        // shownBindings checks both facts.
        const QList<std::pair<const char *, const char *>> table{{"favorites", "showFavorites"},
                                                                 {"home", "showHome"},
                                                                 {"hd", "showHD"},
                                                                 {"ed", "showED"},
                                                                 {"nd", "showND"},
                                                                 {"remote", "showRemote"},
                                                                 {"icloud", "showICloud"},
                                                                 {"cs", "showCS"},
                                                                 {"trash", "showCS"}};
        for (auto [section, key] : table)
            QTest::newRow(section) << QString::fromLatin1(section) << QString::fromLatin1(key);
    }

    void shownBindings()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QCOMPARE(NubiSettingsView::showBindingForSection(section), key);
        QCOMPARE(NubiSettingsView::settingsSectionIds().contains(section), section != QLatin1String("trash"));
    }

    // The rebuild hands over every section of the stored order, unshown and disabled ones
    // included, then drops the idle panel.
    void rebuildTreeFromOrder()
    {
        SettingsFixture f;
        QList<TreeOrderItem2> order = defaultTreeOrder();
        // move(13, 0) needs at least fourteen sections in the default order. Together with one
        // disabled section, it gives an order that differs from the default.
        order.move(13, 0);
        order[5].disabled = true;
        f.model->setTreeOrder(order);
        f.view().rebuildTreeFromOrder();
        QCOMPARE(f.recorder.reloads.size(), 1);
        QCOMPARE(f.recorder.reloads.first(), sectionIds(order));
        // One rebuild makes one reload carrying exactly the stored order's ids, disabled ones
        // included, and one discard of the idle panel.
        QCOMPARE(f.recorder.panelDiscards, 1);
    }

    // The Appearance scheme is applied through the services, after the model changed.
    void applyPreferredScheme()
    {
        SettingsFixture f;
        // An unknown stored scheme is applied as None, the value the model reads. The model's Dark
        // is applied next, and the recorder lists both in that order.
        UserDefaults::standard().set(QStringLiteral("preferredScheme"), QStringLiteral("Sepia"));
        f.view().applyPreferredScheme();
        f.model->setValue(QStringLiteral("preferredScheme"), QStringLiteral("Dark"));
        f.view().applyPreferredScheme();
        QCOMPARE(f.recorder.schemes, (QStringList{QStringLiteral("None"), QStringLiteral("Dark")}));
    }
};

QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"

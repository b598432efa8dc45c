#include "DirTree.h"
#include "Dispatch.h"
#include "FolderTreeModel.h"
#include "ModuleGlobals.h"
#include "MonitorPathIndex.h"
#include "MyOutlineView.h"
#include "TestEnvironment.h"
#include "TreeMonitor.h"
#include "TreeViewController.h"

#include <QApplication>
#include <QDir>
#include <QTest>

// Folders are watched because their rows were drawn: through a shown tree, the real inotify
// stream and the real clock, a folder made on disk inside a drawn folder shows up as a row.
class TestDrawnFolderWatch : public QObject
{
    Q_OBJECT

private slots:
    void newSubfolderOfADrawnFolderAppears()
    {
        TestEnvironment env;
        DirTree &tree = sharedDirTree();
        DirItemPtr home;
        for (const DirItemPtr &root : std::as_const(tree.allData)) {
            if (root->prefix == QLatin1String("home:"))
                home = root;
        }
        QVERIFY(home);
        const QString work = home->path + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(work + QStringLiteral("/Old")));
        populateDirSync(tree.allData, home->idText());
        QVERIFY(home->children() && home->children()->size() == 1);
        const DirItemPtr workNode = home->children()->first();
        populateDirSync(tree.allData, workNode->idText());

        TreeMonitor monitor; // refreshes through refreshItem, which updates the outlines
        QVERIFY(!monitor.start());
        QVERIFY2(!MonitorPathIndex::current().containsExact(work), "watched before anything was drawn");

        {
            auto controller = TreeViewController::create(tree.allData, &DirItem::children, nullptr);
            controller->registerWithTree();
            MyOutlineView &outline = *controller->outlineView();
            controller->widget()->resize(300, 300);
            controller->widget()->show();
            QVERIFY(QTest::qWaitForWindowExposed(controller->widget()));
            outline.expandItem(controller->wrap(home));
            outline.expandItem(controller->wrap(workNode, home));
            QVERIFY(outline.isItemExpanded(controller->wrap(workNode, home)));

            // The paint queues the watch; nothing else adds it.
            QTRY_VERIFY(MonitorPathIndex::current().containsExact(work));
            // The index hands the folder to the monitor's queue after listing it.
            DispatchQueue::serial(QStringLiteral("monitorPathIndex")).sync([] {});
            DispatchQueue::serial(QStringLiteral("treeMonitor")).sync([] {}); // the watch is in place
            QVERIFY(QDir().mkdir(work + QStringLiteral("/New")));

            const auto rowNames = [&] {
                const QModelIndex workRow = outline.rowIndex(controller->wrap(workNode, home));
                QStringList names;
                for (int row = 0; row < controller->model().rowCount(workRow); ++row)
                    names.append(controller->model().index(row, 0, workRow).data().toString());
                return names;
            };
            QTRY_COMPARE_WITH_TIMEOUT(rowNames(), (QStringList{"New", "Old"}), 10000);
        }
        QCoreApplication::processEvents();
    }

    // The table of drawn folders holds the rows the trees still have: a collapse drops the rows
    // below, and a closed tree its own. A loaded folder whose rows went is read again when a row
    // of it is drawn again, since its changes were not followed meanwhile.
    void drawnFoldersAreForgottenWithTheirRows()
    {
        TestEnvironment env;
        DirTree &tree = sharedDirTree();
        const DirItemPtr home = tree.allData.first();
        QCOMPARE(home->prefix, QStringLiteral("home:"));
        const QString work = home->path + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(work + QStringLiteral("/A/one")));
        QVERIFY(QDir().mkpath(work + QStringLiteral("/B")));
        populateDirSync(tree.allData, home->idText());
        const DirItemPtr workNode = home->children()->first();
        populateDirSync(tree.allData, workNode->idText());
        QCOMPARE(workNode->children()->size(), 2);
        const DirItemPtr a = workNode->children()->at(0);
        const DirItemPtr b = workNode->children()->at(1);

        {
            auto controller = TreeViewController::create(tree.allData, &DirItem::children, nullptr);
            controller->registerWithTree();
            MyOutlineView &outline = *controller->outlineView();
            controller->widget()->resize(300, 300);
            controller->widget()->show();
            QVERIFY(QTest::qWaitForWindowExposed(controller->widget()));
            outline.expandItem(controller->wrap(home));
            outline.expandItem(controller->wrap(workNode, home));
            QTRY_VERIFY(drawnItemURLs().contains(a->idText()) && drawnItemURLs().contains(b->idText()));
            QVERIFY(drawnItemURLs().contains(workNode->idText()));
            // Drawing loads the drawn folders themselves.
            QTRY_VERIFY(a->populated() && b->populated());
            QCOMPARE(a->children()->size(), 1);

            outline.collapseItem(controller->wrap(workNode, home));
            QVERIFY(!drawnItemURLs().contains(a->idText()));
            QVERIFY(!drawnItemURLs().contains(b->idText()));
            QVERIFY(drawnItemURLs().contains(workNode->idText()));

            // Changed while no row showed it; nobody watches it then (no monitor runs here).
            QVERIFY(QDir().mkdir(work + QStringLiteral("/A/two")));
            outline.expandItem(controller->wrap(workNode, home));
            QTRY_VERIFY(drawnItemURLs().contains(a->idText()));
            QTRY_COMPARE(a->children().value_or(QList<DirItemPtr>{}).size(), 2);
        }
        QCoreApplication::processEvents();
        QVERIFY2(drawnItemURLs().isEmpty(), qPrintable(drawnItemURLs().keys().join(QLatin1Char(' '))));
    }
};

QTEST_MAIN(TestDrawnFolderWatch)
#include "tst_drawnfolderwatch.moc"

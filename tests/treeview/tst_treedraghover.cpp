// A drag resting on a collapsed row opens it, asking the delegate first; the rows a drag opened
// close again when it leaves or drops. The events go through the application as a real drag's
// do, so a drag whose entry nobody accepted would deliver no moves.
#include "FavoritesDragDrop.h"
#include "MyOutlineView.h"
#include "Scheduler.h"
#include "TestEnvironment.h"
#include "TreeFixture.h"
#include "TreeViewController.h"
#include "TreeViewDataSource.h"
#include "VirtualScheduler.h"

#include <QApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QTest>

#include <memory>

using namespace TreeFixture;

class TestTreeDragHover : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<VirtualClockScope> m_clock;
    std::shared_ptr<TreeViewController> m_controller;
    DirItemPtr m_home;
    DirItemPtr m_work;  // has a subfolder: can be opened
    DirItemPtr m_inner; // Work's subfolder, itself with one
    DirItemPtr m_notes; // Work's sibling
    QMimeData m_dragged;

    MyOutlineView &outline() { return *m_controller->outlineView(); }
    TreeViewItem itemOf(const DirItemPtr &node) { return m_controller->wrap(node); }
    QPoint centreOf(const DirItemPtr &node)
    {
        outline().layoutNow();
        return outline().visualRect(outline().rowIndex(itemOf(node))).center();
    }
    bool isOpen(const DirItemPtr &node) { return outline().isItemExpanded(itemOf(node)); }

    void send(QEvent::Type type, const QPoint &pos)
    {
        if (type == QEvent::DragEnter) {
            QDragEnterEvent event(pos, Qt::CopyAction | Qt::LinkAction, &m_dragged, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(outline().viewport(), &event);
        } else if (type == QEvent::Drop) {
            QDropEvent event(pos, Qt::CopyAction | Qt::LinkAction, &m_dragged, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(outline().viewport(), &event);
        } else {
            QDragMoveEvent event(pos, Qt::CopyAction | Qt::LinkAction, &m_dragged, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(outline().viewport(), &event);
        }
    }
    void leave()
    {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(outline().viewport(), &event);
    }
    void rest(double seconds) { m_clock->clock.advance(seconds); }

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_clock = std::make_unique<VirtualClockScope>();
        m_home = root(m_env->home(), QStringLiteral("home:"), QStringLiteral("home"), QStringLiteral("Home"));
        const QList<DirItemPtr> kids = folders(m_home, {"Notes", "Work"});
        m_notes = kids[0];
        m_work = kids[1];
        adopt(m_home, kids);
        m_inner = folders(m_work, {"Inner"}).first();
        adopt(m_work, {m_inner});
        const DirItemPtr deep = folders(m_inner, {"Deep"}).first();
        adopt(m_inner, {deep});
        // Every node counts as loaded, so that drawing a row starts no load from the disk.
        adopt(m_notes, {});
        adopt(deep, {});
        sharedDirTree().allData = {m_home};
        m_dragged.setUrls({QUrl::fromLocalFile(QDir::tempPath())});

        m_controller = TreeViewController::create(sharedDirTree().allData, &DirItem::children, nullptr);
        m_controller->widget()->resize(300, 300);
        m_controller->widget()->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_controller->widget()));
        outline().expandItem(itemOf(m_home));
        outline().layoutNow();
        QVERIFY(outline().rowIndex(itemOf(m_work)).isValid());
        QVERIFY(!isOpen(m_work));
        // The tree takes drags through its Favorites drag and drop.
        installFavoritesDragDrop(*m_controller);
    }

    void cleanup()
    {
        leave();
        m_controller.reset();
        m_clock.reset();
        m_env.reset();
    }

    void restingOnACollapsedRowOpensItAfterADelay()
    {
        const double delay = MyOutlineView::dragHoverExpandDelay;

        send(QEvent::DragEnter, centreOf(m_notes));
        send(QEvent::DragMove, centreOf(m_work));
        rest(delay * 0.8);
        QVERIFY2(!isOpen(m_work), "opened before the drag rested long enough");
        // Moving within the same row does not start the wait again.
        send(QEvent::DragMove, centreOf(m_work) + QPoint(3, 1));
        rest(delay * 0.3);
        QVERIFY(isOpen(m_work));
        QVERIFY(outline().expandedItemIds().contains(m_work->idText()));

        // The drag goes on into the row it opened, then leaves the tree: both rows close again.
        send(QEvent::DragMove, centreOf(m_inner));
        rest(delay * 1.1);
        QVERIFY(isOpen(m_inner));
        leave();
        QVERIFY(!isOpen(m_work));
        QCOMPARE(outline().expandedItemIds(), QStringList({m_home->idText()}));

        // A row the user opened stays open after a drop; the one the drag opened closes.
        outline().expandItem(itemOf(m_work));
        send(QEvent::DragEnter, centreOf(m_inner));
        rest(delay * 1.1);
        QVERIFY(isOpen(m_inner));
        send(QEvent::Drop, centreOf(m_inner));
        QVERIFY(isOpen(m_work));
        QVERIFY(!isOpen(m_inner));
        QCOMPARE(outline().expandedItemIds(), QStringList({m_home->idText(), m_work->idText()}));
    }

    void leavingTheRowBeforeTheDelayOpensNothing()
    {
        send(QEvent::DragEnter, centreOf(m_work));
        rest(MyOutlineView::dragHoverExpandDelay * 0.8);
        send(QEvent::DragMove, centreOf(m_notes));
        rest(MyOutlineView::dragHoverExpandDelay * 2);
        QVERIFY(!isOpen(m_work));
        // Back on the row, the wait starts over.
        send(QEvent::DragMove, centreOf(m_work));
        rest(MyOutlineView::dragHoverExpandDelay * 0.8);
        QVERIFY(!isOpen(m_work));
        leave();
        rest(MyOutlineView::dragHoverExpandDelay * 2);
        QVERIFY(!isOpen(m_work));
    }

    void theDelegateDecidesWhenTheDelayEnds()
    {
        // A favourite's drag begins while the drag already rests on the row: the row stays shut.
        send(QEvent::DragEnter, centreOf(m_work));
        m_controller->dataSource().isDraggingFavorite = true;
        rest(MyOutlineView::dragHoverExpandDelay * 3);
        QVERIFY(!isOpen(m_work));

        // A folder whose children are being loaded cannot be opened either.
        m_controller->dataSource().isDraggingFavorite = false;
        m_work->beginLoad();
        send(QEvent::DragMove, centreOf(m_notes));
        send(QEvent::DragMove, centreOf(m_work));
        rest(MyOutlineView::dragHoverExpandDelay * 3);
        QVERIFY(!isOpen(m_work));

        m_work->endLoad();
        send(QEvent::DragMove, centreOf(m_notes));
        send(QEvent::DragMove, centreOf(m_work));
        rest(MyOutlineView::dragHoverExpandDelay * 1.1);
        QVERIFY(isOpen(m_work));
    }
};

QTEST_MAIN(TestTreeDragHover)
#include "tst_treedraghover.moc"

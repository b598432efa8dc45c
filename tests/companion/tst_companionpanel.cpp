// The panel's tree beside a dialog: revealing the dialog's folder with retries on the virtual
// clock, and which clicks reach the dialog (a click, once released; never a drag, a key or a
// reveal; never a folder that is gone).

#include "Accessibility.h"
#include "CompanionRoots.h"
#include "DialogCompanion.h"
#include "DialogCompanionPanel.h"
#include "DirItem.h"
#include "DirItemLoading.h"
#include "DirTree.h"
#include "FakeWindowServer.h"
#include "ListingHook.h"
#include "MyOutlineView.h"
#include "PaletteColors.h"
#include "PanelAccessories.h"
#include "Preferences.h"
#include "RecordingKeystrokes.h"
#include "Scheduler.h"
#include "TestEnvironment.h"
#include "TreeViewController.h"
#include "UserDefaults.h"
#include "VirtualScheduler.h"
#include "WindowServer.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class TestCompanionPanel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    VirtualScheduler m_clock;
    std::unique_ptr<DialogCompanionPanel> m_panel;
    QList<QUrl> m_chosen;

    static QString folder(const QString &relative) { return QDir::cleanPath(QDir::home().filePath(relative)); }

    // Lets the tree's folder reads come back (they finish on the main thread).
    void settle()
    {
        for (int turn = 0; turn < 20; ++turn) {
            QTest::qWait(5);
            m_clock.runDue();
        }
    }

    QString selectedPath() const
    {
        const std::optional<TreeViewItem> item = m_panel->treeController()->selectedTreeItem();
        return item ? QDir::cleanPath(item->value()->destinationUrl().toLocalFile()) : QString();
    }

    MyOutlineView &outline() const { return *m_panel->treeController()->outlineView(); }

    // The centre of the row showing `path`, in the outline's viewport.
    QPoint rowCentre(const QString &path)
    {
        const QList<DirItemPtr> nodes = itemsWithPath(sharedDirTree().allData, path);
        if (nodes.isEmpty())
            return {};
        const QModelIndex row = outline().rowIndex(m_panel->treeController()->wrap(nodes.first()));
        return row.isValid() ? outline().visualRect(row).center() : QPoint();
    }

    void mouse(QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons)
    {
        QWidget *viewport = outline().viewport();
        QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        Scheduler::setCurrent(&m_clock);
        for (const char *path : {"Projects/Nubi", "Road/Start", "Road/Target"})
            QVERIFY(QDir().mkpath(folder(QString::fromLatin1(path))));
        // The sections as the program builds them, over the test's own home folder.
        buildCompanionRoots();
        m_chosen.clear();
        m_panel = std::make_unique<DialogCompanionPanel>();
        connect(m_panel.get(), &DialogCompanionPanel::folderChosen, this,
                [this](const QUrl &url) { m_chosen.append(url); });
        m_panel->resize(240, 400);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
        settle();
    }

    void cleanup()
    {
        m_panel.reset();
        m_clock.advance(10);
        Scheduler::setCurrent(nullptr);
        QCoreApplication::processEvents();
        m_env.reset();
    }

    // A folder the tree can read is shown at once; one it cannot find is tried again eight
    // times, 0.25 s apart, and then given up; a new reveal cancels the pending retry.
    void revealTriesOnTheClock()
    {
        const QString found = folder(QStringLiteral("Projects/Nubi"));
        settle();
        m_panel->revealInTree(QUrl::fromLocalFile(found), 8);
        QCOMPARE(selectedPath(), found);
        QCOMPARE(m_clock.pendingCount(), 0);

        const QUrl missing = QUrl::fromLocalFile(QDir::home().filePath(QStringLiteral("Projects/Later")));
        m_panel->revealInTree(missing, 8);
        QCOMPARE(m_panel->revealedURL(), missing);
        for (int retry = 1; retry <= 8; ++retry) {
            QCOMPARE(m_clock.pendingCount(), 1);
            m_clock.advance(0.25);
        }
        QCOMPARE(m_clock.pendingCount(), 0);
        QCOMPARE(selectedPath(), found); // the tree keeps what it showed

        // A folder made after the tree read its parent: the first try has the parent read again,
        // and the folder is shown as soon as that read comes back, before the next try is due.
        QVERIFY(QDir().mkpath(missing.toLocalFile()));
        m_panel->revealInTree(missing, 8);
        QCOMPARE(m_clock.pendingCount(), 1);
        settle();
        QCOMPARE(selectedPath(), missing.toLocalFile());
        QCOMPARE(m_clock.pendingCount(), 0);

        // A second reveal replaces a pending one.
        m_panel->revealInTree(QUrl::fromLocalFile(QDir::home().filePath(QStringLiteral("Nowhere"))), 8);
        QCOMPARE(m_clock.pendingCount(), 1);
        m_panel->revealInTree(QUrl::fromLocalFile(found), 8);
        QCOMPARE(m_clock.pendingCount(), 0);
        QCOMPARE(selectedPath(), found);
        QVERIFY(m_chosen.isEmpty()); // reveals never drive the dialog
    }

    // A folder with a long way of folders not read yet is revealed once a worker has read them:
    // selected, and scrolled into view. A reveal of another folder, or of none, meanwhile wins;
    // a folder removed while its way is read is not revealed, however often it is tried again.
    void deepFoldersAreRevealedWhenTheirWayIsRead_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << QString();
        QTest::newRow("another folder shown") << QStringLiteral("another");
        QTest::newRow("no folder shown") << QStringLiteral("none");
        QTest::newRow("folder removed") << QStringLiteral("removed");
    }
    void deepFoldersAreRevealedWhenTheirWayIsRead()
    {
        QFETCH(QString, meanwhile);
        QString deep = folder(QStringLiteral("Deep"));
        for (int level = 0; level < 40; ++level)
            deep += QStringLiteral("/d");
        QVERIFY(QDir().mkpath(deep));
        // Home, read before the folder was made, is read again.
        const QList<DirItemPtr> homes = itemsWithPath(sharedDirTree().allData, QDir::cleanPath(QDir::homePath()));
        QVERIFY(!homes.isEmpty());
        repopulateItem(sharedDirTree().allData, homes.first()->idText());
        settle();
        QVERIFY(!itemsWithPath(sharedDirTree().allData, folder(QStringLiteral("Deep"))).isEmpty());

        const auto removed = std::make_shared<std::atomic<bool>>(false);
        std::optional<ListingHook> listings;
        if (meanwhile == QLatin1String("removed")) {
            // On the worker, just before the third folder of the way is read.
            listings.emplace([removed, top = folder(QStringLiteral("Deep"))](const QUrl &url) {
                if (!*removed && urlPathWithoutSlash(url) == top + QStringLiteral("/d/d"))
                    *removed = QDir(top + QStringLiteral("/d")).removeRecursively();
            });
        }
        const QUrl deepUrl = QUrl::fromLocalFile(deep);
        m_panel->revealInTree(deepUrl, 8);
        QVERIFY(selectedPath() != deep);
        QCOMPARE(m_clock.pendingCount(), 0); // no try again: the worker's answer shows it
        const QString found = folder(QStringLiteral("Projects/Nubi"));
        if (meanwhile == QLatin1String("another")) {
            m_panel->revealInTree(QUrl::fromLocalFile(found), 8);
            QCOMPARE(selectedPath(), found);
        } else if (meanwhile == QLatin1String("none")) {
            m_panel->showNoFolder();
        }
        // The worker's answer: the way read and put in place (or the retry it asks for).
        if (meanwhile == QLatin1String("removed")) {
            QTRY_VERIFY(*removed);
            QTRY_COMPARE(m_clock.pendingCount(), 1);
        } else {
            QTRY_VERIFY(!itemsWithPath(sharedDirTree().allData, deep).isEmpty());
        }
        settle();

        if (meanwhile.isEmpty()) {
            QCOMPARE(selectedPath(), deep);
            outline().layoutNow();
            const QPoint row = rowCentre(deep);
            QVERIFY(!row.isNull());
            // Scrolled to its line (deep rows may lie beyond the panel's width).
            QVERIFY(row.y() >= 0 && row.y() < outline().viewport()->height());
            QVERIFY(m_panel->grab().save(QCoreApplication::applicationDirPath()
                                         + QStringLiteral("/companion-panel-deep-reveal.png")));
        } else if (meanwhile == QLatin1String("another")) {
            QCOMPARE(selectedPath(), found);
            QCOMPARE(m_panel->revealedURL(), QUrl::fromLocalFile(found));
        } else if (meanwhile == QLatin1String("none")) {
            QCOMPARE(selectedPath(), QString());
            QVERIFY(!m_panel->revealedURL());
        } else {
            for (int retry = 1; retry <= 8; ++retry) {
                QCOMPARE(m_clock.pendingCount(), 1);
                m_clock.advance(0.25);
                settle();
            }
            QCOMPARE(m_clock.pendingCount(), 0);
            QVERIFY(selectedPath() != deep);
            QCOMPARE(m_panel->revealedURL(), deepUrl);
        }
        QVERIFY(m_chosen.isEmpty());
    }

    // A reveal waiting for its next try when a load brings the folder's parent, with a long way
    // below it not read yet: the way is read on a worker once, whatever else loads meanwhile,
    // and its answer shows the folder without waiting for the try it stands in for.
    void loadDuringRetryReadsTheWayOnce()
    {
        QString deep = folder(QStringLiteral("Later"));
        for (int level = 0; level < 40; ++level)
            deep += QStringLiteral("/d");
        const QUrl deepUrl = QUrl::fromLocalFile(deep);
        m_panel->revealInTree(deepUrl, 8);
        QCOMPARE(m_clock.pendingCount(), 1);
        settle(); // the first try's read of Home again, which found nothing yet

        // Counted on the worker; the first read of the way waits there until let go.
        const QString probe = folder(QStringLiteral("Later/d/d/d"));
        const auto listed = std::make_shared<std::atomic<int>>(0);
        const auto release = std::make_shared<std::atomic<bool>>(false);
        const ListingHook listings([listed, release, probe](const QUrl &url) {
            if (urlPathWithoutSlash(url) != probe)
                return;
            ++*listed;
            for (int wait = 0; wait < 1000 && !*release; ++wait)
                QThread::msleep(5);
        });
        const auto letGo = qScopeGuard([release] { *release = true; });
        QVERIFY(QDir().mkpath(deep));
        const QList<DirItemPtr> homes = itemsWithPath(sharedDirTree().allData, QDir::cleanPath(QDir::homePath()));
        QVERIFY(!homes.isEmpty());
        repopulateItem(sharedDirTree().allData, homes.first()->idText());
        QTRY_COMPARE(listed->load(), 1);
        // More loads end while the way is read.
        for (const char *other : {"Projects", "Road"}) {
            const QList<DirItemPtr> nodes = itemsWithPath(sharedDirTree().allData, folder(QString::fromLatin1(other)));
            QVERIFY(!nodes.isEmpty());
            repopulateItem(sharedDirTree().allData, nodes.first()->idText());
        }
        settle();
        *release = true;
        QTRY_VERIFY(!itemsWithPath(sharedDirTree().allData, deep).isEmpty());
        settle();
        QCOMPARE(selectedPath(), deep);
        QCOMPARE(listed->load(), 1);
        QCOMPARE(m_clock.pendingCount(), 0);
        QVERIFY(m_chosen.isEmpty());
    }

    // A dialog that shows no folder: no row stays selected, a pending reveal stops, and the
    // dialog's last folder is forgotten: no reload of the tree selects it (nor the top) again,
    // until the dialog shows a folder again.
    void showNoFolderClearsTheHighlight()
    {
        const QString found = folder(QStringLiteral("Projects/Nubi"));
        settle();
        m_panel->revealInTree(QUrl::fromLocalFile(found), 8);
        QCOMPARE(selectedPath(), found);
        m_panel->showNoFolder();
        QCOMPARE(selectedPath(), QString());
        QVERIFY(!m_panel->revealedURL());

        TreeViewController &tree = *m_panel->treeController();
        const QList<std::pair<const char *, std::function<void()>>> reloads = {
            {"the panel's filters", [&] { m_panel->reloadTree(); }},
            {"the roots", [&] { tree.reloadRoots(sharedDirTree().allData); }},
            {"the rows", [&] { tree.reloadAll(false); }},
            {"the rebuilt roots", [&] { tree.reloadAll(true); }},
            {"the reordered roots", [&] { sharedDirTree().reloadOutlines({}); }},
        };
        for (const auto &[name, reload] : reloads) {
            reload();
            settle();
            QVERIFY2(outline().selectionModel()->selectedRows().isEmpty(), name);
            QVERIFY2(!tree.selectedTreeItem(), name);
        }
        m_panel->revealInTree(QUrl::fromLocalFile(found), 8);
        QCOMPARE(selectedPath(), found);
        tree.reloadRoots(sharedDirTree().allData);
        QCOMPARE(selectedPath(), found);

        m_panel->revealInTree(QUrl::fromLocalFile(QDir::home().filePath(QStringLiteral("Nowhere"))), 8);
        QCOMPARE(m_clock.pendingCount(), 1);
        m_panel->showNoFolder();
        QCOMPARE(m_clock.pendingCount(), 0);
        QVERIFY(!m_panel->revealedURL());
        QVERIFY(m_chosen.isEmpty());
    }

    void onlyAReleasedClickChooses_data()
    {
        QTest::addColumn<int>("dragBy");   // pixels the mouse moves with the button down
        QTest::addColumn<QString>("gone"); // what became of the folder before the click
        QTest::addColumn<bool>("chooses");
        QTest::newRow("click") << 0 << QString() << true;
        QTest::newRow("jitter below the drag distance") << 2 << QString() << true;
        QTest::newRow("drag") << 40 << QString() << false;
        QTest::newRow("folder gone") << 0 << QStringLiteral("removed") << false;
        QTest::newRow("folder made a file") << 0 << QStringLiteral("file") << false;
    }
    void onlyAReleasedClickChooses()
    {
        QFETCH(int, dragBy);
        QFETCH(QString, gone);
        QFETCH(bool, chooses);
        const QString start = folder(QStringLiteral("Road/Start"));
        const QString target = folder(QStringLiteral("Road/Target"));
        // A sibling after the target: the row a removed selected row hands the selection to.
        QVERIFY(QDir().mkpath(folder(QStringLiteral("Road/Zeta"))));
        repopulateItem(sharedDirTree().allData, itemIdForPath(sharedDirTree().allData, folder(QStringLiteral("Road"))));
        settle();
        m_panel->revealInTree(QUrl::fromLocalFile(start), 8);
        QCOMPARE(selectedPath(), start);
        outline().layoutNow();
        const QPoint at = rowCentre(target);
        QVERIFY(!at.isNull());
        if (!gone.isEmpty())
            QVERIFY(QDir(target).removeRecursively());
        if (gone == QLatin1String("file")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        if (dragBy)
            mouse(QEvent::MouseMove, at + QPoint(0, dragBy), Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(m_chosen.isEmpty()); // nothing while the button is down
        mouse(QEvent::MouseButtonRelease, at + QPoint(0, dragBy), Qt::NoButton);
        QCoreApplication::processEvents();
        m_clock.runDue();

        if (chooses) {
            QCOMPARE(m_chosen, QList<QUrl>{QUrl::fromLocalFile(target + u'/')});
            return;
        }
        QVERIFY(m_chosen.isEmpty());
        // A drag, or a click the dialog cannot follow, shows the dialog's folder again; so it
        // stays once the tree has dropped the row that went (the row after it is not selected).
        QCOMPARE(selectedPath(), start);
        QCOMPARE(outline().selectionModel()->selectedRows().size(), 1);
        if (!gone.isEmpty()) {
            repopulateItem(sharedDirTree().allData,
                           itemIdForPath(sharedDirTree().allData, folder(QStringLiteral("Road"))));
            settle();
            QVERIFY(rowCentre(target).isNull());
            QCOMPARE(selectedPath(), start);
            const QModelIndexList rows = outline().selectionModel()->selectedRows();
            QCOMPARE(rows.size(), 1);
            QCOMPARE(outline().itemAt(rows.first())->value()->path, start);
        }
    }

    // The panel re-selects the dialog's folder whenever the dialog moves, also while the user
    // holds the button down on another row (a second click while the first navigation ends):
    // the pressed row is chosen all the same, also when the reveal moved it.
    void theReleasedClickChoosesThePressedRow_data()
    {
        QTest::addColumn<QString>("revealedMeanwhile");
        QTest::newRow("the folder the dialog showed") << QStringLiteral("Road/Start");
        QTest::newRow("a folder that opens rows above") << QStringLiteral("Projects/Nubi");
    }
    void theReleasedClickChoosesThePressedRow()
    {
        QFETCH(QString, revealedMeanwhile);
        const QString start = folder(QStringLiteral("Road/Start"));
        const QString target = folder(QStringLiteral("Road/Target"));
        m_panel->revealInTree(QUrl::fromLocalFile(start), 8);
        outline().layoutNow();
        const QPoint at = rowCentre(target);
        QVERIFY(!at.isNull());

        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        QCOMPARE(selectedPath(), target);
        m_panel->revealInTree(QUrl::fromLocalFile(folder(revealedMeanwhile)), 8);
        settle();
        QCOMPARE(selectedPath(), folder(revealedMeanwhile));
        mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        QCoreApplication::processEvents();
        m_clock.runDue();
        QCOMPARE(m_chosen, QList<QUrl>{QUrl::fromLocalFile(target + u'/')});

        // A press on no row (below the last) chooses nothing, whatever is revealed meanwhile.
        m_chosen.clear();
        const QPoint below(at.x(), outline().viewport()->height() - 2);
        QVERIFY(!outline().indexAt(below).isValid());
        mouse(QEvent::MouseButtonPress, below, Qt::LeftButton);
        m_panel->revealInTree(QUrl::fromLocalFile(start), 8);
        settle();
        mouse(QEvent::MouseButtonRelease, below, Qt::NoButton);
        QCoreApplication::processEvents();
        m_clock.runDue();
        QVERIFY(m_chosen.isEmpty());
    }

    // The program's panel hands the clicked folder to the navigator, which posts the dialog's Go
    // to Folder keystroke through the keystrokes it was given: the whole way from the press on a
    // row to the keystroke, with nothing in between but the panel's signal.
    void aClickOnARowPostsTheKeystroke()
    {
        const QString start = folder(QStringLiteral("Road/Start"));
        const QString target = folder(QStringLiteral("Road/Target"));
        struct ShownDialog final : DialogNavigator::TargetSource
        {
            QUrl folder;
            std::optional<DialogNavigator::Target> navigationTarget() const override
            {
                return DialogNavigator::Target{4242, AXElement(), folder};
            }
        } dialog;
        dialog.folder = QUrl::fromLocalFile(start);
        RecordingKeystrokes keys;
        DialogNavigator navigator(dialog, AccessibilityBackend::current(), keys);
        m_panel = DialogCompanion::makePanel(navigator);
        m_panel->resize(240, 400);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
        settle();
        m_panel->revealInTree(dialog.folder, 8);
        outline().layoutNow();
        const QPoint at = rowCentre(target);
        QVERIFY(!at.isNull());

        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        QCoreApplication::processEvents();
        QCOMPARE(keys.posted(), QList<Keystroke>{Keystroke::GoToFolder});
        QCOMPARE(navigator.navigatingTo(), std::optional<QUrl>(QUrl::fromLocalFile(target + u'/')));
        m_panel.reset();
    }

    // What a file dialog cannot show is never passed on.
    void navigable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("navigable");
        QTest::newRow("folder") << "folder" << true;
        QTest::newRow("section header") << "category" << false;
        QTest::newRow("remote share") << "remote" << false;
        QTest::newRow("tag") << "tag" << false;
        QTest::newRow("rating") << "rating" << false;
        QTest::newRow("saved search") << "search" << false;
        QTest::newRow("not listable") << "nonEnumerable" << false;
        QTest::newRow("recent files") << "recent" << false;
        QTest::newRow("not a file address") << "web" << false;
        QTest::newRow("folder gone") << "gone" << false;
    }
    void navigable()
    {
        QFETCH(QString, kind);
        QFETCH(bool, navigable);
        DirItemInit init;
        init.path =
            kind == QLatin1String("gone") ? folder(QStringLiteral("Gone")) : folder(QStringLiteral("Road/Start"));
        init.prefix = kind == QLatin1String("remote") ? QStringLiteral("sftp-host:") : QStringLiteral("home:");
        init.isSearchNode = kind == QLatin1String("search");
        init.nodeType = kind == QLatin1String("recent") ? QStringLiteral("recent") : QString();
        init.parentIsInTrash = false;
        const DirItemPtr node = DirItem::make(init);
        node->isCategory = kind == QLatin1String("category");
        node->isTagNode = kind == QLatin1String("tag");
        node->isRatingNode = kind == QLatin1String("rating");
        node->isNonEnumerable = kind == QLatin1String("nonEnumerable");
        if (kind == QLatin1String("web"))
            node->setDestinationUrl(QUrl(QStringLiteral("https://example.org/")));
        QCOMPARE(DialogCompanionPanel::isNavigable(*node), navigable);
    }

    // Selections the user did not click (keys, the program's own) never drive the dialog.
    void keyboardSelectionDoesNotChoose()
    {
        const QString start = folder(QStringLiteral("Road/Start"));
        const QString target = folder(QStringLiteral("Road/Target"));
        m_panel->revealInTree(QUrl::fromLocalFile(start), 8);
        outline().layoutNow();
        QTest::keyClick(outline().viewport(), Qt::Key_Down);
        const QList<DirItemPtr> nodes = itemsWithPath(sharedDirTree().allData, target);
        QVERIFY(!nodes.isEmpty());
        QVERIFY(m_panel->treeController()->selectItem(nodes.first(), true));
        QCoreApplication::processEvents();
        QVERIFY(m_chosen.isEmpty());
    }

    // Dragging the handle away from the dialog widens the panel, which stays beside the dialog;
    // the width is stored rounded and clamped.
    void handleDragStoresTheWidth()
    {
        const QRectF dialog(600, 100, 500, 400);
        m_panel->placeBesideDialog(dialog);
        QVERIFY(m_panel->leftHandle()->isVisible());
        QCOMPARE(m_panel->geometry(), QRect(356, 100, 240, 400));

        DialogCompanionResizeHandle *handle = m_panel->leftHandle();
        const QPoint inside(2, 50);
        const auto send = [&](QEvent::Type type, const QPoint &global, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(inside), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        const QPoint start = handle->mapToGlobal(inside);
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        QVERIFY(handle->isDragging());
        send(QEvent::MouseMove, start - QPoint(60, 0), Qt::LeftButton);
        QCOMPARE(UserDefaults::standard().object(QStringLiteral("dialogCompanionWidth")).toDouble(), 300.0);
        QCOMPARE(m_panel->geometry(), QRect(296, 100, 300, 400));
        send(QEvent::MouseMove, start - QPoint(1000, 0), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start - QPoint(1000, 0), Qt::NoButton);
        QVERIFY(!handle->isDragging());
        QCOMPARE(UserDefaults::standard().object(QStringLiteral("dialogCompanionWidth")).toDouble(), 480.0);
        QCOMPARE(m_panel->geometry(), QRect(116, 100, 480, 400));
    }

    // The panel asks the window server to keep it above the dialog's window, and asks again when
    // it is shown anew (a window manager forgets the mark of a window that was unmapped).
    void orderAboveGoesThroughTheWindowServer()
    {
        FakeWindowServer windows;
        WindowServerScope scope(&windows);
        const quint32 dialogWindow = 0x2a00007;
        m_panel->orderAbove(dialogWindow);
        const quint32 panelWindow = m_panel->nativeWindow();
        QCOMPARE(windows.transientFor(), (QHash<quint32, quint32>{{panelWindow, dialogWindow}}));

        FakeWindowServer later;
        WindowServerScope laterScope(&later);
        m_panel->hide();
        m_panel->show();
        QCOMPARE(later.transientFor().value(panelWindow), dialogWindow);
    }

    // A filter toggle flips its setting and shows the revealed folder again in the rebuilt tree.
    void optionToggleFlipsItsSetting()
    {
        const QString start = folder(QStringLiteral("Road/Start"));
        m_panel->revealInTree(QUrl::fromLocalFile(start), 8);
        QVERIFY(!Preferences::boolSetting(QStringLiteral("showHiddenDirs"), false));
        // Packages and applications are no folders here: their toggle would change nothing.
        QCOMPARE(m_panel->optionsBar()->findChildren<DialogCompanionOptionButton *>().size(), 1);
        m_panel->optionsBar()->hiddenButton()->click();
        QVERIFY(Preferences::boolSetting(QStringLiteral("showHiddenDirs"), false));
        QCOMPARE(m_panel->optionsBar()->hiddenButton()->tint(), themeColor().current());
        settle();
        QCOMPARE(selectedPath(), start);
        m_panel->optionsBar()->hiddenButton()->click();
        QVERIFY(!Preferences::boolSetting(QStringLiteral("showHiddenDirs"), false));
        QVERIFY(m_chosen.isEmpty());
    }
};

QTEST_MAIN(TestCompanionPanel)
#include "tst_companionpanel.moc"

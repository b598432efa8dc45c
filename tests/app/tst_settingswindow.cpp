#include "SettingsFixture.h"
#include "SettingsWindowController.h"

#include "Appearance.h"
#include "AppearanceSettingsTab.h"
#include "FakeWindowServer.h"
#include "FolderTreeSettingsTab.h"
#include "GeneralSettingsTab.h"
#include "Scheduler.h"
#include "UserDefaults.h"
#include "VirtualScheduler.h"
#include "WindowServer.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTest>
#include <QWindow>

class TestSettingsWindow : public QObject
{
    Q_OBJECT

private:
    static QWidget *pageOf(NubiSettingsView &view, int tab)
    {
        switch (tab) {
        case NubiSettingsView::General: return view.generalTab();
        case NubiSettingsView::Appearance: return view.appearanceTab();
        case NubiSettingsView::FolderTree: return view.folderTreeTab();
        default: return nullptr;
        }
    }

    static bool staysOnTop(QWidget *window)
    {
        return window->windowHandle() && window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
    }

private slots:
    void cleanup() { applyPreferredScheme(QString()); }

    // Two requests make one window; each presents it after the event loop turns.
    void createdOnce()
    {
        VirtualClockScope clock;
        SettingsFixture f;
        SettingsWindowController controller(*f.model, f.services);
        controller.present(); // before the window exists: nothing
        QVERIFY(!controller.window());

        controller.show();
        QWidget *window = controller.window();
        QVERIFY(window);
        QVERIFY(!window->isVisible()); // presented at the next turn, not during the request
        clock.clock.runDue();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Trovel Nubi"));
        QCOMPARE(window->size(), QSize(NubiSettingsView::sidebarWidth + 1 + NubiSettingsView::detailWidth, 520));
        QCOMPARE(window->minimumSize(), window->maximumSize()); // not resizable

        window->close();
        controller.show();
        clock.clock.runDue();
        QCOMPARE(controller.window(), window);
        QVERIFY(window->isVisible());
    }

    // Presented while another application is active, the window floats until the desktop's
    // active window changes to another application's window; presented to an active
    // application it never floats.
    void floatsWhileInactive()
    {
        VirtualClockScope clock;
        SettingsFixture f;
        SettingsWindowController controller(*f.model, f.services);
        quint64 activeWindow = 0x400001; // another application's window
        controller.activeDesktopWindow = [&activeWindow] { return std::optional<quint64>(activeWindow); };

        f.recorder.applicationActive = false;
        controller.show();
        clock.clock.runDue();
        QVERIFY(controller.isFloating());
        QVERIFY(staysOnTop(controller.window()));

        // The same window stays active: still floating, request after request.
        clock.clock.advance(1);
        controller.show();
        clock.clock.runDue();
        QVERIFY(controller.isFloating());

        activeWindow = 0x600003; // the user clicked into another window
        clock.clock.advance(SettingsWindowController::activeWindowPollInterval);
        QVERIFY(!controller.isFloating());
        QVERIFY(!staysOnTop(controller.window()));
        clock.clock.advance(1);
        QCOMPARE(clock.clock.pendingCount(), 0); // the watch ended with the floating

        // Closing ends the floating too.
        controller.show();
        clock.clock.runDue();
        QVERIFY(controller.isFloating());
        controller.window()->close();
        QVERIFY(!controller.isFloating());

        f.recorder.applicationActive = true;
        controller.show();
        clock.clock.advance(1);
        QVERIFY(!controller.isFloating());
    }

    // Unless told otherwise, the controller asks the program's window server which window is
    // active; without one it knows none.
    void activeWindowComesFromTheWindowServer()
    {
        SettingsFixture f;
        SettingsWindowController controller(*f.model, f.services);
        QCOMPARE(controller.activeDesktopWindow(), std::nullopt);
        FakeWindowServer windows;
        WindowServerScope scope(&windows);
        QCOMPARE(controller.activeDesktopWindow(), std::nullopt);
        windows.setActiveWindow(0x400001);
        QCOMPARE(controller.activeDesktopWindow(), std::optional<quint64>(0x400001));
        windows.setAvailable(false);
        QCOMPARE(controller.activeDesktopWindow(), std::nullopt);
    }

    // The window reopens where it was, also in a new run.
    void framePersists()
    {
        VirtualClockScope clock;
        SettingsFixture f;
        QPoint moved;
        {
            SettingsWindowController controller(*f.model, f.services);
            controller.show();
            clock.clock.runDue();
            moved = controller.window()->pos() + QPoint(37, 23);
            controller.window()->move(moved);
            clock.clock.advance(1);
            controller.window()->close();
        }
        QVERIFY(f.model->store().object(SettingsWindowController::frameKey).isValid());
        SettingsWindowController again(*f.model, f.services);
        again.show();
        clock.clock.runDue();
        QCOMPARE(again.window()->pos(), moved);
    }

    // Pictures of every tab in both appearances, for a person to look at.
    void screenshots()
    {
        VirtualClockScope clock;
        SettingsFixture f;
        f.recorder.trusted = false;
        f.recorder.cloudAccount = false;
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(folder));
        SettingsWindowController controller(*f.model, f.services);
        controller.show();
        clock.clock.runDue();
        QWidget *window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        for (const QString &scheme : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
            applyPreferredScheme(scheme);
            for (auto [tab, name] : {std::pair{0, "general"}, std::pair{1, "appearance"}, std::pair{2, "foldertree"},
                                     std::pair{4, "acknowledgements"}}) {
                controller.view()->selectTab(tab);
                QCoreApplication::processEvents();
                const QImage picture = window->grab().toImage();
                QVERIFY(!picture.isNull());
                const QString path =
                    folder + QStringLiteral("/settings-%1-%2.png").arg(QLatin1String(name), scheme.toLower());
                QVERIFY(picture.save(path));
                // The whole form as well, below the fold included.
                if (QWidget *page = pageOf(*controller.view(), tab)) {
                    const QString full =
                        folder + QStringLiteral("/settings-%1-%2-full.png").arg(QLatin1String(name), scheme.toLower());
                    QVERIFY(page->grab().toImage().save(full));
                }
            }
        }
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"

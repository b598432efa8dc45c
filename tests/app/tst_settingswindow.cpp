#include "SettingsFixture.h"
#include "SettingsWindowController.h"

#include "Appearance.h"
#include "AppearanceSettingsTab.h"
#include "FakeWindowServer.h"
#include "FolderTreeSettingsTab.h"
#include "GeneralSettingsTab.h"
#include "Scheduler.h"
#include "SettingsWidgets.h"
#include "UserDefaults.h"
#include "VirtualScheduler.h"
#include "WindowServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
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
        SettingsWindowController controller(*f.model, f.recorder, f.windows);
        controller.present(); // before the window exists: nothing
        QVERIFY(!controller.window());

        controller.show();
        QWidget *window = controller.window();
        QVERIFY(window);
        QVERIFY(!window->isVisible()); // presented at the next turn, not during the request
        clock.clock.runDue();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Trovel Nubi"));
        QCOMPARE(window->width(), NubiSettingsView::sidebarWidth + 1 + NubiSettingsView::detailWidth);
        QVERIFY(window->height() >= 520);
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
        SettingsWindowController controller(*f.model, f.recorder, f.windows);
        f.windows.setActiveWindow(0x400001); // another application's window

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

        f.windows.setActiveWindow(0x600003); // the user clicked into another window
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

    // The active window is the window server's: while it tells none (no window is active, or
    // the server cannot be read), nothing tells of a click elsewhere and the window floats on;
    // the first window it tells ends the floating.
    void activeWindowComesFromTheWindowServer()
    {
        VirtualClockScope clock;
        SettingsFixture f;
        SettingsWindowController controller(*f.model, f.recorder, f.windows);
        f.windows.setAvailable(false);
        f.recorder.applicationActive = false;
        controller.show();
        clock.clock.runDue();
        QVERIFY(controller.isFloating());
        clock.clock.advance(1);
        QVERIFY(controller.isFloating());
        f.windows.setAvailable(true);
        clock.clock.advance(1);
        QVERIFY(controller.isFloating());
        f.windows.setActiveWindow(0x400001);
        clock.clock.advance(SettingsWindowController::activeWindowPollInterval);
        QVERIFY(!controller.isFloating());
    }

    // The window reopens where it was, also in a new run.
    void framePersists()
    {
        VirtualClockScope clock;
        SettingsFixture f;
        QPoint moved;
        {
            SettingsWindowController controller(*f.model, f.recorder, f.windows);
            controller.show();
            clock.clock.runDue();
            moved = controller.window()->pos() + QPoint(37, 23);
            controller.window()->move(moved);
            clock.clock.advance(1);
            controller.window()->close();
        }
        QVERIFY(f.model->store().object(SettingsWindowController::frameKey).isValid());
        SettingsWindowController again(*f.model, f.recorder, f.windows);
        again.show();
        clock.clock.runDue();
        QCOMPARE(again.window()->pos(), moved);
    }

    // At the default font every form shows whole: no form is taller than the space the window
    // gives it, with every optional row shown (no permission, no sync folder, no update feed,
    // a terminal that opens no folders).
    void everyFormFitsTheWindow()
    {
        QVERIFY2(QGuiApplication::primaryScreen()->availableGeometry().height() >= 1000,
                 "the test needs a screen of the desktop tests' size");
        VirtualClockScope clock;
        SettingsFixture f;
        f.recorder.trusted = false;
        f.recorder.cloudAccount = false;
        f.recorder.updateFeed = false;
        f.model->setValue(QStringLiteral("terminalAppPath"), QStringLiteral("/usr/bin/true"));
        SettingsWindowController controller(*f.model, f.recorder, f.windows);
        controller.show();
        clock.clock.runDue();
        QWidget *window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        for (const int tab : {NubiSettingsView::General, NubiSettingsView::Appearance, NubiSettingsView::FolderTree}) {
            controller.view()->selectTab(tab);
            QCoreApplication::processEvents();
            QWidget *page = pageOf(*controller.view(), tab);
            if (tab == NubiSettingsView::General) {
                GeneralSettingsTab *general = controller.view()->generalTab();
                QVERIFY(general->terminalWarning()->isVisibleTo(general));
                QVERIFY(general->syncNote()->isVisibleTo(general));
                QVERIFY(general->updatesNote()->isVisibleTo(general));
            }
            auto *area = qobject_cast<QScrollArea *>(page->parentWidget()->parentWidget());
            QVERIFY(area);
            const int viewport = area->viewport()->height();
            const int content =
                page->hasHeightForWidth() ? page->heightForWidth(area->viewport()->width()) : page->sizeHint().height();
            QVERIFY2(
                content <= viewport,
                qPrintable(QStringLiteral("tab %1: content %2 high, %3 shown").arg(tab).arg(content).arg(viewport)));
            QCOMPARE(area->verticalScrollBar()->maximum(), 0);
        }
    }

    // The scroll bar of a page that scrolls stands out from the page in both appearances.
    void scrollBarShowsInBothAppearances()
    {
        for (const QString &scheme : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
            applyPreferredScheme(scheme);
            const QPalette palette = QApplication::palette();
            for (const QPalette::ColorRole background : {QPalette::Window, QPalette::Base}) {
                const QColor page = palette.color(background);
                const auto over = [&page](const QColor &c) {
                    const qreal a = c.alphaF();
                    return QColor::fromRgbF(c.redF() * a + page.redF() * (1 - a),
                                            c.greenF() * a + page.greenF() * (1 - a),
                                            c.blueF() * a + page.blueF() * (1 - a));
                };
                const QColor handle = over(SettingsScrollBar::handleColor(palette, false));
                const QColor track = over(SettingsScrollBar::trackColor(palette));
                QVERIFY2(qAbs(qGray(handle.rgb()) - qGray(page.rgb())) >= 60, qPrintable(scheme));
                QVERIFY2(qAbs(qGray(handle.rgb()) - qGray(track.rgb())) >= 50, qPrintable(scheme));
            }
        }
    }

    // Pictures of every tab in both appearances, for a person to look at.
    void screenshots()
    {
        VirtualClockScope clock;
        SettingsFixture f;
        f.recorder.trusted = false;
        f.recorder.cloudAccount = false;
        f.recorder.updateFeed = false; // as built by default
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(folder));
        SettingsWindowController controller(*f.model, f.recorder, f.windows);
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

int main(int argc, char *argv[])
{
    // The offscreen screen is 800 × 600 unless told otherwise: give it the desktop tests' size.
    QTemporaryDir configDir;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && configDir.isValid()) {
        QFile config(configDir.filePath(QStringLiteral("screens.json")));
        if (config.open(QIODevice::WriteOnly)) {
            config.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1600, "height": 1000,
                             "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            config.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
        }
    }
    QApplication app(argc, argv);
    TestSettingsWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settingswindow.moc"

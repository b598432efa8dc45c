/*
 * Tests CompanionAppDelegate: start-up in sixteen ordered steps, the tray menu and its actions,
 * the filter that drops some hang reports, the update announcement, the stored appearance, and
 * HiddenMainMenu's keyboard shortcuts. Before each test, init makes a fresh
 * RecordingStartupServices and RecordingCompanion that both write to m_calls, so the order of
 * their calls can be compared as one list. It also makes a fresh TestEnvironment and deletes the
 * instance lock file, which lives in a temporary folder kept for the whole case. Several tests
 * save pictures in a screenshots folder beside the test binary for a person to look at.
 */
#include "AppcastUpdater.h"
#include "Appearance.h"
#include "CompanionAppDelegate.h"
#include "HiddenMainMenu.h"
#include "InstanceLock.h"
#include "LocalHttpServer.h"
#include "ModalState.h"
#include "RecordingCompanion.h"
#include "RecordingStartupServices.h"
#include "ScriptedAccessibility.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using Step = CompanionAppDelegate::StartupStep;

// A focused widget that records which Edit command reached it.
class EditTarget : public QWidget
{
    Q_OBJECT

public:
    // Names of the commands that reached the widget, in order.
    QStringList received;

public slots:
    // The shortcut tests show each Ctrl combination calling the slot of the same name on the
    // focused widget.
    void undo() { received << QStringLiteral("undo"); }
    void redo() { received << QStringLiteral("redo"); }
    void cut() { received << QStringLiteral("cut"); }
    void copy() { received << QStringLiteral("copy"); }
    void paste() { received << QStringLiteral("paste"); }
    void selectAll() { received << QStringLiteral("selectAll"); }
};

class CompanionAppDelegateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced in init, so each test starts from the environment's own state.
    std::unique_ptr<TestEnvironment> m_env;
    // The one list both recorders append to; start-up's expected order is checked against it.
    QStringList m_calls;
    // Both recorders are made again per test, bound to m_calls, so no state passes between tests.
    std::unique_ptr<RecordingStartupServices> m_services;
    std::unique_ptr<RecordingCompanion> m_companion;

    // The lock file sits in the temporary folder and reports in a subfolder of it. An empty
    // appcast means no update feed. The site and forum addresses are the ones the menu tests
    // compare against.
    CompanionAppDelegate::Configuration configuration(const QUrl &appcast = QUrl())
    {
        CompanionAppDelegate::Configuration configuration;
        configuration.lockPath = m_dir.filePath(InstanceLock::fileName());
        configuration.reportsDirectory = m_dir.filePath(QStringLiteral("reports"));
        configuration.appcastUrl = appcast;
        configuration.siteUrl = QStringLiteral("https://example.org/");
        configuration.forumUrl = QStringLiteral("https://forum.example.org/r/nubi");
        return configuration;
    }

    // One menu row as the tests compare it; a separator becomes "-", disabled and without a
    // shortcut.
    struct Row
    {
        QString title;
        bool enabled;
        QString shortcut;
    };

    // The menu's rows in order, with each title, whether it can be chosen, and its shortcut as
    // text.
    static QList<Row> rows(QMenu *menu)
    {
        QList<Row> result;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                result.append({QStringLiteral("-"), false, QString()});
            else
                result.append({action->text(), action->isEnabled(), action->shortcut().toString()});
        }
        return result;
    }

    // Only visible message boxes, so boxes closed earlier in the test are not counted.
    static QList<QMessageBox *> visibleMessageBoxes()
    {
        QList<QMessageBox *> boxes;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
                boxes.append(box);
        }
        return boxes;
    }

    // First action with exactly this text, or nullptr.
    static QAction *actionTitled(QMenu *menu, const QString &title)
    {
        for (QAction *action : menu->actions()) {
            if (action->text() == title)
                return action;
        }
        return nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        // Cleared so that each test's expected list starts empty.
        m_calls.clear();
        m_services = std::make_unique<RecordingStartupServices>(m_calls);
        m_companion = std::make_unique<RecordingCompanion>(m_calls);
        // The old one goes first: it puts back the variables it found when it was made.
        m_env.reset();
        m_env = std::make_unique<TestEnvironment>();
        // Removes a lock file left by an earlier test, so the delegate can take the lock.
        QFile::remove(m_dir.filePath(InstanceLock::fileName()));
    }

    void startUpRunsTheSixteenStepsInOrder()
    {
        CompanionAppDelegate delegate(configuration(), *m_services, *m_companion);
        // Set before start-up begins, so the whole start runs with the companion trusted.
        m_companion->trusted = true;

        // Each step is recorded as it begins, together with what the earlier steps left behind.
        QList<Step> steps;
        // Connected before start-up, so every step is seen. The lock is held (fd >= 0) from step
        // 2, the launch is recorded from the step after CrashReporting, and each of the three
        // objects appears in the step after its own; at its own step it is still null.
        connect(&delegate, &CompanionAppDelegate::startupStepBegan, this, [&](Step step) {
            steps << step;
            m_calls << QStringLiteral("step %1").arg(int(step));
            if (step > Step::InstanceLock)
                QVERIFY(delegate.instanceLock() >= 0);
            if (step > Step::CrashReporting)
                QVERIFY(ModalState::launchUptime().has_value());
            QCOMPARE(delegate.updaterController() != nullptr, step > Step::UpdaterController);
            QCOMPARE(delegate.statusItem() != nullptr, step > Step::StatusItem);
            QCOMPARE(delegate.hiddenMainMenu() != nullptr, step > Step::HiddenMainMenu);
        });
        // The crash reporter's settings: a hang reported after 7 seconds, a filter run before each
        // report is sent, and no default personal data.
        QVERIFY(delegate.startCompanionApp());
        QVERIFY(m_services->reporterOptions);
        QCOMPARE(m_services->reporterOptions->appHangTimeoutSeconds, 7.0);
        QVERIFY(m_services->reporterOptions->beforeSend);
        QVERIFY(!m_services->reporterOptions->sendDefaultPersonalData);

        // Every step from InstanceLock to RunningState, each once and in enum order; their numbers
        // are the "step n" entries below.
        QList<Step> expected;
        for (int step = int(Step::InstanceLock); step <= int(Step::RunningState); ++step)
            expected << Step(step);
        QCOMPARE(steps, expected);
        // Service calls come between step entries; steps 3 to 7 make none of the recorded calls.
        const QStringList calls{"step 1",
                                "step 2",
                                "startCrashReporter",
                                "step 3",
                                "step 4",
                                "step 5",
                                "step 6",
                                "step 7",
                                "startPreferencesSync",
                                "step 8",
                                "createFavoritesFolder",
                                "step 9",
                                "buildCompanionRoots",
                                "step 10",
                                "startTreeMonitor",
                                "step 11",
                                "observeNetHistory",
                                "step 12",
                                "startTagQuery",
                                "step 13",
                                "setTrusted(0)", // the prompt's answer: no accessibility service here
                                "step 14",
                                "observeRunningApplications",
                                "step 15",
                                "updateDefersToCompanion(false)",
                                "step 16",
                                "updateRunningState"};
        QCOMPARE(m_calls, calls);
    }

    void aSecondInstanceStopsAtTheLock()
    {
        // The first instance: a lock on another open file description of the same file.
        const InstanceLock::Result first = InstanceLock::acquire(m_dir.filePath(InstanceLock::fileName()));
        // The lock is held for the rest of the test by this descriptor.
        QCOMPARE(first.outcome, InstanceLock::Outcome::Acquired);

        CompanionAppDelegate second(configuration(), *m_services, *m_companion);
        QList<Step> steps;
        connect(&second, &CompanionAppDelegate::startupStepBegan, this, [&](Step step) { steps << step; });
        // Start-up fails after the lock step alone: no service is called, no tray item is made and
        // no launch is recorded.
        QVERIFY(!second.startCompanionApp());
        QCOMPARE(steps, QList<Step>{Step::InstanceLock});
        QVERIFY(m_calls.isEmpty());
        QVERIFY(!second.statusItem());
        QVERIFY(!ModalState::launchUptime());
        // Meeting another instance counts as a normal end, with exit status 0.
        QCOMPARE(second.exitCodeAfterFailedStart(), 0);
        ::close(first.fd);
    }

    void aRefusedLockFileEndsWithAnError()
    {
        // A folder where the lock file belongs makes the lock fail with an error, not just as
        // taken.
        QVERIFY(QDir(m_dir.path()).mkpath(InstanceLock::fileName()));
        CompanionAppDelegate delegate(configuration(), *m_services, *m_companion);
        QVERIFY(!delegate.startCompanionApp());
        // A lock that cannot be made ends with status 1, unlike a lock held elsewhere.
        QCOMPARE(delegate.exitCodeAfterFailedStart(), 1);
        QVERIFY(m_calls.isEmpty());
        // Said in a window too, for a start from the session's autostart, with the reason.
        auto *notice = qobject_cast<QMessageBox *>(delegate.startFailureNotice());
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), QStringLiteral("Trovel Nubi cannot start."));
        QVERIFY2(notice->informativeText().contains(InstanceLock::fileName()), qPrintable(notice->informativeText()));
        notice->close();
        // The notice's pointer is cleared only after the close takes effect, so it is polled.
        QTRY_VERIFY(!delegate.startFailureNotice());
        // The folder goes so later tests can make the lock file.
        QVERIFY(QDir(m_dir.path()).rmdir(InstanceLock::fileName()));
    }

    // In these rows a report is dropped only when its first exception's mechanism is exactly
    // "AppHang" and a modal run is active, a menu is tracked, or the launch was under 6.5 seconds
    // ago; every other row is sent.
    void hangFilter_data()
    {
        QTest::addColumn<QStringList>("mechanisms"); // one per exception; "none" for no mechanism
        QTest::addColumn<bool>("noExceptionList");
        QTest::addColumn<int>("modalDepth");
        QTest::addColumn<bool>("menuOpen");
        QTest::addColumn<double>("sinceLaunch"); // < 0: no launch recorded
        QTest::addColumn<bool>("sent");

        const QStringList hang{"AppHang"};
        QTest::newRow("hang, quiet, long after launch") << hang << false << 0 << false << 60.0 << true;
        QTest::newRow("hang in a modal run") << hang << false << 1 << false << 60.0 << false;
        QTest::newRow("hang in nested modal runs") << hang << false << 2 << false << 60.0 << false;
        QTest::newRow("hang while a menu is open") << hang << false << 0 << true << 60.0 << false;
        // 6.4 and 6.5 seconds bracket the launch grace: the first report is dropped, the second
        // sent.
        QTest::newRow("hang 6.4 s after launch") << hang << false << 0 << false << 6.4 << false;
        QTest::newRow("hang 6.5 s after launch") << hang << false << 0 << false << 6.5 << true;
        QTest::newRow("hang, no launch recorded") << hang << false << 0 << false << -1.0 << true;
        // Only the first exception's mechanism counts; AppHang in second place leaves even a
        // report in a modal run with a menu open sent.
        QTest::newRow("AppHang second, not first")
            << QStringList{"signal", "AppHang"} << false << 1 << true << 1.0 << true;
        QTest::newRow("first exception without mechanism")
            << QStringList{"none", "AppHang"} << false << 1 << true << 1.0 << true;
        QTest::newRow("crash in a modal run") << QStringList{"signal"} << false << 1 << true << 1.0 << true;
        // "apphang" in lower case is not AppHang, so the report is sent despite the modal run.
        QTest::newRow("type compared exactly") << QStringList{"apphang"} << false << 1 << false << 60.0 << true;
        QTest::newRow("empty exception list") << QStringList{} << false << 1 << true << 1.0 << true;
        // A missing list and an empty list are both sent, so reading the first exception needs
        // none to exist.
        QTest::newRow("no exception list") << QStringList{} << true << 1 << true << 1.0 << true;
    }

    void hangFilter()
    {
        QFETCH(QStringList, mechanisms);
        QFETCH(bool, noExceptionList);
        QFETCH(int, modalDepth);
        QFETCH(bool, menuOpen);
        QFETCH(double, sinceLaunch);
        QFETCH(bool, sent);

        ReportEvent event;
        event.text = QStringLiteral("report");
        // With noExceptionList the optional list is left unset, unlike the empty list of the row
        // before.
        if (!noExceptionList) {
            event.exceptions = QList<ReportException>();
            for (const QString &mechanism : mechanisms) {
                ReportException exception;
                exception.type = QStringLiteral("X");
                // The "none" entry gives an exception without a mechanism.
                if (mechanism != QLatin1String("none"))
                    exception.mechanism = ReportMechanism{mechanism};
                event.exceptions->append(exception);
            }
        }
        // Nested runs are begun and not ended within the test.
        for (int i = 0; i < modalDepth; ++i)
            ModalState::beginModalRun();
        QMenu menu;
        // The menu must stay alive while it is tracked, so it is made before and outlives the
        // filter call.
        if (menuOpen)
            ModalState::menuBeganTracking(&menu);
        if (sinceLaunch >= 0)
            ModalState::recordLaunch(ModalState::systemUptime() - sinceLaunch);

        const std::optional<ReportEvent> result = CompanionAppDelegate::filterHangReport(event);
        QCOMPARE(result.has_value(), sent);
        if (result) // never altered
            QCOMPARE(result->text, event.text);
    }

    // Trusted, the menu has ten rows; untrusted, three more come first, a notice, the allow row
    // and a separator, for thirteen.
    void statusMenu_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("withFeed");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("updatesEnabled");

        const QStringList trusted{
            "Settings…", "Check for Updates…", "-", "Ask a Question",  "Report an Issue", "Suggest a Feature",
            "-",         "Discuss on Reddit",  "-", "Quit Trovel Nubi"};
        const QStringList untrusted =
            QStringList{"Trovel Nubi needs Accessibility access", "Allow Accessibility Access…", "-"} + trusted;
        QTest::newRow("trusted, updater") << true << true << trusted << true;
        QTest::newRow("trusted, no feed") << true << false << trusted << false;
        QTest::newRow("untrusted, updater") << false << true << untrusted << true;
        QTest::newRow("untrusted, no feed") << false << false << untrusted << false;
    }

    void statusMenu()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, withFeed);
        QFETCH(QStringList, titles);
        QFETCH(bool, updatesEnabled);

        // With no feed address the updater has nothing to check.
        CompanionAppDelegate delegate(
            configuration(withFeed ? QUrl("https://updates.example.org/appcast.xml") : QUrl()), *m_services,
            *m_companion);
        m_companion->trusted = trusted;
        QVERIFY(delegate.startCompanionApp());

        QMenu *menu = delegate.statusMenu();
        // Builds the rows into the delegate's own menu, as opening it does.
        delegate.buildStatusMenu(menu);
        QStringList shown;
        for (const Row &row : rows(menu))
            shown << row.title;
        QCOMPARE(shown, titles);

        for (const Row &row : rows(menu)) {
            // Check for Updates can be chosen only with a feed; the notice row and the separators
            // never; every other row always.
            if (row.title == u"Check for Updates…")
                QCOMPARE(row.enabled, updatesEnabled);
            else if (row.title == u"Trovel Nubi needs Accessibility access" || row.title == u"-")
                QVERIFY(!row.enabled);
            else
                QVERIFY2(row.enabled, qPrintable(row.title));
            // Only Settings (Ctrl+,) and Quit (Ctrl+Q) carry a shortcut.
            const QString expectedKey = row.title == u"Settings…" ? QStringLiteral("Ctrl+,")
                : row.title == u"Quit Trovel Nubi"                ? QStringLiteral("Ctrl+Q")
                                                                  : QString();
            QCOMPARE(row.shortcut, expectedKey);
        }
        // The three help rows are built on siteUrl, two of them with a ref query; the forum row
        // carries forumUrl unchanged.
        QCOMPARE(actionTitled(menu, "Ask a Question")->data().toUrl(),
                 QUrl("https://example.org/askquestion/?ref=app"));
        QCOMPARE(actionTitled(menu, "Report an Issue")->data().toUrl(), QUrl("https://example.org/reportbug/?ref=app"));
        QCOMPARE(actionTitled(menu, "Suggest a Feature")->data().toUrl(), QUrl("https://example.org/suggestfeature"));
        QCOMPARE(actionTitled(menu, "Discuss on Reddit")->data().toUrl(), QUrl("https://forum.example.org/r/nubi"));
    }

    // While settings cannot be saved (here: a file stands where their folder belongs), the menu
    // says so in a row of its own at the top; once they are saved, the row is gone.
    void theMenuSaysWhileSettingsCannotBeSaved()
    {
        m_companion->trusted = true;
        CompanionAppDelegate delegate(configuration(), *m_services, *m_companion);
        QVERIFY(delegate.startCompanionApp());
        // Removing the settings folder and putting a file in its place makes the next save fail.
        QVERIFY(QDir(m_env->defaultsDirectory()).removeRecursively());
        QFile blocker(m_env->defaultsDirectory());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A change and a flush make the failed save happen before the menu is built.
        UserDefaults::standard().set(QStringLiteral("unsaved"), true);
        UserDefaults::standard().flush();

        QMenu *menu = delegate.statusMenu();
        delegate.buildStatusMenu(menu);
        const QList<Row> shown = rows(menu);
        QVERIFY(shown.size() > 2);
        // The notice is the first row, cannot be chosen, and is set off from Settings by a
        // separator.
        QCOMPARE(shown.at(0).title, QStringLiteral("Settings cannot be saved"));
        QVERIFY(!shown.at(0).enabled);
        QCOMPARE(shown.at(1).title, QStringLiteral("-"));
        QCOMPARE(shown.at(2).title, QStringLiteral("Settings…"));

        QVERIFY(blocker.remove());
        UserDefaults::standard().flush();
        // After a save that succeeds, the next build leaves the notice out.
        delegate.buildStatusMenu(menu);
        QCOMPARE(rows(menu).first().title, QStringLiteral("Settings…"));
    }

    void menuActionsReachTheirTargets()
    {
        CompanionAppDelegate::Configuration config = configuration();
        // Text that is not an address, so its menu row must open nothing.
        config.forumUrl = QStringLiteral("not a url");
        CompanionAppDelegate delegate(config, *m_services, *m_companion);
        int settingsShown = 0;
        connect(&delegate, &CompanionAppDelegate::settingsRequested, this, [&] { ++settingsShown; });
        QVERIFY(delegate.startCompanionApp());
        m_calls.clear(); // start-up asked for the permission once

        QMenu *menu = delegate.statusMenu();
        delegate.buildStatusMenu(menu);
        actionTitled(menu, "Allow Accessibility Access…")->trigger();
        // Allowing access asks for trust again, which answers false here, and then opens the
        // accessibility settings.
        QCOMPARE(m_calls, (QStringList{"setTrusted(0)", "openAccessibilitySettings"}));
        // Without an accessibility service it stays off, and the user is told.
        const QList<QMessageBox *> notices = visibleMessageBoxes();
        // One notice says access stayed off; it is closed so later counts start from none.
        QCOMPARE(notices.size(), 1);
        notices.first()->close();
        actionTitled(menu, "Settings…")->trigger();
        QCOMPARE(settingsShown, 1);
        actionTitled(menu, "Report an Issue")->trigger();
        actionTitled(menu, "Discuss on Reddit")->trigger(); // no address: nothing opens
        // Only the report link reached the opener; the forum row with no address called nothing.
        QCOMPARE(m_services->opened, QList<QUrl>{QUrl("https://example.org/reportbug/?ref=app")});

        // Check for Updates does nothing without a feed, and never synchronously.
        actionTitled(menu, "Check for Updates…")->trigger();
        // It still cannot check afterwards, as there is no feed address to fetch.
        QVERIFY(!delegate.updaterController()->canCheckForUpdates());
    }

    // "Allow Accessibility Access…" switches the desktop's accessibility on; when it stays off,
    // a notice says so (once however often it is chosen); when it comes on, nothing is shown.
    void allowingAccessThatCannotBeDoneSaysSo_data()
    {
        QTest::addColumn<bool>("grants");
        QTest::newRow("switched on") << true;
        QTest::newRow("stays off") << false;
    }

    void allowingAccessThatCannotBeDoneSaysSo()
    {
        QFETCH(bool, grants);
        // Trust starts off, and start-up's own prompt leaves it off in both rows.
        ScriptedAccessibility ax;
        ax.setTrusted(false);
        ax.setPromptGrantsTrust(false); // start-up's own request changes nothing
        // The scripted backend serves as the accessibility backend while this scope lives, until
        // the test ends.
        AccessibilityBackendScope axScope(&ax);
        CompanionAppDelegate delegate(configuration(), *m_services, *m_companion);
        QVERIFY(delegate.startCompanionApp());
        // Only now does the prompt switch trust on, or not, for the menu's request.
        ax.setPromptGrantsTrust(grants);
        QMenu *menu = delegate.statusMenu();
        delegate.buildStatusMenu(menu);
        QAction *allow = actionTitled(menu, "Allow Accessibility Access…");
        QVERIFY(allow);
        allow->trigger();
        // Chosen twice, so a second request must not add a second notice.
        allow->trigger();
        QCOMPARE(ax.isProcessTrusted(), grants);
        const QList<QMessageBox *> shown = visibleMessageBoxes();
        QCOMPARE(shown.size(), grants ? 0 : 1);
        if (!grants) {
            QCOMPARE(shown.first()->text(),
                     QStringLiteral("Trovel Nubi could not switch on the desktop’s accessibility."));
            // Not modal, so it does not block the tray menu or other windows.
            QVERIFY(!shown.first()->isModal());
            shown.first()->close();
        }
    }

    // "Check for Updates…" against a feed with a newer version: the announcement names it, and
    // its button opens the download page (and nothing else happens).
    void aNewerVersionIsAnnouncedWithItsPage()
    {
        LocalHttpServer server;
        // The enclosure's version attribute has no namespace prefix here, and 9.0 is still read
        // from it.
        server.respond(
            200,
            "<rss version=\"2.0\"><channel><item><link>https://quellar.com/nubi/9/</link>"
            "<enclosure url=\"https://quellar.com/d/nubi-9.tar.gz\" version=\"9.0\"/></item></channel></rss>");
        CompanionAppDelegate delegate(configuration(server.url(QStringLiteral("/appcast.xml"))), *m_services,
                                      *m_companion);
        QVERIFY(delegate.startCompanionApp());
        QMenu *menu = delegate.statusMenu();
        delegate.buildStatusMenu(menu);
        actionTitled(menu, QString::fromUtf8("Check for Updates…"))->trigger();
        QVERIFY(server.requests.isEmpty()); // the check starts on a later turn of the event loop

        QMessageBox *box = nullptr;
        // Polls up to 20 seconds for a visible message box; the last one found wins.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QWidget *window : QApplication::topLevelWidgets()) {
                    if (auto *candidate = qobject_cast<QMessageBox *>(window); candidate && candidate->isVisible())
                        box = candidate;
                }
                return box != nullptr;
            },
            20000));
        // The check made exactly one request.
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(box->text(), QStringLiteral("Trovel Nubi 9.0 is available."));
        QVERIFY(!box->isModal());
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(box->grab().save(folder + QStringLiteral("/update-available.png")));

        QAbstractButton *open = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QLatin1String("Open Download Page"))
                open = button;
        }
        QVERIFY(open);
        // Announcing the version opens nothing; only the button opens the page.
        QVERIFY(m_services->opened.isEmpty());
        open->click();
        QCOMPARE(m_services->opened, QList<QUrl>{QUrl("https://quellar.com/nubi/9/")});
    }

    void theMenuIsRebuiltAtEachOpeningAndTracked()
    {
        CompanionAppDelegate delegate(configuration(), *m_services, *m_companion);
        bool &trusted = m_companion->trusted;
        QVERIFY(delegate.startCompanionApp());
        QMenu *menu = delegate.statusMenu();

        // Opening the menu builds it: untrusted, it has the three extra rows, thirteen in all.
        menu->popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitFor([&] { return menu->isVisible(); }));
        QCOMPARE(menu->actions().size(), 13);
        // An open menu is tracked, and while it is, a hang report would be dropped.
        QCOMPARE(ModalState::trackedMenuCount(), 1);
        QVERIFY(ModalState::shouldDropHangReport(ModalState::systemUptime() + 100));
        menu->hide();
        // Hiding the menu ends its tracking.
        QCOMPARE(ModalState::trackedMenuCount(), 0);

        trusted = true; // granted while the menu was closed
        menu->popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitFor([&] { return menu->isVisible(); }));
        // Reopened after trust came, the menu is rebuilt to ten rows with Settings first.
        QCOMPARE(menu->actions().size(), 10);
        QCOMPARE(menu->actions().constFirst()->text(), QStringLiteral("Settings…"));

        // Ctrl+, in the open menu opens the settings and closes the menu.
        int settingsShown = 0;
        connect(&delegate, &CompanionAppDelegate::settingsRequested, this, [&] { ++settingsShown; });
        // The shortcut works inside the open menu, which closes and is no longer tracked.
        QTest::keyClick(menu, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(settingsShown, 1);
        QVERIFY(!menu->isVisible());
        QCOMPARE(ModalState::trackedMenuCount(), 0);
    }

    void hiddenMainMenuShortcuts_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::addColumn<QString>("received");
        // Redo is Ctrl+Shift+Z; Z without Ctrl must reach no slot.
        QTest::newRow("undo") << QKeyCombination(Qt::ControlModifier, Qt::Key_Z) << "undo";
        QTest::newRow("redo") << QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z) << "redo";
        QTest::newRow("cut") << QKeyCombination(Qt::ControlModifier, Qt::Key_X) << "cut";
        QTest::newRow("copy") << QKeyCombination(Qt::ControlModifier, Qt::Key_C) << "copy";
        QTest::newRow("paste") << QKeyCombination(Qt::ControlModifier, Qt::Key_V) << "paste";
        QTest::newRow("select all") << QKeyCombination(Qt::ControlModifier, Qt::Key_A) << "selectAll";
        QTest::newRow("plain key") << QKeyCombination(Qt::NoModifier, Qt::Key_Z) << "";
    }

    void hiddenMainMenuShortcuts()
    {
        QFETCH(QKeyCombination, key);
        QFETCH(QString, received);
        // The shortcuts exist before the key press, and the focused target is not a child of them.
        HiddenMainMenu shortcuts;
        EditTarget target;
        target.setFocusPolicy(Qt::StrongFocus);
        target.show();
        target.activateWindow();
        target.setFocus();
        // The window must be active for the key press to reach the shortcuts.
        QVERIFY(QTest::qWaitForWindowActive(&target));
        QTest::keyClick(&target, key.key(), key.keyboardModifiers());
        QCOMPARE(target.received, received.isEmpty() ? QStringList() : QStringList{received});
    }

    void editCommandsLeaveReadOnlyFieldsAlone()
    {
        HiddenMainMenu shortcuts;
        // The clipboard is set beforehand, so a paste into the read-only field would show.
        QApplication::clipboard()->setText(QStringLiteral("pasted"));
        QLineEdit field(QStringLiteral("fixed"));
        field.setReadOnly(true);
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        field.setFocus();
        QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
        // Select all works on a read-only field.
        QCOMPARE(field.selectedText(), QStringLiteral("fixed"));
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(&field, Qt::Key_X, Qt::ControlModifier);
        // Paste and cut change nothing in a read-only field.
        QCOMPARE(field.text(), QStringLiteral("fixed"));
        QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
        // Copy still works: the clipboard now holds "fixed".
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("fixed"));

        field.setReadOnly(false);
        field.setCursorPosition(5);
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        // Editable again, paste inserts the copied "fixed" at the end (position 5), giving
        // "fixedfixed"; undo takes it back.
        QCOMPARE(field.text(), QStringLiteral("fixedfixed"));
        QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(field.text(), QStringLiteral("fixed"));
    }

    void closeAndQuitShortcuts()
    {
        HiddenMainMenu shortcuts;
        QLineEdit window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
        // Ctrl+W closes the active window.
        QVERIFY(!window.isVisible());

        QLineEdit other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // Quit ends the application's event loop (and only that one).
        QTimer::singleShot(0, &other, [&] { QTest::keyClick(&other, Qt::Key_Q, Qt::ControlModifier); });
        // If Quit does nothing, the loop ends after 5 seconds with 7, so a failure shows as 7
        // instead of hanging.
        QTimer::singleShot(5000, &other, [] { QCoreApplication::exit(7); });
        // Quit ends the loop with 0.
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    // The tray icon at the sizes panels use, on a light and on a dark panel: the picture goes to
    // the build folder; the check is that it stands out from both backgrounds.
    void statusIconReadsOnLightAndDarkPanels()
    {
        CompanionAppDelegate delegate(configuration(), *m_services, *m_companion);
        QVERIFY(delegate.startCompanionApp());
        const QIcon icon = delegate.statusItem()->icon();
        QVERIFY(!icon.isNull());
        const QList<int> sizes{16, 22, 24};
        // A light and a dark grey stand for the two kinds of panel.
        const QList<QColor> panels{QColor(0xF2, 0xF2, 0xF2), QColor(0x24, 0x24, 0x24)};
        // Each 28-pixel-high tile is drawn 8 times larger; the three tiles are 20, 26 and 28
        // pixels wide (74 in all), within the 78 allowed per row, and two rows make the height.
        QImage sheet(8 * (16 + 22 + 24 + 16), 8 * 2 * 28, QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        for (int row = 0; row < panels.size(); ++row) {
            int x = 0;
            for (const int size : sizes) {
                QImage tile(size + 4, 28, QImage::Format_RGB32);
                tile.fill(panels[row]);
                QPainter tilePainter(&tile);
                // Each size gets a 2-pixel margin on the left and is centred in the 28-pixel
                // height.
                icon.paint(&tilePainter, QRect(2, (28 - size) / 2, size, size));
                tilePainter.end();
                int contrasting = 0; // pixels far from the panel's colour
                for (int y = 0; y < tile.height(); ++y) {
                    for (int px = 0; px < tile.width(); ++px) {
                        const QColor c = tile.pixelColor(px, y);
                        // A pixel counts when its grey level differs from the panel's by more than
                        // 60.
                        if (qAbs(qGray(c.rgb()) - qGray(panels[row].rgb())) > 60)
                            ++contrasting;
                    }
                }
                // More than a quarter of the icon's area must stand out: at 22 pixels that is over
                // 121 of 484.
                QVERIFY2(contrasting > size * size / 4,
                         qPrintable(QStringLiteral("%1 px on panel %2").arg(size).arg(row)));
                // Drawn 8 times larger onto the sheet, one row per panel colour.
                painter.drawImage(QRect(x * 8, row * 28 * 8, tile.width() * 8, tile.height() * 8), tile);
                x += size + 4;
            }
        }
        painter.end();
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(sheet.save(folder + QStringLiteral("/tray-icon-sizes.png")));
    }

    // A help link that no program takes: a message shows its address, selectable and with a
    // button that copies it. A link that opens shows nothing.
    void aLinkNoProgramOpensShowsItsAddress()
    {
        // Decides whether the recorded opener reports the link as opened.
        bool &opens = m_services->linksOpen;
        CompanionAppDelegate delegate(configuration(), *m_services, *m_companion);
        QVERIFY(delegate.startCompanionApp());
        QMenu *menu = delegate.statusMenu();
        delegate.buildStatusMenu(menu);
        const auto visibleBoxes = [] {
            QList<QMessageBox *> boxes;
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
                    boxes.append(box);
            }
            return boxes;
        };

        opens = true;
        actionTitled(menu, "Suggest a Feature")->trigger();
        // A link that opens is recorded and no message is shown.
        QCOMPARE(m_services->opened, QList<QUrl>{QUrl("https://example.org/suggestfeature")});
        QVERIFY(visibleBoxes().isEmpty());

        opens = false;
        QGuiApplication::clipboard()->clear();
        actionTitled(menu, "Ask a Question")->trigger();
        // A link that fails is still passed to the opener, which now has two.
        QCOMPARE(m_services->opened.size(), 2);
        const QList<QMessageBox *> boxes = visibleBoxes();
        QCOMPARE(boxes.size(), 1);
        QMessageBox *box = boxes.first();
        const QString address = QStringLiteral("https://example.org/askquestion/?ref=app");
        QCOMPARE(box->informativeText(), address);
        QVERIFY(!box->isModal());
        // The informative label is found by the object name QMessageBox gives it.
        auto *addressLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(addressLabel);
        QVERIFY(addressLabel->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(box->grab().save(folder + QStringLiteral("/link-not-opened.png")));

        QAbstractButton *copy = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QLatin1String("Copy Address"))
                copy = button;
        }
        QVERIFY(copy);
        // The box may be deleted after the click, so a guarded pointer is checked.
        QPointer<QMessageBox> guard(box);
        copy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), address);
        // After copying, the box is either gone or hidden.
        QTRY_VERIFY(!guard || !guard->isVisible());
    }

    // The tray menu as it opens, in the light and the dark appearance, without and with the
    // permission: pictures for a person to look at.
    void statusMenuScreenshots()
    {
        bool &trusted = m_companion->trusted;
        CompanionAppDelegate delegate(configuration(), *m_services, *m_companion);
        QVERIFY(delegate.startCompanionApp());
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
        QVERIFY(QDir().mkpath(folder));
        // Two schemes times two permission states give four pictures.
        for (const QString &scheme : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
            applyPreferredScheme(scheme);
            for (const bool permission : {false, true}) {
                trusted = permission;
                QMenu *menu = delegate.statusMenu();
                delegate.buildStatusMenu(menu);
                menu->adjustSize();
                const QImage picture = menu->grab().toImage();
                QVERIFY(!picture.isNull());
                QVERIFY(
                    picture.save(folder
                                 + QStringLiteral("/status-menu-%1%2.png")
                                       .arg(scheme.toLower(), permission ? QString() : QStringLiteral("-untrusted"))));
            }
        }
        // Clears the last scheme applied in the loop, Dark, so it does not carry into later tests.
        applyPreferredScheme(QString());
    }

    void appearance_data()
    {
        // Only exactly "Light" and "Dark" choose their own palette; a missing value, None, lower
        // case or a number leave the desktop's.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("palette");
        QTest::newRow("missing") << QVariant() << "desktop";
        QTest::newRow("Light") << QVariant(QStringLiteral("Light")) << "light";
        QTest::newRow("Dark") << QVariant(QStringLiteral("Dark")) << "dark";
        QTest::newRow("None") << QVariant(QStringLiteral("None")) << "desktop";
        QTest::newRow("light, lower case") << QVariant(QStringLiteral("light")) << "desktop";
        QTest::newRow("not a string") << QVariant(qint64(1)) << "desktop";
    }

    void appearance()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, palette);
        if (stored.isValid())
            UserDefaults::standard().set(QStringLiteral("preferredScheme"), stored);
        else
            UserDefaults::standard().remove(QStringLiteral("preferredScheme"));
        CompanionAppDelegate::applyStoredAppearance();
        // The light and dark palettes are made with the desktop's highlight as their accent.
        const QColor accent = desktopPalette().color(QPalette::Highlight);
        const QPalette expected = palette == QLatin1String("light") ? lightPalette(accent)
            : palette == QLatin1String("dark")                      ? darkPalette(accent)
                                                                    : desktopPalette();
        // Only the window and text colours are compared.
        QCOMPARE(QApplication::palette().color(QPalette::Window), expected.color(QPalette::Window));
        QCOMPARE(QApplication::palette().color(QPalette::Text), expected.color(QPalette::Text));
        // Removed and applied again, so later tests see the desktop palette.
        UserDefaults::standard().remove(QStringLiteral("preferredScheme"));
        CompanionAppDelegate::applyStoredAppearance();
    }
};

QTEST_MAIN(CompanionAppDelegateTest)
#include "tst_companionappdelegate.moc"

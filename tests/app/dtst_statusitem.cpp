// The program on a desktop with a system tray: it starts (its debug log telling each step of
// start-up before the event loop's first turn), shows its icon in the tray, opens its menu on a
// click, shows the address of a help link that no program opens, shows its settings window when
// it is started a second time (that start ending at once), and quits from "Quit Trovel Nubi"
// with exit status 0.

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

class StatusItemDesktopTest : public QObject
{
    Q_OBJECT

    static QString run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    static QString screenshotPath(const QString &name)
    {
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
        QDir().mkpath(folder);
        return folder + QLatin1Char('/') + name;
    }

    // A piece of the top right corner of the screen, where the tray and the menu are.
    static void saveScreenshot(const QString &name, QSize size, int scale)
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect area(screen->geometry().width() - size.width(), 0, size.width(), size.height());
        const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        QVERIFY(shot.scaled(shot.size() * scale).save(screenshotPath(name)));
    }

    // The steps of start-up as the debug log tells them, in their order.
    static QStringList startupSteps(const QByteArray &log)
    {
        static const QRegularExpression step(QStringLiteral("\\] Start-up: (.*)$"),
                                             QRegularExpression::MultilineOption);
        QStringList steps;
        for (const QRegularExpressionMatch &match : step.globalMatch(QString::fromUtf8(log)))
            steps << match.captured(1);
        return steps;
    }

    inline static const QStringList kStartupSteps = {
        "InstanceLock",
        "CrashReporting",
        "UpdaterController",
        "StatusItem",
        "HiddenMainMenu",
        "Appearance",
        "PreferencesSync",
        "FavoritesFolder",
        "CompanionRoots",
        "TreeMonitor",
        "NetHistoryObserver",
        "TextTagQuery",
        "AccessibilityPermission",
        "RunningApplications",
        "DefersToCompanion",
        "RunningState",
        "the event loop's first turn",
    };

private slots:
    void showsTheIconOpensTheMenuAndQuits()
    {
        const QString program =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi"));
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TROVEL_NUBI_DEBUG"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.start(program);
        QVERIFY(app.waitForStarted());

        // The tray embeds the icon's window: it is the program's only visible window.
        QString icon;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         // xdotool may list one window twice (seen while the tray takes the
                         // icon in): what counts is how many distinct windows there are.
                         QStringList ids =
                             run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--classname", "^trovel-nubi$"})
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                         ids.removeDuplicates();
                         icon = ids.join(QLatin1Char('\n'));
                         return !icon.isEmpty();
                     },
                     30000),
                 "no icon appeared in the tray");
        QVERIFY2(!icon.contains(QLatin1Char('\n')), qPrintable(icon));
        const QString geometry = run(QStringLiteral("xdotool"), {"getwindowgeometry", icon});
        QVERIFY2(geometry.contains(QStringLiteral("Geometry: 22x22")), qPrintable(geometry));
        saveScreenshot(QStringLiteral("tray-icon.png"), QSize(48, 30), 6);
        // Every step of start-up ran, in its order, before the event loop's first turn (where the
        // start-up benchmark stops its clock).
        QByteArray errors;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         errors += app.readAllStandardError();
                         return errors.contains("Start-up: the event loop's first turn");
                     },
                     30000),
                 errors.constData());
        QCOMPARE(startupSteps(errors), kStartupSteps);
        QVERIFY2(!errors.contains("no system tray"), errors.constData());

        // A left click opens the menu, rebuilt for this opening.
        run(QStringLiteral("xdotool"), {"mousemove", "--window", icon, "11", "11", "click", "1"});
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         errors += app.readAllStandardError();
                         return errors.contains("Status menu: rebuilt with");
                     },
                     10000),
                 errors.constData());
        QTest::qWait(400); // let the menu paint before the picture
        saveScreenshot(QStringLiteral("status-menu.png"), QSize(360, 420), 1);

        // Five rows up from the end is "Ask a Question". The desktop has no web browser, so no
        // program opens the link: a message shows its address instead.
        run(QStringLiteral("xdotool"), {"key", "Up", "Up", "Up", "Up", "Up", "Return"});
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         errors += app.readAllStandardError();
                         return errors.contains("Status menu: no program opened");
                     },
                     20000),
                 errors.constData());
        QString message;
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    message = run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Trovel Nubi$"});
                    return !message.isEmpty();
                },
                10000),
            "no message about the link appeared");
        QVERIFY2(errors.contains("/askquestion/?ref=app"), errors.constData());
        QTest::qWait(400);
        const QString messageGeometry = run(QStringLiteral("xdotool"), {"getwindowgeometry", message});
        const QRegularExpressionMatch position =
            QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                               QRegularExpression::DotMatchesEverythingOption)
                .match(messageGeometry);
        QVERIFY2(position.hasMatch(), qPrintable(messageGeometry));
        // With some room around it: the position given may be the frame's or the content's.
        const int margin = 40;
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
            0, qMax(0, position.captured(1).toInt() - margin), qMax(0, position.captured(2).toInt() - margin),
            position.captured(3).toInt() + 2 * margin, position.captured(4).toInt() + 2 * margin);
        QVERIFY(shot.save(screenshotPath(QStringLiteral("link-not-opened-desktop.png"))));
        run(QStringLiteral("xdotool"), {"windowactivate", "--sync", message, "key", "Escape"});
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Trovel Nubi$"})
                             .isEmpty();
                     },
                     10000),
                 "the message did not close");

        // A second start asks the running program to show itself, which opens its settings
        // window, and ends.
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(program);
        QVERIFY2(second.waitForFinished(30000), "the second start kept running");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         errors += app.readAllStandardError();
                         return errors.contains("Activation: another start asked")
                             && !run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Trovel Nubi$"})
                                     .isEmpty();
                     },
                     20000),
                 "the second start did not show the settings window");

        // The last row is "Quit Trovel Nubi".
        run(QStringLiteral("xdotool"), {"mousemove", "--window", icon, "11", "11", "click", "1"});
        QTest::qWait(600);
        run(QStringLiteral("xdotool"), {"key", "Up", "Return"});
        QVERIFY2(app.waitForFinished(20000), "the program did not quit");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

QTEST_MAIN(StatusItemDesktopTest)
#include "dtst_statusitem.moc"

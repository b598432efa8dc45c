// Dialog recognition and folder reading against real dialogs of other programs, read through
// the AT-SPI backend on a private headless desktop (run through tests/desktop-session).

#include "AccessibilityHelpers.h"
#include "AtspiBackend.h"
#include "DeepFolder.h"
#include "DesktopApps.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"
#include "X11Display.h"
#include "X11WindowServer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(DialogProgram)
Q_DECLARE_METATYPE(DialogMode)

class TestDialogRecognitionOnDesktop : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<X11Display> m_display = X11Display::open();
    std::unique_ptr<AtspiBackend> m_backend;
    std::unique_ptr<AccessibilityBackendScope> m_scope;
    X11WindowServer m_windowServer{m_display.get()};
    std::unique_ptr<WindowServerScope> m_windowServerScope;
    int m_serial = 0;

    // A folder below the test's own folder, or below the home folder when `relative` starts
    // with "~" (the desktop session's home: a temporary folder).
    QString folder(const QString &relative)
    {
        const QString path =
            relative.startsWith(QLatin1Char('~')) ? QDir::homePath() + relative.mid(1) : m_dir.filePath(relative);
        QDir().mkpath(path);
        return QDir::cleanPath(path);
    }
    QString uniqueTitle(const QString &base) { return base + QStringLiteral(" %1").arg(++m_serial); }

    // The window the companion would test: the focused window of the front application, once
    // it is the one with that title.
    AXElement frontWindow(const QString &title)
    {
        std::optional<AXElement> window;
        waitUntil([&] {
            const std::optional<AXElement> app = axElementAttribute(AccessibilityBackend::current().systemWideElement(),
                                                                    AXAttribute::FocusedApplication);
            window = app ? axElementAttribute(*app, AXAttribute::FocusedWindow) : std::nullopt;
            return window && axStringAttribute(*window, AXAttribute::Title) == title;
        });
        return window.value_or(AXElement());
    }

    // The focused window of one application, once it is the one with that title.
    AXElement focusedWindow(pid_t pid, const QString &title)
    {
        std::optional<AXElement> window;
        waitUntil([&] {
            window =
                axElementAttribute(AccessibilityBackend::current().applicationElement(pid), AXAttribute::FocusedWindow);
            return window && axStringAttribute(*window, AXAttribute::Title) == title;
        });
        return window.value_or(AXElement());
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(m_dir.isValid());
        m_backend = std::make_unique<AtspiBackend>(m_display.get());
        QVERIFY2(m_backend->isConnected(),
                 "the accessibility bus cannot be reached (run inside tests/desktop-session)");
        m_scope = std::make_unique<AccessibilityBackendScope>(m_backend.get());
        m_windowServerScope = std::make_unique<WindowServerScope>(&m_windowServer);
        for (const QString &relative : {QStringLiteral("start"), QStringLiteral("a folder/wïth spåces ünd ß")}) {
            QFile file(QDir(folder(relative)).filePath(QStringLiteral("note.txt")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            folder(relative + QStringLiteral("/inner"));
        }
    }

    void cleanupTestCase()
    {
        m_windowServerScope.reset();
        m_scope.reset();
        m_backend.reset();
    }

    // One dialog of each toolkit, in each form it has: recognised as the front application's
    // focused window (the portal's dialog belongs to the portal's process, which owns the active
    // window), its form told where the toolkit tells it, the folder it was started in read with
    // spaces and non-ASCII names; once closed, gone.
    void dialogs_data()
    {
        QTest::addColumn<DialogProgram>("program");
        QTest::addColumn<DialogMode>("mode");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("toldSave");    // what isSavePanel must answer
        QTest::addColumn<bool>("showsFolder"); // false: the dialog opens in its Recent view
        const QString plain = QStringLiteral("start");
        const QString unusual = QStringLiteral("a folder/wïth spåces ünd ß");
        const auto open = DialogMode::Open, save = DialogMode::Save, folder = DialogMode::Folder;
        QTest::newRow("GTK 3 open") << DialogProgram::Zenity << open << plain << false << true;
        QTest::newRow("GTK 3 save") << DialogProgram::Zenity << save << unusual << true << true;
        QTest::newRow("GTK 3 folder") << DialogProgram::Zenity << folder << unusual << false << true;
        // Qt's own dialog exposes nothing that tells Save from Open in every language.
        QTest::newRow("Qt open") << DialogProgram::Qt << open << plain << false << true;
        QTest::newRow("Qt save") << DialogProgram::Qt << save << unusual << false << true;
        QTest::newRow("GTK 4 open") << DialogProgram::Gtk4 << open << unusual << false << true;
        QTest::newRow("GTK 4 save") << DialogProgram::Gtk4 << save << unusual << true << true;
        QTest::newRow("GTK 4 folder") << DialogProgram::Gtk4 << folder << plain << false << true;
        // GTK 4 shows the home and desktop folders' buttons with an icon beside the name.
        QTest::newRow("GTK 4 open below home")
            << DialogProgram::Gtk4 << open << QStringLiteral("~/Dökumente/wïth spåces") << false << true;
        QTest::newRow("GTK 4 save below the desktop folder")
            << DialogProgram::Gtk4 << save << QStringLiteral("~/Desktop/inner") << true << true;
        QTest::newRow("GTK 4 folder at home") << DialogProgram::Gtk4 << folder << QStringLiteral("~") << false << true;
        QTest::newRow("KDE open") << DialogProgram::Kde << open << unusual << false << true;
        QTest::newRow("KDE save") << DialogProgram::Kde << save << unusual << true << true;
        QTest::newRow("KDE folder") << DialogProgram::Kde << folder << plain << false << true;
        // The portal's Open dialog starts in Recent, which shows no folder.
        QTest::newRow("portal open") << DialogProgram::Portal << open << unusual << false << false;
        QTest::newRow("portal save") << DialogProgram::Portal << save << unusual << true << true;
    }
    void dialogs()
    {
        QFETCH(DialogProgram, program);
        QFETCH(DialogMode, mode);
        QFETCH(QString, relative);
        QFETCH(bool, toldSave);
        QFETCH(bool, showsFolder);
        const QString dir = folder(relative);
        const QString title = uniqueTitle(QStringLiteral("Dialog"));
        const DialogLaunch launch = dialogLaunch(program, mode, dir, title);
        ExternalApp app;
        app.setEnvironment(launch.environment);
        QVERIFY(app.start(launch.program, launch.arguments));
        const AXElement window = frontWindow(title);
        QVERIFY2(!window.isNull(), "the dialog did not become the front application's focused window");
        if (program != DialogProgram::Portal)
            QCOMPARE(window.pid().value, app.pid());

        const QList<AXElement> candidates = dialogCandidates(window);
        QCOMPARE(candidates.size(), 1);
        QVERIFY(waitUntil([&] { return isOpenSaveDialog(candidates.first()); }));
        QCOMPARE(isSavePanel(window), toldSave);
        const std::optional<QUrl> expected = showsFolder ? std::optional<QUrl>(QUrl::fromLocalFile(dir)) : std::nullopt;
        std::optional<QUrl> shown;
        QVERIFY2(waitUntil([&] { return (shown = dialogCurrentFolder(window, std::nullopt)) == expected; }),
                 qPrintable(shown.value_or(QUrl()).toString()));
        // The folder read stands on its own; a previous folder does not change it.
        QCOMPARE(dialogCurrentFolder(window, QUrl::fromLocalFile(m_dir.path())), expected);
        // The buttons the companion reads its attach and navigation from.
        const std::optional<AXElement> accept = axElementAttribute(window, AXAttribute::DefaultButton);
        const std::optional<AXElement> cancel = axElementAttribute(window, AXAttribute::CancelButton);
        QVERIFY(accept && cancel && *accept != *cancel);

        const std::optional<QRectF> frame = axFrame(window);
        QVERIFY(frame && frame->width() > 200 && frame->height() > 200);
        const AXResult<quint32> number = window.windowNumber();
        QVERIFY(number.ok());
        QCOMPARE(windowLayer(number.value), std::optional<int>(0));
        const QString description = describeAXElement(window);
        QVERIFY2(description.startsWith(AXRole::Window), qPrintable(description));

        app.finish();
        QVERIFY(
            waitUntil([&] { return window.copyAttributeValue(AXAttribute::Role).error == AXError::InvalidUIElement; }));
        QVERIFY(!isOpenSaveDialog(window));
        QCOMPARE(dialogCurrentFolder(window, std::nullopt), std::nullopt);
        QCOMPARE(axFrame(window), std::nullopt);
    }

    // A folder hundreds of levels deep: its path bar holds a button for every level, and its
    // path comes near PATH_MAX (one-letter names).
    void deepFolders_data()
    {
        QTest::addColumn<DialogProgram>("program");
        QTest::addColumn<DialogMode>("mode");
        QTest::addColumn<int>("levels");
        QTest::newRow("GTK 3 open, 1000 levels") << DialogProgram::Zenity << DialogMode::Open << 1000;
        QTest::newRow("GTK 3 save, 1000 levels") << DialogProgram::Zenity << DialogMode::Save << 1000;
        QTest::newRow("GTK 3 folder, 1000 levels") << DialogProgram::Zenity << DialogMode::Folder << 1000;
    }
    void deepFolders()
    {
        QFETCH(DialogProgram, program);
        QFETCH(DialogMode, mode);
        QFETCH(int, levels);
        const QString dir = makeDeepFolder(folder(QStringLiteral("deep %1").arg(levels)), levels);
        QVERIFY(!dir.isEmpty());
        const QString title = uniqueTitle(QStringLiteral("Deep"));
        const DialogLaunch launch = dialogLaunch(program, mode, dir, title);
        ExternalApp app;
        app.setEnvironment(launch.environment);
        QVERIFY(app.start(launch.program, launch.arguments));
        const AXElement window = frontWindow(title);
        QVERIFY(!window.isNull());
        QVERIFY(waitUntil([&] { return isOpenSaveDialog(window); }));
        // GTK builds the path bar of a deep folder a while after the dialog shows it; from then
        // on the read names it, and stays on it.
        std::optional<QUrl> shown;
        QVERIFY2(
            waitUntil([&] { return (shown = dialogCurrentFolder(window, std::nullopt)) == QUrl::fromLocalFile(dir); }),
            qPrintable(shown.value_or(QUrl()).toLocalFile().left(200)));
        for (int read = 0; read < 3; ++read)
            QCOMPARE(dialogCurrentFolder(window, std::nullopt), std::optional<QUrl>(QUrl::fromLocalFile(dir)));
    }

    // GTK 3's location entry (Ctrl+L) takes the path bar's place: the chooser still shows the
    // folder it showed, and a folder written into the entry is the one it goes to.
    void gtk3LocationEntry()
    {
        const QString dir = folder(QStringLiteral("start"));
        const QString other = folder(QStringLiteral("a folder/wïth spåces ünd ß"));
        const QString title = uniqueTitle(QStringLiteral("Location"));
        const DialogLaunch launch = dialogLaunch(DialogProgram::Zenity, DialogMode::Open, dir, title);
        ExternalApp app;
        QVERIFY(app.start(launch.program, launch.arguments));
        const AXElement window = frontWindow(title);
        QVERIFY(!window.isNull());
        QVERIFY(waitUntil([&] { return dialogCurrentFolder(window, std::nullopt) == QUrl::fromLocalFile(dir); }));

        QVERIFY(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+l")}) == 0);
        std::optional<AXElement> entry;
        QVERIFY(waitUntil([&] {
            entry = axElementAttribute(window, AXAttribute::FocusedUIElement);
            return entry && axStringAttribute(*entry, AXAttribute::Role) == AXRole::TextField;
        }));
        QCOMPARE(dialogCurrentFolder(window, std::nullopt), std::optional<QUrl>(QUrl::fromLocalFile(dir)));

        QCOMPARE(entry->setAttributeValue(AXAttribute::Value, other + QLatin1Char('/')), AXError::Success);
        QVERIFY(waitUntil([&] { return dialogCurrentFolder(window, std::nullopt) == QUrl::fromLocalFile(other); }));
        // Text that names no folder (a file, or a name still being typed) leaves the shown one.
        QCOMPARE(entry->setAttributeValue(AXAttribute::Value, other + QStringLiteral("/note.tx")), AXError::Success);
        QVERIFY(waitUntil([&] { return dialogCurrentFolder(window, std::nullopt) == QUrl::fromLocalFile(dir); }));
    }

    // GTK 4's path bar keeps its buttons when its user goes up to a folder on it, and only the
    // pressed one moves: the read follows, up and back down again.
    void gtk4PathBarKeepsButtons()
    {
        const QString dir = folder(QStringLiteral("a folder/wïth spåces ünd ß"));
        const QString up = folder(QStringLiteral("a folder"));
        const QString title = uniqueTitle(QStringLiteral("Path bar"));
        const DialogLaunch launch = dialogLaunch(DialogProgram::Gtk4, DialogMode::Open, dir, title);
        ExternalApp app;
        QVERIFY(app.start(launch.program, launch.arguments));
        const AXElement window = frontWindow(title);
        QVERIFY(!window.isNull());
        QVERIFY(waitUntil([&] { return dialogCurrentFolder(window, std::nullopt) == QUrl::fromLocalFile(dir); }));

        // The path-bar button that shows `name`: a button holding a text of that name.
        const auto pathBarButton = [&](const QString &name) {
            std::optional<AXElement> found;
            int budget = 600;
            walkAXTree(window, 0, budget, 20, [&](const AXElement &e, int) {
                if (found || axStringAttribute(e, AXAttribute::Role) != AXRole::Button)
                    return !found;
                const QList<AXElement> children =
                    axElementArrayAttribute(e, AXAttribute::Children).value_or(QList<AXElement>());
                for (const AXElement &child : children) {
                    if (axStringAttribute(child, AXAttribute::Role) == AXRole::StaticText
                        && axStringAttribute(child, AXAttribute::Title) == name)
                        found = e;
                }
                return false;
            });
            return found;
        };
        for (const QString &to : {up, dir}) {
            const std::optional<AXElement> button = pathBarButton(QFileInfo(to).fileName());
            QVERIFY2(button, qPrintable(to));
            QCOMPARE(button->performAction(AXAction::Press), AXError::Success);
            std::optional<QUrl> shown;
            QVERIFY2(waitUntil([&] {
                         return (shown = dialogCurrentFolder(window, std::nullopt)) == QUrl::fromLocalFile(to);
                     }),
                     qPrintable(shown.value_or(QUrl()).toString()));
        }
    }

    // Windows with buttons but no file chooser are not dialogs.
    void otherWindows_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("zenity message") << QStringLiteral("zenity")
                                        << QStringList{QStringLiteral("--info"), QStringLiteral("--text=Done.")};
        QTest::newRow("zenity question") << QStringLiteral("zenity")
                                         << QStringList{QStringLiteral("--question"), QStringLiteral("--text=Go on?")};
        QTest::newRow("our plain window") << qtDialogHelperPath() << QStringList{QStringLiteral("plain")};
    }
    void otherWindows()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        const QString title = uniqueTitle(QStringLiteral("Not a dialog"));
        arguments << (program == QLatin1String("zenity") ? QStringLiteral("--title=") + title : title);
        ExternalApp app;
        QVERIFY(app.start(program, arguments));
        const AXElement window = focusedWindow(app.pid(), title);
        QVERIFY2(!window.isNull(), "the window did not become the focused window");
        QVERIFY(!isOpenSaveDialog(window));
        QVERIFY(!isSavePanel(window));
        QCOMPARE(dialogCurrentFolder(window, std::nullopt), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestDialogRecognitionOnDesktop)
#include "dtst_dialogrecognition.moc"

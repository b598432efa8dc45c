// Dialog recognition and folder reading against real dialogs of other programs, read through
// the AT-SPI backend on a private headless desktop (run through tests/desktop-session).

#include "AccessibilityHelpers.h"
#include "AtspiBackend.h"
#include "DesktopApps.h"
#include "DialogRecognition.h"
#include "X11WindowServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestDialogRecognitionOnDesktop : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<AtspiBackend> m_backend;
    std::unique_ptr<AccessibilityBackendScope> m_scope;
    X11WindowServer m_windowServer;
    std::unique_ptr<WindowServerScope> m_windowServerScope;
    int m_serial = 0;

    QString folder(const QString &relative)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(path);
        return path;
    }
    QString uniqueTitle(const QString &base) { return base + QStringLiteral(" %1").arg(++m_serial); }

    // The window the companion would test: the application's focused window, once it is the
    // one with that title.
    AXElement focusedWindow(pid_t pid, const QString &title)
    {
        std::optional<AXElement> window;
        waitUntil([&] {
            window = axElementAttribute(AccessibilityBackend::current().applicationElement(pid),
                                        QStringLiteral("AXFocusedWindow"));
            return window && axStringAttribute(*window, QStringLiteral("AXTitle")) == title;
        });
        return window.value_or(AXElement());
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(m_dir.isValid());
        m_backend = std::make_unique<AtspiBackend>();
        QVERIFY2(m_backend->isConnected(), "the accessibility bus cannot be reached (run inside tests/desktop-session)");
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

    // zenity's and our Qt program's Open and Save dialogs: recognised, in the right form, with
    // the folder they were started in; once closed, gone.
    void dialogs_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("relative");
        const QString plain = QStringLiteral("start");
        const QString unusual = QStringLiteral("a folder/wïth spåces ünd ß");
        QTest::newRow("zenity open") << QStringLiteral("zenity") << false << plain;
        QTest::newRow("zenity save") << QStringLiteral("zenity") << true << plain;
        QTest::newRow("zenity open, unusual names") << QStringLiteral("zenity") << false << unusual;
        QTest::newRow("zenity save, unusual names") << QStringLiteral("zenity") << true << unusual;
        QTest::newRow("qt open") << QStringLiteral("qt") << false << plain;
        QTest::newRow("qt save, unusual names") << QStringLiteral("qt") << true << unusual;
    }
    void dialogs()
    {
        QFETCH(QString, program);
        QFETCH(bool, save);
        QFETCH(QString, relative);
        const QString dir = folder(relative);
        const QString title = uniqueTitle(QStringLiteral("Dialog"));
        ExternalApp app;
        if (program == QLatin1String("zenity")) {
            QStringList args{QStringLiteral("--file-selection"), QStringLiteral("--title=") + title};
            if (save)
                args << QStringLiteral("--save") << QStringLiteral("--filename=") + dir + QStringLiteral("/out.txt");
            else
                args << QStringLiteral("--filename=") + dir + QLatin1Char('/');
            QVERIFY(app.start(QStringLiteral("zenity"), args));
        } else {
            QVERIFY(app.start(qtDialogHelperPath(), {save ? QStringLiteral("save") : QStringLiteral("open"), dir, title}));
        }
        const AXElement window = focusedWindow(app.pid(), title);
        QVERIFY2(!window.isNull(), "the dialog did not become the focused window");

        const QList<AXElement> candidates = dialogCandidates(window);
        QCOMPARE(candidates.size(), 1);
        QVERIFY(waitUntil([&] { return isOpenSaveDialog(candidates.first()); }));
        // The Save form is told by GTK choosers; a Qt dialog exposes nothing that tells its form
        // apart in every language, so it reads as Open.
        QCOMPARE(isSavePanel(window), save && program == QLatin1String("zenity"));
        const QUrl expected = QUrl::fromLocalFile(dir);
        std::optional<QUrl> shown;
        QVERIFY2(waitUntil([&] { return (shown = dialogCurrentFolder(window, std::nullopt)) == expected; }),
                 qPrintable(shown.value_or(QUrl()).toString()));
        // The folder read stands on its own; a previous folder does not change it.
        QCOMPARE(dialogCurrentFolder(window, QUrl::fromLocalFile(m_dir.path())), std::optional<QUrl>(expected));

        const std::optional<QRectF> frame = axFrame(window);
        QVERIFY(frame && frame->width() > 200 && frame->height() > 200);
        const AXResult<quint32> number = window.windowNumber();
        QVERIFY(number.ok());
        QCOMPARE(windowLayer(number.value), std::optional<int>(0));
        const QString description = describeAXElement(window);
        QVERIFY2(description.startsWith(QStringLiteral("AXWindow")), qPrintable(description));
        QVERIFY2(description.contains(QStringLiteral("pid=%1").arg(app.pid())), qPrintable(description));

        app.finish();
        QVERIFY(waitUntil(
            [&] { return window.copyAttributeValue(QStringLiteral("AXRole")).error == AXError::InvalidUIElement; }));
        QVERIFY(!isOpenSaveDialog(window));
        QCOMPARE(dialogCurrentFolder(window, std::nullopt), std::nullopt);
        QCOMPARE(axFrame(window), std::nullopt);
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

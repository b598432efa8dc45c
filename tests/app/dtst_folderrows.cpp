// Folders whose names the panel could take for another folder's, or for a file's: the real
// program (the executable the start script runs) beside real dialogs on a private headless
// desktop, driven through real X input. Twins that differ only in their Unicode normalisation
// ("é" in one character and in two, Omega beside the Ohm sign) are two rows, and each takes the
// dialog to itself, in the first dialog after the program started too; folders named like
// archives ("x.zip", "dir.tar.gz") are listed, reached and highlighted like any other. A click on
// a folder removed, or made a file, just before it leaves the dialog and the highlight where
// they were.

#include "AccessibilityHelpers.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

Q_DECLARE_METATYPE(DialogProgram)
Q_DECLARE_METATYPE(DialogMode)

namespace {

// The names listed beside the dialog's folder, each a folder of its own.
struct FolderName
{
    const char *label;
    QString name;
};

QList<FolderName> folderNames()
{
    return {
        {"e-acute composed", QStringLiteral("caf\u00e9")},
        {"e-acute decomposed", QStringLiteral("cafe\u0301")},
        {"omega", QStringLiteral("\u03a9 band")},
        {"ohm sign", QStringLiteral("\u2126 band")},
        {"zip", QStringLiteral("x.zip")},
        {"tar.gz", QStringLiteral("dir.tar.gz")},
    };
}

void clickAt(const QPoint &at)
{
    Display *display = XOpenDisplay(nullptr);
    QVERIFY(display);
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XFlush(display);
    QTest::qWait(100);
    XTestFakeButtonEvent(display, 1, 1, CurrentTime);
    XFlush(display);
    QTest::qWait(40);
    XTestFakeButtonEvent(display, 1, 0, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

QString screenshotPath(const QString &name)
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

} // namespace

class TestFolderRowsOnDesktop : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_home;
    std::unique_ptr<DesktopLayers> m_layers;
    ExternalApp m_program;
    int m_serial = 0;

    // The panel's rows titled `title`, exactly (a text that only normalises alike is another's).
    QList<AXElement> rows(const QString &title) const
    {
        QList<AXElement> found;
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        int budget = 3000;
        walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
            if (axStringAttribute(element, AXAttribute::Title) == title) {
                const std::optional<QRectF> frame = axFrame(element);
                if (frame && frame->width() > 1 && frame->height() > 1 && frame->x() > -10000)
                    found.append(element);
            }
            return true;
        });
        return found;
    }

    std::optional<QRect> rowFrame(const QString &title) const
    {
        const QList<AXElement> found = rows(title);
        if (found.size() != 1)
            return std::nullopt;
        const std::optional<QRectF> frame = axFrame(found.first());
        return frame ? std::optional<QRect>(frame->toRect()) : std::nullopt;
    }

    // The titles of the panel's selected rows among `titles`.
    QStringList selectedAmong(const QStringList &titles) const
    {
        QStringList selected;
        for (const QString &title : titles) {
            for (const AXElement &row : rows(title)) {
                if (row.copyAttributeValue(AXAttribute::Selected).value.toBool() == true)
                    selected.append(title);
            }
        }
        return selected;
    }

    static AXElement dialogTitled(pid_t pid, const QString &title)
    {
        AccessibilityBackend &backend = AccessibilityBackend::current();
        AXElement found;
        waitUntil([&] { return !(found = waitForWindow(backend, pid, title, 0)).isNull(); }, 30000);
        return found;
    }

    static QString shownBy(const AXElement &dialog)
    {
        return dialogCurrentFolder(dialog, std::nullopt).value_or(QUrl()).toLocalFile();
    }

    // Starts `program`'s dialog on `start` and waits until the panel beside it shows `row`.
    AXElement openDialog(ExternalApp &app, DialogProgram program, DialogMode mode, const QString &start,
                         const QString &row)
    {
        const QString title = QStringLiteral("Rows %1").arg(++m_serial);
        const DialogLaunch launch = dialogLaunch(program, mode, start, title);
        app.setEnvironment(launch.environment);
        if (!app.start(launch.program, launch.arguments))
            return {};
        const AXElement dialog = dialogTitled(app.pid(), title);
        if (dialog.isNull() || !waitUntil([&] { return rowFrame(row).has_value(); }, 30000))
            return {};
        return dialog;
    }

    // Clicks the row titled `title` once the panel stopped moving (under load the window manager
    // may place the dialog again after the panel took its side).
    void clickRow(const QString &title)
    {
        std::optional<QRect> frame;
        const bool still = waitUntil(
            [&] {
                const std::optional<QRect> before = frame;
                QTest::qWait(250);
                frame = rowFrame(title);
                return frame && frame == before;
            },
            10000);
        QVERIFY2(still, qPrintable(QStringLiteral("no single row for %1").arg(title)));
        clickAt(frame->center());
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(m_root.isValid());
        m_home = m_root.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_home));
        m_layers = std::make_unique<DesktopLayers>();
        QVERIFY2(m_layers->atspi().isConnected(), "the accessibility bus cannot be reached");
        AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
        QVERIFY(waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        m_program.setEnvironment(environment);
        QVERIFY(m_program.start(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi")), {}));
    }

    void cleanupTestCase()
    {
        m_program.finish();
        m_layers.reset();
    }

    // Every name in one dialog, one click each: the first row opens the first dialog the program
    // sees. A folder shown by the dialog is highlighted in the panel, its twin is not.
    void everyFolderIsListedAndReached_data()
    {
        QTest::addColumn<DialogProgram>("program");
        QTest::addColumn<DialogMode>("mode");
        QTest::newRow("GTK 3 save") << DialogProgram::Zenity << DialogMode::Save;
        QTest::newRow("Qt 6 save") << DialogProgram::Qt << DialogMode::Save;
        QTest::newRow("GTK 3 open") << DialogProgram::Zenity << DialogMode::Open;
    }
    void everyFolderIsListedAndReached()
    {
        QFETCH(DialogProgram, program);
        QFETCH(DialogMode, mode);
        const QString base = QStringLiteral("%1/Names %2").arg(m_home).arg(m_serial + 1);
        const QString startName = QStringLiteral("Start %1").arg(m_serial + 1);
        const QString start = base + u'/' + startName;
        QVERIFY(QDir().mkpath(start));
        QStringList titles;
        for (const FolderName &folder : folderNames()) {
            QVERIFY(QDir().mkpath(base + u'/' + folder.name + QStringLiteral("/inner")));
            titles << folder.name;
        }
        // A file named like each folder's twin would be: only folders are rows.
        QFile file(base + QStringLiteral("/y.zip"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        ExternalApp app;
        const AXElement dialog = openDialog(app, program, mode, start, startName);
        QVERIFY2(!dialog.isNull(), "the dialog did not open, or no panel showed its folder");
        // Each name is one row of its own.
        for (const FolderName &folder : folderNames())
            QVERIFY2(waitUntil([&] { return rowFrame(folder.name).has_value(); }, 10000), folder.label);
        QVERIFY(rows(QStringLiteral("y.zip")).isEmpty());

        QStringList faults;
        for (const FolderName &folder : folderNames()) {
            const QString target = base + u'/' + folder.name;
            clickRow(folder.name);
            if (QTest::currentTestFailed())
                return;
            QString shown;
            if (!waitUntil([&] { return (shown = shownBy(dialog)) == target; }, 20000)) {
                faults << QStringLiteral("%1: the dialog shows %2").arg(QLatin1String(folder.label), shown);
                continue;
            }
            // The panel follows the dialog: that row alone is highlighted (its twin is not).
            QStringList selected;
            if (!waitUntil([&] { return (selected = selectedAmong(titles)) == QStringList{folder.name}; }, 10000))
                faults << QStringLiteral("%1: the panel highlights [%2]")
                              .arg(QLatin1String(folder.label), selected.join(QStringLiteral(", ")));
            QVERIFY(app.isRunning());
        }
        if (program == DialogProgram::Zenity && mode == DialogMode::Save)
            QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("folder-rows-twins.png")));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        QCOMPARE(app.readOutput(), QByteArray());
        app.finish();
        // The next dialog's rows of the same names are the only ones.
        QVERIFY(QDir(base).removeRecursively());
        QVERIFY(waitUntil([&] { return rows(titles.first()).isEmpty() && rows(titles.last()).isEmpty(); }, 15000));
    }

    // A folder removed, or replaced by a file, after its row was drawn and just before its click:
    // the dialog stays where it was, and so does the highlight, also once the tree has dropped the
    // row (the row after it is not highlighted in its place).
    void aClickOnAFolderGoneLeavesTheHighlight_data()
    {
        QTest::addColumn<bool>("madeAFile");
        QTest::newRow("removed") << false;
        QTest::newRow("replaced by a file") << true;
    }
    void aClickOnAFolderGoneLeavesTheHighlight()
    {
        QFETCH(bool, madeAFile);
        const int serial = m_serial + 1;
        const QString base = QStringLiteral("%1/Gone %2").arg(m_home).arg(serial);
        const QStringList titles = {QStringLiteral("Start %1").arg(serial), QStringLiteral("Going %1").arg(serial),
                                    QStringLiteral("Next %1").arg(serial)};
        const QString start = base + u'/' + titles[0];
        const QString gone = base + u'/' + titles[1];
        const QString next = base + u'/' + titles[2];
        for (const QString &path : {start, gone, next})
            QVERIFY(QDir().mkpath(path));
        ExternalApp app;
        const AXElement dialog = openDialog(app, DialogProgram::Zenity, DialogMode::Save, start, titles[1]);
        QVERIFY2(!dialog.isNull(), "the dialog did not open, or no panel showed its folder");
        QVERIFY(waitUntil([&] { return selectedAmong(titles) == QStringList{titles[0]}; }, 10000));

        const std::optional<QRect> frame = rowFrame(titles[1]);
        QVERIFY(frame);
        QVERIFY(QDir(gone).removeRecursively());
        if (madeAFile) {
            QFile file(gone);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        clickAt(frame->center());
        // Until the tree drops the row, and after.
        QVERIFY(waitUntil([&] { return rows(titles[1]).isEmpty(); }, 15000));
        QTest::qWait(1000);
        QCOMPARE(selectedAmong(titles), QStringList{titles[0]});
        QCOMPARE(shownBy(dialog), start);
        QVERIFY(app.isRunning());
        QCOMPARE(app.readOutput(), QByteArray());
        app.finish();
    }
};

QTEST_MAIN(TestFolderRowsOnDesktop)
#include "dtst_folderrows.moc"

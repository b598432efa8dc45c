// A second click in the panel soon after the first: the real program (the executable the start
// script runs) beside real dialogs on a private headless desktop, driven through real X input.
// Whether the second folder is clicked 0.1, 0.25 or 0.5 s after the first, or pressed 0.1 s
// after it and held down for 0.6 s (while the first navigation ends and the panel highlights its
// folder), the dialog ends at the second folder and stays there, a Save dialog keeps the name
// typed into it, and no dialog is answered: GTK 3's, Qt 6's and GTK 4's Save dialogs, GTK 4's
// Open dialog (its location field and accept button), GTK 3's folder chooser (walked), and the
// portal's Open dialog started in its Recent view.

#include "AccessibilityHelpers.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"
#include "XTestInput.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(DialogProgram)
Q_DECLARE_METATYPE(DialogMode)

namespace {

// The paces of the second click: its press this long after the first one's, and held this long.
struct Pace
{
    const char *name;
    int afterMs;
    int holdMs;
};
constexpr Pace kPaces[] = {{"0.1 s", 100, 40}, {"0.25 s", 250, 40}, {"0.5 s", 500, 40}, {"held 0.6 s", 100, 600}};

// A click at `first`, then a press at `second` `afterMs` after the first press, released `holdMs`
// later: real pointer input, as a quick user gives it.
void clickThenClick(const QPoint &first, const QPoint &second, int afterMs, int holdMs)
{
    Display *display = XOpenDisplay(nullptr);
    QVERIFY(display);
    constexpr int firstHoldMs = 40;
    XTestFakeMotionEvent(display, -1, first.x(), first.y(), CurrentTime);
    XFlush(display);
    QTest::qWait(100);
    XTestFakeButtonEvent(display, 1, 1, CurrentTime);
    XFlush(display);
    QTest::qWait(firstHoldMs);
    XTestFakeButtonEvent(display, 1, 0, CurrentTime);
    XFlush(display);
    QTest::qWait(afterMs - firstHoldMs);
    XTestFakeMotionEvent(display, -1, second.x(), second.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, 1, CurrentTime);
    XFlush(display);
    QTest::qWait(holdMs);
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

class TestQuickClicksOnDesktop : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_home;
    std::unique_ptr<DesktopLayers> m_layers;
    ExternalApp m_program;
    int m_serial = 0;

    // The frame of the panel's row titled `title` (the last, should the tree show it twice).
    std::optional<QRect> rowFrame(const QString &title) const
    {
        std::optional<QRect> found;
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        int budget = 3000;
        walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
            if (axStringAttribute(element, AXAttribute::Title) == title) {
                const std::optional<QRectF> frame = axFrame(element);
                if (frame && frame->width() > 1 && frame->height() > 1 && frame->x() > -10000)
                    found = frame->toRect();
            }
            return true;
        });
        return found;
    }

    // The dialog titled `title`: a window of `pid`, or of the process that has the focus (the
    // portal shows its dialogs in its own process).
    static AXElement dialogTitled(pid_t pid, const QString &title)
    {
        AccessibilityBackend &backend = AccessibilityBackend::current();
        AXElement found;
        waitUntil(
            [&] {
                found = waitForWindow(backend, pid, title, 0);
                if (!found.isNull())
                    return true;
                const std::optional<AXElement> focused =
                    axElementAttribute(backend.systemWideElement(), AXAttribute::FocusedUIElement);
                const AXResult<pid_t> owner = focused ? focused->pid() : AXResult<pid_t>::failure(AXError::NoValue);
                if (owner.ok() && owner.value != pid)
                    found = waitForWindow(backend, owner.value, title, 0);
                return !found.isNull();
            },
            30000);
        return found;
    }

    // The text field of `dialog` holding `text`.
    static std::optional<AXElement> fieldHolding(const AXElement &dialog, const QString &text)
    {
        std::optional<AXElement> found;
        int budget = 600;
        walkAXTree(dialog, 0, budget, 16, [&](const AXElement &e, int) {
            if (found)
                return false;
            const std::optional<QString> role = axStringAttribute(e, AXAttribute::Role);
            if (role == AXRole::TextField && axStringAttribute(e, AXAttribute::Value) == text)
                found = e;
            return role != AXRole::Table && role != AXRole::Outline && role != AXRole::List;
        });
        return found;
    }

    // The name field of a Save dialog: the one holding "out.txt", or Qt's "File name:".
    static std::optional<AXElement> nameField(const AXElement &dialog)
    {
        if (std::optional<AXElement> field = fieldHolding(dialog, QStringLiteral("out.txt")))
            return field;
        std::optional<AXElement> found;
        int budget = 600;
        walkAXTree(dialog, 0, budget, 16, [&](const AXElement &e, int) {
            if (!found && axStringAttribute(e, AXAttribute::Role) == AXRole::TextField
                && axStringAttribute(e, AXAttribute::Title) == QLatin1String("File name:"))
                found = e;
            return !found;
        });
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
        const QString title = QStringLiteral("Quick %1").arg(++m_serial);
        const DialogLaunch launch = dialogLaunch(program, mode, start, title);
        app.setEnvironment(launch.environment);
        if (!app.start(launch.program, launch.arguments))
            return {};
        const AXElement dialog = dialogTitled(app.pid(), title);
        if (dialog.isNull() || !waitUntil([&] { return rowFrame(row).has_value(); }, 30000))
            return {};
        QTest::qWait(400); // as a user would, not while the dialog lists its first folder
        return dialog;
    }

    // A click on `first`'s row and one on `second`'s at `pace` end at `second`, and stay there.
    void clickBoth(const AXElement &dialog, const QString &first, const QString &second, const Pace &pace)
    {
        // Clicked where the rows are once the panel stopped moving: under load the window
        // manager may place the dialog again after the panel took its side.
        std::optional<QRect> from;
        std::optional<QRect> to;
        waitUntil(
            [&] {
                const std::optional<QRect> wasFrom = from;
                const std::optional<QRect> wasTo = to;
                QTest::qWait(250);
                from = rowFrame(QFileInfo(first).fileName());
                to = rowFrame(QFileInfo(second).fileName());
                return from && to && from == wasFrom && to == wasTo;
            },
            10000);
        QVERIFY2(from && to, "the panel shows no row for the folders");
        QVERIFY2(shownBy(dialog) != second, "the dialog shows the second folder before the clicks");
        clickThenClick(from->center(), to->center(), pace.afterMs, pace.holdMs);
        QString shown;
        QVERIFY2(waitUntil([&] { return (shown = shownBy(dialog)) == second; }, 20000),
                 qPrintable(QStringLiteral("%1: the dialog shows %2").arg(QLatin1String(pace.name), shown)));
        // A navigation still under way would take it elsewhere.
        QTest::qWait(1500);
        QVERIFY2(dialog.copyAttributeValue(AXAttribute::Role).ok(), "the dialog closed");
        QCOMPARE(shownBy(dialog), second);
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

    void dialogsShowingAFolder_data()
    {
        QTest::addColumn<DialogProgram>("program");
        QTest::addColumn<DialogMode>("mode");
        QTest::newRow("GTK 3 save") << DialogProgram::Zenity << DialogMode::Save;
        QTest::newRow("Qt 6 save") << DialogProgram::Qt << DialogMode::Save;
        QTest::newRow("GTK 4 save") << DialogProgram::Gtk4 << DialogMode::Save;
        // Through its location field and its accept button.
        QTest::newRow("GTK 4 open") << DialogProgram::Gtk4 << DialogMode::Open;
        // Walked through its path bar and its rows.
        QTest::newRow("GTK 3 folder") << DialogProgram::Zenity << DialogMode::Folder;
    }
    // One dialog for every pace. Each pace clicks two folders other than the one the pace before
    // ended at: a dialog still showing that one tells nothing of where the clicks took it.
    void dialogsShowingAFolder()
    {
        QFETCH(DialogProgram, program);
        QFETCH(DialogMode, mode);
        const QString base = QStringLiteral("%1/Dialog %2").arg(m_home).arg(m_serial + 1);
        const QString start = base + QStringLiteral("/Start");
        const QStringList folders = {base + QStringLiteral("/Alpha"), base + QStringLiteral("/Beta"),
                                     base + QStringLiteral("/Gamma")};
        QVERIFY(QDir().mkpath(start));
        for (const QString &path : folders)
            QVERIFY(QDir().mkpath(path));
        ExternalApp app;
        const AXElement dialog = openDialog(app, program, mode, start, QStringLiteral("Gamma"));
        QVERIFY2(!dialog.isNull(), "the dialog did not open, or no panel showed its folder");
        const QString typed = mode == DialogMode::Save ? QStringLiteral("typed report.txt") : QString();
        if (!typed.isEmpty()) {
            const std::optional<AXElement> name = nameField(dialog);
            QVERIFY(name);
            QCOMPARE(name->setAttributeValue(AXAttribute::Value, typed), AXError::Success);
            QVERIFY(waitUntil([&] { return axStringAttribute(*name, AXAttribute::Value) == typed; }, 5000));
        }

        // Alpha then Beta, Gamma then Alpha, Beta then Gamma, Alpha then Beta.
        qsizetype next = 0;
        for (const Pace &pace : kPaces) {
            clickBoth(dialog, folders[next % 3], folders[(next + 1) % 3], pace);
            next += 2;
            if (QTest::currentTestFailed())
                return;
            // The field may be another accessible object once the dialog moved: looked up again.
            if (!typed.isEmpty())
                QVERIFY2(waitUntil([&] { return fieldHolding(dialog, typed).has_value(); }, 5000), pace.name);
            QVERIFY(app.isRunning());
            QCOMPARE(app.readOutput(), QByteArray());
        }
        if (program == DialogProgram::Zenity && mode == DialogMode::Save)
            QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("quick-clicks-save.png")));
        app.finish();
    }

    // A new dialog for every pace: the first click takes it out of Recent.
    void portalOpenInRecent()
    {
        const QString base = QStringLiteral("%1/Recent %2").arg(m_home).arg(m_serial + 1);
        const QString start = base + QStringLiteral("/Start");
        const QString first = base + QStringLiteral("/Gamma");
        const QString second = base + QStringLiteral("/Delta");
        for (const QString &path : {start, first, second})
            QVERIFY(QDir().mkpath(path));
        // A dialog in the folders' parent first: the panel's tree opens it, and keeps it open
        // beside the dialogs in Recent, which show no folder.
        {
            ExternalApp before;
            QVERIFY2(
                !openDialog(before, DialogProgram::Zenity, DialogMode::Open, start, QStringLiteral("Delta")).isNull(),
                "the panel did not show the folders");
        }
        for (const Pace &pace : kPaces) {
            ExternalApp app;
            const AXElement dialog =
                openDialog(app, DialogProgram::Portal, DialogMode::Open, start, QStringLiteral("Delta"));
            QVERIFY2(!dialog.isNull(), pace.name);
            if (const QString opened = shownBy(dialog); !opened.isEmpty())
                qInfo("%s: the portal's dialog opened in %s, not in Recent", pace.name, qPrintable(opened));
            clickBoth(dialog, first, second, pace);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(app.isRunning());
            QCOMPARE(app.readOutput(), QByteArray());
            app.finish();
            QVERIFY(waitUntil([&] { return !dialog.copyAttributeValue(AXAttribute::Role).ok(); }, 10000));
        }
    }
};

QTEST_MAIN(TestQuickClicksOnDesktop)
#include "dtst_quickclicks.moc"

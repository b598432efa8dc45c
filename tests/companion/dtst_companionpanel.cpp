// The whole road with the program's own companion and panel on a private headless desktop, for
// zenity's Save dialog and a Qt program's: the panel stands at the dialog's left edge and shows
// the dialog's folder, a real mouse click on another folder's row drives the dialog there while
// the dialog keeps the keyboard focus and the typed name, the panel follows the dialog when the
// user drags or resizes it with the window manager, and closing the dialog hides the panel.

#include "AccessibilityHelpers.h"
#include "CompanionDesktop.h"
#include "CompanionRoots.h"
#include "DeepFolder.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "DialogCompanion.h"
#include "DialogCompanionPanel.h"
#include "DirItem.h"
#include "DirTree.h"
#include "HostileFolderNames.h"
#include "MyOutlineView.h"
#include "PanelAccessories.h"
#include "TreeViewController.h"
#include "X11Display.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <sys/stat.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's macro would rename AXError::Success below.
#undef Success

namespace {

// Real pointer input through the X server's test extension: a press at `from`, a few motions
// and a release at `to` (a plain click when they are equal).
// The test's own connection to the X server, opened once: a busy server was seen to leave a
// connection opened for each look without an answer for seconds.
Display *testDisplay()
{
    static Display *const display = XOpenDisplay(nullptr);
    return display;
}

void pressMoveRelease(const QPoint &from, const QPoint &to)
{
    Display *display = testDisplay();
    QVERIFY(display);
    XTestFakeMotionEvent(display, -1, from.x(), from.y(), CurrentTime);
    XFlush(display);
    QTest::qWait(100);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    QTest::qWait(60);
    if (from != to) {
        constexpr int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            XTestFakeMotionEvent(display, -1, p.x(), p.y(), CurrentTime);
            XFlush(display);
            QTest::qWait(30);
        }
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

void clickAt(const QPoint &global) { pressMoveRelease(global, global); }

// The window that has the keyboard focus.
quint32 focusWindow()
{
    Display *display = testDisplay();
    if (!display)
        return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return quint32(focus);
}

// Where the X server shows one of our windows, in root coordinates. The last error it answered
// a look with is kept, to tell a window that is gone from a look that failed otherwise.
unsigned char g_lastXError = 0;
int keepXError(Display *, XErrorEvent *event)
{
    g_lastXError = event->error_code;
    return 0;
}

// Where `window` stands on the screen; none when the server does not tell (a window gone), and
// then `why` says which look failed and how.
std::optional<QRect> rootGeometry(quint32 window, QString *why = nullptr)
{
    Display *display = testDisplay();
    if (!display)
        return std::nullopt;
    g_lastXError = 0;
    const auto previous = XSetErrorHandler(keepXError);
    std::optional<QRect> rect;
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0;
    int y = 0;
    const bool known = XGetWindowAttributes(display, window, &attributes);
    if (known && XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        rect = QRect(x, y, attributes.width, attributes.height);
    else if (why)
        *why = QStringLiteral("%1 failed, X error %2")
                   .arg(known ? QLatin1String("XTranslateCoordinates") : QLatin1String("XGetWindowAttributes"))
                   .arg(int(g_lastXError));
    XSetErrorHandler(previous);
    return rect;
}

// What is wrong with the panel's place beside the dialog's frame as the user sees it (the
// window manager's frame); empty when the panel stands 4 px to its left, as tall, bottoms level.
QString besideFault(const QRect &panel, const QRect &dialog)
{
    QStringList faults;
    if (panel.right() + 1 + 4 != dialog.left())
        faults << QStringLiteral("gap %1").arg(dialog.left() - panel.right() - 1);
    if (panel.height() != std::max(200, dialog.height()))
        faults << QStringLiteral("height %1 beside %2").arg(panel.height()).arg(dialog.height());
    if (panel.bottom() != dialog.bottom())
        faults << QStringLiteral("bottom %1 beside %2").arg(panel.bottom()).arg(dialog.bottom());
    return faults.join(QStringLiteral(", "));
}

} // namespace

class TestCompanionPanelOnDesktop : public QObject
{
    Q_OBJECT

private:
    CompanionDesktop m_desktop;
    std::unique_ptr<X11Display> m_display; // the test's own look at the windows
    int m_serial = 0;

    DialogCompanionPanel *panel() const
    {
        return static_cast<DialogCompanionPanel *>(m_desktop.companion().tracker().panel());
    }

    // The dialog's name field: GTK's Save entry, or the Qt dialog's "File name:".
    static std::optional<AXElement> nameField(const AXElement &dialog)
    {
        std::optional<AXElement> found;
        int budget = 400;
        walkAXTree(dialog, 0, budget, 10, [&](const AXElement &e, int) {
            if (found)
                return false;
            if (axStringAttribute(e, AXAttribute::Identifier) == QLatin1String("saveAsNameTextField")
                || (axStringAttribute(e, AXAttribute::Role) == AXRole::TextField
                    && axStringAttribute(e, AXAttribute::Title) == QLatin1String("File name:")))
                found = e;
            const std::optional<QString> role = axStringAttribute(e, AXAttribute::Role);
            return role != AXRole::Table && role != AXRole::Outline && role != AXRole::List;
        });
        return found;
    }

    static QString selectedPath(DialogCompanionPanel *panel)
    {
        const std::optional<TreeViewItem> item = panel->treeController()->selectedTreeItem();
        return item ? QDir::cleanPath(item->value()->destinationUrl().toLocalFile()) : QString();
    }

    // The attached dialog's window as the window manager frames it.
    std::optional<X11Display::ClientWindow> dialogWindow() const
    {
        const std::optional<AXElement> dialog = m_desktop.companion().tracker().attachedDialog();
        X11Display *display = m_display.get();
        if (!dialog || !display)
            return std::nullopt;
        const AXResult<quint32> number = dialog->windowNumber();
        return number.ok() ? display->clientWindow(number.value) : std::nullopt;
    }

    QString panelFault() const
    {
        const std::optional<X11Display::ClientWindow> dialog = dialogWindow();
        if (!panel() || !panel()->isVisible())
            return QStringLiteral("no panel shown");
        if (!dialog)
            return QStringLiteral("no dialog window");
        const quint32 window = panel()->nativeWindow();
        QString why;
        const std::optional<QRect> geometry = rootGeometry(window, &why);
        if (!geometry) {
            const QWindow *native = panel()->windowHandle();
            return QStringLiteral("the X server tells no geometry for the panel's window 0x%1 (%2; Qt's window 0x%3, "
                                  "exposed %4)")
                .arg(window, 0, 16)
                .arg(why)
                .arg(native ? native->winId() : 0, 0, 16)
                .arg(native && native->isExposed());
        }
        return besideFault(*geometry, dialog->frame);
    }

    // Opens a Save dialog of `program` on `start` with `typed` as its name, and waits until the
    // panel stands beside it with its folder revealed (the folder read within `readMs`).
    void openSaveDialog(ExternalApp &app, const QString &program, const QString &start, const QString &typed,
                        int readMs = 15000)
    {
        const QString title = QStringLiteral("Road %1").arg(++m_serial);
        if (program == QLatin1String("zenity")) {
            QVERIFY(
                app.start(QStringLiteral("zenity"),
                          {QStringLiteral("--file-selection"), QStringLiteral("--save"),
                           QStringLiteral("--title=") + title, QStringLiteral("--filename=") + start + u'/' + typed}));
        } else {
            QVERIFY(app.start(qtDialogHelperPath(), {QStringLiteral("save"), start, title}));
        }
        QVERIFY2(waitUntil([&] { return m_desktop.companion().tracker().dialogFolder() == QUrl::fromLocalFile(start); },
                           readMs),
                 qPrintable(m_desktop.companion().tracker().dialogFolder().value_or(QUrl()).toString().left(200)));
        QVERIFY(waitUntil([&] { return panel() && panel()->isVisible(); }));
        QVERIFY2(waitUntil([&] { return selectedPath(panel()) == start; }), qPrintable(selectedPath(panel())));
        QVERIFY2(waitUntil([&] { return panelFault().isEmpty(); }, 3000), qPrintable(panelFault()));
        QVERIFY(panel()->leftHandle()->isVisible());
        QVERIFY(!panel()->rightHandle()->isVisible());

        const std::optional<AXElement> name = nameField(*m_desktop.companion().tracker().attachedDialog());
        QVERIFY(name);
        // The Qt dialog opens with an empty name: give it one, as a user would type.
        if (program != QLatin1String("zenity"))
            QCOMPARE(name->setAttributeValue(AXAttribute::Value, typed), AXError::Success);
        QVERIFY(waitUntil([&] { return axStringAttribute(*name, AXAttribute::Value) == typed; }));
    }

    // A real mouse click on the panel's row of the folder at `path`, scrolled into view first.
    void clickRow(const QString &path)
    {
        MyOutlineView *outline = panel()->treeController()->outlineView();
        const QList<DirItemPtr> nodes = itemsWithPath(sharedDirTree().allData, path);
        QVERIFY(!nodes.isEmpty());
        const QModelIndex row = outline->rowIndex(panel()->treeController()->wrap(nodes.first()));
        QVERIFY(row.isValid());
        outline->scrollTo(row);
        QTest::qWait(100); // painted where it is now
        // The part of the row in sight: a column widened for a deep row reaches far beyond it.
        const QRect rect = outline->visualRect(row).intersected(outline->viewport()->rect());
        clickAt(outline->viewport()->mapToGlobal(rect.center()));
    }

    static void saveScreenshot(const QString &name)
    {
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
        QDir().mkpath(folder);
        QVERIFY(shot.save(folder + u'/' + name));
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        buildCompanionRoots();
        m_desktop.start([](DialogNavigator &navigator) { return DialogCompanion::makePanel(navigator); });
        m_display = X11Display::open();
        QVERIFY(m_display);
    }

    void cleanupTestCase() { m_desktop.stop(); }

    void clickInPanelDrivesSaveDialog_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("zenity") << QStringLiteral("zenity");
        QTest::newRow("qt") << QStringLiteral("qt");
    }
    void clickInPanelDrivesSaveDialog()
    {
        QFETCH(QString, program);
        // The session's home is private to it; the Home section shows these folders.
        const QString road = QDir::home().filePath(QStringLiteral("Road ") + program);
        const QString start = road + QStringLiteral("/Start");
        const QString target = road + QStringLiteral("/Target");
        QVERIFY(QDir().mkpath(start) && QDir().mkpath(target));
        const QString typed = QStringLiteral("typed name.txt");

        ExternalApp app;
        openSaveDialog(app, program, start, typed);
        if (QTest::currentTestFailed())
            return;
        const quint32 dialogFocus = focusWindow();
        QVERIFY(dialogFocus != 0);
        QVERIFY(dialogFocus != panel()->nativeWindow());

        QTest::qWait(300); // the panel paints its revealed rows
        saveScreenshot(QStringLiteral("companion-panel-save-%1.png").arg(program));
        if (QTest::currentTestFailed())
            return;

        // A real click on the row of the sibling folder.
        clickRow(target);
        if (QTest::currentTestFailed())
            return;

        QVERIFY2(
            waitUntil([&] { return m_desktop.companion().tracker().dialogFolder() == QUrl::fromLocalFile(target); }),
            qPrintable(m_desktop.companion().tracker().dialogFolder().value_or(QUrl()).toString()));
        QVERIFY(waitUntil([&] { return selectedPath(panel()) == target; }, 3000));
        QVERIFY(app.isRunning());
        // The field may be a new accessible object once the dialog has moved on: look it up again.
        QVERIFY(waitUntil(
            [&] {
                const std::optional<AXElement> field = nameField(*m_desktop.companion().tracker().attachedDialog());
                return field && axStringAttribute(*field, AXAttribute::Value) == typed;
            },
            3000));
        QCOMPARE(focusWindow(), dialogFocus);

        // Closing the dialog hides the panel.
        app.finish();
        QVERIFY(waitUntil([&] { return !panel() || !panel()->isVisible(); }));
    }

    // A dialog showing a folder 1,000 levels deep (its path near PATH_MAX): the panel reveals
    // that folder, and a click on another folder's row takes the dialog from there.
    void revealsDeepFolder()
    {
        const QString base = QDir::home().filePath(QStringLiteral("Deep"));
        const QString target = QDir::home().filePath(QStringLiteral("Deep target"));
        QVERIFY(QDir().mkpath(base) && QDir().mkpath(target));
        const QString deep = makeDeepFolder(base, 1000);
        QVERIFY(!deep.isEmpty());
        ExternalApp app;
        // GTK takes seconds to build the path bar's thousand buttons on a busy machine; the
        // panel reads the bar in well under a second once it is built (all of its requests at
        // once), not over the tens of seconds a request at a time took there.
        openSaveDialog(app, QStringLiteral("zenity"), deep, QStringLiteral("deep.txt"), 20000);
        if (QTest::currentTestFailed())
            return;
        // The revealed row's label is in view, not the far left of the tree.
        MyOutlineView *outline = panel()->treeController()->outlineView();
        const auto labelLeft = [&] {
            const std::optional<TreeViewItem> selected = panel()->treeController()->selectedTreeItem();
            return selected ? outline->visualRect(outline->rowIndex(*selected)).left() : -1;
        };
        QVERIFY2(waitUntil([&] {
                     return selectedPath(panel()) == QDir::cleanPath(deep) && labelLeft() >= 0
                         && labelLeft() < outline->viewport()->width() / 2;
                 }),
                 qPrintable(QStringLiteral("label at %1").arg(labelLeft())));
        QTest::qWait(300); // the panel paints its revealed rows
        saveScreenshot(QStringLiteral("companion-panel-deep-folder.png"));

        clickRow(target);
        QVERIFY2(
            waitUntil([&] { return m_desktop.companion().tracker().dialogFolder() == QUrl::fromLocalFile(target); }),
            qPrintable(m_desktop.companion().tracker().dialogFolder().value_or(QUrl()).toLocalFile().left(200)));
        QVERIFY(waitUntil([&] { return selectedPath(panel()) == target; }, 3000));
        QVERIFY(app.isRunning());
        app.finish();
        QVERIFY(waitUntil([&] { return !panel() || !panel()->isVisible(); }));
    }

    // A folder whose name is not UTF-8, opened in the dialog by its user with a double click:
    // GTK shows the name with U+FFFD and a note. No path names that folder: the panel highlights
    // none (not the folder beside it whose valid name looks the same) and says why below the
    // tree; a click on another folder's row then takes the dialog there, and the line goes.
    void folderNameNotUtf8()
    {
        const QString raw = QDir::home().filePath(QStringLiteral("Raw"));
        const QString target = QDir::home().filePath(QStringLiteral("Raw target"));
        QVERIFY(QDir().mkpath(raw) && QDir().mkpath(target));
        const QList<HostileFolderName> names = hostileFolderNames();
        const auto invalid = std::find_if(names.cbegin(), names.cend(), [](const HostileFolderName &name) {
            return qstrcmp(name.label, "invalid-utf8") == 0;
        });
        QVERIFY(invalid != names.cend() && !invalid->isUtf8());
        QCOMPARE(::mkdir((QFile::encodeName(raw) + '/' + invalid->bytes).constData(), 0700), 0);
        const QString lookAlike = raw + u'/' + invalid->text();
        QVERIFY(QDir().mkpath(lookAlike));

        ExternalApp app;
        const QString title = QStringLiteral("Raw %1").arg(++m_serial);
        QVERIFY(app.start(QStringLiteral("zenity"),
                          {QStringLiteral("--file-selection"), QStringLiteral("--title=") + title,
                           QStringLiteral("--filename=") + raw + u'/'}));
        QVERIFY(waitUntil([&] { return m_desktop.companion().tracker().dialogFolder() == QUrl::fromLocalFile(raw); }));
        QVERIFY(waitUntil([&] { return panel() && panel()->isVisible() && selectedPath(panel()) == raw; }));
        QVERIFY(!panel()->statusLine()->isVisible());

        // The dialog's row of the folder: its name with GTK's note after it.
        const AXElement dialog = *m_desktop.companion().tracker().attachedDialog();
        std::optional<QRectF> cell;
        QVERIFY(waitUntil(
            [&] {
                int budget = 2000;
                walkAXTree(dialog, 0, budget, 20, [&](const AXElement &e, int) {
                    const QString name = axStringAttribute(e, AXAttribute::Title).value_or(QString());
                    if (!cell && axStringAttribute(e, AXAttribute::Role) == AXRole::Cell
                        && name.startsWith(invalid->text()) && name != invalid->text())
                        cell = axFrame(e);
                    return !cell;
                });
                return cell.has_value();
            },
            5000));
        clickAt(cell->center().toPoint());
        clickAt(cell->center().toPoint());

        QVERIFY2(waitUntil([&] { return panel()->statusLine()->isVisible(); }),
                 qPrintable(m_desktop.companion().tracker().dialogFolder().value_or(QUrl()).toString()));
        QVERIFY(panel()->statusLine()->text().contains(QLatin1String("UTF-8")));
        QCOMPARE(m_desktop.companion().tracker().dialogFolder(), std::nullopt);
        QCOMPARE(selectedPath(panel()), QString());
        QTest::qWait(300);
        saveScreenshot(QStringLiteral("companion-panel-name-not-utf8.png"));
        QCOMPARE(selectedPath(panel()), QString());

        clickRow(target);
        QVERIFY2(
            waitUntil([&] { return m_desktop.companion().tracker().dialogFolder() == QUrl::fromLocalFile(target); }),
            qPrintable(m_desktop.companion().tracker().dialogFolder().value_or(QUrl()).toString()));
        QVERIFY(waitUntil([&] { return selectedPath(panel()) == target; }, 3000));
        QVERIFY(!panel()->statusLine()->isVisible());
        QVERIFY(app.isRunning());
        QCOMPARE(app.readOutput(), QByteArray());
        app.finish();
        QVERIFY(waitUntil([&] { return !panel() || !panel()->isVisible(); }));
    }

    void panelFollowsDialog_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("zenity") << QStringLiteral("zenity");
        QTest::newRow("qt") << QStringLiteral("qt");
    }
    void panelFollowsDialog()
    {
        QFETCH(QString, program);
        const QString start = QDir::home().filePath(QStringLiteral("Follow ") + program);
        QVERIFY(QDir().mkpath(start));
        ExternalApp app;
        openSaveDialog(app, program, start, QStringLiteral("followed.txt"));
        if (QTest::currentTestFailed())
            return;

        // The user drags the dialog by its title bar: the window manager moves it.
        const X11Display::ClientWindow before = *dialogWindow();
        const QPoint title(before.frame.center().x(), (before.frame.top() + before.client.top()) / 2);
        const QPoint offset(140, -30);
        pressMoveRelease(title, title + offset);
        QVERIFY2(
            waitUntil(
                [&] { return dialogWindow() && dialogWindow()->frame.topLeft() == before.frame.topLeft() + offset; },
                3000),
            qPrintable(QStringLiteral("the window manager did not move the dialog")));
        QVERIFY2(waitUntil([&] { return panelFault().isEmpty(); }, 3000), qPrintable(panelFault()));

        // For a moment the dialog's window is not known, and the panel floats above every window;
        // then it is known again. Qt gives the shown panel another X window for the changed flag
        // (the widget's winId() goes on naming the old one): the new one stands beside the dialog.
        const int level = panel()->level();
        panel()->setLevel(CompanionPanel::floatingLevel);
        QTest::qWait(200);
        panel()->setLevel(level);
        QVERIFY2(waitUntil([&] { return panelFault().isEmpty(); }, 3000), qPrintable(panelFault()));

        // The user makes it shorter by its bottom edge: the panel shrinks with it, bottoms level.
        const X11Display::ClientWindow moved = *dialogWindow();
        const QPoint bottom(moved.frame.center().x(),
                            moved.frame.bottom() - (moved.frame.bottom() - moved.client.bottom()) / 2);
        pressMoveRelease(bottom, bottom - QPoint(0, 80));
        QVERIFY2(waitUntil([&] { return dialogWindow() && dialogWindow()->frame.height() < moved.frame.height() - 40; },
                           3000),
                 qPrintable(QStringLiteral("the window manager did not resize the dialog")));
        QVERIFY2(waitUntil([&] { return panelFault().isEmpty(); }, 3000), qPrintable(panelFault()));
        QCOMPARE(dialogWindow()->frame.top(), moved.frame.top());

        app.finish();
        QVERIFY(waitUntil([&] { return !panel() || !panel()->isVisible(); }));
    }
};

QTEST_MAIN(TestCompanionPanelOnDesktop)
#include "dtst_companionpanel.moc"

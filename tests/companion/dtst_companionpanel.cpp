// The whole road with the program's own companion and panel on a private headless desktop: a
// Save dialog opens, the panel stands at its left edge and shows the dialog's folder, a real
// mouse click on another folder's row drives the dialog there while the dialog keeps the
// keyboard focus and the typed name, and closing the dialog hides the panel.

#include "AccessibilityHelpers.h"
#include "CompanionRoots.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "DialogCompanion.h"
#include "DialogCompanionPanel.h"
#include "DirItem.h"
#include "DirTree.h"
#include "MyOutlineView.h"
#include "PanelAccessories.h"
#include "TreeViewController.h"

#include <QDir>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// A real left click at a point of the screen, through the X server's test extension.
void clickAt(const QPoint &global)
{
    Display *display = XOpenDisplay(nullptr);
    QVERIFY(display);
    XTestFakeMotionEvent(display, -1, global.x(), global.y(), CurrentTime);
    XFlush(display);
    QTest::qWait(100);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    QTest::qWait(60);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

// The window that has the keyboard focus.
quint32 focusWindow()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    XCloseDisplay(display);
    return quint32(focus);
}

} // namespace

class TestCompanionPanelOnDesktop : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DesktopLayers> m_layers;
    std::unique_ptr<DialogCompanion> m_companion;

    DialogCompanionPanel *panel() const { return static_cast<DialogCompanionPanel *>(m_companion->panel()); }

    std::optional<AXElement> nameField(const AXElement &dialog)
    {
        std::optional<AXElement> found;
        int budget = 400;
        walkAXTree(dialog, 0, budget, 10, [&](const AXElement &e, int) {
            if (found)
                return false;
            if (axStringAttribute(e, AXAttribute::Identifier) == QLatin1String("saveAsNameTextField"))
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

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        m_layers = std::make_unique<DesktopLayers>();
        QVERIFY2(m_layers->atspi().isConnected(), "the accessibility bus cannot be reached");
        AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
        QVERIFY(waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }));
        buildCompanionRoots();
        m_companion = std::make_unique<DialogCompanion>([](std::function<void(const QUrl &)> onChoose) {
            return std::make_unique<DialogCompanionPanel>(std::move(onChoose));
        });
        m_companion->updateRunningState();
        QVERIFY(m_companion->isRunning());
    }

    void cleanupTestCase()
    {
        m_companion.reset();
        m_layers.reset();
    }

    void clickInPanelDrivesSaveDialog()
    {
        // The session's home is private to it; the Home section shows these folders.
        const QString road = QDir::home().filePath(QStringLiteral("Road"));
        const QString start = road + QStringLiteral("/Start");
        const QString target = road + QStringLiteral("/Target");
        QVERIFY(QDir().mkpath(start) && QDir().mkpath(target));
        const QString typed = QStringLiteral("typed name.txt");

        ExternalApp zenity;
        QVERIFY(zenity.start(QStringLiteral("zenity"), {QStringLiteral("--file-selection"), QStringLiteral("--save"),
                                                        QStringLiteral("--title=Road"),
                                                        QStringLiteral("--filename=") + start + u'/' + typed}));

        // The panel stands at the dialog's left edge, as tall as the dialog, showing its folder.
        QVERIFY(waitUntil([&] { return m_companion->dialogFolder() == QUrl::fromLocalFile(start); }));
        QVERIFY(waitUntil([&] { return panel() && panel()->isVisible(); }));
        QVERIFY2(waitUntil([&] { return selectedPath(panel()) == start; }), qPrintable(selectedPath(panel())));
        QVERIFY(panel()->dialogFrame());
        const QRect dialog = panel()->dialogFrame()->toAlignedRect();
        QVERIFY(waitUntil([&] { return panel()->frameGeometry().right() + 1 + 4 == dialog.left(); }));
        QCOMPARE(panel()->frameGeometry().height(), std::max(200, dialog.height()));
        QCOMPARE(panel()->frameGeometry().bottom(), dialog.bottom());
        QVERIFY(panel()->leftHandle()->isVisible());
        QVERIFY(!panel()->rightHandle()->isVisible());

        const AXElement dialogElement = *m_companion->attachedDialog();
        const std::optional<AXElement> name = nameField(dialogElement);
        QVERIFY(name);
        QVERIFY(waitUntil([&] { return axStringAttribute(*name, AXAttribute::Value) == typed; }));
        const quint32 dialogFocus = focusWindow();
        QVERIFY(dialogFocus != 0);

        QTest::qWait(300); // the panel paints its revealed rows
        QScreen *screen = QGuiApplication::primaryScreen();
        const QPixmap shot = screen->grabWindow(0);
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
        QDir().mkpath(folder);
        QVERIFY(shot.save(folder + QStringLiteral("/companion-panel-save.png")));

        // A real click on the row of the sibling folder.
        MyOutlineView *outline = panel()->treeController()->outlineView();
        const QList<DirItemPtr> nodes = itemsWithPath(sharedDirTree().allData, target);
        QVERIFY(!nodes.isEmpty());
        const QModelIndex row = outline->rowIndex(panel()->treeController()->wrap(nodes.first()));
        QVERIFY(row.isValid());
        outline->scrollTo(row);
        const QRect rect = outline->visualRect(row);
        clickAt(outline->viewport()->mapToGlobal(rect.center()));

        QVERIFY2(waitUntil([&] { return m_companion->dialogFolder() == QUrl::fromLocalFile(target); }),
                 qPrintable(m_companion->dialogFolder().value_or(QUrl()).toString()));
        QVERIFY(zenity.isRunning());
        // The field may be a new accessible object once the dialog has moved on: look it up again.
        QVERIFY(waitUntil([&] {
            const std::optional<AXElement> field = nameField(*m_companion->attachedDialog());
            return field && axStringAttribute(*field, AXAttribute::Value) == typed;
        }, 3000));
        const quint32 focus = focusWindow();
        QCOMPARE(focus, dialogFocus);
        QVERIFY(focus != quint32(panel()->winId()));

        // Closing the dialog hides the panel.
        zenity.finish();
        QVERIFY(waitUntil([&] { return !panel() || !panel()->isVisible(); }));
    }
};

QTEST_MAIN(TestCompanionPanelOnDesktop)
#include "dtst_companionpanel.moc"

// Changes that alter how rows look reach the screen by themselves: a new theme colour, and a
// folder's label colour after a colour tag is switched from its context menu. The checks read
// what the window last drew (its backing store) rather than grabbing the widget, since a grab
// paints afresh and so would show the change whether the tree repainted or not.
#include "ExtendedAttributes.h"
#include "FileItem.h"
#include "MyOutlineView.h"
#include "PaletteColors.h"
#include "TagColorRow.h"
#include "TestEnvironment.h"
#include "TreeContextMenu.h"
#include "TreeFixture.h"
#include "TreeRowLayout.h"
#include "TreeViewController.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QDir>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QWidgetAction>

#include <memory>

using namespace TreeFixture;

namespace {

// The mean hue of the clearly coloured pixels in `area` of what `widget` last put on screen
// (-1 when none is coloured).
int shownHue(QWidget *widget, const QRect &area)
{
    QBackingStore *store = widget->window()->backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return -1;
    const QImage &shown = *static_cast<QImage *>(device);
    const qreal ratio = shown.devicePixelRatio();
    const QRect inWindow(widget->mapTo(widget->window(), area.topLeft()), area.size());
    double x = 0, y = 0;
    int coloured = 0;
    for (int py = qFloor(inWindow.top() * ratio); py < qCeil((inWindow.bottom() + 1) * ratio); ++py) {
        for (int px = qFloor(inWindow.left() * ratio); px < qCeil((inWindow.right() + 1) * ratio); ++px) {
            if (!shown.rect().contains(px, py))
                continue;
            const QColor c = shown.pixelColor(px, py);
            if (c.hsvSaturation() < 100 || c.value() < 60)
                continue;
            x += std::cos(qDegreesToRadians(double(c.hsvHue())));
            y += std::sin(qDegreesToRadians(double(c.hsvHue())));
            ++coloured;
        }
    }
    if (coloured < 4)
        return -1;
    const int hue = qRound(qRadiansToDegrees(std::atan2(y, x)));
    return (hue + 360) % 360;
}

int hueDistance(int a, int b)
{
    const int d = std::abs(a - b) % 360;
    return std::min(d, 360 - d);
}

} // namespace

class TestTreeRepaint : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::shared_ptr<TreeViewController> m_controller;
    DirItemPtr m_home;
    DirItemPtr m_folder;

    MyOutlineView &outline() { return *m_controller->outlineView(); }

    // The icon slot of `node`'s row, in viewport coordinates.
    QRect iconArea(const DirItemPtr &node)
    {
        const QModelIndex row = outline().rowIndex(m_controller->wrap(node));
        TreeRowLayout::CellInput input;
        input.cell = outline().visualRect(row);
        input.tagCount = int(node->colorTags().size());
        input.rightToLeft = outline().layoutDirection() == Qt::RightToLeft;
        return TreeRowLayout::cellGeometry(input).icon.toAlignedRect();
    }
    int iconHue(const DirItemPtr &node) { return shownHue(outline().viewport(), iconArea(node)); }
    int hueOf(const PaletteColor &color) { return color.resolved(isDarkAppearance(outline().palette())).hsvHue(); }

    // Lets the tree finish what showing it started (paints, the watch of drawn folders).
    void settle()
    {
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
    }

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        const QString path = m_env->home() + QStringLiteral("/Work");
        QVERIFY(QDir().mkpath(path));
        m_home = root(m_env->home(), QStringLiteral("home:"), QStringLiteral("home"), QStringLiteral("Home"));
        m_folder = node(path);
        adopt(m_folder, {});
        adopt(m_home, {m_folder});
        sharedDirTree().allData = {m_home};
        // Red to begin with: the accent colour would look like the selection.
        UserDefaults::standard().set(QStringLiteral("themeColorIndex"), 5);

        m_controller = TreeViewController::create(sharedDirTree().allData, &DirItem::children, nullptr);
        // The tree beside a dialog, which has the context menu.
        m_controller->setCompanionMode(true);
        m_controller->widget()->resize(300, 200);
        m_controller->widget()->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_controller->widget()));
        outline().expandItem(m_controller->wrap(m_home));
        settle();
        QVERIFY(outline().rowIndex(m_controller->wrap(m_folder)).isValid());
    }

    void cleanup()
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        m_controller.reset();
        m_env.reset();
    }

    void aNewThemeColourIsDrawnAtOnce()
    {
        QVERIFY(hueDistance(iconHue(m_folder), hueOf(paletteColor(5))) < 20);
        UserDefaults::standard().set(QStringLiteral("themeColorIndex"), 8);
        settle();
        QVERIFY2(hueDistance(iconHue(m_folder), hueOf(paletteColor(8))) < 20,
                 qPrintable(QStringLiteral("the icon shows hue %1").arg(iconHue(m_folder))));
    }

    void switchingAColourTagRetintsTheFolderIcon()
    {
        if (!ExtendedAttributes::isSupported(m_folder->path)
            || !ExtendedAttributes::write(m_folder->path, "probe", "x"))
            QSKIP("the home folder of the test takes no user attributes");
        // The icon takes the folder's label colour (the last colour tag) when this is on.
        UserDefaults::standard().set(QStringLiteral("showFolderColor"), true);
        UserDefaults::standard().set(QStringLiteral("themeColorIndex"), 12);
        settle();
        QVERIFY(hueDistance(iconHue(m_folder), hueOf(paletteColor(12))) < 20);

        QMenu *menu = showContextMenu(*m_controller, m_controller->wrap(m_folder, m_home), QPoint(10, 10));
        QVERIFY(menu);
        QWidgetAction *tags = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("Tags"))
                tags = qobject_cast<QWidgetAction *>(action);
        }
        QVERIFY(tags);
        const auto *row = qobject_cast<TagMenuView *>(tags->defaultWidget());
        QVERIFY(row);
        TagMenuButton *green = nullptr; // label number 2
        for (TagMenuButton *button : row->buttons()) {
            if (button->colorNumber() == 2)
                green = button;
        }
        QVERIFY(green);
        settle();

        green->click();
        settle();
        const int expected = hueOf(paletteColor(FileItem::labelColors().value("2")));
        QVERIFY2(
            hueDistance(iconHue(m_folder), expected) < 20,
            qPrintable(
                QStringLiteral("the icon shows hue %1, the label colour is %2").arg(iconHue(m_folder)).arg(expected)));
        menu->close();
    }

    // A row that changes is drawn anew where it is on screen, also when the tree scrolled a
    // little just before, while the screen still showed the rows where they were.
    void aChangedRowIsDrawnWhereItIsNow_data()
    {
        QTest::addColumn<bool>("paintedAfterTheScroll");
        QTest::newRow("right after a scroll") << false;
        QTest::newRow("a while after a scroll") << true;
    }

    void aChangedRowIsDrawnWhereItIsNow()
    {
        QFETCH(bool, paintedAfterTheScroll);
        QList<DirItemPtr> kids;
        for (int i = 0; i < 40; ++i)
            kids.append(adopt(node(m_env->home() + QStringLiteral("/f%1").arg(i, 2, 10, QLatin1Char('0'))), {}));
        adopt(m_home, kids);
        UserDefaults::standard().set(QStringLiteral("showFolderColor"), true);
        m_controller->reloadItem(m_home);
        settle();
        const DirItemPtr changed = kids[3];
        QVERIFY(hueDistance(iconHue(changed), hueOf(paletteColor(5))) < 20);

        outline().verticalScrollBar()->setValue(outline().verticalScrollBar()->value() + 9);
        if (paintedAfterTheScroll)
            settle();
        changed->labelNumber = 2; // green
        m_controller->reloadItem(changed);
        settle();
        const int expected = hueOf(paletteColor(FileItem::labelColors().value("2")));
        QVERIFY2(
            hueDistance(iconHue(changed), expected) < 20,
            qPrintable(
                QStringLiteral("the icon shows hue %1, the label colour is %2").arg(iconHue(changed)).arg(expected)));
        QVERIFY(hueDistance(iconHue(kids[4]), hueOf(paletteColor(5))) < 20);
    }
};

QTEST_MAIN(TestTreeRepaint)
#include "tst_treerepaint.moc"

// The companion panel's place beside a dialog and its width.

#include "PanelPlacement.h"

#include <QTest>

#include <cmath>
#include <limits>

// Registers the list type with Qt's metatype system so it can be a data column here and be read
// back with QFETCH in placement().
Q_DECLARE_METATYPE(QList<ScreenArea>)

namespace {

// A 1600×1000 screen whose top 30 pixels are a panel bar.
const ScreenArea kScreen{QRectF(0, 0, 1600, 1000), QRectF(0, 30, 1600, 970)};
// A second screen to the right.
const ScreenArea kSecond{QRectF(1600, 0, 1280, 1024), QRectF(1600, 0, 1280, 1024)};

} // namespace

class TestPanelPlacement : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a dialog frame, a stored panel width, the screens, the layout direction, and
    // the panel frame and side expected. A panel that fits sits 4 pixels from the dialog: 500 −
    // 240 − 4 = 256 on the left, 1100 + 4 = 1104 on the right.
    void placement_data()
    {
        QTest::addColumn<QRectF>("dialog");
        QTest::addColumn<double>("storedWidth");
        QTest::addColumn<QList<ScreenArea>>("screens");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<QRectF>("expected");
        QTest::addColumn<bool>("onLeft");

        const QList<ScreenArea> one{kScreen};
        QTest::newRow("left of the dialog")
            << QRectF(500, 200, 600, 400) << 240.0 << one << false << QRectF(256, 200, 240, 400) << true;
        QTest::newRow("dialog at the left edge: right side")
            << QRectF(10, 200, 600, 400) << 240.0 << one << false << QRectF(614, 200, 240, 400) << false;
        // The dialog spans 100 to 1500, so the left side would start at −144 and the right side
        // would end at 1744, past 1600. The left side is kept and x is clamped to 0.
        QTest::newRow("neither side fits: left, clamped")
            << QRectF(100, 200, 1400, 400) << 240.0 << one << false << QRectF(0, 200, 240, 400) << true;
        QTest::newRow("right-to-left: right first")
            << QRectF(500, 200, 600, 400) << 240.0 << one << true << QRectF(1104, 200, 240, 400) << false;
        QTest::newRow("right-to-left at the right edge: left")
            << QRectF(1000, 200, 590, 400) << 240.0 << one << true << QRectF(756, 200, 240, 400) << true;
        // A dialog 150 high gets a panel 200 high whose bottom stays at the dialog's 450, so y =
        // 450 − 200 = 250.
        QTest::newRow("low dialog: 200 high, bottoms level")
            << QRectF(500, 300, 600, 150) << 240.0 << one << false << QRectF(256, 250, 240, 200) << true;
        // The width 100 is raised to 160, so x = 500 − 164 = 336. In the next row 1000 falls to
        // 480, so x = 700 − 484 = 216.
        QTest::newRow("width clamped up")
            << QRectF(500, 200, 600, 400) << 100.0 << one << false << QRectF(336, 200, 160, 400) << true;
        QTest::newRow("width clamped down")
            << QRectF(700, 200, 600, 400) << 1000.0 << one << false << QRectF(216, 200, 480, 400) << true;
        // On a screen 200 wide the 240-wide panel fits on neither side. The expected x = 200 − 240
        // = −40 puts its right edge on the screen's right edge.
        QTest::newRow("screen narrower than the panel")
            << QRectF(0, 200, 100, 400) << 240.0 << QList<ScreenArea>{{QRectF(0, 0, 200, 800), QRectF(0, 0, 200, 800)}}
            << false << QRectF(-40, 200, 240, 400) << false;
        // At 1610 the left side would start at 1366, which is off the second screen, so the panel
        // goes right at 2210 + 4 = 2214.
        QTest::newRow("second screen, at its left edge")
            << QRectF(1610, 100, 600, 400) << 240.0 << QList<ScreenArea>{kScreen, kSecond} << false
            << QRectF(2214, 100, 240, 400) << false;
        // The first screen in the list serves, and x is clamped to 1600 − 240 = 1360.
        QTest::newRow("dialog off every screen: the primary")
            << QRectF(5000, 100, 600, 400) << 240.0 << QList<ScreenArea>{kScreen, kSecond} << false
            << QRectF(1360, 100, 240, 400) << true;
        // With no screens the dialog's frame bounds the panel. Neither side fits within 500..1100,
        // so the left side is kept and x is clamped to 500.
        QTest::newRow("no screens: the dialog's own frame")
            << QRectF(500, 200, 600, 400) << 240.0 << QList<ScreenArea>{} << false << QRectF(500, 200, 240, 400)
            << true;
        // The panel takes the dialog's y and height even where they run past the screen's top and
        // bottom.
        QTest::newRow("dialog taller than the screen")
            << QRectF(500, -100, 600, 1300) << 240.0 << one << false << QRectF(256, -100, 240, 1300) << true;
    }
    void placement()
    {
        QFETCH(QRectF, dialog);
        QFETCH(double, storedWidth);
        QFETCH(QList<ScreenArea>, screens);
        QFETCH(bool, rightToLeft);
        QFETCH(QRectF, expected);
        QFETCH(bool, onLeft);
        const PanelPlacement p = placeBesideDialog(dialog, storedWidth, screens, 0, rightToLeft);
        QCOMPARE(p.frame, expected);
        QCOMPARE(p.onLeft, onLeft);
    }

    // Stored widths are rounded half away from zero and clamped to 160..480. A negative width or
    // NaN gives the minimum.
    void widths_data()
    {
        QTest::addColumn<double>("dragged");
        QTest::addColumn<double>("stored");
        QTest::newRow("rounded down") << 240.4 << 240.0;
        QTest::newRow("half away from zero") << 240.5 << 241.0;
        QTest::newRow("too narrow") << 95.0 << 160.0;
        QTest::newRow("too wide") << 900.0 << 480.0;
        QTest::newRow("negative") << -20.5 << 160.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 160.0;
    }
    void widths()
    {
        QFETCH(double, dragged);
        QFETCH(double, stored);
        QCOMPARE(storedPanelWidth(dragged), stored);
    }
};

QTEST_GUILESS_MAIN(TestPanelPlacement)
#include "tst_panelplacement.moc"

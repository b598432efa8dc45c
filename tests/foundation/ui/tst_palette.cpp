/*
 * Checks palette colours, swatches, tag dots, the circle button and the palette popup by painting
 * into offscreen ARGB images and sampling single pixels. near and dominant turn those pixels into
 * tolerant comparisons. One TestEnvironment lives for the whole run. themeColorIndex is set to 5
 * before any palette use, because the themed list takes its first entry from the setting at first
 * use. Tests that change the setting or the preferred scheme put back 5 or "None" at their end, so
 * the next test starts from the same state.
 */
#include "Appearance.h"
#include "CircleButton.h"
#include "ColorPalette.h"
#include "PaletteColors.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

QImage blankImage(int width, int height)
{
    // Starting fully transparent means any nonzero alpha was painted by the code under test, and
    // comparing with a fresh blank image shows whether anything was drawn at all.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Colours compared channel by channel, allowing for antialiasing and premultiplication.
bool near(const QColor &actual, const QColor &expected, int tolerance = 6)
{
    // Alpha is checked too; the default tolerance of 6 applies to each channel on its own.
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance
        && qAbs(actual.blue() - expected.blue()) <= tolerance && qAbs(actual.alpha() - expected.alpha()) <= tolerance;
}

QString describe(const QColor &color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

// Which of `colors` a painted pixel mostly shows (-1 for a transparent pixel).
int dominant(const QColor &pixel, const QList<QColor> &colors)
{
    // A pixel under half opacity counts as no colour.
    if (pixel.alpha() < 128)
        return -1;
    int best = -1, bestDistance = INT_MAX;
    for (int i = 0; i < colors.size(); ++i) {
        const QColor &c = colors.at(i);
        // Sum of RGB differences, alpha ignored; ties keep the earlier index because of the strict
        // "<". For example, pixel (200,20,20) is 95 from (255,0,0) and 360 from (0,160,0), so it
        // maps to 0.
        const int distance =
            qAbs(pixel.red() - c.red()) + qAbs(pixel.green() - c.green()) + qAbs(pixel.blue() - c.blue());
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

} // namespace

class PaletteTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(m_env->isValid());
        // The themed list takes entry 0 from the setting as it is at first use.
        UserDefaults::standard().set(QStringLiteral("themeColorIndex"), qint64(5));
    }

    void cleanupTestCase() { m_env.reset(); }

    void themedPaletteKeepsTheThemeOfItsFirstUse()
    {
        QCOMPARE(paletteColors().size(), paletteColorCount);
        QCOMPARE(themedPaletteColors().size(), paletteColorCount);
        const PaletteColor red = paletteColors().at(5);
        // Entry 0 of the themed list is the colour at index 5 and stays so after the setting
        // changes to 12.
        QCOMPARE(themedPaletteColors().at(0).light, red.light);
        UserDefaults::standard().set(QStringLiteral("themeColorIndex"), qint64(12));
        QCOMPARE(themedPaletteColors().at(0).light, red.light);
        // The live theme colour follows the setting; a damaged one falls back to the accent.
        QCOMPARE(themeColor().light, paletteColors().at(12).light);
        // 99 lies outside the palette, so the theme colour falls back to following the accent.
        UserDefaults::standard().set(QStringLiteral("themeColorIndex"), qint64(99));
        QVERIFY(themeColor().followsAccent);
        UserDefaults::standard().set(QStringLiteral("themeColorIndex"), qint64(5));
        // An index outside the palette reads as clear, never past the list.
        QCOMPARE(paletteColor(-1).light.alpha(), 0);
        // 18 is one past the last index used by the grid test, 0 to 17.
        QCOMPARE(paletteColor(18).light.alpha(), 0);
    }

    void accentEntryIsTheDesktopHighlight()
    {
        const QColor highlight = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
        // The accent entry is expected to resolve to the highlight in both forms.
        QCOMPARE(paletteColors().at(accentColorIndex).resolved(false), highlight);
        QCOMPARE(paletteColors().at(accentColorIndex).resolved(true), highlight);
    }

    void swatchShowsTheDarkFormUpperLeftAndTheLightFormLowerRight_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("text, light window") << 1 << "Light";
        QTest::newRow("text, dark window") << 1 << "Dark";
        QTest::newRow("pink") << 4 << "None";
        QTest::newRow("blue") << 12 << "Dark";
        QTest::newRow("gray") << 16 << "Light";
    }

    void swatchShowsTheDarkFormUpperLeftAndTheLightFormLowerRight()
    {
        QFETCH(int, index);
        QFETCH(QString, scheme);
        applyPreferredScheme(scheme);
        const int side = 40;
        QImage image = blankImage(side, side);
        {
            QPainter painter(&image);
            // drawPaletteSwatch reports true for a valid index.
            QVERIFY(drawPaletteSwatch(painter, index, QRectF(0, 0, side, side), side));
        }
        // In a 40-pixel swatch centred at (20,20), both sample points lie about 11.3 pixels from
        // the centre, well inside the radius of 20.
        const QColor upperLeft = image.pixelColor(12, 12);
        const QColor lowerRight = image.pixelColor(28, 28);
        const PaletteColor entry = paletteColors().at(index);
        QVERIFY2(near(upperLeft, entry.dark), qPrintable(describe(upperLeft)));
        QVERIFY2(near(lowerRight, entry.light), qPrintable(describe(lowerRight)));
        // For index 1 the dark form is near white and the light form near black, whatever the
        // scheme.
        if (index == 1) {
            QVERIFY(upperLeft.lightness() > 240);
            QVERIFY(lowerRight.lightness() < 15);
        }
        // Outside the circle nothing is drawn.
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
        // The corner points lie about 27 pixels from the centre, outside the circle.
        QCOMPARE(image.pixelColor(side - 2, side - 2).alpha(), 0);
        // Restores the scheme, so the next row and later tests start from "None".
        applyPreferredScheme(QStringLiteral("None"));
    }

    void swatchOfNoColourIsAWheelAndAnInvalidIndexDrawsNothing()
    {
        const int side = 40;
        QImage wheel = blankImage(side, side);
        {
            QPainter painter(&wheel);
            QVERIFY(drawPaletteSwatch(painter, 0, QRectF(0, 0, side, side), side));
        }
        // Opaque-ish colour all around the circle, differing from side to side.
        const QColor top = wheel.pixelColor(20, 4), bottom = wheel.pixelColor(20, 36);
        QVERIFY(top.alpha() > 150 && bottom.alpha() > 150);
        QVERIFY(!near(top, bottom, 30));

        // Out-of-range indices draw nothing and report false.
        for (int index : {-1, 18, 1000}) {
            QImage image = blankImage(side, side);
            QPainter painter(&image);
            QVERIFY(!drawPaletteSwatch(painter, index, QRectF(0, 0, side, side), side));
            // The painter is ended before the comparison, so anything it drew is in the image.
            painter.end();
            QCOMPARE(image, blankImage(side, side));
        }
    }

    void tagDotGeometry_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<bool>("useOffset");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QList<qreal>>("lefts");
        QTest::addColumn<qreal>("top");
        QTest::addColumn<qreal>("size");
        const int ltr = Qt::LeftToRight, rtl = Qt::RightToLeft;
        // "On" dots are 14 wide at 0.5; "off", "mixed" and unknown styles are 12 wide at 1.5.
        // Slots step by 8, and right to left reverses the order.
        QTest::newRow("on, left to right") << 0 << false << ltr << QList<qreal>{0.5, 8.5, 16.5} << 0.5 << 14.0;
        QTest::newRow("on, right to left") << 0 << false << rtl << QList<qreal>{16.5, 8.5, 0.5} << 0.5 << 14.0;
        // The offset shifts every slot right by 3, e.g. 0.5 + 3 = 3.5. For "off" it gives 1.5 + 3
        // = 4.5.
        QTest::newRow("on, offset applied") << 0 << true << ltr << QList<qreal>{3.5, 11.5, 19.5} << 0.5 << 14.0;
        QTest::newRow("off, offset applied") << 2 << true << ltr << QList<qreal>{4.5, 12.5, 20.5} << 1.5 << 12.0;
        QTest::newRow("mixed ignores the offset") << 1 << true << ltr << QList<qreal>{1.5, 9.5, 17.5} << 1.5 << 12.0;
        QTest::newRow("unknown style draws as off") << 7 << false << rtl << QList<qreal>{17.5, 9.5, 1.5} << 1.5 << 12.0;
    }

    void tagDotGeometry()
    {
        QFETCH(int, style);
        QFETCH(bool, useOffset);
        QFETCH(int, direction);
        QFETCH(QList<qreal>, lefts);
        QFETCH(qreal, top);
        QFETCH(qreal, size);
        const QList<QRectF> ovals = tagDotOvals(3, style, useOffset, 14, 3, Qt::LayoutDirection(direction));
        QCOMPARE(ovals.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(ovals.at(i).left(), lefts.at(i));
            QCOMPARE(ovals.at(i).top(), top);
            QCOMPARE(ovals.at(i).width(), size);
            QCOMPARE(ovals.at(i).height(), size);
        }
        // A count of zero gives no ovals.
        QVERIFY(tagDotOvals(0, style, useOffset, 14, 3, Qt::LeftToRight).isEmpty());
    }

    void tagDotsPaintLaterColoursOverEarlierOnes()
    {
        const QList<QColor> colors{QColor(255, 0, 0), QColor(0, 160, 0), QColor(0, 0, 255)};
        auto render = [&](Qt::LayoutDirection direction) {
            // Width 31 fits three 8-pixel slots plus the 7-pixel overhang of the last 14-pixel
            // dot.
            QImage image = blankImage(8 * 3 + 7, 15);
            QPainter painter(&image);
            drawTagDots(painter, colors, 0, false, 14, 0, direction);
            return image;
        };
        // Pixels inside one dot only, inside the overlap of two neighbouring slots, and at the far
        // end; x = 4, 12, 20, 27 on the middle line.
        auto shown = [&](const QImage &image) {
            QList<int> result;
            for (int x : {4, 12, 20, 27})
                result << dominant(image.pixelColor(x, 7), colors);
            return result;
        };
        // Where slots overlap, the later colour wins. Right to left mirrors the order, so the
        // first colour lands at the far end.
        QCOMPARE(shown(render(Qt::LeftToRight)), (QList<int>{0, 1, 2, 2}));
        QCOMPARE(shown(render(Qt::RightToLeft)), (QList<int>{2, 2, 1, 0}));
        // The fill is translucent.
        QCOMPARE(render(Qt::LeftToRight).pixelColor(4, 7).alpha(), qRound(0.85 * 255));

        // The same dots through a scaled painter (a high-density image).
        QImage large = blankImage(31 * 4, 15 * 4);
        {
            QPainter painter(&large);
            painter.scale(4, 4);
            drawTagDots(painter, colors, 0, false, 14, 0, Qt::LeftToRight);
        }
        QList<int> scaled;
        for (int x : {4, 12, 20, 27})
            scaled << dominant(large.pixelColor(x * 4 + 2, 7 * 4 + 2), colors);
        QCOMPARE(scaled, (QList<int>{0, 1, 2, 2}));

        // Nothing at all for no colours.
        QImage empty = blankImage(31, 15);
        {
            QPainter painter(&empty);
            drawTagDots(painter, {}, 0, false, 14, 0, Qt::LeftToRight);
        }
        // An empty colour list leaves the image untouched.
        QCOMPARE(empty, blankImage(31, 15));
    }

    void mixedTagDotFillsItsLeftHalf()
    {
        QImage image = blankImage(15, 15);
        {
            QPainter painter(&image);
            drawTagDots(painter, {QColor(200, 0, 0)}, 1, false, 14, 0, Qt::LeftToRight);
        }
        // With style 1, the left half of the dot is filled and the right half is left nearly
        // clear.
        const QColor left = image.pixelColor(4, 7), right = image.pixelColor(10, 7);
        QVERIFY2(left.alpha() > 180, qPrintable(describe(left)));
        QVERIFY2(right.alpha() < 60, qPrintable(describe(right)));
    }

    void ringIsTheColourMadeDarker()
    {
        // A value of 0.9 is expected to come back as 0.75, with hue, saturation and alpha
        // unchanged; black stays at value 0.
        const QColor ring = darkerRingColor(QColor::fromHsvF(0.5f, 0.6f, 0.9f, 0.7f));
        QCOMPARE(qRound(ring.valueF() * 100), 75);
        QCOMPARE(qRound(ring.saturationF() * 100), 60);
        QCOMPARE(qRound(ring.hsvHueF() * 100), 50);
        QCOMPARE(qRound(ring.alphaF() * 100), 70);
        QCOMPARE(darkerRingColor(QColor(0, 0, 0)).value(), 0);
    }

    void selectedButtonCarriesARingInTheThemeColour()
    {
        // The theme colour is set to 8 so that the ring can be matched against that entry.
        UserDefaults::standard().set(QStringLiteral("themeColorIndex"), qint64(8));
        auto render = [](bool selected) {
            QImage image = blankImage(24, 24);
            QPainter painter(&image);
            paintCircleButton(painter, 12, selected);
            return image;
        };
        const QImage selected = render(true), plain = render(false);
        // The ring runs through the padding, where an unselected button draws nothing.
        QCOMPARE(plain.pixelColor(12, 0).alpha(), 0);
        // (12,0) is on the top edge of a 24-pixel button, in the padding outside the swatch.
        const QColor ring = selected.pixelColor(12, 0);
        const QColor theme = paletteColors().at(8).current();
        QVERIFY2(ring.alpha() > 100, qPrintable(describe(ring)));
        // Only RGB is compared, because the ring pixel is partly transparent.
        QVERIFY2(near(QColor(ring.red(), ring.green(), ring.blue()), theme, 12), qPrintable(describe(ring)));
        // The swatch itself is the same in both.
        QCOMPARE(selected.pixelColor(9, 9), plain.pixelColor(9, 9));
        // Restores the index that initTestCase set.
        UserDefaults::standard().set(QStringLiteral("themeColorIndex"), qint64(5));
    }

    void noColourButtonShowsItsWheelOverABackground()
    {
        // A widget paints over its own opaque background; the wheel must still show.
        QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
        // The opaque grey stands in for a widget background.
        image.fill(QColor(40, 40, 40));
        {
            QPainter painter(&image);
            paintCircleButton(painter, 0, false);
        }
        QVERIFY2(image.pixelColor(12, 5).hsvSaturation() > 100, qPrintable(describe(image.pixelColor(12, 5))));
        QVERIFY2(image.pixelColor(12, 19).hsvSaturation() > 100, qPrintable(describe(image.pixelColor(12, 19))));
        // The corner lies outside the button, so it must keep the background exactly.
        QCOMPARE(image.pixelColor(1, 1), QColor(40, 40, 40));
    }

    void paletteGridAndChoosing_data()
    {
        QTest::addColumn<bool>("choosingTheme");
        QTest::addColumn<QList<int>>("indices");
        QTest::addColumn<int>("rows");
        QList<int> all, theme;
        for (int i = 0; i < 18; ++i) {
            all << i;
            if (i >= 3)
                theme << i;
        }
        // Colour mode shows 18 colours plus two gap cells, 20 cells in 4 rows of 5. Theme mode
        // shows indices 3 to 17, 15 cells in 3 rows.
        QTest::newRow("colour") << false << all << 4;
        QTest::newRow("theme") << true << theme << 3;
    }

    void paletteGridAndChoosing()
    {
        QFETCH(bool, choosingTheme);
        QFETCH(QList<int>, indices);
        QFETCH(int, rows);
        // 7 is the initial selection, as the isSelected check below relies on.
        ColorPalette palette(choosingTheme, 7);
        palette.show();
        QSignalSpy changed(&palette, &ColorPalette::colorIndexChanged);
        QVERIFY(!palette.isPopupShown());
        QTest::mouseClick(&palette, Qt::LeftButton);
        QVERIFY(palette.isPopupShown());

        auto *grid = qobject_cast<QGridLayout *>(palette.popup()->layout());
        QVERIFY(grid);
        QCOMPARE(grid->rowCount(), rows);
        QCOMPARE(grid->columnCount(), 5);
        QList<int> found;
        for (int row = 0; row < grid->rowCount(); ++row) {
            for (int column = 0; column < 5; ++column) {
                QLayoutItem *item = grid->itemAtPosition(row, column);
                // Every grid cell holds a widget, including the gaps, which are not CircleButtons
                // and are recorded as -1.
                QVERIFY(item && item->widget());
                if (auto *button = qobject_cast<CircleButton *>(item->widget()))
                    found << button->colorIndex();
                else
                    found << -1;
            }
        }
        QList<int> expected;
        if (!choosingTheme)
            expected << 0 << -1 << -1 << 1 << 2;
        for (int i = 3; i < 18; ++i)
            expected << i;
        QCOMPARE(found, expected);
        QList<int> offered;
        CircleButton *target = nullptr;
        for (CircleButton *button : palette.circleButtons()) {
            offered << button->colorIndex();
            QCOMPARE(button->isSelected(), button->colorIndex() == 7);
            if (button->colorIndex() == 13)
                target = button;
        }
        std::sort(offered.begin(), offered.end());
        QCOMPARE(offered, indices);

        QVERIFY(target);
        // Choosing emits colorIndexChanged once with the new index, keeps the popup open, and
        // moves the selection mark to 13.
        QTest::mouseClick(target, Qt::LeftButton);
        QCOMPARE(palette.colorIndex(), 13);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toInt(), 13);
        QVERIFY(palette.isPopupShown());
        for (CircleButton *button : palette.circleButtons())
            QCOMPARE(button->isSelected(), button->colorIndex() == 13);
    }

    void preferredSchemeChoosesTheApplicationPalette()
    {
        // Captured before any scheme is applied, as the reference for both checks.
        const QPalette desktop = desktopPalette();
        applyPreferredScheme(QStringLiteral("Dark"));
        QVERIFY(isDarkAppearance());
        QCOMPARE(QGuiApplication::palette().color(QPalette::Highlight), desktop.color(QPalette::Highlight));
        applyPreferredScheme(QStringLiteral("Light"));
        QVERIFY(!isDarkAppearance());
        applyPreferredScheme(QStringLiteral("Dark"));
        // "Dark" is applied again before each other value, so every restore is tested starting
        // from a dark palette.
        for (const QString &other : {QStringLiteral("None"), QStringLiteral("Blue"), QString()}) {
            applyPreferredScheme(other);
            QCOMPARE(QGuiApplication::palette().color(QPalette::Window), desktop.color(QPalette::Window));
            applyPreferredScheme(QStringLiteral("Dark"));
        }
        // Leaves the application palette in its "None" state.
        applyPreferredScheme(QStringLiteral("None"));
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
};

QTEST_MAIN(PaletteTest)
#include "tst_palette.moc"

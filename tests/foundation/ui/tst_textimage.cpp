/*
 * Checks textImage, which renders the first character of a string into a square image at device
 * pixel ratio 2, or returns no image for empty text or a size it cannot use. The side length is
 * the point size times 1.35 at scale two, rounded up. The helpers measure the result: glyphCount
 * shapes text with the application font, inkColumns finds the horizontal extent of visible pixels,
 * and hasColouredPixels detects a colour glyph. The emoji test is skipped when no emoji font is
 * installed, because its assertions depend on the font merging a modifier into one glyph.
 */
#include "TextImage.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTest>
#include <QTextLayout>

#include <cmath>

namespace {

// A thumbs-up followed by a skin-tone modifier, which an emoji font draws as one glyph; plainThumb
// is the same emoji without the modifier.
const QString thumbWithTone = QString::fromUtf8("👍🏽");
const QString plainThumb = QString::fromUtf8("👍");

// The number of glyphs the application font (with its fallbacks) shapes `text` into.
int glyphCount(const QString &text, qreal pointSize)
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(pointSize);
    // A single line is laid out so that glyphRuns reports the glyphs after shaping and font
    // fallback; a modifier sequence the font merges therefore counts as 1, not 2.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int count = 0;
    for (const QGlyphRun &run : layout.glyphRuns())
        count += int(run.glyphIndexes().size());
    return count;
}

bool hasEmojiFont()
{
    for (const QString &family : QFontDatabase::families()) {
        // Any family whose name contains "Emoji" in any case is taken as an emoji font.
        if (family.contains(QLatin1String("Emoji"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The columns that hold any visible pixel.
QPair<int, int> inkColumns(const QImage &image)
{
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            // Alpha above 20 skips faint antialiasing fringes. Columns are scanned left to right,
            // so the first hit fixes first and each later inked column moves last; both stay -1
            // when the image has no ink.
            if (image.pixelColor(x, y).alpha() > 20) {
                if (first < 0)
                    first = x;
                last = x;
                // One inked pixel is enough to mark the column, so the rest of it is skipped.
                break;
            }
        }
    }
    return {first, last};
}

bool hasColouredPixels(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Grey and black glyph pixels have zero saturation, so only a mostly opaque pixel with
            // saturation above 80 on the 0 to 255 scale counts as colour.
            if (c.alpha() > 128 && c.hsvSaturation() > 80)
                return true;
        }
    }
    return false;
}

} // namespace

class TextImageTest : public QObject
{
    Q_OBJECT

private slots:
    void sizeIsOnePointThirtyFiveTimesThePointSizeAtScaleTwo_data()
    {
        QTest::addColumn<qreal>("pointSize");
        QTest::addColumn<int>("pixels");
        // The side is ceil(pointSize × 1.35 × 2); for 13 points that is ceil(35.1) = 36 device
        // pixels.
        QTest::newRow("13") << 13.0 << 36; // ceil(35.1)
        QTest::newRow("21") << 21.0 << 57; // ceil(56.7)
        QTest::newRow("0.5") << 0.5 << 2;  // ceil(1.35)
    }

    void sizeIsOnePointThirtyFiveTimesThePointSizeAtScaleTwo()
    {
        QFETCH(qreal, pointSize);
        QFETCH(int, pixels);
        const std::optional<QImage> image = textImage(QStringLiteral("A"), pointSize);
        QVERIFY(image);
        QCOMPARE(image->width(), pixels);
        QCOMPARE(image->height(), pixels);
        QCOMPARE(image->devicePixelRatio(), 2.0);
    }

    void nothingForEmptyTextOrUnusableSizes()
    {
        QVERIFY(!textImage(QString(), 13));
        // Zero, negative, NaN, infinite and huge sizes each give no image; the size is passed as
        // the message so a failing value can be identified.
        for (qreal size : {0.0, -4.0, qreal(NAN), qreal(INFINITY), 1e9})
            QVERIFY2(!textImage(QStringLiteral("A"), size), qPrintable(QString::number(size)));
    }

    void drawsOnlyTheFirstCharacter()
    {
        const std::optional<QImage> a = textImage(QStringLiteral("A"), 20);
        const std::optional<QImage> ab = textImage(QStringLiteral("AB"), 20);
        const std::optional<QImage> b = textImage(QStringLiteral("B"), 20);
        QVERIFY(a && ab && b);
        QVERIFY(inkColumns(*a).first >= 0);
        // Equal images for "A" and "AB" show that the second character is not drawn, and the
        // differing "B" image shows that the content depends on the character.
        QCOMPARE(*ab, *a);
        QVERIFY(*a != *b);
        // Drawn at the top left.
        QVERIFY(inkColumns(*a).first < a->width() / 3);
    }

    void emojiWithModifierIsOneGlyph()
    {
        if (!hasEmojiFont())
            QSKIP("No colour emoji font is installed (Debian: fonts-noto-color-emoji)");
        // A precondition on the installed font: if it did not merge the modifier, the image
        // comparisons below would test something else.
        QCOMPARE(glyphCount(thumbWithTone, 20), 1);

        const std::optional<QImage> toned = textImage(thumbWithTone, 20);
        const std::optional<QImage> tonedThenMore = textImage(thumbWithTone + plainThumb, 20);
        const std::optional<QImage> plain = textImage(plainThumb, 20);
        QVERIFY(toned && tonedThenMore && plain);
        // A colour glyph, drawn once: the modifier is part of it (the plain one differs), the
        // text after it is not drawn, and the ink is no wider than one character.
        QVERIFY(hasColouredPixels(*toned));
        QCOMPARE(*tonedThenMore, *toned);
        QVERIFY(*toned != *plain);
        const auto [first, last] = inkColumns(*toned);
        QFont font = QGuiApplication::font();
        font.setPointSizeF(20);
        // The advance is measured in logical pixels and doubled for the device pixel ratio of 2.
        // The 2 extra pixels below allow for antialiasing at the edges.
        const qreal oneEmojiPixels = QFontMetricsF(font).horizontalAdvance(plainThumb) * 2;
        QVERIFY2(last - first + 1 <= std::ceil(oneEmojiPixels) + 2,
                 qPrintable(QStringLiteral("ink %1..%2, one emoji %3").arg(first).arg(last).arg(oneEmojiPixels)));
    }
};

QTEST_MAIN(TextImageTest)
#include "tst_textimage.moc"

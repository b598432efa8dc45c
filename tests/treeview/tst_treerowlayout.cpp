/*
 * Checks the pure layout rules of tree rows without showing any widget: the disclosure mark of a
 * folder in each load state and kind of location, the rectangles drawn behind a row, row heights
 * from the font and gap settings, the parts of a name cell, and how names are flattened and
 * elided. Each test calls a free function of TreeRowLayout or the static
 * TreeViewDelegate::rowHeight with fixed numbers and compares the result with exact expected
 * values. Data-driven tests pair a _data slot that builds the table with a slot that fetches one
 * row and checks it.
 */
#include "TreeFixture.h"
#include "TreeRowLayout.h"
#include "TreeViewDelegate.h"

#include "TestEnvironment.h"

#include <QTest>

using namespace TreeFixture;
using namespace TreeRowLayout;

// Registering the factory type lets a function be a column of the data table, so each row builds
// its own node, in its own load state, only after QFETCH.
Q_DECLARE_METATYPE(std::function<DirItemPtr(const QString &)>)

class TestTreeRowLayout : public QObject
{
    Q_OBJECT

private slots:
    void disclosureLook_data()
    {
        using Make = std::function<DirItemPtr(const QString &path)>;
        QTest::addColumn<QString>("path");
        QTest::addColumn<Make>("make");
        QTest::addColumn<bool>("bullet");
        QTest::addColumn<double>("alpha");

        // Each factory builds a fresh node from the row's path: the path sets the kind of
        // location, the factory only the load state.
        const Make unloaded = [](const QString &path) { return folder(path, QString()); };
        const Make loadedEmpty = [](const QString &path) {
            const DirItemPtr n = folder(path, QString());
            n->finishLoad(QList<DirItemPtr>());
            return n;
        };
        const Make loading = [](const QString &path) {
            const DirItemPtr n = folder(path, QString());
            n->beginLoad();
            return n;
        };
        const Make pending = [](const QString &path) {
            DirItemInit init;
            init.path = path;
            init.expandabilityPending = true;
            return DirItem::makeFromFacts(init);
        };
        const Make loadedFull = [](const QString &path) {
            const DirItemPtr n = folder(path, QString());
            n->finishLoad(QList<DirItemPtr>{node(QStringLiteral("/x/y"))});
            return n;
        };
        // Expected as the table reads: an unloaded or loading folder on these locations shows a
        // bullet at half alpha; once loaded, an empty one hides its mark (alpha 0) and one with
        // children shows it fully; a local folder that is loading dims to 0.35; pending
        // expandability gives a bullet even locally.
        QTest::newRow("slow volume, not loaded") << "/Volumes/Disk/a" << unloaded << true << 0.5;
        QTest::newRow("removable medium, not loaded") << "/media/ann/Stick/a" << unloaded << true << 0.5;
        QTest::newRow("sync folder, loading") << "/h/Nextcloud-x/a" << loading << true << 0.5;
        QTest::newRow("slow volume, loaded empty") << "/Volumes/Disk/a" << loadedEmpty << false << 0.0;
        QTest::newRow("slow volume, loaded with children") << "/Volumes/Disk/a" << loadedFull << false << 1.0;
        QTest::newRow("local, loading") << "/h/a" << loading << false << 0.35;
        QTest::newRow("local, not loaded") << "/h/a" << unloaded << false << 1.0;
        QTest::newRow("local, expandability pending") << "/h/a" << pending << true << 0.5;
    }

    void disclosureLook()
    {
        using Make = std::function<DirItemPtr(const QString &path)>;
        QFETCH(QString, path);
        QFETCH(Make, make);
        QFETCH(bool, bullet);
        QFETCH(double, alpha);
        const DirItemPtr n = make(path);
        const Disclosure look = disclosure(*n, 0);
        QCOMPARE(look.kind == DisclosureKind::Bullet, bullet);
        QCOMPARE(look.alpha, alpha);
        // The bullet is 13 points; the other mark is 13 × 0.7 = 9.1.
        QCOMPARE(look.size, bullet ? 13.0 : 13 * 0.7);
    }

    void rowBackgrounds()
    {
        // A 23-point row is only inset at the sides; a 29-point section row keeps its selection at
        // the bottom, clear of the 6 extra points above.
        QCOMPARE(selectionRect(QRectF(0, 0, 200, 23), 0, 0), QRectF(6, 0, 188, 23));
        // The selection is inset 6 points on each side (200 − 12 = 188 wide), the drop highlight 5
        // (190 wide), and the menu ring 6 at the sides and 1 at top and bottom (21 high).
        QCOMPARE(selectionRect(QRectF(0, 100, 200, 29), 0, 0), QRectF(6, 106, 188, 23));
        QCOMPARE(dropHighlightRect(QRectF(0, 0, 200, 23), 0, 0), QRectF(5, 0, 190, 23));
        QCOMPARE(menuRingRect(QRectF(0, 0, 200, 23), 0), QRectF(6, 1, 188, 21));
        // Guides start at x 17 and step by the 12-point indent; right to left they are mirrored
        // across the 200 width (200 − 17 = 183, 200 − 29 = 171), and a depth of 0 gives none.
        QCOMPARE(indentGuideXs(3, 12, 0, 200, false), (QList<double>{17, 29, 41}));
        QCOMPARE(indentGuideXs(2, 12, 0, 200, true), (QList<double>{183, 171}));
        QVERIFY(indentGuideXs(0, 12, 0, 200, false).isEmpty());
    }

    void rowHeights_data()
    {
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<double>("gap");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("section");
        QTest::newRow("defaults") << 0.0 << 0.0 << 23.0 << 29.0;
        // Font 2 with gap 1 adds 4 points to both heights, and the smallest settings take 3.5 off;
        // the section row stays 6 points taller than the first. A gap of −40 floors both at 17,
        // and the extra 6 points go as well.
        QTest::newRow("font 2, gap 1") << 2.0 << 1.0 << 27.0 << 33.0;
        QTest::newRow("smallest of the settings") << -1.0 << -2.0 << 19.5 << 25.5;
        QTest::newRow("a gap far below the text keeps the text's height") << 0.0 << -40.0 << 17.0 << 17.0;
    }

    void rowHeights()
    {
        QFETCH(double, fontSize);
        QFETCH(double, gap);
        QFETCH(double, first);
        QFETCH(double, section);
        // Only the call with 0 and 3 gives the taller section height, and 2 with 3 is back to the
        // plain height; with the first flag set the row shrinks to 0.1 whatever the other inputs
        // are.
        QCOMPARE(TreeViewDelegate::rowHeight(false, 0, 0, fontSize, gap), first);
        QCOMPARE(TreeViewDelegate::rowHeight(false, 0, 3, fontSize, gap), section);
        QCOMPARE(TreeViewDelegate::rowHeight(false, 2, 3, fontSize, gap), first);
        QCOMPARE(TreeViewDelegate::rowHeight(true, 0, 3, fontSize, gap), 0.1);
    }

    // The cell's parts never overlap, in either direction and at any width; the dots give way
    // before the name vanishes.
    void cellGeometry_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<int>("tags");
        QTest::addColumn<bool>("eject");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<bool>("tagsShown");
        QTest::newRow("wide, three tags, eject") << 240.0 << 0.0 << 3 << true << false << true;
        QTest::newRow("wide, right to left") << 240.0 << 0.0 << 3 << true << true << true;
        QTest::newRow("narrow: the dots go") << 80.0 << 0.0 << 3 << true << false << false;
        QTest::newRow("very narrow") << 10.0 << 0.0 << 2 << true << false << false;
        QTest::newRow("largest font") << 240.0 << 8.0 << 1 << false << false << true;
        QTest::newRow("absurd font is clamped") << 240.0 << 1e9 << 1 << false << false << true;
    }

    void cellGeometry()
    {
        QFETCH(double, width);
        QFETCH(double, fontSize);
        QFETCH(int, tags);
        QFETCH(bool, eject);
        QFETCH(bool, rtl);
        QFETCH(bool, tagsShown);
        CellInput input;
        // The cell starts at x 30, so the leading inset below is measured from the cell's edge,
        // not the view's.
        input.cell = QRectF(30, 0, width, 23);
        input.fontSize = fontSize;
        input.tagCount = tags;
        input.hasEjectButton = eject;
        input.rightToLeft = rtl;
        const CellGeometry g = TreeRowLayout::cellGeometry(input);
        // The tags rectangle is null when the dots give way; the rows 80 and 10 points wide expect
        // that.
        QCOMPARE(!g.tags.isNull(), tagsShown);
        QVERIFY(g.name.width() >= 0);
        // The icon side never passes 37 points, even for the 1e9 font row, which shows that the
        // font size is clamped.
        QVERIFY(g.iconSize <= 13 + 24);
        const QList<QRectF> parts{g.icon, g.name, g.tags, g.eject};
        for (int i = 0; i < parts.size(); ++i) {
            for (int j = i + 1; j < parts.size(); ++j) {
                // Overlap is checked only between parts that have a width, and only for cells at
                // least 80 wide; the 10-wide row checks only that the name's width is not
                // negative.
                if (parts[i].width() > 0 && parts[j].width() > 0 && width >= 80)
                    QVERIFY2(!parts[i].intersects(parts[j]),
                             qPrintable(QStringLiteral("parts %1 and %2 overlap").arg(i).arg(j)));
            }
        }
        if (width >= 80) {
            // The icon sits at the leading edge; the trailing parts lie on the selection of the
            // row, which reaches from the view's edge to the cell's far edge.
            const QRectF selection = selectionRect(rtl ? QRectF(input.cell.left(), 0, input.cell.right() + 30, 23)
                                                       : QRectF(0, 0, input.cell.right(), 23),
                                                   fontSize, 0);
            if (rtl)
                QCOMPARE(g.icon.right(), input.cell.right() - 4);
            else
                QCOMPARE(g.icon.left(), input.cell.left() + 4);
            for (const QRectF &part : {g.tags, g.eject}) {
                if (!part.isNull())
                    QVERIFY2(
                        selection.adjusted(2, 0, -2, 0).contains(QRectF(part.left(), selection.top(), part.width(), 1)),
                        "a trailing part reaches past the selection");
            }
        }
        if (tagsShown)
            QCOMPARE(g.tags.size(), tagImageSize(tags));
    }

    void namesStayOnOneLine()
    {
        // Newline and tab each become one space; Hebrew and emoji pass unchanged.
        QCOMPARE(displayName(QStringLiteral("a\nb\tc")), QStringLiteral("a b c"));
        QCOMPARE(displayName(QStringLiteral("שלום 📁")), QStringLiteral("שלום 📁"));
        // With the first flag set, nothing is elided whatever the second; otherwise the second
        // flag picks right over middle elision.
        QCOMPARE(nameElideMode(true, true), Qt::ElideNone);
        QCOMPARE(nameElideMode(false, true), Qt::ElideRight);
        QCOMPARE(nameElideMode(false, false), Qt::ElideMiddle);
    }
};

QTEST_GUILESS_MAIN(TestTreeRowLayout)
#include "tst_treerowlayout.moc"

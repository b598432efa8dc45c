/*
 * Builds one fixed tree, a favorites section with two entries, a home with six folders and an
 * archive, and an ejectable volume, then shows it in a controller in companion mode for each
 * appearance and direction. It grabs the widget, saves the image, and samples its pixels to make
 * sure something beyond the background is drawn, some of it in colour.
 */
#include "TreeFixture.h"

#include "Appearance.h"
#include "DirTree.h"
#include "MyOutlineView.h"
#include "PaletteColors.h"
#include "TestEnvironment.h"
#include "TreeViewController.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

using namespace TreeFixture;

// Renders the tree of a fixture home, light and dark, left to right and right to left, into PNG
// files in the build folder (treeview-*.png) for a person to look at, and checks what can be
// checked by machine: the rows are drawn, the tag dots and the selection show in colour.
class TestTreeScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void renderFixtureHome_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("light-ltr") << false << false;
        QTest::newRow("dark-ltr") << true << false;
        QTest::newRow("light-rtl") << false << true;
        QTest::newRow("dark-rtl") << true << true;
    }

    void renderFixtureHome()
    {
        QFETCH(bool, dark);
        QFETCH(bool, rightToLeft);
        TestEnvironment env;
        // Every row uses the same accent, and the palette is built from it. Palette and direction
        // are set application-wide and persist after the test, so each row sets both anew.
        const QColor accent(0x35, 0x84, 0xe4);
        QApplication::setPalette(dark ? darkPalette(accent) : lightPalette(accent));
        QApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);

        const DirItemPtr favorites = root(QStringLiteral("/fav"), QStringLiteral("favorites:"),
                                          QStringLiteral("favorites"), QStringLiteral("Favorites"));
        adopt(favorites,
              {node(homeRootPath() + QStringLiteral("/Projects"), QStringLiteral("favorites:")),
               node(homeRootPath() + QStringLiteral("/Photos"), QStringLiteral("favorites:"))});
        const DirItemPtr home =
            root(homeRootPath(), QStringLiteral("home:"), QStringLiteral("home"), QStringLiteral("Home"));
        QList<DirItemPtr> kids = folders(home, {"Documents", "Downloads", "Music", ".cache", "Tagged", "Emoji"});
        // Indices follow the names: .cache is marked hidden, Tagged gets colour tags 5 and 12, and
        // Emoji gets a custom icon.
        kids[3]->isHidden = true;
        kids[4]->setColorTags({5, 12});
        kids[5]->customIcon = QStringLiteral("🚀");
        kids[5]->isIconCustomized = true;
        const DirItemPtr archive = node(homeRootPath() + QStringLiteral("/backup.zip"));
        archive->isArchive = true;
        kids.append(archive);
        adopt(home, kids);
        const DirItemPtr stick = root(QStringLiteral("/media/ann/USB Stick"), QStringLiteral("1a2b:"),
                                      QStringLiteral("ed"), QStringLiteral("USB Stick"));
        stick->isVolume = true;
        stick->isEjectable = true;
        sharedDirTree().allData = {favorites, home, stick};

        {
            // The inner scope destroys the controller and its widget before the processEvents
            // below runs what that posted, ahead of the next data row.
            auto controller = TreeViewController::create(sharedDirTree().allData, &DirItem::children, nullptr);
            controller->setCompanionMode(true);
            QWidget *widget = controller->widget();
            // The widget takes the direction itself as well as the application.
            widget->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
            widget->resize(260, 420);
            widget->show();
            controller->outlineView()->expandItem(controller->wrap(favorites));
            controller->outlineView()->expandItem(controller->wrap(home));
            // Downloads is selected so the selection colour shows; the call must report success.
            QVERIFY(controller->selectItem(kids[1], false));
            QCoreApplication::processEvents();
            const QImage image = widget->grab().toImage();
            const QString file =
                QDir(QCoreApplication::applicationDirPath())
                    .filePath(QStringLiteral("treeview-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
            QVERIFY(image.save(file));
            // Something other than the background is drawn, and some of it in colour (dots, selection).
            const QRgb background = image.pixel(image.width() - 2, image.height() - 2);
            int drawn = 0;
            int colourful = 0;
            // Every second pixel in each direction is sampled, a quarter of all: about 27,300
            // samples for 260 × 420 at ratio 1, against which the thresholds of 500 and 100 count.
            for (int y = 0; y < image.height(); y += 2) {
                for (int x = 0; x < image.width(); x += 2) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.rgb() != background)
                        ++drawn;
                    // Colourful means saturation above 120 and value above 80, which excludes
                    // greys and dark shades.
                    if (c.hsvSaturation() > 120 && c.value() > 80)
                        ++colourful;
                }
            }
            QVERIFY(drawn > 500);
            QVERIFY(colourful > 100);
        }
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestTreeScreenshots)
#include "tst_treescreenshots.moc"

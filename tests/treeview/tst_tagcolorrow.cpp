// The colour-tag row of the context menu: order, positions, state cycle and drawing.
#include "Appearance.h"
#include "TagColorRow.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QWidgetAction>

// Each private slot runs as one test in declaration order. A slot ending in _data supplies the
// rows for the test of the same name without that suffix.
class TestTagColorRow : public QObject
{
    Q_OBJECT

    static bool isBlank(const QImage &image)
    {
        // Reports blank only when every pixel has zero alpha, so an image with no pixels at all
        // also counts as blank.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    return false;
        return true;
    }

    static QImage render(QWidget *widget)
    {
        // Premultiplied ARGB filled with transparency, so any pixel the widget leaves unpainted
        // keeps alpha 0 and isBlank can tell drawn from empty.
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Only DrawChildren is passed, not DrawWindowBackground, so the widget's background stays
        // out and the image holds just what the button paints.
        widget->render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    }

private slots:
    void buttonsShowTheColoursRedToGray()
    {
        TagMenuView row;
        QList<qint64> numbers;
        QStringList names;
        // Reads the buttons in row order, and checks that each one is 24 by 24 and starts Off.
        for (const TagMenuButton *button : row.buttons()) {
            numbers.append(button->colorNumber());
            names.append(button->accessibleName());
            QCOMPARE(button->size(), QSize(24, 24));
            QCOMPARE(button->state(), TagButtonState::Off);
        }
        // Read together with the names below, the numbers pair up as Red 6, Orange 7, Yellow 5,
        // Green 2, Blue 4, Purple 3 and Gray 1.
        QCOMPARE(numbers, QList<qint64>({6, 7, 5, 2, 4, 3, 1}));
        QCOMPARE(names, QStringList({"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Gray"}));
        // Seven 24-pixel buttons take 168 pixels. A 187-pixel row leaves 9 before the first button
        // and 10 after the last, which ends at 153 + 24 = 177.
        QCOMPARE(row.size(), QSize(187, 24));
    }

    void positions_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<QList<int>>("xs");
        // Left to right, the buttons keep a 9-pixel lead and a 24-pixel step at any width, so
        // widths 187 and 300 give the same positions.
        QTest::newRow("ltr 187") << 187 << false << QList<int>{9, 33, 57, 81, 105, 129, 153};
        QTest::newRow("ltr 300") << 300 << false << QList<int>{9, 33, 57, 81, 105, 129, 153};
        // Right to left, they mirror from the right edge: the first button sits at width − 9 − 24,
        // which is 154 for 187 and 267 for 300, and each next button sits 24 further left.
        QTest::newRow("rtl 187") << 187 << true << QList<int>{154, 130, 106, 82, 58, 34, 10};
        QTest::newRow("rtl 300") << 300 << true << QList<int>{267, 243, 219, 195, 171, 147, 123};
    }

    void positions()
    {
        QFETCH(int, width);
        QFETCH(bool, rightToLeft);
        QFETCH(QList<int>, xs);
        QList<int> computed;
        // The static buttonX is checked on its own first, then against where a shown widget really
        // placed its buttons.
        for (int i = 0; i < 7; ++i)
            computed.append(TagMenuView::buttonX(i, width, rightToLeft));
        QCOMPARE(computed, xs);

        // The widget places its buttons the same way.
        TagMenuView row;
        row.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        row.resize(width, 24);
        row.show();
        // Showing the row and waiting for it to be exposed lets the layout run, so the buttons' x
        // positions are final when read.
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QList<int> placed;
        for (const TagMenuButton *button : row.buttons())
            placed.append(button->x());
        QCOMPARE(placed, xs);
        // Left to right, the last button always ends at 177. Right to left, it ends 24 past its
        // own x, at 34 for width 187 and 147 for width 300.
        QCOMPARE(row.buttons().last()->geometry().right() + 1, rightToLeft ? xs.last() + 24 : 177);
    }

    void clicksCycleOnAndOffAndNeverBackToMixed()
    {
        TagMenuView row;
        TagMenuButton *button = row.buttons().first();
        // Starting from Mixed shows that the first click goes to On and that later clicks only
        // alternate between On and Off.
        button->setState(TagButtonState::Mixed);
        QList<bool> clicked;
        connect(button, &QAbstractButton::clicked, this, [&](bool checked) { clicked.append(checked); });

        // Each pair holds the state after one click and the state that click left.
        const QList<std::pair<TagButtonState, TagButtonState>> cycle{
            {TagButtonState::On, TagButtonState::Mixed},
            {TagButtonState::Off, TagButtonState::On},
            {TagButtonState::On, TagButtonState::Off},
        };
        for (const auto &[state, previous] : cycle) {
            button->click();
            QCOMPARE(button->state(), state);
            QCOMPARE(button->previousState(), previous);
        }
        // The clicked signal carries true for each switch to On and false for the switch to Off.
        QCOMPARE(clicked, QList<bool>({true, false, true}));
    }

    void rowTakesTheMenusWidthAndClicksKeepTheMenuOpen_data()
    {
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("ltr") << false;
        QTest::newRow("rtl") << true;
    }

    void rowTakesTheMenusWidthAndClicksKeepTheMenuOpen()
    {
        QFETCH(bool, rightToLeft);
        QMenu menu;
        menu.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        // The long title makes the menu wider than the row's own 187 pixels, so the test can see
        // the row stretched to the menu's width.
        menu.addAction(QStringLiteral("A title much wider than the row of colour buttons ever is"));
        auto *action = new QWidgetAction(&menu);
        auto *row = new TagMenuView;
        action->setDefaultWidget(row);
        menu.addAction(action);
        menu.popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));

        QVERIFY(row->width() > 187);
        // The row fills the whole width of its action, and its buttons are placed by buttonX for
        // that stretched width.
        QCOMPARE(row->width(), menu.actionGeometry(action).width());
        const TagMenuButton *first = row->buttons().first();
        QCOMPARE(first->x(), TagMenuView::buttonX(0, row->width(), rightToLeft));
        if (rightToLeft)
            QCOMPARE(first->geometry().right() + 1, row->width() - 9);

        // Clicking the third button switches it On, and the menu stays visible afterwards.
        QTest::mouseClick(row->buttons().at(2), Qt::LeftButton);
        QCOMPARE(row->buttons().at(2)->state(), TagButtonState::On);
        QVERIFY(menu.isVisible());
    }

    void eachStateDrawsItsImage()
    {
        TagMenuView row;
        TagMenuButton *button = row.buttons().first();
        // The images are indexed by the state's integer value. This test relies on the three
        // states having the values 0, 1 and 2.
        QImage looks[3];
        for (const TagButtonState state : {TagButtonState::Off, TagButtonState::On, TagButtonState::Mixed}) {
            button->setState(state);
            looks[int(state)] = render(button);
            QVERIFY(!isBlank(looks[int(state)]));
        }
        // All three pairs differ, so no two states draw the same image.
        QVERIFY(looks[0] != looks[1]);
        QVERIFY(looks[1] != looks[2]);
        QVERIFY(looks[0] != looks[2]);

        // Without a mixed image the mixed state draws nothing.
        button->setImageForState(TagButtonState::Mixed, QImage());
        button->setState(TagButtonState::Mixed);
        QVERIFY(isBlank(render(button)));
    }

    void screenshots()
    {
        for (const bool dark : {false, true}) {
            // Both palettes share one accent colour; the same two rows are drawn once light and
            // once dark.
            qApp->setPalette(dark ? darkPalette(QColor(0x35, 0x84, 0xe4)) : lightPalette(QColor(0x35, 0x84, 0xe4)));
            QWidget frame;
            frame.setAutoFillBackground(true);
            // The height holds two 24-pixel rows, at y 4 and y 32, in a 60-pixel frame.
            frame.resize(220, 24 * 2 + 12);
            auto *ltr = new TagMenuView(&frame);
            ltr->setGeometry(0, 4, 220, 24);
            auto *rtl = new TagMenuView(&frame);
            rtl->setLayoutDirection(Qt::RightToLeft);
            rtl->setGeometry(0, 32, 220, 24);
            for (TagMenuView *row : {ltr, rtl}) {
                row->buttons().at(0)->setState(TagButtonState::On);
                row->buttons().at(3)->setState(TagButtonState::Mixed);
                row->buttons().at(4)->setState(TagButtonState::On);
            }
            // grab draws the filled frame and both rows into one image. It is saved beside the
            // test program as tagcolorrow-light.png or tagcolorrow-dark.png.
            const QImage shot = frame.grab().toImage();
            const QString file = QStringLiteral("%1/tagcolorrow-%2.png")
                                     .arg(QCoreApplication::applicationDirPath(), dark ? "dark" : "light");
            QVERIFY(shot.save(file));
        }
        // Restoring the default palette keeps the dark palette from reaching anything that runs
        // afterwards.
        qApp->setPalette(QPalette());
    }
};

QTEST_MAIN(TestTagColorRow)
#include "tst_tagcolorrow.moc"

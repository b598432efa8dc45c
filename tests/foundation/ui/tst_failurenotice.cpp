// The notice of a failed action: one window per failure however often it is asked for, the
// user's names shown as they are (never as markup), and readable however odd the name.
#include "FailureNotice.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

namespace {

// Only visible message boxes count, so a box that is closed but not yet deleted is ignored.
QList<QMessageBox *> shownNotices()
{
    QList<QMessageBox *> boxes;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

} // namespace

class TestFailureNotice : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        for (QMessageBox *box : shownNotices())
            box->close();
        // Closing is processed through the event loop, so the test waits until no notice is shown.
        QTRY_VERIFY(shownNotices().isEmpty());
    }

    void quickRepeatsShowOneWindow()
    {
        // Starts true so that the first call must clear it to pass.
        bool shownBefore = true;
        QPointer<QMessageBox> first =
            showFailureNotice(QStringLiteral("A failed."), QStringLiteral("Why."), &shownBefore);
        QVERIFY(!shownBefore);
        QVERIFY(!first->isModal());
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(showFailureNotice(QStringLiteral("A failed."), QStringLiteral("Why."), &shownBefore),
                     first.data());
            QVERIFY(shownBefore);
        }
        QCOMPARE(shownNotices().size(), 1);
        // Another failure, or the same one for another reason, is a window of its own.
        showFailureNotice(QStringLiteral("A failed."), QStringLiteral("Another reason."));
        showFailureNotice(QStringLiteral("B failed."), QStringLiteral("Why."));
        QCOMPARE(shownNotices().size(), 3);
        // Once closed, the failure is told again.
        first->close();
        // The QPointer turns null once the closed box has been deleted, which the test waits for.
        QTRY_VERIFY(!first);
        QVERIFY(showFailureNotice(QStringLiteral("A failed."), QStringLiteral("Why."), &shownBefore));
        QVERIFY(!shownBefore);
        // Three again: the reopened "A" notice takes the place of the one that was closed.
        QCOMPARE(shownNotices().size(), 3);
    }

    void namesAreShownAsText()
    {
        const QString markup = QStringLiteral("<b>Bold</b> <img src=\"/etc/x\">");
        QMessageBox *box = showFailureNotice(markup, markup);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // The informative text is reached through the label with this object name, the one the box
        // gives it.
        auto *detail = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(detail);
        QCOMPARE(detail->textFormat(), Qt::PlainText);
        QCOMPARE(detail->text(), markup);
    }

    void noticeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Work"
                               << "Work";
        QTest::newRow("quotes") << "My \"Work\" 'x'"
                                << "My \"Work\" 'x'";
        // Each control character, tab and newline included, is expected to become U+FFFD.
        QTest::newRow("control characters") << "a\nb\tc\x01\x7f"
                                            << "a\uFFFDb\uFFFDc\uFFFD\uFFFD";
        QTest::newRow("invalid UTF-8, decoded") << QString::fromUtf8("x\xff") << "x\uFFFD";
        // 255 characters are expected to be cut to the first 40 and the last 40, joined by an
        // ellipsis.
        QTest::newRow("255 bytes") << QString(255, QLatin1Char('n')) << QString(40, 'n') + "…" + QString(40, 'n');
    }

    void noticeName()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(::noticeName(name), shown);
    }
};

QTEST_MAIN(TestFailureNotice)
#include "tst_failurenotice.moc"

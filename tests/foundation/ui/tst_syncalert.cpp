/*
 * Checks that the first-sync prompt turns each of its buttons, and Escape, into the matching
 * choice, and that it shows the expected title, text and buttons. The prompt blocks in a modal
 * message box, so a zero-interval timer started beforehand polls for the active modal box from
 * inside that box's event loop. Once the box is visible, the timer records its texts and buttons
 * and then presses the row's button or Escape; the test compares the returned choice and the
 * recorded texts afterwards.
 */
#include "MessageBoxSyncPrompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class SyncAlertTest : public QObject
{
    Q_OBJECT

private slots:
    void buttonsAnswerTheQuestion_data()
    {
        QTest::addColumn<QString>("press"); // a button text, or empty for Escape
        QTest::addColumn<int>("choice");
        QTest::newRow("pull") << "Pull from Synced Folder" << int(SyncDirectionPrompt::Choice::Pull);
        QTest::newRow("push") << "Push to Synced Folder" << int(SyncDirectionPrompt::Choice::Push);
        QTest::newRow("cancel") << "Cancel" << int(SyncDirectionPrompt::Choice::Cancel);
        // An empty press sends Escape instead of clicking, and Escape is expected to give Cancel
        // just as the Cancel button does.
        QTest::newRow("escape") << "" << int(SyncDirectionPrompt::Choice::Cancel);
    }

    void buttonsAnswerTheQuestion()
    {
        QFETCH(QString, press);
        QFETCH(int, choice);
        QString title, body;
        QStringList buttons;
        bool found = false;
        // The box runs its own event loop; answer it from there as soon as it is shown.
        QTimer answer;
        // Interval zero makes the timer fire on every pass of whatever event loop is running,
        // which includes the modal loop started inside askFirstSyncDirection.
        answer.setInterval(0);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Early ticks can come before the box exists or is shown; they return and the timer
            // keeps trying.
            if (!box || !box->isVisible())
                return;
            // Stopped first so that later ticks in the same loop cannot record or press a second
            // time.
            answer.stop();
            found = true;
            title = box->text();
            body = box->informativeText();
            for (QAbstractButton *button : box->buttons())
                buttons << button->text();
            if (press.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == press)
                    button->click();
            }
        });
        answer.start();

        MessageBoxSyncPrompt prompt;
        QCOMPARE(int(prompt.askFirstSyncDirection()), choice);
        QVERIFY(found);
        QCOMPARE(title, QStringLiteral("Sync Trovel Nubi Settings through a Synced Folder"));
        QCOMPARE(body,
                 QStringLiteral("Choose whether to start by downloading preferences from the synced folder "
                                "or uploading from this computer."));
        // Compared as sets, so the test does not depend on the order in which the box lays out its
        // buttons.
        QCOMPARE(QSet<QString>(buttons.begin(), buttons.end()),
                 (QSet<QString>{"Pull from Synced Folder", "Push to Synced Folder", "Cancel"}));
    }
};

QTEST_MAIN(SyncAlertTest)
#include "tst_syncalert.moc"

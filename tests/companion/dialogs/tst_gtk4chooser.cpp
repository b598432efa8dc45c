// GTK 4's chooser, scripted: its forms told apart once it answers, and the completion list its
// name entry leaves open closed.

#include "DialogDriverFixture.h"

class TestGtk4Chooser : public QObject, DialogDriverFixture
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // GTK 4's completion list lies inside its name entry and covers the dialog's path bar; Escape
    // would cancel the dialog. It is closed with a caret key, pressed only while the list shows
    // and the entry has the focus, and then the selection the caret key moved comes back.
    void gtk4CompletionListIsClosedWithACaretKey_data()
    {
        QTest::addColumn<bool>("listOpens");
        QTest::addColumn<bool>("focusMoves");
        // A click on a folder that is refused (it is gone) touches nothing, the watch included.
        QTest::addColumn<bool>("refusedClick");
        QTest::addColumn<QList<Keystroke>>("keys");
        const QList<Keystroke> caretKey{Keystroke::CaretRight};
        QTest::newRow("the list opens") << true << false << false << caretKey;
        QTest::newRow("no list") << false << false << false << QList<Keystroke>{};
        QTest::newRow("the focus moved on") << true << true << false << QList<Keystroke>{};
        QTest::newRow("a refused click meanwhile") << true << false << true << caretKey;
    }
    void gtk4CompletionListIsClosedWithACaretKey()
    {
        QFETCH(bool, listOpens);
        QFETCH(bool, focusMoves);
        QFETCH(bool, refusedClick);
        QFETCH(QList<Keystroke>, keys);
        const AXElement window = gtkSave(folder(QStringLiteral("start")));
        const AXElement entry = m_ax->element(QStringLiteral("name"));
        const AXElement save = m_ax->element(QStringLiteral("default"));
        m_ax->setAttribute(entry, AXAttribute::SelectedTextRange, AXValue::range(0, 6));
        const AXElement other = m_ax->add(window, AXNode(AXRole::TextField).tag(QStringLiteral("other")));
        const AXElement list = m_ax->add(entry, AXNode(AXRole::Group).frame(QRectF(100, 130, 1, 1)));
        const QString target = folder(QStringLiteral("target"));
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != save || action != AXAction::Press)
                return AXError::ActionUnsupported; // GTK 4's entry cannot be activated
            m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(target).toString());
            if (listOpens) // over the path bar, as the name comes back
                Scheduler::main().after(
                    0.3, [&] { m_ax->setAttribute(list, AXAttribute::Size, AXValue::size(QSizeF(700, 50))); });
            if (focusMoves)
                m_ax->setFocusedElement(kApp, other);
            return AXError::Success;
        });
        m_keys->setHandler([&](Keystroke keystroke) {
            QVERIFY(keystroke != Keystroke::Escape);
            if (keystroke != Keystroke::CaretRight)
                return;
            m_ax->setAttribute(list, AXAttribute::Size, AXValue::size(QSizeF(1, 1)));
            m_ax->setAttribute(entry, AXAttribute::SelectedTextRange, AXValue::range(6, 0));
        });

        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        m_clock->clock.advance(0.1);
        if (refusedClick)
            QCOMPARE(drive(m_dir.filePath(QStringLiteral("gone/"))), Route::Refused);
        m_clock->clock.advance(GoToFolderField::restoreTimeout + GoToFolderField::popupWatch);
        QCOMPARE(m_keys->posted(), keys);
        QCOMPARE(valueOf(entry), QStringLiteral("report.txt"));
        QCOMPARE(entry.copyAttributeValue(AXAttribute::SelectedTextRange).value.toValue(),
                 std::optional<AXValue>(AXValue::range(0, 6)));
    }

    // A GTK 4 chooser too busy to answer while its form is looked at ahead of a click (as
    // GTK 4 is while it builds its first chooser) is looked at again at the click: its Open
    // form goes through its keystroke, not walked as a chooser of unknown form.
    void aBusyGtk4ChooserIsToldApartOnceItAnswers()
    {
        gtk4Open(false, QString());
        const AXElement bar = m_ax->element(QStringLiteral("path bar"));
        m_ax->setAttributeError(bar, AXAttribute::Title, AXError::CannotComplete);
        {
            const AXQuickReads quick(0.04);
            m_field->formOf(m_ax->element(QStringLiteral("location")));
            QVERIFY(quick.unanswered());
        }
        m_ax->clearAttributeError(bar, AXAttribute::Title);
        QCOMPARE(m_field->formOf(m_ax->element(QStringLiteral("location"))), GoToFolderField::DialogForm::GtkOpen);
        QCOMPARE(drive(folder(QStringLiteral("target")) + QLatin1Char('/')), Route::Keystroke);
    }
};

QTEST_GUILESS_MAIN(TestGtk4Chooser)
#include "tst_gtk4chooser.moc"

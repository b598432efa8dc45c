// KDE's dialogs, scripted: the file dialog goes through its own path box, the folder chooser
// follows its box.

#include "DialogDriverFixture.h"

class TestKdeFileDialog : public QObject, DialogDriverFixture
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // KDE's file dialog opens a path box of its own: it goes through its keystroke, the typed
    // name is never touched, and Return may go to that box once it holds an existing folder.
    void kdeFileDialogUsesItsOwnPathBox_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("open") << false;
        QTest::newRow("save") << true;
    }
    void kdeFileDialogUsesItsOwnPathBox()
    {
        QFETCH(bool, save);
        kdeFileDialog(save, folder(QStringLiteral("start")));
        QCOMPARE(drive(folder(QStringLiteral("target")) + QLatin1Char('/')), Route::Keystroke);
        QVERIFY(m_keys->posted().isEmpty());

        const AXElement path = m_ax->element(QStringLiteral("path"));
        m_ax->setFocusedElement(kApp, path);
        path.setAttributeValue(AXAttribute::Value, folder(QStringLiteral("target")) + QStringLiteral("/out.txt"));
        QVERIFY(!m_field->mayPressReturn(path));
        path.setAttributeValue(AXAttribute::Value, folder(QStringLiteral("target")) + QLatin1Char('/'));
        QVERIFY(m_field->mayPressReturn(path));
        QCOMPARE(valueOf(m_ax->element(QStringLiteral("name"))), QStringLiteral("report.txt"));
        QVERIFY(m_ax->actions().isEmpty());
    }

    // KDE's path box is the field its keystroke would focus: a click while it has the focus goes
    // into it. Its name box is a combo box beside a check box too, but among labels; other
    // dialogs' fields are none.
    void kdePathBoxIsTheGoToFolderField_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("isGoToFolderField");
        QTest::newRow("KDE's path box") << QStringLiteral("KDE") << QStringLiteral("path") << true;
        QTest::newRow("KDE's name box") << QStringLiteral("KDE") << QStringLiteral("name") << false;
        QTest::newRow("a name box among labels") << QStringLiteral("labelled") << QStringLiteral("name") << false;
        QTest::newRow("GTK's name entry") << QStringLiteral("GTK") << QStringLiteral("name") << false;
    }
    void kdePathBoxIsTheGoToFolderField()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, field);
        QFETCH(bool, isGoToFolderField);
        const QString start = folder(QStringLiteral("start"));
        if (dialog == QLatin1String("KDE")) {
            kdeFileDialog(true, start);
        } else if (dialog == QLatin1String("GTK")) {
            gtkSave(start);
        } else {
            m_ax->addWindow(
                kApp,
                AXNode(AXRole::Window)
                    .id(QStringLiteral("save-panel"))
                    .children({AXNode(AXRole::Group)
                                   .children({
                                       AXNode(AXRole::StaticText).title(QStringLiteral("Name:")),
                                       AXNode(AXRole::PopUpButton)
                                           .children({
                                               AXNode(AXRole::TextField).value(QStringLiteral("out.txt")).tag(field),
                                           }),
                                       AXNode(AXRole::CheckBox).title(QStringLiteral("Add an extension")),
                                   })}));
        }
        QCOMPARE(m_field->isGoToFolderField(m_ax->element(field)), isGoToFolderField);
    }

    // A KDE dialog's tree is large and every element of it a round trip: the searches that tell
    // its form (no GTK chooser's button, no GTK name entry) find nothing there. They are made
    // once per navigation, at the click, not again for Return into its path box; made by the
    // look ahead the dialog gets when it is attached, they are not made at the click at all.
    void kdeFileDialogIsSearchedOnce_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("lookedAtBefore");
        QTest::newRow("open") << false << false;
        QTest::newRow("open, looked at before") << false << true;
        QTest::newRow("save") << true << false;
        QTest::newRow("save, looked at before") << true << true;
    }
    void kdeFileDialogIsSearchedOnce()
    {
        QFETCH(bool, save);
        QFETCH(bool, lookedAtBefore);
        const QString target = folder(QStringLiteral("target")) + QLatin1Char('/');
        kdeFileDialog(save, folder(QStringLiteral("start")), 60);
        const std::optional<AXElement> focused = focusedOf(*m_ax);
        QVERIFY(focused);
        // What a look ahead at the dialog costs, made by a driver that knew nothing of it.
        m_ax->resetRequestCount();
        QVERIFY(m_field->formOf(*focused) != GoToFolderField::DialogForm::Other);
        const int look = m_ax->requestCount();
        m_field = std::make_unique<GoToFolderField>(*m_ax, *m_keys);
        if (lookedAtBefore)
            m_field->formOf(*focused);

        m_ax->resetRequestCount();
        QCOMPARE(drive(target), Route::Keystroke);
        const int click = m_ax->requestCount();
        const AXElement path = m_ax->element(QStringLiteral("path"));
        m_ax->setFocusedElement(kApp, path);
        path.setAttributeValue(AXAttribute::Value, target);
        m_ax->resetRequestCount();
        QVERIFY(m_field->mayPressReturn(path));
        const int atReturn = m_ax->requestCount();
        qInfo("the look ahead: %d requests; the click: %d; Return: %d", look, click, atReturn);
        if (lookedAtBefore)
            QVERIFY2((click + atReturn) * 4 < look,
                     qPrintable(QStringLiteral("%1 of %2").arg(click + atReturn).arg(look)));
        else
            QVERIFY2(atReturn * 4 < click, qPrintable(QStringLiteral("%1 of %2").arg(atReturn).arg(click)));
        QVERIFY(m_keys->posted().isEmpty());
        QCOMPARE(valueOf(m_ax->element(QStringLiteral("name"))), QStringLiteral("report.txt"));
    }

    // KDE's folder chooser follows the folder written into its box: an existing folder is
    // written there and nothing else is done: no keystroke, no button.
    void kdeFolderChooserIsWrittenNeverAnswered()
    {
        const QString start = folder(QStringLiteral("start"));
        kdeFolderChooser(start);
        const AXElement box = m_ax->element(QStringLiteral("box"));
        const QString target = folder(QStringLiteral("target")) + QLatin1Char('/');

        QCOMPARE(drive(start + QStringLiteral("/missing/")), Route::Refused);
        QCOMPARE(valueOf(box), start);

        QCOMPARE(drive(target), Route::Driven);
        QCOMPARE(valueOf(box), target);
        QVERIFY(!m_field->isRestoring());

        // Return in the box itself would choose the folder it holds.
        m_ax->setFocusedElement(kApp, box);
        QVERIFY(!m_field->mayPressReturn(box));
        QVERIFY(m_keys->posted().isEmpty());
        QVERIFY(m_ax->actions().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKdeFileDialog)
#include "tst_kdefiledialog.moc"

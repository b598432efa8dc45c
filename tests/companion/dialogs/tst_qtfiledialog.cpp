// Qt's file dialog, scripted: every folder name reached, through its name field or its file
// list, and never an answer.

#include "DialogDriverFixture.h"

#include <utility>

class TestQtFileDialog : public QObject, DialogDriverFixture
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The name field has the focus when the dialog opens: Return goes there, which the dialog
    // takes at once (its default button, pressed from outside, clicks itself only a moment
    // later, reading the field then). The user may have moved the focus: the button is pressed.
    void qtDialogPressesItsDefaultButton_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::newRow("name field focused") << QStringLiteral("name");
        QTest::newRow("folder box focused") << QStringLiteral("lookIn");
    }
    void qtDialogPressesItsDefaultButton()
    {
        QFETCH(QString, focused);
        const AXElement window = qtDialog(folder(QStringLiteral("start")), QStringLiteral("File name:"));
        m_ax->setFocusedElement(kApp, m_ax->element(focused));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        const QString target = folder(QStringLiteral("target"));
        QString textWhenPressed;
        auto press = [&] {
            textWhenPressed = valueOf(name);
            m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(target).toString());
            m_ax->setAttribute(name, AXAttribute::Value, QString());
        };
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != m_ax->element(QStringLiteral("default")) || action != AXAction::Press)
                return AXError::ActionUnsupported;
            press();
            return AXError::Success;
        });
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::Return && focused == QLatin1String("name"))
                press();
        });
        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        QCOMPARE(textWhenPressed, target + QLatin1Char('/'));
        m_clock->clock.advance(0.1);
        QCOMPARE(valueOf(name), QStringLiteral("notes.txt"));
        QCOMPARE(m_keys->posted(),
                 focused == QLatin1String("name") ? QList<Keystroke>{Keystroke::Return} : QList<Keystroke>{});
    }

    // The user types into the name field between the folder written there and Return: Return is
    // not pressed (the dialog would answer with the folder and the keys), and the keys go into
    // the name that comes back, in place of the selection the user left there.
    void qtDialogTypedIntoIsNotAnswered()
    {
        const QString start = folder(QStringLiteral("start"));
        const QString target = folder(QStringLiteral("target"));
        ScriptedQtFileDialog qt(*m_ax, kApp, start, QStringLiteral("notes.txt"), m_keys.get());
        QCOMPARE(qt.nameField.setAttributeValue(AXAttribute::SelectedTextRange, AXValue::range(0, 5)),
                 AXError::Success);
        bool typed = false, looking = false;
        m_ax->setRequestHook([&](const QString &attribute) {
            if (attribute != AXAttribute::Value || typed || std::exchange(looking, true))
                return;
            if (qt.name() == target + QLatin1Char('/')) {
                typed = true;
                m_ax->setAttribute(qt.nameField, AXAttribute::Value, qt.name() + QStringLiteral("ab"));
            }
            looking = false;
        });
        QCOMPARE(drive(target + QLatin1Char('/')), Route::Refused);
        m_clock->clock.advance(GoToFolderField::restorePoll);
        m_ax->setRequestHook({});
        QVERIFY(typed);
        QVERIFY(!m_field->isRestoring());
        QVERIFY(m_keys->posted().isEmpty());
        QVERIFY(qt.presses.isEmpty());
        QCOMPARE(qt.answered(), std::nullopt);
        QCOMPARE(qt.shows(), start);
        QCOMPARE(qt.name(), QStringLiteral("ab.txt"));
        QVERIFY(m_field->takeUserTyped());
    }

    // Every folder name reaches a Qt dialog, the name the user typed back with its selection,
    // and the dialog never takes a name for its answer: a folder whose path its name field can
    // hold is written there whole; one whose path holds a double quote (which the field would
    // split into names) is reached through the field up to the folder above the quoted name,
    // then as the selected row of the file list with the field emptied.
    void qtDialogReachesEveryFolderName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("throughList");
        QTest::addColumn<bool>("listView"); // the user switched the dialog to its list view
        for (const HostileFolderName &name : hostileFolderNames()) {
            if (name.isUtf8())
                QTest::newRow(name.label) << name.bytes << name.text().contains(QLatin1Char('"')) << false;
        }
        QTest::newRow("quote below a quote") << QByteArray("say \"hi\"/it's \"q\"") << true << false;
        QTest::newRow("quotes, list view") << QByteArray("say \"hi\"/it's \"q\"") << true << true;
    }
    void qtDialogReachesEveryFolderName()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, throughList);
        QFETCH(bool, listView);
        const QString names = folder(QStringLiteral("names"));
        const QString target = folder(QStringLiteral("names/") + HostileFolderName{"", name}.text());
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inner")));
        const auto removeNames = qScopeGuard([&] { QDir(names).removeRecursively(); });
        ScriptedQtFileDialog qt(*m_ax, kApp, folder(QStringLiteral("start")), QStringLiteral("notes.txt"),
                                m_keys.get());
        qt.listMode = listView;
        if (listView)
            folder(QStringLiteral("names/a sibling")); // the first row, the only one its list view tells
        QCOMPARE(qt.nameField.setAttributeValue(AXAttribute::SelectedTextRange, AXValue::range(0, 5)),
                 AXError::Success);

        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        for (int step = 0; step < 200 && m_field->isRestoring(); ++step)
            m_clock->clock.advance(GoToFolderField::restorePoll);

        QVERIFY(!m_field->isRestoring());
        QCOMPARE(qt.answered(), std::nullopt);
        QCOMPARE(qt.shows(), target);
        QCOMPARE(qt.name(), QStringLiteral("notes.txt"));
        QCOMPARE(qt.nameField.copyAttributeValue(AXAttribute::SelectedTextRange).value.toValue()->rangeValue(),
                 std::optional(std::pair<qint64, qint64>(0, 5)));
        // What the field held at each press of the default button, and the row selected then.
        QList<std::pair<QString, QString>> expected;
        if (!throughList) {
            expected = {{target + QLatin1Char('/'), QString()}};
        } else {
            expected = {{names + QLatin1Char('/'), QString()}};
            for (const QString &part : QString::fromUtf8(name).split(QLatin1Char('/')))
                expected.append({QString(), part});
        }
        QCOMPARE(qt.presses, expected);
    }

    // A walk through a Qt dialog's file list that cannot go on (a hidden folder, which the
    // dialog does not list) ends in time: the dialog back where it was, the typed name back,
    // nothing answered.
    void qtDialogWalkThatCannotGoOnGoesBack()
    {
        const QString names = folder(QStringLiteral("names"));
        const QString target = folder(QStringLiteral("names/.say \"hidden\""));
        const auto removeNames = qScopeGuard([&] { QDir(names).removeRecursively(); });
        const QString start = folder(QStringLiteral("start"));
        ScriptedQtFileDialog qt(*m_ax, kApp, start, QStringLiteral("notes.txt"));
        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        for (int step = 0; step < 400 && m_field->isRestoring(); ++step)
            m_clock->clock.advance(GoToFolderField::restorePoll);
        QVERIFY(!m_field->isRestoring());
        QCOMPARE(qt.answered(), std::nullopt);
        QCOMPARE(qt.shows(), start);
        QCOMPARE(qt.name(), QStringLiteral("notes.txt"));
        const QList<std::pair<QString, QString>> presses = {{names + QLatin1Char('/'), QString()},
                                                            {start + QLatin1Char('/'), QString()}};
        QCOMPARE(qt.presses, presses);
    }
};

QTEST_GUILESS_MAIN(TestQtFileDialog)
#include "tst_qtfiledialog.moc"

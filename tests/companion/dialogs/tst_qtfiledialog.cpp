// Qt's file dialog, scripted: every folder name reached, through its name field or its file
// list, and never an answer.

#include "DialogDriverFixture.h"

class TestQtFileDialog : public QObject, DialogDriverFixture
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The name field has the focus when the dialog opens; the user may have moved it.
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
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != m_ax->element(QStringLiteral("default")) || action != AXAction::Press)
                return AXError::ActionUnsupported;
            textWhenPressed = valueOf(name);
            m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(target).toString());
            m_ax->setAttribute(name, AXAttribute::Value, QString());
            return AXError::Success;
        });
        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        QCOMPARE(textWhenPressed, target + QLatin1Char('/'));
        m_clock->clock.advance(0.1);
        QCOMPARE(valueOf(name), QStringLiteral("notes.txt"));
        QVERIFY(m_keys->posted().isEmpty());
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
        ScriptedQtFileDialog qt(*m_ax, kApp, folder(QStringLiteral("start")), QStringLiteral("notes.txt"));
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

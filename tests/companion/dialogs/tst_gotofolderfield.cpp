// The driving of dialogs without a Go to Folder field of their own, on scripted dialogs: the
// typed name survives, and Return never reaches a field that does not hold an existing folder or
// a dialog that would take the folder as its answer.

#include "DialogDriverFixture.h"

#include <utility>

class TestGoToFolderField : public QObject, DialogDriverFixture
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // GTK 3 goes where its name entry says when the entry is activated; GTK 4's entry cannot be
    // activated from outside, and there its Save button goes to the folder the entry holds. An
    // entry known to be GTK 4's is not asked to activate: its "activate" does nothing.
    void gtkSaveKeepsTheTypedName_data()
    {
        QTest::addColumn<bool>("entryActivates");
        QTest::addColumn<QString>("toolkit");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("GTK 3: the entry") << true << QStringLiteral("gtk") << QStringList{AXAction::Confirm};
        QTest::newRow("an entry without activation: the Save button")
            << false << QString() << QStringList{AXAction::Confirm, AXAction::Press};
        QTest::newRow("GTK 4: the Save button") << false << QStringLiteral("GTK") << QStringList{AXAction::Press};
    }
    void gtkSaveKeepsTheTypedName()
    {
        QFETCH(bool, entryActivates);
        QFETCH(QString, toolkit);
        QFETCH(QStringList, actions);
        if (!toolkit.isEmpty())
            m_ax->setToolkit(kApp, toolkit);
        const AXElement window = gtkSave(folder(QStringLiteral("start")));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        const AXElement save = m_ax->element(QStringLiteral("default"));
        const QString target = folder(QStringLiteral("target"));
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            const AXElement goes = entryActivates ? name : save;
            if (element != goes || action != (entryActivates ? AXAction::Confirm : AXAction::Press))
                return AXError::ActionUnsupported;
            const QString text = valueOf(name);
            Scheduler::main().after(0.2, [&, text] {
                m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(text).toString());
                m_ax->setAttribute(name, AXAttribute::Value, QString()); // GTK empties the entry
            });
            return AXError::Success;
        });

        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        QVERIFY(m_keys->posted().isEmpty()); // nothing typed into the dialog
        QCOMPARE(actionsPerformed(), actions);
        QVERIFY(focusedOf(*m_ax) == name);
        QVERIFY(m_field->isRestoring());
        m_clock->clock.advance(0.3);
        QVERIFY(!m_field->isRestoring());
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));
    }

    // The folder goes into a GTK Save entry as its absolute path with a trailing "/", the one
    // form the chooser's own parsing takes as exactly that folder whatever its name holds ("~"
    // and a scheme count only at the start), and the entry is activated only while it holds
    // that text: a chooser that completed it meanwhile with the folder's only entry ("inner/")
    // would go there instead, or answer with a file. The scripted chooser goes where the text
    // at its activation says, and completes each folder's text once, as it does when it has
    // listed the folder.
    void gtkSaveGoesWithExactlyTheFolderText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("completes");
        QTest::newRow("~tilde") << QStringLiteral("~tilde") << false;
        QTest::newRow("file:") << QStringLiteral("file:") << false;
        QTest::newRow("leading space") << QStringLiteral(" lead") << false;
        QTest::newRow("trailing space") << QStringLiteral("trail ") << false;
        QTest::newRow("asterisk") << QStringLiteral("star*dir") << false;
        QTest::newRow("backslash") << QStringLiteral("back\\slash") << false;
        QTest::newRow("control characters") << QStringLiteral("tab\there\nline\rcr") << false;
        QTest::newRow("U+FEFF first") << QStringLiteral("\uFEFFbom") << false;
        QTest::newRow("255 bytes") << QString(255, QLatin1Char('n')) << false;
        QTest::newRow("plain, completed") << QStringLiteral("plain") << true;
        QTest::newRow("~tilde, completed") << QStringLiteral("~tilde") << true;
        QTest::newRow("trailing space, completed") << QStringLiteral("trail ") << true;
    }
    void gtkSaveGoesWithExactlyTheFolderText()
    {
        QFETCH(QString, name);
        QFETCH(bool, completes);
        const AXElement window = gtkSave(folder(QStringLiteral("start")));
        const AXElement entry = m_ax->element(QStringLiteral("name"));
        m_ax->setAttribute(entry, AXAttribute::SelectedTextRange, AXValue::range(0, 6));
        const QString target = folder(QStringLiteral("names/") + name);
        folder(QStringLiteral("names/") + name + QStringLiteral("/inner"));
        QStringList completed;
        m_ax->setWriteHandler([&](const AXElement &element, const QString &attribute, const AXAttributeValue &value) {
            m_ax->setAttribute(element, attribute, value);
            const QString text = value.toString().value_or(QString());
            if (completes && attribute == AXAttribute::Value && text.endsWith(QLatin1Char('/'))
                && !completed.contains(text)) {
                completed.append(text);
                m_ax->setAttribute(element, attribute, text + QStringLiteral("inner/"));
            }
            return AXError::Success;
        });
        QStringList activatedWith;
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != entry || action != AXAction::Confirm)
                return AXError::ActionUnsupported;
            const QString text = valueOf(entry);
            activatedWith.append(text);
            if (text.startsWith(QLatin1Char('/')) && text.endsWith(QLatin1Char('/')) && QFileInfo(text).isDir()) {
                m_ax->setAttribute(window, AXAttribute::Document,
                                   QUrl::fromLocalFile(QDir::cleanPath(text)).toString());
                m_ax->setAttribute(entry, AXAttribute::Value, QString()); // GTK empties the entry
            }
            return AXError::Success;
        });

        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        m_clock->clock.advance(GoToFolderField::restoreTimeout);
        QCOMPARE(activatedWith, QStringList{target + QLatin1Char('/')});
        QCOMPARE(shownBy(window), target);
        QVERIFY(!m_field->isRestoring());
        QCOMPARE(valueOf(entry), QStringLiteral("report.txt"));
        QCOMPARE(entry.copyAttributeValue(AXAttribute::SelectedTextRange).value.toValue(),
                 std::optional<AXValue>(AXValue::range(0, 6)));
        QVERIFY(m_keys->posted().isEmpty());
    }

    // A busy chooser goes to the folder after the name came back (it was waited for in vain), and
    // empties its entry then, or completes the emptied entry with the folder's only entry: the
    // name comes back again, with its selection. What the user typed meanwhile stays.
    void aNameTheChooserTookLateComesBackAgain_data()
    {
        QTest::addColumn<QString>("leftByChooser");
        QTest::addColumn<QString>("expected");
        QTest::newRow("emptied") << QString() << QStringLiteral("report.txt");
        QTest::newRow("completed with a folder") << QStringLiteral("inner/") << QStringLiteral("report.txt");
        QTest::newRow("completed with a file") << QStringLiteral("notes.txt") << QStringLiteral("report.txt");
        QTest::newRow("typed by the user") << QStringLiteral("summary.txt") << QStringLiteral("summary.txt");
    }
    void aNameTheChooserTookLateComesBackAgain()
    {
        QFETCH(QString, leftByChooser);
        QFETCH(QString, expected);
        const AXElement window = gtkSave(folder(QStringLiteral("start")));
        const AXElement entry = m_ax->element(QStringLiteral("name"));
        m_ax->setAttribute(entry, AXAttribute::SelectedTextRange, AXValue::range(0, 6));
        const QString target = folder(QStringLiteral("target"));
        folder(QStringLiteral("target/inner"));
        QFile(target + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);
        TaskHandle late;
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != entry || action != AXAction::Confirm)
                return AXError::ActionUnsupported;
            late = Scheduler::main().after(GoToFolderField::restoreTimeout + 0.2, [&] {
                m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(target).toString());
                m_ax->setAttribute(entry, AXAttribute::Value, leftByChooser);
                m_ax->setAttribute(entry, AXAttribute::SelectedTextRange, AXValue::range(0, 0));
            });
            return AXError::Success;
        });

        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        m_clock->clock.advance(GoToFolderField::restoreTimeout + 0.1);
        QCOMPARE(valueOf(entry), QStringLiteral("report.txt")); // waited for in vain: back already
        m_clock->clock.advance(GoToFolderField::restoreTimeout + GoToFolderField::popupWatch);
        QCOMPARE(shownBy(window), target);
        QCOMPARE(valueOf(entry), expected);
        if (expected == QStringLiteral("report.txt"))
            QCOMPARE(entry.copyAttributeValue(AXAttribute::SelectedTextRange).value.toValue(),
                     std::optional<AXValue>(AXValue::range(0, 6)));
        QVERIFY(m_keys->posted().isEmpty());
    }

    // With an empty name the dialog's default button cannot be pressed, and the dialog makes it
    // pressable only a moment after the name got any text; until then the entry's activation
    // (GTK 3) and the button (GTK 4) are taken and do nothing. The dialog is made to go once
    // the button can be pressed, on the first click, and the name comes back empty.
    void anEmptyNameGoesOnceTheButtonCanBePressed_data()
    {
        QTest::addColumn<bool>("entryActivates");
        QTest::newRow("GTK 3: the entry") << true;
        QTest::newRow("GTK 4: the Save button") << false;
    }
    void anEmptyNameGoesOnceTheButtonCanBePressed()
    {
        QFETCH(bool, entryActivates);
        const AXElement window = gtkSave(folder(QStringLiteral("start")));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        const AXElement save = m_ax->element(QStringLiteral("default"));
        const QString target = folder(QStringLiteral("target"));
        m_ax->setAttribute(name, AXAttribute::Value, QString());
        m_ax->setAttribute(save, AXAttribute::Enabled, false);
        std::optional<double> textSince;
        TaskHandle dialog = Scheduler::main().every(0.01, [&] {
            if (valueOf(name).isEmpty()) {
                textSince.reset();
                m_ax->setAttribute(save, AXAttribute::Enabled, false);
            } else if (!textSince) {
                textSince = Scheduler::main().now();
            } else if (Scheduler::main().now() >= *textSince + 0.15) {
                m_ax->setAttribute(save, AXAttribute::Enabled, true);
            }
        });
        int ignored = 0;
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != (entryActivates ? name : save)
                || action != (entryActivates ? AXAction::Confirm : AXAction::Press))
                return AXError::ActionUnsupported;
            if (save.copyAttributeValue(AXAttribute::Enabled).value.toBool() != true) {
                ++ignored;
                return AXError::Success;
            }
            m_ax->setAttribute(window, AXAttribute::Document,
                               QUrl::fromLocalFile(QDir::cleanPath(valueOf(name))).toString());
            return AXError::Success;
        });

        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        m_clock->clock.advance(1.0);
        dialog.cancel();
        QCOMPARE(shownBy(window), target);
        QCOMPARE(ignored, 0);
        QVERIFY(!m_field->isRestoring());
        QCOMPARE(valueOf(name), QString());
        QVERIFY(m_keys->posted().isEmpty());
    }

    // After the name came back, a completion pop-up hanging from the name entry is closed with
    // Escape, which is pressed only while the pop-up is open and the entry has the focus (it
    // would cancel the dialog otherwise); the selection the user had comes back with the name.
    // Qt's pop-ups are not in the accessibility tree: the window system shows them. A pop-up that
    // closed (GTK keeps its window among the application's, hidden) or closes by itself just
    // before the key gets no Escape: it would cancel the dialog.
    void saveClosesTheLeftOverPopup_data()
    {
        QTest::addColumn<QRectF>("popupFrame"); // empty: the dialog opens none
        QTest::addColumn<bool>("onlyOnScreen"); // the pop-up is not in the accessibility tree
        QTest::addColumn<bool>("focusMoves");   // the user moved on in the dialog meanwhile
        QTest::addColumn<QString>("closes");    // "hidden": closed, still listed; "by itself": at the focus read
        QTest::addColumn<int>("escapes");
        const QRectF below(100, 124, 300, 80), above(100, 20, 300, 80), elsewhere(600, 500, 300, 80);
        QTest::newRow("pop-up below the entry") << below << false << false << QString() << 1;
        QTest::newRow("pop-up above the entry") << above << false << false << QString() << 1;
        QTest::newRow("no pop-up") << QRectF() << false << false << QString() << 0;
        QTest::newRow("another window of the application") << elsewhere << false << false << QString() << 0;
        QTest::newRow("the focus moved to another field") << below << false << true << QString() << 0;
        QTest::newRow("pop-up only on the screen") << below << true << false << QString() << 1;
        QTest::newRow("another pop-up only on the screen") << elsewhere << true << false << QString() << 0;
        QTest::newRow("a closed pop-up still listed") << below << false << false << QStringLiteral("hidden") << 0;
        QTest::newRow("a pop-up that closes before the key")
            << below << false << false << QStringLiteral("by itself") << 0;
        QTest::newRow("a screen pop-up that closes before the key")
            << below << true << false << QStringLiteral("by itself") << 0;
    }
    void saveClosesTheLeftOverPopup()
    {
        QFETCH(QRectF, popupFrame);
        QFETCH(bool, onlyOnScreen);
        QFETCH(bool, focusMoves);
        QFETCH(QString, closes);
        QFETCH(int, escapes);
        FakeWindowServer screen;
        WindowServerScope screenScope(&screen);
        const AXElement window = gtkSave(folder(QStringLiteral("start")));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        m_ax->setAttribute(name, AXAttribute::Position, AXValue::point(QPointF(100, 100)));
        m_ax->setAttribute(name, AXAttribute::Size, AXValue::size(QSizeF(300, 24)));
        m_ax->setAttribute(name, AXAttribute::SelectedTextRange, AXValue::range(0, 6));
        const AXElement other = m_ax->add(window, AXNode(AXRole::TextField).tag(QStringLiteral("other")));
        const QString target = folder(QStringLiteral("target"));
        AXElement popup;
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != name || action != AXAction::Confirm)
                return AXError::ActionUnsupported;
            m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(target).toString());
            m_ax->setAttribute(name, AXAttribute::SelectedTextRange, AXValue::range(0, 0));
            if (!popupFrame.isEmpty() && onlyOnScreen)
                screen.setPopups(kApp, {popupFrame.toRect()});
            else if (!popupFrame.isEmpty())
                popup = m_ax->addWindow(kApp, AXNode(AXRole::Window).frame(popupFrame));
            if (!popup.isNull() && closes == QLatin1String("hidden"))
                m_ax->setAttribute(popup, AXAttribute::Hidden, true);
            if (focusMoves)
                m_ax->setFocusedElement(kApp, other);
            return AXError::Success;
        });
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::Escape && !popup.isNull())
                m_ax->destroy(popup);
            if (keystroke == Keystroke::Escape)
                screen.setPopups(kApp, {});
        });

        // The pop-up goes as the watch asks where the focus is, between its look and the key.
        bool opened = false;
        if (closes == QLatin1String("by itself")) {
            m_ax->setRequestHook([&](const QString &attribute) {
                if (attribute != AXAttribute::FocusedUIElement || !std::exchange(opened, false))
                    return;
                if (!popup.isNull())
                    m_ax->destroy(popup);
                screen.setPopups(kApp, {});
            });
        }

        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        opened = true;
        m_clock->clock.advance(GoToFolderField::restorePoll + 0.01);
        QVERIFY(!m_field->isRestoring());
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));
        QCOMPARE(name.copyAttributeValue(AXAttribute::SelectedTextRange).value.toValue(),
                 std::optional<AXValue>(AXValue::range(0, 6)));
        m_clock->clock.advance(GoToFolderField::popupWatch + 0.1);
        m_ax->setRequestHook({});
        QCOMPARE(m_keys->count(Keystroke::Escape), escapes);
        QCOMPARE(m_keys->posted().size(), escapes); // nothing else typed into the dialog
    }

    // GTK 4 tells its buttons late after a change: a Save button not found at once is asked
    // again, and the dialog still goes to the folder on the first click.
    void aDefaultButtonFoundLateIsStillPressed()
    {
        const AXElement window = gtkSave(folder(QStringLiteral("start")));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        const AXElement save = m_ax->element(QStringLiteral("default"));
        const QString target = folder(QStringLiteral("target"));
        m_ax->setAttributeError(window, AXAttribute::DefaultButton, AXError::NoValue);
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != save || action != AXAction::Press)
                return AXError::ActionUnsupported; // GTK 4's entry cannot be activated
            m_ax->setAttribute(window, AXAttribute::Document,
                               QUrl::fromLocalFile(QDir::cleanPath(valueOf(name))).toString());
            return AXError::Success;
        });
        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        m_clock->clock.advance(0.3);
        QVERIFY(m_field->isRestoring());
        QCOMPARE(valueOf(name), target + QLatin1Char('/'));
        m_ax->clearAttributeError(window, AXAttribute::DefaultButton);
        m_clock->clock.advance(2 * GoToFolderField::restorePoll + 0.01);
        QCOMPARE(window.copyAttributeValue(AXAttribute::Document).value.toString(),
                 std::optional<QString>(QUrl::fromLocalFile(target).toString()));
        QVERIFY(!m_field->isRestoring());
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));

        // One that never comes: the name is put back and the dialog left where it was.
        m_ax->setAttribute(window, AXAttribute::Document,
                           QUrl::fromLocalFile(folder(QStringLiteral("start"))).toString());
        m_ax->setAttributeError(window, AXAttribute::DefaultButton, AXError::NoValue);
        drive(target + QLatin1Char('/'));
        m_clock->clock.advance(GoToFolderField::activationTimeout + 0.1);
        QVERIFY(!m_field->isRestoring());
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));
    }

    void theNameComesBackWhenTheDialogDoesNotMove()
    {
        gtkSave(folder(QStringLiteral("start")));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        m_ax->setActionHandler([](const AXElement &, const QString &) { return AXError::Success; });
        QCOMPARE(drive(folder(QStringLiteral("target")) + QLatin1Char('/')), Route::Driven);
        m_clock->clock.advance(GoToFolderField::restoreTimeout - 0.1);
        QVERIFY(m_field->isRestoring());
        m_clock->clock.advance(0.2);
        QVERIFY(!m_field->isRestoring());
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));
    }

    // Return goes nowhere unless the field holds a folder that exists, written with its "/".
    void returnNeedsAnExistingFolder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("missing folder") << QStringLiteral("missing/");
        QTest::newRow("a file") << QStringLiteral("file.txt/");
        QTest::newRow("no trailing slash") << QStringLiteral("target");
        QTest::newRow("relative") << QStringLiteral("./target/");
        QTest::newRow("empty") << QString();
    }
    void returnNeedsAnExistingFolder()
    {
        QFETCH(QString, text);
        folder(QStringLiteral("target"));
        QFile file(m_dir.filePath(QStringLiteral("file.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QString written = text.startsWith(QLatin1String("./")) || text.isEmpty() ? text : m_dir.filePath(text);

        // A Save dialog driven through its name entry...
        gtkSave(folder(QStringLiteral("start")));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        QCOMPARE(drive(written), Route::Refused);
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));
        QVERIFY(m_ax->actions().isEmpty());

        // ...and a dialog's own location field.
        gtkOpen(false, written);
        QVERIFY(!m_field->mayPressReturn(m_ax->element(QStringLiteral("location"))));
        QVERIFY(m_keys->posted().isEmpty());
    }

    // A dialog that chooses folders would take a folder in its field as its answer: Return never
    // reaches its own field, and a Qt one gets no field at all.
    void folderChoosingDialogsAreNeverAnswered()
    {
        const QString target = folder(QStringLiteral("target")) + QLatin1Char('/');
        gtkOpen(true, target);
        QVERIFY(!m_field->mayPressReturn(*focusedOf(*m_ax)));

        gtk4Open(true, target);
        QCOMPARE(drive(target), Route::Refused);
        QVERIFY(!m_field->mayPressReturn(*focusedOf(*m_ax)));

        const AXElement qt = qtDialog(folder(QStringLiteral("start")), QStringLiteral("Directory:"));
        QCOMPARE(drive(target), Route::Refused);
        m_ax->setAttribute(m_ax->element(QStringLiteral("name")), AXAttribute::Value, target);
        QVERIFY(!m_field->mayPressReturn(*focusedOf(*m_ax)));
        QCOMPARE(shownBy(qt), folder(QStringLiteral("start")));
        QVERIFY(m_keys->posted().isEmpty());
        QVERIFY(m_ax->actions().isEmpty());
    }

    // A look at a dialog made ahead of a click, with quick reads that run out of time, may stop
    // at any read: what it could not read is no answer, and the form told afterwards, read in
    // full, is the dialog's own wherever the look stopped.
    void aLookCutShortKeepsNothing_data()
    {
        QTest::addColumn<int>("dialog");
        QTest::newRow("KDE folder chooser") << 0;
        QTest::newRow("GTK folder chooser") << 1;
        QTest::newRow("GTK Open") << 2;
        QTest::newRow("GTK Save, its name entry not focused") << 3;
    }
    void aLookCutShortKeepsNothing()
    {
        QFETCH(int, dialog);
        const QString start = folder(QStringLiteral("start"));
        const QString target = folder(QStringLiteral("target")) + QLatin1Char('/');
        if (dialog == 0) {
            kdeFolderChooser(start);
        } else if (dialog == 3) {
            gtkSave(start);
            m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("default")));
        } else {
            gtkFolderChooser(start, 0.1, dialog == 1);
        }
        const std::optional<AXElement> focused = focusedOf(*m_ax);
        QVERIFY(focused);
        const int before = m_ax->requestCount();
        const GoToFolderField::DialogForm form = m_field->formOf(*focused);
        const int requests = m_ax->requestCount() - before;
        constexpr std::array forms{GoToFolderField::DialogForm::FolderBox, GoToFolderField::DialogForm::GtkFolder,
                                   GoToFolderField::DialogForm::GtkOpen, GoToFolderField::DialogForm::GtkSave};
        QCOMPARE(form, forms.at(size_t(dialog)));
        QVERIFY(requests > 3);

        // Each request takes a second; a look given `n` - 0.5 seconds stops after its n-th.
        static double now = 0;
        AXQuickReads::setClock([] { return now; });
        m_ax->setRequestHook([](const QString &) { now += 1; });
        for (int n = 1; n < requests; ++n) {
            m_field = std::make_unique<GoToFolderField>(*m_ax, *m_keys);
            {
                AXQuickReads quick(1, n - 0.5);
                m_field->formOf(*focused);
                QVERIFY(quick.outOfTime());
            }
            QCOMPARE(m_field->formOf(*focused), form);
            // A Save dialog's name entry not found by a look cut short is found by the click.
            if (dialog == 3) {
                m_ax->setRequestHook({});
                QCOMPARE(m_field->goToFolder(focused, target, true), Route::Driven);
                m_clock->clock.advance(GoToFolderField::restoreTimeout + GoToFolderField::popupWatch + 1);
                m_ax->setFocusedElement(kApp, *focused);
                m_ax->setRequestHook([](const QString &) { now += 1; });
            }
        }
        m_ax->setRequestHook({});
        AXQuickReads::setClock(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestGoToFolderField)
#include "tst_gotofolderfield.moc"

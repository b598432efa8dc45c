// The Go to Folder field of dialogs without one, on scripted dialogs: the typed name survives,
// and Return never reaches a field that does not hold an existing folder or a dialog that
// would take the folder as its answer.

#include "GoToFolderField.h"
#include "ScriptedAccessibility.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Process id under which the scripted application, its windows and its focus are registered.
constexpr pid_t kApp = 321;

// Asks the backend's system-wide element for its focused element, giving nothing on an error or
// when the value is not an element; called on the field itself, it reports the emulated field
// while that is open.
std::optional<AXElement> focusedOf(AccessibilityBackend &backend)
{
    AXResult<AXAttributeValue> r = backend.systemWideElement().copyAttributeValue(AXAttribute::FocusedUIElement);
    return r.ok() ? r.value.toElement() : std::nullopt;
}

QString valueOf(const AXElement &element)
{
    return element.copyAttributeValue(AXAttribute::Value).value.toString().value_or(QStringLiteral("<none>"));
}

} // namespace

// Each test builds a scripted dialog in a fresh accessibility backend and posts keystrokes through
// a GoToFolderField. It then checks what reached the dialog: keystrokes in m_keys, actions and
// writes in m_ax, and the shown folder in the window's Document attribute.
class TestGoToFolderField : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves the whole test object, so folders made by earlier tests and
    // rows remain, which folder() tolerates.
    QTemporaryDir m_dir;
    // Scheduled work, such as a scripted dialog moving, runs only when a test advances this clock.
    std::unique_ptr<VirtualClockScope> m_clock;
    std::unique_ptr<ScriptedAccessibility> m_ax;
    std::unique_ptr<RecordingKeystrokes> m_keys;
    // Built last in init() and destroyed first in cleanup(), since it is built on m_ax and m_keys.
    std::unique_ptr<GoToFolderField> m_field;
    // The scripted folder chooser: what the walk did, the path-bar folder it pressed, the rows.
    QStringList m_walkSteps;
    // Folder path of the last path-bar button the walk pressed.
    QString m_pressed;
    // Each path-bar button mapped to the folder path it stands for; presses on anything else are
    // refused.
    QHash<AXElement, QString> m_barFolders;
    // Every cell showFolder added to the list, removed on its next call.
    QList<AXElement> m_listed;
    // Title cells of the listed folders; only these accept Confirm as opening a folder.
    QList<AXElement> m_rows;

    // Makes the folder under the temporary directory whether or not it exists, and returns its
    // cleaned path without a trailing slash, so callers append "/" where the field needs one.
    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return QDir::cleanPath(path);
    }

    // A GTK Save chooser with its name entry focused.
    AXElement gtkSave(const QString &shows)
    {
        // The Document attribute carries the shown folder as a file URL, which shownBy reads back;
        // tags let element() find the nodes later.
        const AXElement window = m_ax->addWindow(kApp,
                                                 AXNode(AXRole::Window)
                                                     .id(QStringLiteral("save-panel"))
                                                     .document(QUrl::fromLocalFile(shows).toString())
                                                     .children({AXNode(AXRole::Group)
                                                                    .children({
                                                                        AXNode(AXRole::TextField)
                                                                            .id(QStringLiteral("saveAsNameTextField"))
                                                                            .value(QStringLiteral("report.txt"))
                                                                            .settable(AXAttribute::Value)
                                                                            .tag(QStringLiteral("name")),
                                                                    })}));
        // The window is focused before the entry inside it.
        m_ax->setFocusedWindow(kApp, window);
        m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("name")));
        return window;
    }

    // A GTK Open chooser, in its folder form when `choosesFolder`, with its location entry
    // focused and holding `entryText`.
    AXElement gtkOpen(bool choosesFolder, const QString &entryText)
    {
        AXNode createFolder = AXNode(AXRole::CheckBox).description(QStringLiteral("Create Folder"));
        // In this scripted dialog, the two forms differ only in this frame on the Create Folder
        // check box.
        if (choosesFolder)
            createFolder.frame(QRectF(900, 60, 36, 34));
        const AXElement window =
            m_ax->addWindow(kApp,
                            AXNode(AXRole::Window)
                                .id(QStringLiteral("open-panel"))
                                .children({AXNode(AXRole::Group)
                                               .frame(QRectF(0, 0, 800, 600))
                                               .children({
                                                   AXNode(AXRole::CheckBox).title(QStringLiteral("tmp")),
                                                   createFolder,
                                                   AXNode(AXRole::TextField)
                                                       .value(entryText)
                                                       .settable(AXAttribute::Value)
                                                       .tag(QStringLiteral("location")),
                                               })}));
        m_ax->setFocusedWindow(kApp, window);
        m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("location")));
        return window;
    }

    // A Qt file dialog: "Look in:" names its folder; its name field asks for `label`. The
    // backend identifies it as a Save panel, like a GTK chooser.
    AXElement qtDialog(const QString &shows, const QString &label)
    {
        // The tests pass "Directory:" as the label for a folder-choosing dialog and "File name:"
        // for a file one; the Save button tagged "default" is what the field presses.
        const AXElement window = m_ax->addWindow(
            kApp,
            AXNode(AXRole::Window)
                .id(QStringLiteral("save-panel"))
                .document(QUrl::fromLocalFile(shows).toString())
                .children({
                    AXNode(AXRole::PopUpButton).value(shows).tag(QStringLiteral("lookIn")),
                    AXNode(AXRole::TextField)
                        .title(label)
                        .value(QStringLiteral("notes.txt"))
                        .settable(AXAttribute::Value)
                        .tag(QStringLiteral("name")),
                    AXNode(AXRole::Button).title(QStringLiteral("Save")).isDefault().tag(QStringLiteral("default")),
                    AXNode(AXRole::Button).title(QStringLiteral("Cancel")).isCancel(),
                }));
        m_ax->setFocusedWindow(kApp, window);
        m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("name")));
        return window;
    }

    // A GTK chooser in its folder form showing `shows`, which lists the folders of the file
    // system: its path bar (deepest first, root last) and its list follow the folder it goes
    // to, `delay` seconds after a button is pressed or a row opened.
    AXElement gtkFolderChooser(const QString &shows, double delay = 0.1)
    {
        QList<AXNode> bar;
        const QStringList parts = shows.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Counts i down from parts.size() to 0, so the bar runs deepest first: for shows "/a/b"
        // the buttons are /a/b (value 1, the current one), then /a, then / titled File System
        // Root.
        for (qsizetype i = parts.size(); i >= 0; --i) {
            const QString path = QLatin1Char('/') + parts.mid(0, i).join(QLatin1Char('/'));
            bar.append(AXNode(AXRole::CheckBox)
                           .title(i == 0 ? QStringLiteral("File System Root") : parts.at(i - 1))
                           .value(i == parts.size() ? 1.0 : 0.0)
                           .tag(QStringLiteral("bar ") + path));
        }
        bar << AXNode(AXRole::Button).title(QStringLiteral("Up Path"))
            << AXNode(AXRole::Button).title(QStringLiteral("Down Path"));
        const AXElement window = m_ax->addWindow(
            kApp, AXNode(AXRole::Window)
                      .id(QStringLiteral("open-panel"))
                      .children({AXNode(AXRole::Group).frame(QRectF(0, 0, 800, 600)).children({
                          AXNode(AXRole::Group).children(bar),
                          AXNode(AXRole::CheckBox).description(QStringLiteral("Create Folder")).frame(QRectF(900, 60, 36, 34)),
                          AXNode(AXRole::TextField).value(QString()).settable(AXAttribute::Value).tag(QStringLiteral("location")),
                          AXNode(AXRole::ScrollArea).children({
                              AXNode(AXRole::Table).children({
                                  AXNode(AXRole::Button).title(QStringLiteral("Name")),
                                  AXNode(AXRole::Button).title(QStringLiteral("Modified")),
                              }).tag(QStringLiteral("list")),
                          }),
                          AXNode(AXRole::Button).title(QStringLiteral("Select")).isDefault(),
                      })}));
        m_ax->setFocusedWindow(kApp, window);
        m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("location")));
        m_barFolders.clear();
        // The same paths as the bar above, now mapped to the elements addWindow created for them.
        for (qsizetype i = 0; i <= parts.size(); ++i) {
            const QString path = QLatin1Char('/') + parts.mid(0, i).join(QLatin1Char('/'));
            m_barFolders.insert(m_ax->element(QStringLiteral("bar ") + path), path);
        }
        // Lists the starting folder before any walk begins.
        showFolder(window, shows);
        // Steps recorded for an earlier chooser are dropped.
        m_walkSteps.clear();
        // Presses on bar buttons and Confirm on listed rows move the chooser after `delay`; every
        // other action fails with ActionUnsupported, the Select button included, so the dialog can
        // never be answered.
        m_ax->setActionHandler([this, window, delay](const AXElement &element, const QString &action) {
            QString to;
            if (action == AXAction::Press) {
                if (!m_barFolders.contains(element))
                    return AXError::ActionUnsupported; // the default button would answer the dialog
                // Kept so the test can check which bar folder the walk pressed.
                to = m_pressed = m_barFolders.value(element);
                m_walkSteps.append(QStringLiteral("press"));
            } else if (action == AXAction::Confirm && m_rows.contains(element)) {
                const QString name = element.copyAttributeValue(AXAttribute::Title).value.toString().value_or(QString());
                // A row opens the folder of that name inside the one shown now.
                to = shownBy(window) + QLatin1Char('/') + name;
                m_walkSteps.append(QStringLiteral("open ") + name);
            } else {
                return AXError::ActionUnsupported;
            }
            // The move lands only when the clock passes `delay`, so the walk must wait for the new
            // listing before its next step.
            Scheduler::main().after(delay, [this, window, to] { showFolder(window, to); });
            return AXError::Success;
        });
        return window;
    }

    // The chooser shows `path`: its list holds the folders there (hidden ones left out), each
    // row a name cell (an icon and a text) and a date cell.
    void showFolder(const AXElement &window, const QString &path)
    {
        m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(path).toString());
        const AXElement list = m_ax->element(QStringLiteral("list"));
        // Rows of the previous folder go before the new ones are added.
        for (const AXElement &row : std::as_const(m_listed))
            m_ax->destroy(row);
        m_listed.clear();
        m_rows.clear();
        // Without QDir::Hidden, hidden folders are left out, which is why the walk never reaches
        // .hidden; names come sorted.
        for (const QString &name : QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            // The outer name cell holds an empty cell standing for the icon, then the title cell
            // kept in m_rows.
            const AXElement nameCell = m_ax->add(list, AXNode(AXRole::Cell).children({AXNode(AXRole::Cell)}));
            m_rows.append(m_ax->add(nameCell, AXNode(AXRole::Cell).title(name)));
            // m_listed keeps the outer cells, the date cell included, so the next listing can
            // remove them.
            m_listed << nameCell << m_ax->add(list, AXNode(AXRole::Cell).title(QStringLiteral("Yesterday")));
        }
    }

    QString shownBy(const AXElement &window) const
    {
        const std::optional<QString> document = window.copyAttributeValue(AXAttribute::Document).value.toString();
        // A window without a Document gives an empty path.
        return document ? QUrl(*document).toLocalFile() : QString();
    }

    // Action names in the order m_ax recorded them.
    QStringList actionsPerformed() const
    {
        QStringList names;
        for (const auto &a : m_ax->actions())
            names.append(a.action);
        return names;
    }

private slots:
    // Runs before each test function and each data row, so every row gets its own clock, backend,
    // keystroke recorder and field over a frontmost application.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_clock = std::make_unique<VirtualClockScope>();
        m_ax = std::make_unique<ScriptedAccessibility>();
        m_ax->addApplication(kApp, QStringLiteral("App"));
        m_ax->setFrontmost(kApp);
        m_keys = std::make_unique<RecordingKeystrokes>();
        m_field = std::make_unique<GoToFolderField>(*m_ax, *m_keys);
    }
    // Tears down in reverse order of creation, so the field never outlives the backend it was
    // built on.
    void cleanup()
    {
        m_field.reset();
        m_ax.reset();
        m_clock.reset();
    }

    void gtkSaveKeepsTheTypedName()
    {
        const AXElement window = gtkSave(folder(QStringLiteral("start")));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        const QString target = folder(QStringLiteral("target"));
        // The chooser goes where its entry says when the entry is activated.
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != name || action != AXAction::Confirm)
                return AXError::ActionUnsupported;
            const QString text = valueOf(name);
            Scheduler::main().after(0.2, [&, text] {
                m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(text).toString());
                m_ax->setAttribute(name, AXAttribute::Value, QString()); // GTK empties the entry
            });
            return AXError::Success;
        });

        // The Save chooser has no Go to Folder field, so the field emulates one: no keystroke is
        // posted, and the focus reports a new text field.
        QVERIFY(m_field->post(Keystroke::GoToFolder));
        QVERIFY(m_keys->posted().isEmpty()); // nothing typed into the dialog
        const std::optional<AXElement> goTo = focusedOf(*m_field);
        QVERIFY(goTo && *goTo != name);
        QCOMPARE(goTo->copyAttributeValue(AXAttribute::Role).value.toString(),
                 std::optional<QString>(AXRole::TextField));
        // Typing into the emulated field leaves the dialog's name entry untouched.
        QCOMPARE(goTo->setAttributeValue(AXAttribute::Value, target + QLatin1Char('/')), AXError::Success);
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));

        // The handler moves the dialog to whatever the name entry holds when confirmed, so Return
        // must have put the path there, confirmed once and handed the focus back to the entry.
        QVERIFY(m_field->post(Keystroke::Return));
        QVERIFY(m_keys->posted().isEmpty());
        QCOMPARE(actionsPerformed(), QStringList{AXAction::Confirm});
        QVERIFY(focusedOf(*m_field) == name); // the field closed
        // Restoring lasts until the dialog has moved and emptied the entry; at 0.3 that happened
        // 0.1 earlier, and report.txt is back.
        QVERIFY(m_field->isRestoring());
        m_clock->clock.advance(0.3);
        QVERIFY(!m_field->isRestoring());
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));
    }

    void theNameComesBackWhenTheDialogDoesNotMove()
    {
        gtkSave(folder(QStringLiteral("start")));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        m_ax->setActionHandler([](const AXElement &, const QString &) { return AXError::Success; });
        m_field->post(Keystroke::GoToFolder);
        focusedOf(*m_field)->setAttributeValue(AXAttribute::Value, folder(QStringLiteral("target")) + QLatin1Char('/'));
        QVERIFY(m_field->post(Keystroke::Return));
        // This handler accepts Confirm but never moves the dialog, so restoring ends only at
        // restoreTimeout: still on 0.1 before it and off 0.1 after.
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
        // The folder exists but is written without the trailing slash.
        QTest::newRow("no trailing slash") << QStringLiteral("target");
        // Relative text is kept as it is, not joined to the temporary directory.
        QTest::newRow("relative") << QStringLiteral("./target/");
        QTest::newRow("empty") << QString();
    }
    void returnNeedsAnExistingFolder()
    {
        QFETCH(QString, text);
        folder(QStringLiteral("target"));
        QFile file(m_dir.filePath(QStringLiteral("file.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Every row except the relative and empty ones is made absolute under the temporary
        // directory; "target" becomes <dir>/target, still without its slash.
        const QString written = text.startsWith(QLatin1String("./")) || text.isEmpty() ? text : m_dir.filePath(text);

        // The emulated field of a Save dialog...
        gtkSave(folder(QStringLiteral("start")));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        m_field->post(Keystroke::GoToFolder);
        focusedOf(*m_field)->setAttributeValue(AXAttribute::Value, written);
        // Return is refused, the dialog is not touched, and its name keeps report.txt.
        QVERIFY(!m_field->post(Keystroke::Return));
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));
        QVERIFY(m_ax->actions().isEmpty());

        // ...and a dialog's own location field.
        m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("name"))); // drop the focus first
        // The same text in a GTK Open chooser's own location entry: Return is refused there too,
        // and no keystroke reaches the dialog.
        gtkOpen(false, written);
        QVERIFY(!m_field->post(Keystroke::Return));
        QVERIFY(m_keys->posted().isEmpty());
    }

    void gtkOpenUsesItsOwnField()
    {
        const QString target = folder(QStringLiteral("target")) + QLatin1Char('/');
        // An Open chooser has its own location entry, so the field passes the keystroke through
        // rather than emulating an entry.
        gtkOpen(false, QString());
        QVERIFY(m_field->post(Keystroke::GoToFolder));
        QCOMPARE(m_keys->posted(), QList<Keystroke>{Keystroke::GoToFolder});
        // The focus stays on the dialog's own entry.
        QCOMPARE(focusedOf(*m_field), std::optional<AXElement>(m_ax->element(QStringLiteral("location"))));
        m_ax->element(QStringLiteral("location")).setAttributeValue(AXAttribute::Value, target);
        QVERIFY(m_field->post(Keystroke::Return));
        // A folder that exists, written with its slash, lets Return through as a keystroke.
        QCOMPARE(m_keys->posted(), (QList<Keystroke>{Keystroke::GoToFolder, Keystroke::Return}));
    }

    // A dialog that chooses folders would take a folder in its field as its answer: Return never
    // reaches its own field, and a Qt one gets no field at all.
    void folderChoosingDialogsAreNeverAnswered()
    {
        const QString target = folder(QStringLiteral("target")) + QLatin1Char('/');
        // In the folder form, even an existing folder written with its slash is refused.
        gtkOpen(true, target);
        QVERIFY(!m_field->post(Keystroke::Return));
        QVERIFY(m_keys->posted().isEmpty());

        qtDialog(folder(QStringLiteral("start")), QStringLiteral("Directory:"));
        // A Qt dialog labelled for a directory gets no field, and Return is refused as well.
        QVERIFY(!m_field->post(Keystroke::GoToFolder));
        QVERIFY(!m_field->post(Keystroke::Return));
        QVERIFY(m_keys->posted().isEmpty());
        QVERIFY(m_ax->actions().isEmpty());
    }

    // A GTK folder chooser is walked to the folder: a path-bar button up to the deepest folder on
    // the way, then the rows of the folders below, each once the chooser lists it. It is never
    // answered: no keystroke, no default button, no location field.
    void gtkFolderChooserIsWalkedThere_data()
    {
        QTest::addColumn<QString>("target");  // below the test's folder ("" = the folder itself)
        QTest::addColumn<QStringList>("steps"); // what the walk did
        QTest::addColumn<QString>("reached");
        // The target lies below the shown start folder, so only rows are opened and no bar button
        // is pressed.
        QTest::newRow("below") << QStringLiteral("start/deeper/deepest")
                               << QStringList{QStringLiteral("open deeper"), QStringLiteral("open deepest")}
                               << QStringLiteral("start/deeper/deepest");
        // The target is not under start, so the walk first presses the bar button for the
        // temporary directory, the deepest folder both paths share.
        QTest::newRow("elsewhere") << QStringLiteral("target/inner")
                                   << QStringList{QStringLiteral("press"), QStringLiteral("open target"),
                                                  QStringLiteral("open inner")}
                                   << QStringLiteral("target/inner");
        // The target is the temporary directory itself, one bar press away.
        QTest::newRow("above") << QString() << QStringList{QStringLiteral("press")} << QString();
        // A hidden folder is not listed: the chooser stays in the folder above it.
        QTest::newRow("never listed") << QStringLiteral("target/.hidden") << QStringList{QStringLiteral("press"), QStringLiteral("open target")}
                                      << QStringLiteral("target");
    }
    void gtkFolderChooserIsWalkedThere()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, steps);
        QFETCH(QString, reached);
        // folder() tolerates existing folders, so every row can build the whole tree.
        folder(QStringLiteral("start/deeper/deepest"));
        folder(QStringLiteral("target/inner"));
        folder(QStringLiteral("target/.hidden"));
        const QString root = QDir::cleanPath(m_dir.path());
        // The chooser starts in <dir>/start with a 0.1 delay per move.
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));

        QVERIFY(m_field->post(Keystroke::GoToFolder));
        const std::optional<AXElement> goTo = focusedOf(*m_field);
        // The chooser's location entry would answer the dialog, so the field shows its own.
        QVERIFY(goTo && *goTo != m_ax->element(QStringLiteral("location")));
        goTo->setAttributeValue(AXAttribute::Value, QDir::cleanPath(root + QLatin1Char('/') + target) + QLatin1Char('/'));
        QVERIFY(m_field->post(Keystroke::Return));
        // walkTimeout plus 0.5 covers every 0.1 step, so by now the walk has ended whether or not
        // it reached the target.
        m_clock->clock.advance(GoToFolderField::walkTimeout + 0.5);

        QVERIFY(!m_field->isWalking());
        QCOMPARE(m_walkSteps, steps);
        if (steps.contains(QStringLiteral("press")))
            QCOMPARE(m_pressed, root);
        QCOMPARE(shownBy(window), QDir::cleanPath(root + QLatin1Char('/') + reached));
        QVERIFY(m_keys->posted().isEmpty());
        // The walk only presses and opens; nothing is written to the dialog.
        QCOMPARE(m_ax->writes().size(), 0);
    }

    // A new navigation ends the walk of the one before.
    void aNewNavigationStopsTheWalk()
    {
        folder(QStringLiteral("start/deeper/deepest"));
        const QString root = QDir::cleanPath(m_dir.path());
        // A 1.0 delay keeps the first move pending while the second navigation starts.
        gtkFolderChooser(root + QStringLiteral("/start"), 1.0);
        m_field->post(Keystroke::GoToFolder);
        focusedOf(*m_field)->setAttributeValue(AXAttribute::Value, root + QStringLiteral("/start/deeper/deepest/"));
        QVERIFY(m_field->post(Keystroke::Return));
        // Return has already opened deeper, and the walk is waiting for the listing.
        QVERIFY(m_field->isWalking());
        // A new GoToFolder ends the walk: when the clock runs on, the pending move lands, but
        // deepest is never opened.
        m_field->post(Keystroke::GoToFolder);
        QVERIFY(!m_field->isWalking());
        m_clock->clock.advance(GoToFolderField::walkTimeout);
        QCOMPARE(m_walkSteps, QStringList{QStringLiteral("open deeper")});
    }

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
        // The focus is moved to the row's element before the field opens.
        m_ax->setFocusedElement(kApp, m_ax->element(focused));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        const QString target = folder(QStringLiteral("target"));
        QString textWhenPressed;
        // Pressing the default button records the name text, moves the dialog to target and
        // empties the name, all at once.
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != m_ax->element(QStringLiteral("default")) || action != AXAction::Press)
                return AXError::ActionUnsupported;
            textWhenPressed = valueOf(name);
            m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(target).toString());
            m_ax->setAttribute(name, AXAttribute::Value, QString());
            return AXError::Success;
        });
        QVERIFY(m_field->post(Keystroke::GoToFolder));
        focusedOf(*m_field)->setAttributeValue(AXAttribute::Value, target + QLatin1Char('/'));
        QVERIFY(m_field->post(Keystroke::Return));
        // The field had put the typed path, slash included, into the name field before pressing
        // the button.
        QCOMPARE(textWhenPressed, target + QLatin1Char('/'));
        m_clock->clock.advance(0.1);
        // 0.1 later the original name is back.
        QCOMPARE(valueOf(name), QStringLiteral("notes.txt"));
        // The dialog was answered by the button press, not by a posted keystroke.
        QVERIFY(m_keys->posted().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGoToFolderField)
#include "tst_gotofolderfield.moc"

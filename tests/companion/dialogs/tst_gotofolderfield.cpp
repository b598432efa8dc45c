// The driving of dialogs without a Go to Folder field of their own, on scripted dialogs: the
// typed name survives, and Return never reaches a field that does not hold an existing folder or
// a dialog that would take the folder as its answer.

#include "FakeWindowServer.h"
#include "FolderCheck.h"
#include "GoToFolderField.h"
#include "HostileFolderNames.h"
#include "RecordingKeystrokes.h"
#include "ScriptedAccessibility.h"
#include "ScriptedQtFileDialog.h"
#include "VirtualScheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>

Q_DECLARE_METATYPE(Keystroke)

namespace {

constexpr pid_t kApp = 321;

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

class TestGoToFolderField : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<VirtualClockScope> m_clock;
    std::unique_ptr<ScriptedAccessibility> m_ax;
    std::unique_ptr<RecordingKeystrokes> m_keys;
    std::unique_ptr<GoToFolderField> m_field;
    // The scripted folder chooser: what the walk did, the path-bar folder it pressed, the rows.
    QStringList m_walkSteps;
    QString m_pressed;
    QHash<AXElement, QString> m_barFolders;
    QList<AXElement> m_listed;
    QHash<AXElement, QString> m_rowFolders; // the folder each listed row opens
    double m_listLag = 0;                   // how much later than its path bar the chooser lists a new folder
    double m_ignoreActivationsUntil = 0;
    QStringList m_pressedFolders;   // the folders of the path-bar buttons pressed, in order
    bool m_listedInReverse = false; // the chooser lists its folders Z to A, as sorted by the user
    bool m_tellsOfChanges = false;  // the chooser tells when its path bar or its list changed
    QList<double> m_walkStepTimes;  // when each of m_walkSteps was taken

    using Route = GoToFolderField::Route;
    // The dialog with the focus driven to `text`, as the companion asks for it.
    // As a click does: the folder is checked once, then handed to the field with the answer.
    Route drive(const QString &text)
    {
        return m_field->goToFolder(focusedOf(*m_ax), text, FolderCheck::isFolder(text) == true);
    }

    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return QDir::cleanPath(path);
    }

    // A GTK Save chooser with its name entry focused.
    AXElement gtkSave(const QString &shows)
    {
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
                                                                            .settable(AXAttribute::SelectedTextRange)
                                                                            .tag(QStringLiteral("name")),
                                                                        AXNode(AXRole::Button)
                                                                            .title(QStringLiteral("Save"))
                                                                            .isDefault()
                                                                            .tag(QStringLiteral("default")),
                                                                    })}));
        m_ax->setFocusedWindow(kApp, window);
        m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("name")));
        return window;
    }

    // A GTK 4 chooser: its path bar (named after its class) sits in a row that also holds the
    // Create Folder button in the folder form; its location entry focused, holding `entryText`.
    AXElement gtk4Open(bool choosesFolder, const QString &entryText)
    {
        AXNode row = AXNode(AXRole::Group)
                         .children({
                             AXNode(AXRole::Group)
                                 .title(QStringLiteral("GtkPathBar"))
                                 .tag(QStringLiteral("path bar"))
                                 .children({
                                     AXNode(AXRole::Button).title(QStringLiteral("GtkToggleButton")),
                                 }),
                         });
        if (choosesFolder)
            row.child(AXNode(AXRole::Button).title(QStringLiteral("GtkMenuButton")));
        const AXElement window =
            m_ax->addWindow(kApp,
                            AXNode(AXRole::Window)
                                .id(QStringLiteral("open-panel"))
                                .children({AXNode(AXRole::Group)
                                               .title(QStringLiteral("GtkFileChooserWidget"))
                                               .children({
                                                   AXNode(AXRole::Group)
                                                       .children({
                                                           AXNode(AXRole::List).children({AXNode(AXRole::Row)}),
                                                           row,
                                                       }),
                                                   AXNode(AXRole::TextField)
                                                       .value(entryText)
                                                       .settable(AXAttribute::Value)
                                                       .tag(QStringLiteral("location")),
                                               })}));
        m_ax->setFocusedWindow(kApp, window);
        m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("location")));
        return window;
    }

    // KDE's file dialog: an editable name box, view check boxes with tooltips, and a path box
    // of its own that its Go to Folder keystroke opens; the name box focused.
    // `controls`: so many more buttons in a row of its own, as the many of the real dialog.
    AXElement kdeFileDialog(bool save, const QString &shows, int controls = 0)
    {
        AXNode row(AXRole::Group);
        for (int i = 0; i < controls; ++i)
            row.child(AXNode(AXRole::Button).title(QStringLiteral("Button %1").arg(i)));
        const AXElement window =
            m_ax->addWindow(kApp,
                            AXNode(AXRole::Window)
                                .id(save ? QStringLiteral("save-panel") : QStringLiteral("open-panel"))
                                .document(QUrl::fromLocalFile(shows).toString())
                                .children({AXNode(AXRole::Group)
                                               .children({
                                                   AXNode(AXRole::PopUpButton)
                                                       .value(QStringLiteral("report.txt"))
                                                       .children({
                                                           AXNode(AXRole::TextField)
                                                               .value(QStringLiteral("report.txt"))
                                                               .settable(AXAttribute::Value)
                                                               .tag(QStringLiteral("name")),
                                                       }),
                                                   AXNode(AXRole::Group)
                                                       .children({
                                                           AXNode(AXRole::PopUpButton)
                                                               .value(shows + QLatin1Char('/'))
                                                               .children({
                                                                   AXNode(AXRole::TextField)
                                                                       .value(shows + QLatin1Char('/'))
                                                                       .settable(AXAttribute::Value)
                                                                       .tag(QStringLiteral("path")),
                                                               }),
                                                           AXNode(AXRole::CheckBox).title(QStringLiteral("Edit mode")),
                                                       }),
                                                   AXNode(AXRole::Toolbar)
                                                       .children({
                                                           AXNode(AXRole::CheckBox)
                                                               .description(QStringLiteral("Icons View"))
                                                               .frame(QRectF(300, 60, 30, 30)),
                                                       }),
                                                   row,
                                               }),
                                           AXNode(AXRole::Button).title(QStringLiteral("Save")).isDefault()}));
        m_ax->setFocusedWindow(kApp, window);
        m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("name")));
        return window;
    }

    // KDE's folder chooser: a folder tree, and below it a box naming the folder chosen, which
    // the tree follows; its OK button focused.
    AXElement kdeFolderChooser(const QString &shows)
    {
        const AXElement window = m_ax->addWindow(
            kApp,
            AXNode(AXRole::Window)
                .id(QStringLiteral("open-panel"))
                .document(QUrl::fromLocalFile(shows).toString())
                .children({
                    AXNode(AXRole::Group)
                        .children({
                            AXNode(AXRole::List).children({AXNode(AXRole::Row)}),
                            AXNode(AXRole::Outline),
                            AXNode(AXRole::PopUpButton)
                                .value(shows)
                                .children({
                                    AXNode(AXRole::List),
                                    AXNode(AXRole::TextField)
                                        .value(shows)
                                        .settable(AXAttribute::Value)
                                        .tag(QStringLiteral("box")),
                                }),
                        }),
                    AXNode(AXRole::Group)
                        .children({
                            AXNode(AXRole::Button).title(QStringLiteral("OK")).isDefault().tag(QStringLiteral("ok")),
                            AXNode(AXRole::Button).title(QStringLiteral("Cancel")).isCancel(),
                        }),
                }));
        m_ax->setFocusedWindow(kApp, window);
        m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("ok")));
        return window;
    }

    // A GTK Open chooser, in its folder form when `choosesFolder`, with its location entry
    // focused and holding `entryText`.
    AXElement gtkOpen(bool choosesFolder, const QString &entryText)
    {
        AXNode createFolder = AXNode(AXRole::CheckBox)
                                  .subrole(AXSubrole::Toggle)
                                  .description(QStringLiteral("Create Folder"))
                                  .attribute(AXAttribute::Hidden, !choosesFolder);
        if (choosesFolder)
            createFolder.frame(QRectF(900, 60, 36, 34));
        const AXElement window =
            m_ax->addWindow(kApp,
                            AXNode(AXRole::Window)
                                .id(QStringLiteral("open-panel"))
                                .document(QUrl::fromLocalFile(m_dir.path()).toString())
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

    // A GTK chooser in its folder form (or its Open form) showing `shows`, which lists the
    // folders of the file system: its path bar (deepest first, root last) follows the folder it
    // goes to `delay` seconds after a button is pressed, a row opened or its location field
    // activated, its list `m_listLag` seconds later. Its location field ignores activations
    // until `m_ignoreActivationsUntil` (its default button cannot be pressed yet) and empties
    // itself as the chooser goes where it said.
    AXElement gtkFolderChooser(const QString &shows, double delay = 0.1, bool choosesFolder = true)
    {
        AXNode createFolder = AXNode(AXRole::CheckBox)
                                  .subrole(AXSubrole::Toggle)
                                  .description(QStringLiteral("Create Folder"))
                                  .attribute(AXAttribute::Hidden, !choosesFolder)
                                  .tag(QStringLiteral("createFolder"));
        if (choosesFolder)
            createFolder.frame(QRectF(900, 60, 36, 34));
        const AXElement window = m_ax->addWindow(
            kApp,
            AXNode(AXRole::Window)
                .id(QStringLiteral("open-panel"))
                .children({AXNode(AXRole::Group)
                               .frame(QRectF(0, 0, 800, 600))
                               .tag(QStringLiteral("layer"))
                               .children({
                                   AXNode(AXRole::Group).tag(QStringLiteral("bar")),
                                   createFolder,
                                   AXNode(AXRole::TextField)
                                       .value(QString())
                                       .settable(AXAttribute::Value)
                                       .tag(QStringLiteral("location")),
                                   AXNode(AXRole::ScrollArea)
                                       .children({
                                           AXNode(AXRole::Table)
                                               .children({
                                                   AXNode(AXRole::Button).title(QStringLiteral("Name")),
                                                   AXNode(AXRole::Button).title(QStringLiteral("Modified")),
                                               })
                                               .tag(QStringLiteral("list")),
                                       }),
                                   AXNode(AXRole::Button).title(QStringLiteral("Select")).isDefault(),
                               })}));
        m_ax->setFocusedWindow(kApp, window);
        m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("location")));
        m_barFolders.clear();
        showFolder(window, shows);
        m_walkSteps.clear();
        m_ax->setActionHandler([this, window, delay, choosesFolder](const AXElement &element, const QString &action) {
            QString to;
            if (action == AXAction::Press) {
                if (!m_barFolders.contains(element))
                    return AXError::ActionUnsupported; // the default button would answer the dialog
                to = m_pressed = m_barFolders.value(element);
                m_pressedFolders.append(to);
                m_walkSteps.append(QStringLiteral("press"));
            } else if (action == AXAction::Confirm && m_rowFolders.contains(element)) {
                to = m_rowFolders.value(element);
                m_walkSteps.append(QStringLiteral("open ") + QFileInfo(to).fileName());
            } else if (action == AXAction::Confirm && element == m_ax->element(QStringLiteral("location"))) {
                m_walkSteps.append(QStringLiteral("activate"));
                if (Scheduler::main().now() < m_ignoreActivationsUntil)
                    return AXError::Success;
                to = QDir::cleanPath(valueOf(element));
                m_ax->setAttribute(element, AXAttribute::Value, QString());
            } else {
                return AXError::ActionUnsupported;
            }
            m_walkStepTimes.append(Scheduler::main().now());
            // Browsing a folder, the folder form shows its button again.
            if (choosesFolder)
                showCreateFolder(true);
            Scheduler::main().after(delay, [this, window, to] { showPath(window, to); });
            Scheduler::main().after(delay + m_listLag, [this, to] { list(to); });
            return AXError::Success;
        });
        return window;
    }

    // The button that creates a folder, shown or hidden (as in Recent, every form hides it).
    void showCreateFolder(bool shown)
    {
        const AXElement button = m_ax->element(QStringLiteral("createFolder"));
        m_ax->setAttribute(button, AXAttribute::Hidden, !shown);
        if (shown)
            m_ax->clearAttributeError(button, AXAttribute::Size);
        else
            m_ax->setAttributeError(button, AXAttribute::Size, AXError::NoValue);
    }

    // The chooser shows `path`.
    void showFolder(const AXElement &window, const QString &path)
    {
        showPath(window, path);
        list(path);
    }
    // Its path bar (deepest first, root last, then its scroll buttons) shows `path`: going up,
    // the bar keeps the buttons of the folders below.
    void showPath(const AXElement &window, const QString &path)
    {
        m_ax->clearAttributeError(window, AXAttribute::Document); // out of Recent, if it was there
        m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(path).toString());
        if (m_tellsOfChanges)
            m_ax->post(window, AXNotification::ValueChanged);
        if (m_barFolders.values().contains(path)) {
            for (auto it = m_barFolders.cbegin(); it != m_barFolders.cend(); ++it)
                m_ax->setAttribute(it.key(), AXAttribute::Value, it.value() == path ? 1.0 : 0.0);
            return;
        }
        const AXElement bar = m_ax->element(QStringLiteral("bar"));
        for (const AXElement &button : m_ax->element(QStringLiteral("bar"))
                                           .copyAttributeValue(AXAttribute::Children)
                                           .value.toElementArray()
                                           .value_or(QList<AXElement>()))
            m_ax->destroy(button);
        m_barFolders.clear();
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype i = parts.size(); i >= 0; --i) {
            const AXElement button = m_ax->add(bar,
                                               AXNode(AXRole::CheckBox)
                                                   .title(i == 0 ? QStringLiteral("File System Root") : parts.at(i - 1))
                                                   .value(i == parts.size() ? 1.0 : 0.0));
            m_barFolders.insert(button, QLatin1Char('/') + parts.mid(0, i).join(QLatin1Char('/')));
        }
        m_ax->add(bar, AXNode(AXRole::Button).title(QStringLiteral("Up Path")));
        m_ax->add(bar, AXNode(AXRole::Button).title(QStringLiteral("Down Path")));
    }
    // Its list holds the folders of `path` (hidden ones left out), each row a name cell (an
    // icon and a text) and a date cell; nothing for no path.
    void list(const QString &path)
    {
        const AXElement list = m_ax->element(QStringLiteral("list"));
        for (const AXElement &row : std::as_const(m_listed))
            m_ax->destroy(row);
        m_listed.clear();
        m_rowFolders.clear();
        if (path.isEmpty())
            return;
        QStringList names = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (m_listedInReverse)
            std::reverse(names.begin(), names.end());
        for (const QString &name : std::as_const(names)) {
            const AXElement nameCell = m_ax->add(list, AXNode(AXRole::Cell).children({AXNode(AXRole::Cell)}));
            m_rowFolders.insert(m_ax->add(nameCell, AXNode(AXRole::Cell).title(name)), path + QLatin1Char('/') + name);
            m_listed << nameCell << m_ax->add(list, AXNode(AXRole::Cell).title(QStringLiteral("Yesterday")));
        }
        if (m_tellsOfChanges)
            m_ax->post(list, AXNotification::RowCountChanged);
    }

    QString shownBy(const AXElement &window) const
    {
        const std::optional<QString> document = window.copyAttributeValue(AXAttribute::Document).value.toString();
        return document ? QUrl(*document).toLocalFile() : QString();
    }

    QStringList actionsPerformed() const
    {
        QStringList names;
        for (const auto &a : m_ax->actions())
            names.append(a.action);
        return names;
    }

    // A chooser (in Recent, or showing "start" in its folder form) walked to "target/inner",
    // looked at first or not: `requests`, those the click made, up to the chooser's first step.
    void walkToFirstStep(bool inRecent, bool lookedAtBefore, int &requests)
    {
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        if (inRecent) {
            m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
            this->list(QString());
            showCreateFolder(false);
        }
        m_ax->setFocusedElement(kApp, list);
        if (lookedAtBefore)
            QCOMPARE(m_field->formOf(list),
                     inRecent ? GoToFolderField::DialogForm::GtkRecent : GoToFolderField::DialogForm::GtkFolder);
        m_ax->resetRequestCount();
        QCOMPARE(drive(root + QStringLiteral("/target/inner/")), Route::Driven);
        // The click's part: the chooser's first step is taken before it returns.
        QCOMPARE(m_walkSteps, QStringList{QStringLiteral("press")});
        requests = m_ax->requestCount();
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
        QCOMPARE(shownBy(window), root + QStringLiteral("/target/inner"));
        QCOMPARE(m_walkSteps.first(), QStringLiteral("press"));
        QCOMPARE(m_walkSteps.last(), QStringLiteral("open inner"));
        m_ax->destroy(window);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_listLag = 0;
        m_listedInReverse = false;
        m_tellsOfChanges = false;
        m_walkStepTimes.clear();
        m_ignoreActivationsUntil = 0;
        m_pressedFolders.clear();
        m_clock = std::make_unique<VirtualClockScope>();
        m_ax = std::make_unique<ScriptedAccessibility>();
        m_ax->addApplication(kApp, QStringLiteral("App"));
        m_ax->setFrontmost(kApp);
        m_keys = std::make_unique<RecordingKeystrokes>();
        m_field = std::make_unique<GoToFolderField>(*m_ax, *m_keys);
    }
    void cleanup()
    {
        m_field.reset();
        m_ax.reset();
        // A dialog a test left silent is remembered for a moment on the scheduler's clock,
        // which the next test starts again: it is forgotten here, as time would.
        m_clock->clock.advance(AXQuickReads::unansweredMemory);
        {
            const AXQuickReads forget(1);
        }
        m_clock.reset();
    }

    // GTK 3 goes where its name entry says when the entry is activated; GTK 4's entry cannot be
    // activated from outside, and there its Save button goes to the folder the entry holds.
    void gtkSaveKeepsTheTypedName_data()
    {
        QTest::addColumn<bool>("entryActivates");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("GTK 3: the entry") << true << QStringList{AXAction::Confirm};
        QTest::newRow("GTK 4: the Save button") << false << QStringList{AXAction::Confirm, AXAction::Press};
    }
    void gtkSaveKeepsTheTypedName()
    {
        QFETCH(bool, entryActivates);
        QFETCH(QStringList, actions);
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
    // Qt's pop-ups are not in the accessibility tree: the window system shows them.
    void saveClosesTheLeftOverPopup_data()
    {
        QTest::addColumn<QRectF>("popupFrame"); // empty: the dialog opens none
        QTest::addColumn<bool>("onlyOnScreen"); // the pop-up is not in the accessibility tree
        QTest::addColumn<bool>("focusMoves");   // the user moved on in the dialog meanwhile
        QTest::addColumn<int>("escapes");
        const QRectF below(100, 124, 300, 80), above(100, 20, 300, 80), elsewhere(600, 500, 300, 80);
        QTest::newRow("pop-up below the entry") << below << false << false << 1;
        QTest::newRow("pop-up above the entry") << above << false << false << 1;
        QTest::newRow("no pop-up") << QRectF() << false << false << 0;
        QTest::newRow("another window of the application") << elsewhere << false << false << 0;
        QTest::newRow("the focus moved to another field") << below << false << true << 0;
        QTest::newRow("pop-up only on the screen") << below << true << false << 1;
        QTest::newRow("another pop-up only on the screen") << elsewhere << true << false << 0;
    }
    void saveClosesTheLeftOverPopup()
    {
        QFETCH(QRectF, popupFrame);
        QFETCH(bool, onlyOnScreen);
        QFETCH(bool, focusMoves);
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

        QCOMPARE(drive(target + QLatin1Char('/')), Route::Driven);
        m_clock->clock.advance(GoToFolderField::restorePoll + 0.01);
        QVERIFY(!m_field->isRestoring());
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));
        QCOMPARE(name.copyAttributeValue(AXAttribute::SelectedTextRange).value.toValue(),
                 std::optional<AXValue>(AXValue::range(0, 6)));
        m_clock->clock.advance(GoToFolderField::popupWatch + 0.1);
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

    void gtkOpenUsesItsOwnField_data()
    {
        QTest::addColumn<bool>("gtk4");
        QTest::newRow("GTK 3") << false;
        QTest::newRow("GTK 4") << true;
    }
    void gtkOpenUsesItsOwnField()
    {
        QFETCH(bool, gtk4);
        const QString target = folder(QStringLiteral("target")) + QLatin1Char('/');
        if (gtk4)
            gtk4Open(false, QString());
        else
            gtkOpen(false, QString());
        // GTK 4's goes through its keystroke; GTK 3's, its field open, is driven through it.
        QCOMPARE(drive(target), gtk4 ? Route::Keystroke : Route::Driven);
        QVERIFY(m_keys->posted().isEmpty());
        const AXElement location = m_ax->element(QStringLiteral("location"));
        QVERIFY(!m_field->mayPressReturn(location)); // empty yet
        location.setAttributeValue(AXAttribute::Value, target);
        QVERIFY(m_field->mayPressReturn(location));
        QVERIFY(m_ax->actions().isEmpty());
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

    // A GTK folder chooser is walked to the folder: a path-bar button up to the deepest folder on
    // the way, then the rows of the folders below, each once the chooser lists it. It is never
    // answered: no keystroke, no default button, no location field.
    void gtkFolderChooserIsWalkedThere_data()
    {
        QTest::addColumn<QString>("target");    // below the test's folder ("" = the folder itself)
        QTest::addColumn<QStringList>("steps"); // what the walk did
        QTest::addColumn<QString>("reached");
        QTest::addColumn<double>("listLag");
        QTest::newRow("below") << QStringLiteral("start/deeper/deepest")
                               << QStringList{QStringLiteral("open deeper"), QStringLiteral("open deepest")}
                               << QStringLiteral("start/deeper/deepest") << 0.0;
        QTest::newRow("elsewhere") << QStringLiteral("target/inner")
                                   << QStringList{QStringLiteral("press"), QStringLiteral("open target"),
                                                  QStringLiteral("open inner")}
                                   << QStringLiteral("target/inner") << 0.0;
        // The chooser goes on listing the folder it left (which holds a "target" too) for a while.
        QTest::newRow("a stale listing") << QStringLiteral("target/inner")
                                         << QStringList{QStringLiteral("press"), QStringLiteral("open target"),
                                                        QStringLiteral("open inner")}
                                         << QStringLiteral("target/inner") << 0.3;
        QTest::newRow("above") << QString() << QStringList{QStringLiteral("press")} << QString() << 0.0;
        // A hidden folder is not listed: once the walk gives up, the chooser is walked back to
        // the folder it showed.
        QTest::newRow("never listed") << QStringLiteral("target/.hidden")
                                      << QStringList{QStringLiteral("press"), QStringLiteral("open target"),
                                                     QStringLiteral("press"), QStringLiteral("open start")}
                                      << QStringLiteral("start") << 0.0;
    }
    void gtkFolderChooserIsWalkedThere()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, steps);
        QFETCH(QString, reached);
        QFETCH(double, listLag);
        m_listLag = listLag;
        folder(QStringLiteral("start/deeper/deepest"));
        folder(QStringLiteral("start/target"));
        folder(QStringLiteral("target/inner"));
        folder(QStringLiteral("target/.hidden"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));

        QCOMPARE(drive(QDir::cleanPath(root + QLatin1Char('/') + target) + QLatin1Char('/')), Route::Driven);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout + 0.5);

        QVERIFY(!m_field->isWalking());
        QCOMPARE(m_walkSteps, steps);
        if (steps.contains(QStringLiteral("press")))
            QCOMPARE(m_pressed, root);
        QCOMPARE(shownBy(window), QDir::cleanPath(root + QLatin1Char('/') + reached));
        QVERIFY(m_keys->posted().isEmpty());
        QCOMPARE(m_ax->writes().size(), 0);
    }

    // A walk that does not arrive leaves the chooser where the user had it, also when a second
    // click came while the first walk was under way; a folder the user took it to meanwhile,
    // or a chooser that lost the focus, is left as it is.
    void aWalkThatDoesNotArriveGoesBack_data()
    {
        QTest::addColumn<QStringList>("targets"); // one per click, below the test's folder
        QTest::addColumn<QString>("meanwhile");   // "moves": the user takes it to "elsewhere";
                                                  // "focus": another application takes the focus
        QTest::addColumn<QString>("shows");
        QTest::newRow("below a hidden folder")
            << QStringList{QStringLiteral("target/.hidden/beyond")} << QString() << QStringLiteral("start/deeper");
        QTest::newRow("a second click before the first arrived")
            << QStringList{QStringLiteral("target/inner"), QStringLiteral("target/.hidden")} << QString()
            << QStringLiteral("start/deeper");
        QTest::newRow("a second click on the way back")
            << QStringList{QStringLiteral("target/.hidden"), QStringLiteral("target/.hidden/beyond")} << QString()
            << QStringLiteral("start/deeper");
        QTest::newRow("the user took it elsewhere")
            << QStringList{QStringLiteral("target/.hidden")} << QStringLiteral("moves") << QStringLiteral("elsewhere");
        QTest::newRow("the chooser lost the focus")
            << QStringList{QStringLiteral("target/.hidden")} << QStringLiteral("focus") << QStringLiteral("target");
    }
    void aWalkThatDoesNotArriveGoesBack()
    {
        QFETCH(QStringList, targets);
        QFETCH(QString, meanwhile);
        QFETCH(QString, shows);
        folder(QStringLiteral("start/deeper"));
        folder(QStringLiteral("target/inner"));
        folder(QStringLiteral("target/.hidden/beyond"));
        folder(QStringLiteral("elsewhere"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start/deeper"), 0.3);

        // The second click: in the middle of the first walk, or (after a walk that gave up)
        // while the chooser is on its way back.
        const QList<double> clickAfter{
            0.0, targets.value(0).endsWith(QLatin1String("inner")) ? 0.4 : GoToFolderField::walkTimeout + 0.5};
        for (qsizetype i = 0; i < targets.size(); ++i) {
            m_clock->clock.advance(clickAfter.at(i));
            QCOMPARE(drive(root + QLatin1Char('/') + targets.at(i) + QLatin1Char('/')), Route::Driven);
        }
        if (meanwhile == QLatin1String("moves")) {
            m_clock->clock.advance(1.5);
            showFolder(window, root + QStringLiteral("/elsewhere"));
        } else if (meanwhile == QLatin1String("focus")) {
            m_clock->clock.advance(1.5);
            m_ax->addApplication(kApp + 1, QStringLiteral("Other"));
            m_ax->setFrontmost(kApp + 1);
        }
        m_clock->clock.advance(3 * GoToFolderField::walkTimeout + 1);

        QVERIFY(!m_field->isWalking());
        QCOMPARE(shownBy(window), root + QLatin1Char('/') + shows);
        QVERIFY(m_keys->posted().isEmpty());
        QCOMPARE(m_ax->writes().size(), 0);
    }

    // A GTK chooser in its Recent view shows no folder and hides what tells its forms apart;
    // the path bar of the folder it showed last stays in its tree, and a button of it takes the
    // chooser out of Recent (no keystroke: the location entry that its keystroke opens there goes
    // nowhere). From there it is walked: nothing is written, Return never pressed.
    // A walk that does not arrive (here: a hidden folder, never listed), also one a second click
    // started before the first arrived, takes the chooser back to Recent rather than leave it on
    // the way; a folder the user took it to meanwhile is left as it is.
    void aChooserInRecentIsTakenOutThenWalked_data()
    {
        QTest::addColumn<QStringList>("targets"); // one per click, below the test's folder
        QTest::addColumn<bool>("userMovesIt");    // the user takes it to "start" during the walk
        QTest::addColumn<QString>("shows");       // at the end; "" = no folder (Recent)
        QTest::addColumn<bool>("backToRecent");
        QTest::addColumn<QStringList>("steps"); // what the walk did
        const QString press = QStringLiteral("press"), openTarget = QStringLiteral("open target");
        QTest::newRow("arrives") << QStringList{QStringLiteral("target/inner")} << false
                                 << QStringLiteral("target/inner") << false
                                 << QStringList{press, openTarget, QStringLiteral("open inner")};
        // Below the folder it left Recent for: that folder is listed through its own button once
        // the chooser went up to the root (a short listing; the folder above may be /tmp),
        // without reading the listing there.
        QTest::newRow("below the folder it left Recent for")
            << QStringList{QStringLiteral("start/deeper")} << false << QStringLiteral("start/deeper") << false
            << QStringList{press, press, QStringLiteral("open deeper")};
        QTest::newRow("never listed") << QStringList{QStringLiteral("target/.hidden")} << false << QString() << true
                                      << QStringList{press, openTarget};
        QTest::newRow("a second click before it arrived")
            << QStringList{QStringLiteral("target/inner/deeper"), QStringLiteral("target/.hidden")} << false
            << QString() << true
            << QStringList{press, openTarget, QStringLiteral("open inner"), QStringLiteral("open deeper"), press};
        QTest::newRow("the user took it elsewhere")
            << QStringList{QStringLiteral("target/.hidden")} << true << QStringLiteral("start") << false
            << QStringList{press, openTarget};
    }
    void aChooserInRecentIsTakenOutThenWalked()
    {
        QFETCH(QStringList, targets);
        QFETCH(bool, userMovesIt);
        QFETCH(QString, shows);
        QFETCH(bool, backToRecent);
        QFETCH(QStringList, steps);
        folder(QStringLiteral("start/deeper"));
        folder(QStringLiteral("target/inner/deeper"));
        folder(QStringLiteral("target/.hidden"));
        const QString root = QDir::cleanPath(m_dir.path());
        // Slow, for two clicks: the second comes while the first walk is under way.
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"), targets.size() > 1 ? 0.3 : 0.1);
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        // In Recent, and out of it until a button of its path bar takes it to another folder,
        // it lists no folder and hides what tells its form.
        m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
        this->list(QString());
        showCreateFolder(false);
        m_ax->setFocusedElement(kApp, list);
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::ShowRecent) {
                m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
                this->list(QString());
                showCreateFolder(false);
                return;
            }
            if (keystroke != Keystroke::GoToFolder)
                return;
            if (focusedOf(*m_ax) == list) {
                m_ax->setFocusedElement(kApp, location);
            } else {
                m_ax->clearAttributeError(window, AXAttribute::Document);
                m_ax->setFocusedElement(kApp, list);
            }
        });

        QList<Keystroke> expected;
        for (const QString &target : std::as_const(targets)) {
            QCOMPARE(drive(root + QLatin1Char('/') + target + QLatin1Char('/')), Route::Driven);
            m_clock->clock.advance(1.0);
        }
        if (userMovesIt) {
            // Once the walk waits in vain in "target", before its time is up.
            m_clock->clock.advance(1.5);
            showFolder(window, root + QStringLiteral("/start"));
        }
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout + 0.5);

        if (backToRecent)
            expected << Keystroke::ShowRecent;
        QCOMPARE(m_keys->posted(), expected);
        QCOMPARE(shownBy(window), shows.isEmpty() ? QString() : root + QLatin1Char('/') + shows);
        QCOMPARE(m_ax->writes().size(), 0);
        QVERIFY(!m_field->isWalking());
        QCOMPARE(m_walkSteps, steps);
        if (QTest::currentDataTag() == QLatin1String("below the folder it left Recent for"))
            QCOMPARE(m_pressedFolders, (QStringList{QStringLiteral("/"), root + QStringLiteral("/start")}));
    }

    // A folder below the home folder is walked to from there: the chooser's own key binding
    // takes it out of Recent to the home folder, which it lists, rather than the walk coming
    // down from the root. What Recent listed (here a recent folder named like the next step) is
    // never taken for the home folder's listing, which comes a moment after the path bar.
    void aChooserInRecentGoesThroughTheHomeFolder_data()
    {
        QTest::addColumn<QString>("target");   // below the test's folder; "home" is the home folder
        QTest::addColumn<QString>("goesHome"); // where the key binding takes it: "home", elsewhere, "" nowhere
        QTest::addColumn<QString>("shows");    // at the end; "" = no folder (Recent)
        QTest::addColumn<QList<Keystroke>>("keys");
        QTest::addColumn<QStringList>("steps");
        const QString press = QStringLiteral("press"), openDeep = QStringLiteral("open deep"),
                      openInner = QStringLiteral("open inner"), openHome = QStringLiteral("open home");
        const QString home = QStringLiteral("home"), inner = QStringLiteral("home/deep/inner");
        const auto showHome = Keystroke::ShowHome, showRecent = Keystroke::ShowRecent;
        QTest::newRow("below home") << inner << home << inner << QList<Keystroke>{showHome}
                                    << QStringList{openDeep, openInner};
        QTest::newRow("the home folder") << home << home << home << QList<Keystroke>{showHome} << QStringList{};
        QTest::newRow("never listed") << QStringLiteral("home/.hidden/inner") << home << QString()
                                      << QList<Keystroke>{showHome, showRecent} << QStringList{};
        // Its process has another home: walked from there through its path bar.
        QTest::newRow("another home") << inner << QStringLiteral("elsewhere") << inner << QList<Keystroke>{showHome}
                                      << QStringList{press, openHome, openDeep, openInner};
        // The binding does nothing: out of Recent through its path bar, as without it.
        QTest::newRow("no binding") << inner << QString() << inner << QList<Keystroke>{showHome}
                                    << QStringList{press, openHome, openDeep, openInner};
        QTest::newRow("not below home") << QStringLiteral("elsewhere/inner") << home
                                        << QStringLiteral("elsewhere/inner") << QList<Keystroke>{}
                                        << QStringList{press, QStringLiteral("open elsewhere"), openInner};
    }
    void aChooserInRecentGoesThroughTheHomeFolder()
    {
        QFETCH(QString, target);
        QFETCH(QString, goesHome);
        QFETCH(QString, shows);
        QFETCH(QList<Keystroke>, keys);
        QFETCH(QStringList, steps);
        folder(QStringLiteral("start"));
        folder(QStringLiteral("home/deep/inner"));
        folder(QStringLiteral("home/.hidden/inner"));
        folder(QStringLiteral("elsewhere/inner"));
        folder(QStringLiteral("recent/deep"));
        const QString root = QDir::cleanPath(m_dir.path());
        const QByteArray homeBefore = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", homeBefore); });
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        // In Recent: no folder shown; its list holds a recent folder named like the next step.
        m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
        this->list(QString());
        showCreateFolder(false);
        const AXElement recentRow = m_ax->add(list, AXNode(AXRole::Cell).children({AXNode(AXRole::Cell)}));
        m_rowFolders.insert(m_ax->add(recentRow, AXNode(AXRole::Cell).title(QStringLiteral("deep"))),
                            root + QStringLiteral("/recent/deep"));
        m_listed << recentRow;
        m_ax->setFocusedElement(kApp, list);
        m_listLag = 0.3;
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::ShowRecent) {
                m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
                this->list(QString());
                return;
            }
            if (keystroke != Keystroke::ShowHome || goesHome.isEmpty())
                return;
            const QString to = root + QLatin1Char('/') + goesHome;
            Scheduler::main().after(0.1, [this, window, to] { showPath(window, to); });
            Scheduler::main().after(0.1 + m_listLag, [this, to] { this->list(to); });
        });

        QCOMPARE(drive(root + QLatin1Char('/') + target + QLatin1Char('/')), Route::Driven);
        // In small steps, as a chooser that tells nothing is looked at, then past every timeout.
        const double clicked = Scheduler::main().now();
        while (Scheduler::main().now() < clicked + GoToFolderField::homeTimeout + 0.5)
            m_clock->clock.advance(0.01);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout + 0.5);

        QCOMPARE(m_keys->posted(), keys);
        QCOMPARE(m_walkSteps, steps);
        QCOMPARE(shownBy(window), shows.isEmpty() ? QString() : root + QLatin1Char('/') + shows);
        QCOMPARE(m_ax->writes().size(), 0);
        QVERIFY(!m_field->isWalking());
    }

    // GTK 3's Open form goes to the folder written into its location field, activated through
    // the field's own action and never by Return: a Return that reaches the chooser after it got
    // there finds the field emptied and opens the first row of the folder (here "inner"), one
    // folder too deep. An activation the chooser ignores (its default button cannot be pressed
    // yet) is repeated, the folder written again first. A field found open that the chooser
    // takes down before it is written (as it does a moment after it went to a folder through
    // it, the click before) is opened again with the keystroke.
    void gtkOpenGoesThroughItsLocationField_data()
    {
        QTest::addColumn<double>("ignoredFor");
        QTest::addColumn<bool>("fieldOpen"); // the user opened the location field before the click
        QTest::addColumn<bool>("takenDown"); // ...and the chooser takes it down at once
        QTest::addColumn<int>("activations");
        // The chooser, still busy with the folder of a click before, empties its field after so
        // many writes.
        QTest::addColumn<int>("emptiedWrites");
        // The field open at the click is the one of the click before, which the chooser closes.
        QTest::addColumn<bool>("fieldCloses");
        QTest::newRow("at once") << 0.0 << false << false << 1 << 0 << false;
        QTest::newRow("ignored for a while") << 0.4 << false << false << 3 << 0 << false;
        QTest::newRow("its field open already") << 0.0 << true << false << 1 << 0 << false;
        QTest::newRow("its field open, then taken down") << 0.0 << true << true << 1 << 0 << false;
        QTest::newRow("emptied after its first writes") << 0.0 << true << false << 1 << 2 << false;
        QTest::newRow("its open field closes") << 0.0 << true << false << 1 << 0 << true;
    }
    void gtkOpenGoesThroughItsLocationField()
    {
        QFETCH(double, ignoredFor);
        QFETCH(bool, fieldOpen);
        QFETCH(bool, takenDown);
        QFETCH(int, activations);
        QFETCH(int, emptiedWrites);
        QFETCH(bool, fieldCloses);
        folder(QStringLiteral("start"));
        folder(QStringLiteral("target/inner"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"), 0.1, false);
        AXElement location = m_ax->element(QStringLiteral("location"));
        m_ax->setFocusedElement(kApp, fieldOpen ? location : m_ax->element(QStringLiteral("list")));
        m_ignoreActivationsUntil = ignoredFor;
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::GoToFolder && takenDown)
                location = m_ax->add(m_ax->element(QStringLiteral("layer")),
                                     AXNode(AXRole::TextField)
                                         .value(QString())
                                         .settable(AXAttribute::Value)
                                         .tag(QStringLiteral("location")));
            if (keystroke == Keystroke::GoToFolder && fieldCloses) // a new field
                m_ax->add(m_ax->element(QStringLiteral("layer")),
                          AXNode(AXRole::TextField).settable(AXAttribute::Value).tag(QStringLiteral("location")));
            if (keystroke == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("location")));
            // What a late Return does: the first row of the folder shown opens.
            if (keystroke == Keystroke::Return && valueOf(location).isEmpty() && !m_rowFolders.isEmpty())
                showFolder(window, m_rowFolders.values().first());
        });
        m_ax->setWriteHandler([&](const AXElement &element, const QString &attribute, const AXAttributeValue &value) {
            if (element == location && fieldCloses) {
                m_ax->destroy(location);
                return AXError::InvalidUIElement;
            }
            const bool emptied = element == location && emptiedWrites-- > 0;
            m_ax->setAttribute(element, attribute, emptied ? AXAttributeValue(QString()) : value);
            return AXError::Success;
        });

        QCOMPARE(drive(root + QStringLiteral("/target/")), Route::Driven);
        if (takenDown) {
            m_ax->destroy(location);
            m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("list")));
        }
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);

        QCOMPARE(shownBy(window), root + QStringLiteral("/target"));
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QCOMPARE(m_keys->count(Keystroke::GoToFolder), fieldOpen && !takenDown && !fieldCloses ? 0 : 1);
        QCOMPARE(m_walkSteps, QStringList(activations, QStringLiteral("activate")));
        QVERIFY(!m_field->isWalking());
        // Told for certain, the form lets Return reach its field (the user's own Return).
        const AXElement field = m_ax->element(QStringLiteral("location"));
        m_ax->setAttribute(field, AXAttribute::Value, root + QStringLiteral("/start/"));
        QVERIFY(m_field->mayPressReturn(field));
    }

    // The desktop portal's Open form offers to open files read-only, which tells it apart in
    // Recent too: there it goes to the folder through its location field (one listing, not one
    // per folder of a walk). The keystroke takes it out of Recent and its field is activated
    // once its default button can be pressed, after the folder was written. A field that never
    // takes the folder leaves it in Recent again.
    void theReadOnlyOpenFormGoesFromRecentThroughItsField_data()
    {
        QTest::addColumn<bool>("takes");
        QTest::addColumn<QString>("shows"); // "" = no folder (Recent)
        QTest::addColumn<QList<Keystroke>>("keys");
        QTest::addColumn<int>("activations");
        QTest::newRow("arrives") << true << QStringLiteral("target/inner") << QList<Keystroke>{Keystroke::GoToFolder}
                                 << 1;
        QTest::newRow("never taken") << false << QString()
                                     << QList<Keystroke>{Keystroke::GoToFolder, Keystroke::ShowRecent}
                                     << GoToFolderField::locationActivations;
    }
    void theReadOnlyOpenFormGoesFromRecentThroughItsField()
    {
        QFETCH(bool, takes);
        QFETCH(QString, shows);
        QFETCH(QList<Keystroke>, keys);
        QFETCH(int, activations);
        folder(QStringLiteral("start"));
        folder(QStringLiteral("target/inner"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"), 0.1, false);
        m_ax->add(m_ax->element(QStringLiteral("layer")),
                  AXNode(AXRole::CheckBox).title(QStringLiteral("Open files read-only")));
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        const AXElement accept = *window.copyAttributeValue(AXAttribute::DefaultButton).value.toElement();
        // In Recent: no folder shown, nothing listed, nothing to accept.
        m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
        this->list(QString());
        m_ax->setAttribute(accept, AXAttribute::Enabled, false);
        m_ax->setFocusedElement(kApp, list);
        QCOMPARE(m_field->formOf(list), GoToFolderField::DialogForm::GtkOpen);
        // Its field opens for the keystroke; the default button can be pressed a moment after
        // the folder was written, and the field is ignored until then (or for good).
        m_ignoreActivationsUntil = takes ? 0.2 : 100;
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kApp, location);
            if (keystroke == Keystroke::ShowRecent)
                m_ax->setFocusedElement(kApp, list);
        });
        TaskHandle chooser = Scheduler::main().every(0.01, [&] {
            if (!valueOf(location).isEmpty() && Scheduler::main().now() >= 0.2)
                m_ax->setAttribute(accept, AXAttribute::Enabled, true);
            // Its field closes as it goes to the folder written there.
            if (m_walkSteps.contains(QStringLiteral("activate")) && valueOf(location).isEmpty())
                m_ax->clearAttributeError(window, AXAttribute::Document);
        });

        QCOMPARE(drive(root + QStringLiteral("/target/inner/")), Route::Driven);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
        chooser.cancel();

        QCOMPARE(m_keys->posted(), keys);
        QCOMPARE(m_walkSteps, QStringList(activations, QStringLiteral("activate")));
        QCOMPARE(shownBy(window), shows.isEmpty() ? QString() : root + QLatin1Char('/') + shows);
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QVERIFY(!m_field->isWalking());
    }

    // A chooser seen in its Recent view goes on hiding what tells its forms apart once out of
    // it, in its folder form too, which Return (or an activated location field) would answer:
    // every click there walks it, the second one (the chooser shows a folder by then) as well,
    // rather than sending it through a location field. Never one folder too deep, never
    // answered.
    void aChooserSeenInRecentIsWalked()
    {
        folder(QStringLiteral("start"));
        folder(QStringLiteral("target/inner/deeper"));
        folder(QStringLiteral("other/inner"));
        const QString root = QDir::cleanPath(m_dir.path());
        // Its button that creates a folder hidden, as the Open form shows it (so does a folder
        // form out of Recent).
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"), 0.1, false);
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
        this->list(QString());
        m_ax->setFocusedElement(kApp, list);
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke != Keystroke::GoToFolder)
                return;
            if (focusedOf(*m_ax) == list) {
                m_ax->setFocusedElement(kApp, location);
            } else {
                m_ax->clearAttributeError(window, AXAttribute::Document);
                m_ax->setFocusedElement(kApp, list);
            }
        });
        // Its form asked while it shows Recent, as the companion does when it attaches.
        QCOMPARE(m_field->formOf(list), GoToFolderField::DialogForm::GtkRecent);

        for (const QString &target : {QStringLiteral("target/inner"), QStringLiteral("other/inner")}) {
            QCOMPARE(drive(root + QLatin1Char('/') + target + QLatin1Char('/')), Route::Driven);
            m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
            QCOMPARE(shownBy(window), root + QLatin1Char('/') + target);
        }
        QCOMPARE(m_walkSteps,
                 (QStringList{QStringLiteral("press"), QStringLiteral("open target"), QStringLiteral("open inner"),
                              QStringLiteral("press"), QStringLiteral("open other"), QStringLiteral("open inner")}));
        QCOMPARE(m_keys->posted(), QList<Keystroke>());
        QCOMPARE(m_ax->writes().size(), 0);
        // Its own field, should the user open it, gets no Return from the companion.
        m_ax->setAttribute(location, AXAttribute::Value, root + QStringLiteral("/other/"));
        QVERIFY(!m_field->mayPressReturn(location));
    }

    // A walk finds its row in a long listing (a /tmp of hundreds of folders) with one read of a
    // name per row, not one per cell: each read is a round trip to the chooser.
    void aWalkReadsOneNamePerListedRow()
    {
        constexpr int rows = 300;
        folder(QStringLiteral("start"));
        for (int i = 0; i < rows; ++i)
            folder(QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0')));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));
        m_ax->resetRequestCount();
        QCOMPARE(drive(root + QStringLiteral("/many/f299/")), Route::Driven);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
        QCOMPARE(shownBy(window), root + QStringLiteral("/many/f299"));
        QCOMPARE(m_walkSteps,
                 (QStringList{QStringLiteral("press"), QStringLiteral("open many"), QStringLiteral("open f299")}));
        qInfo("a walk through a listing of %d rows: %d requests, %d of them names", rows, m_ax->requestCount(),
              m_ax->requestCount(AXAttribute::Title));
        QVERIFY2(m_ax->requestCount(AXAttribute::Title) < rows * 3 / 2,
                 qPrintable(QString::number(m_ax->requestCount(AXAttribute::Title))));
    }

    // A listing of hundreds of rows comes sorted by name: the walk finds its row with a search by
    // halves, reading a few rows' names, and each row's cells in one request; of the listing's
    // cells it asks only for those it reads (GTK makes each cell asked for, and drops them all as
    // the chooser leaves the folder). A listing in another order (the user sorted it) is read row
    // by row once it stopped growing: the walk gets there all the same.
    void aWalkFindsItsRowInALongListingInAFewReads_data()
    {
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<int>("maxNames");         // names read in all
        QTest::addColumn<int>("maxCellsAskedFor"); // children of the file list handed out in all
        QTest::newRow("sorted by name") << false << 40 << 100;
        QTest::newRow("in another order") << true << 1000 << 100000;
    }
    void aWalkFindsItsRowInALongListingInAFewReads()
    {
        QFETCH(bool, reversed);
        QFETCH(int, maxNames);
        QFETCH(int, maxCellsAskedFor);
        constexpr int rows = 300;
        folder(QStringLiteral("start"));
        for (int i = 0; i < rows; ++i)
            folder(QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0')));
        folder(QStringLiteral("many/f137/inner"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));
        m_listedInReverse = reversed;
        m_ax->resetRequestCount();
        QCOMPARE(drive(root + QStringLiteral("/many/f137/inner/")), Route::Driven);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
        QCOMPARE(shownBy(window), root + QStringLiteral("/many/f137/inner"));
        QCOMPARE(m_walkSteps,
                 (QStringList{QStringLiteral("press"), QStringLiteral("open many"), QStringLiteral("open f137"),
                              QStringLiteral("open inner")}));
        qInfo("%d requests, %d names, %d children lists one by one, %d at once", m_ax->requestCount(),
              m_ax->requestCount(AXAttribute::Title), m_ax->requestCount(AXAttribute::Children),
              m_ax->requestCount(ScriptedAccessibility::childrenAtOnceRequest));
        QVERIFY2(m_ax->requestCount(AXAttribute::Title) <= maxNames,
                 qPrintable(QString::number(m_ax->requestCount(AXAttribute::Title))));
        // No children read one by one in the file list: the searches outside it only.
        QVERIFY2(m_ax->requestCount(AXAttribute::Children) < 40,
                 qPrintable(QString::number(m_ax->requestCount(AXAttribute::Children))));
        const int cellsAskedFor = m_ax->childrenHandedOut(m_ax->element(QStringLiteral("list")));
        qInfo("%d of the file list's children asked for", cellsAskedFor);
        QVERIFY2(cellsAskedFor <= maxCellsAskedFor, qPrintable(QString::number(cellsAskedFor)));
    }

    // The companion looks at a dialog as it attaches to it: for a chooser that is walked (one
    // in its Recent view, one in its folder form), that look finds its path bar and file list,
    // so that the click goes to the chooser at once instead of searching it for them. The walk
    // arrives all the same.
    void aChooserLookedAtBeforeTheClickIsWalkedAtOnce_data()
    {
        QTest::addColumn<bool>("inRecent");
        QTest::newRow("in Recent") << true;
        QTest::newRow("in its folder form") << false;
    }
    void aChooserLookedAtBeforeTheClickIsWalkedAtOnce()
    {
        QFETCH(bool, inRecent);
        folder(QStringLiteral("start"));
        folder(QStringLiteral("target/inner"));
        int searched = -1, lookedAtBefore = -1;
        walkToFirstStep(inRecent, false, searched);
        if (QTest::currentTestFailed())
            return;
        walkToFirstStep(inRecent, true, lookedAtBefore);
        if (QTest::currentTestFailed())
            return;
        qInfo("requests before the first step: %d, %d after a look before the click", searched, lookedAtBefore);
        QVERIFY2(lookedAtBefore > 0 && lookedAtBefore * 3 < searched,
                 qPrintable(QStringLiteral("%1 of %2").arg(lookedAtBefore).arg(searched)));
    }

    // A chooser shows the folder it was sent to a moment before it drops the listing of the
    // folder it left: meanwhile the walk does not read that listing again (a round trip a cell),
    // it waits for its cells to go.
    void aWalkLeavesTheListingItLeftUnread()
    {
        folder(QStringLiteral("start"));
        for (int i = 0; i < 300; ++i)
            folder(QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0')));
        folder(QStringLiteral("many/f299/sub"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));
        m_listLag = 0.5;
        QCOMPARE(drive(root + QStringLiteral("/many/f299/sub/")), Route::Driven);
        while (!m_walkSteps.contains(QStringLiteral("open f299")) && Scheduler::main().now() < 5)
            m_clock->clock.advance(0.01);
        // Shown after 0.1 s, listed after 0.6 s: the listing of "many" stays until then.
        m_clock->clock.advance(0.15);
        m_ax->resetRequestCount();
        m_clock->clock.advance(0.4);
        QCOMPARE(m_ax->requestCount(AXAttribute::Children), 0);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
        QCOMPARE(shownBy(window), root + QStringLiteral("/many/f299/sub"));
        QCOMPARE(m_walkSteps.last(), QStringLiteral("open sub"));
    }

    // A chooser tells when its path bar moved on and its list changed: each step of the walk
    // follows a moment later, not at the walk's next look at it. (One that tells nothing is
    // looked at all the same, as every test above shows.)
    void aWalkStepsAsSoonAsTheChooserTellsOfAChange()
    {
        folder(QStringLiteral("start"));
        folder(QStringLiteral("target/inner/deeper"));
        const QString root = QDir::cleanPath(m_dir.path());
        constexpr double delay = 0.1; // the chooser shows and lists a folder that long after a step
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"), delay);
        m_tellsOfChanges = true;
        QCOMPARE(drive(root + QStringLiteral("/target/inner/deeper/")), Route::Driven);
        while (m_field->isWalking() && Scheduler::main().now() < 3)
            m_clock->clock.advance(0.001);
        QCOMPARE(shownBy(window), root + QStringLiteral("/target/inner/deeper"));
        QCOMPARE(m_walkSteps,
                 (QStringList{QStringLiteral("press"), QStringLiteral("open target"), QStringLiteral("open inner"),
                              QStringLiteral("open deeper")}));
        for (qsizetype i = 1; i < m_walkStepTimes.size(); ++i) {
            const double gap = m_walkStepTimes.at(i) - m_walkStepTimes.at(i - 1);
            QVERIFY2(gap < delay + GoToFolderField::walkPoll / 3,
                     qPrintable(QStringLiteral("step %1 after %2 s").arg(m_walkSteps.at(i)).arg(gap)));
        }
    }

    // A new navigation ends the walk of the one before.
    void aNewNavigationStopsTheWalk()
    {
        folder(QStringLiteral("start/deeper/deepest"));
        const QString root = QDir::cleanPath(m_dir.path());
        gtkFolderChooser(root + QStringLiteral("/start"), 1.0);
        QCOMPARE(drive(root + QStringLiteral("/start/deeper/deepest/")), Route::Driven);
        QVERIFY(m_field->isWalking());
        // Even one that goes nowhere.
        QCOMPARE(drive(root + QStringLiteral("/missing/")), Route::Refused);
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

#pragma once

// Scripted dialogs of every family that the Go to Folder driver knows, on a virtual clock.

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

constexpr pid_t kApp = 321;

inline std::optional<AXElement> focusedOf(AccessibilityBackend &backend)
{
    AXResult<AXAttributeValue> r = backend.systemWideElement().copyAttributeValue(AXAttribute::FocusedUIElement);
    return r.ok() ? r.value.toElement() : std::nullopt;
}

inline QString valueOf(const AXElement &element)
{
    return element.copyAttributeValue(AXAttribute::Value).value.toString().value_or(QStringLiteral("<none>"));
}

// The scripted dialogs of each family and the driver under test, made afresh for each test by
// setUp() and ended by tearDown().
class DialogDriverFixture
{
protected:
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

    void setUp()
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
    void tearDown()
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
};

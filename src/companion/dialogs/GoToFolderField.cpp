// Which form a dialog has, and which way each form goes to a folder.

#include "GoToFolderField.h"

#include "DialogReads.h"
#include "DriverState.h"
#include "Scheduler.h"

#include <QDir>

using namespace DialogReads;

GoToFolderField::GoToFolderField(AccessibilityBackend &backend, Keystrokes &keystrokes)
    : m_backend(backend)
    , m_keystrokes(keystrokes)
    , m_state(std::make_shared<State>())
{
    m_state->backend = &m_backend;
    m_state->keystrokes = &m_keystrokes;
    m_state->walkBack = [this](const AXElement &window, const QString &origin) {
        return startWalk(window, origin, false, std::nullopt, WalkKind::Back);
    };
}

GoToFolderField::~GoToFolderField()
{
    m_state->restoreTimer.cancel();
    m_state->popupTimer.cancel();
    m_state->stopWalk();
}

bool GoToFolderField::isRestoring() const { return m_state->restoring; }

bool GoToFolderField::isWalking() const { return m_state->walk.has_value(); }

GoToFolderField::DialogForm GoToFolderField::formOf(const AXElement &focused)
{
    const std::optional<AXElement> window = m_state->windowOfElement(focused);
    if (!window)
        return DialogForm::Other;
    // A look ahead of the click: what the last navigation told is not taken for now.
    m_state->keystrokeForm.reset();
    const DialogForm form = formOfWindow(*window);
    // A chooser that is walked: its path bar and list are found now, before the click needs them.
    if (form == DialogForm::GtkFolder || form == DialogForm::GtkRecent)
        m_state->findChooserParts(*window);
    // A Save dialog whose name entry does not have the focus: the entry is looked for now.
    if (form == DialogForm::GtkSave
        && readString(focused, AXAttribute::Identifier) != QLatin1String("saveAsNameTextField"))
        nameEntry(*window);
    return form;
}

std::optional<AXElement> GoToFolderField::nameEntry(const AXElement &window)
{
    // Told once in full, the answer stands: GTK's Save forms have the entry from the start, and
    // KDE's has none (its name box is not its location field).
    if (auto it = m_state->nameEntries.constFind(window); it != m_state->nameEntries.constEnd())
        return *it;
    const std::optional<AXElement> entry = findElement(
        window,
        [](const AXElement &e) {
            return readString(e, AXAttribute::Identifier) == QLatin1String("saveAsNameTextField");
        },
        300, 8);
    if (!toldInFull())
        return entry;
    if (m_state->nameEntries.size() > 64)
        m_state->nameEntries.clear();
    m_state->nameEntries.insert(window, entry);
    return entry;
}

GoToFolderField::DialogForm GoToFolderField::formOfWindow(const AXElement &window,
                                                          std::optional<FileDialogForms::GtkChooserForm> *chooser)
{
    // A Qt file dialog: its "Look in:" box names the folder it shows. Asked first, since the
    // backend identifies it as an Open or Save panel too, but it has no location field.
    bool lookIn = false;
    for (const AXElement &child : readChildren(window)) {
        if (readString(child, AXAttribute::Role) == AXRole::PopUpButton
            && readString(child, AXAttribute::Value).value_or(QString()).startsWith(QLatin1Char('/'))) {
            lookIn = true;
            break;
        }
    }
    if (!lookIn) {
        const std::optional<QString> windowId = readString(window, AXAttribute::Identifier);
        if (windowId == QLatin1String("save-panel"))
            return DialogForm::GtkSave;
        if (windowId != QLatin1String("open-panel"))
            return DialogForm::Other;
        if (folderBox(window))
            return DialogForm::FolderBox;
        // GTK 4's folder form offers no way to a folder but Return, which chooses it.
        if (const std::optional<bool> gtk4 = gtk4ChoosesFolder(window))
            return *gtk4 ? DialogForm::ChoosesFolder : DialogForm::GtkOpen;
        // Its Recent view (or search results) shows no folder and hides what tells the forms
        // apart; a click on a folder takes it out of there first, unless its form is known for
        // certain all the same: its Open form goes there through its location field.
        if (!shownFolder(window)) {
            if (toldInFull() && !m_state->seenInRecent.contains(window)) {
                if (m_state->seenInRecent.size() > 64)
                    m_state->seenInRecent.removeFirst();
                m_state->seenInRecent.append(window);
            }
            const FileDialogForms::GtkChooserForm told = chooserForm(window);
            if (chooser)
                *chooser = told;
            return told == FileDialogForms::GtkChooserForm::Open ? DialogForm::GtkOpen : DialogForm::GtkRecent;
        }
        // Return chooses the folder in the folder form: a chooser not yet told apart is walked,
        // which never answers it.
        const FileDialogForms::GtkChooserForm told = chooserForm(window);
        if (chooser)
            *chooser = told;
        // A GTK chooser that shows a folder has no location field open, and holds the button in
        // every form: a window read in full without one is another dialog (KDE's), for good. Its
        // tree is not searched for the button again.
        if (told == FileDialogForms::GtkChooserForm::NoButton && toldInFull()) {
            if (m_state->chooserForms.size() > 64)
                m_state->chooserForms.clear();
            m_state->chooserForms.insert(window, told);
        }
        switch (told) {
        case FileDialogForms::GtkChooserForm::ChoosesFolder:
        case FileDialogForms::GtkChooserForm::Unsettled: return DialogForm::GtkFolder;
        case FileDialogForms::GtkChooserForm::Open:
        case FileDialogForms::GtkChooserForm::NoButton: return DialogForm::GtkOpen;
        }
        return DialogForm::GtkFolder;
    }
    // Its name field asks for a "File name:"; one that asks for a directory chooses a folder.
    const std::optional<AXElement> nameField = findElement(
        window, [](const AXElement &e) { return readString(e, AXAttribute::Role) == AXRole::TextField; }, 120, 3);
    if (nameField && readString(*nameField, AXAttribute::Title) == QLatin1String("File name:"))
        return DialogForm::QtFileName;
    return DialogForm::ChoosesFolder;
}

GoToFolderField::Route GoToFolderField::goToFolder(const std::optional<AXElement> &focused, const QString &folder,
                                                   bool isFolder)
{
    m_state->cutWalkShort();
    m_state->keystrokeForm.reset();
    // The watch over the name the last navigation put back goes on through a click that leaves
    // the dialog alone (a folder refused): a navigation that does anything ends it first.
    if (!focused) {
        m_state->popupTimer.cancel();
        return Route::Keystroke;
    }
    // The element the folder goes to, per form: the name entry, the chooser's window, the box.
    std::optional<AXElement> entry;
    const std::optional<AXElement> window = m_state->windowOfElement(*focused);
    // The form of a GTK chooser as told on the way (a search of its tree): asked once.
    std::optional<FileDialogForms::GtkChooserForm> chooser;
    const DialogForm form = window ? formOfWindow(*window, &chooser) : DialogForm::Other;
    // Kept for Return only where the window told it is a file dialog: one that told nothing
    // (Other) is asked again then.
    const auto throughKeystroke = [&] {
        m_state->popupTimer.cancel();
        if (window && (form == DialogForm::GtkSave || form == DialogForm::GtkOpen))
            m_state->keystrokeForm.emplace(*window, form);
        return Route::Keystroke;
    };
    switch (form) {
    case DialogForm::GtkSave: {
        // The name entry has the focus when the dialog opens: then it needs no search, which in
        // a GTK 4 dialog (an element a round trip) takes a good part of a second.
        if (readString(*focused, AXAttribute::Identifier) == QLatin1String("saveAsNameTextField")) {
            entry = focused;
            break;
        }
        entry = window ? nameEntry(*window) : std::nullopt;
        // KDE's Save dialog: its name box is not its location field; the keystroke opens the path
        // box of its own.
        if (!entry)
            return throughKeystroke();
        break;
    }
    case DialogForm::QtFileName: {
        // The name field has the focus when the dialog opens; looked for only when it lost it.
        if (readString(*focused, AXAttribute::Role) == AXRole::TextField
            && readString(*focused, AXAttribute::Title) == QLatin1String("File name:")) {
            entry = focused;
            break;
        }
        entry = window ? findElement(
                    *window, [](const AXElement &e) { return readString(e, AXAttribute::Role) == AXRole::TextField; },
                    120, 3)
                       : std::nullopt;
        break;
    }
    case DialogForm::GtkFolder:
    case DialogForm::GtkRecent: entry = window; break;
    case DialogForm::ChoosesFolder:
        debug(QStringLiteral("a dialog that chooses folders: left where it is"));
        return Route::Refused;
    case DialogForm::FolderBox: entry = window ? folderBox(*window) : std::nullopt; break;
    case DialogForm::GtkOpen: {
        // GTK 3's Open form, told for certain, is driven here; GTK 4's and the others through
        // their keystroke. GTK 4's is told by its path bar (known since its form was told): the
        // search for GTK 3's forms would read its whole tree, a round trip an element.
        if (!window || gtk4ChoosesFolder(*window).has_value()
            || (chooser ? *chooser : chooserForm(*window)) != FileDialogForms::GtkChooserForm::Open)
            return throughKeystroke();
        entry = window;
        break;
    }
    case DialogForm::Other: return throughKeystroke();
    }
    if (!entry)
        return Route::Refused;
    if (!isFolderText(folder) || !isFolder) {
        debug(QStringLiteral("not driven: not told to be an existing folder: ") + folder);
        return Route::Refused;
    }
    // Each form's entry lies in the focused element's window (or is that window).
    return drive(*entry, window.value_or(AXElement()), form, folder) ? Route::Driven : Route::Refused;
}

bool GoToFolderField::mayActivate(const AXElement &entry)
{
    if (!existingFolderText(readString(entry, AXAttribute::Value)))
        return false;
    // Told without the look for the parts of a chooser that is walked: Return is withheld there.
    // A dialog sent through its own keystroke for this navigation was told its form then: not
    // one of those (they are driven here, or left alone), and it keeps its form meanwhile.
    const std::optional<AXElement> window = m_state->windowOfElement(entry);
    const DialogForm form = !window                                          ? DialogForm::Other
        : m_state->keystrokeForm && m_state->keystrokeForm->first == *window ? m_state->keystrokeForm->second
                                                                             : formOfWindow(*window);
    return form != DialogForm::GtkFolder && form != DialogForm::ChoosesFolder && form != DialogForm::FolderBox
        && form != DialogForm::GtkRecent;
}

bool GoToFolderField::mayPressReturn(const AXElement &focused)
{
    // Return in a dialog's own field: only when it holds an existing folder.
    if (isTextRole(readString(focused, AXAttribute::Role)) && !mayActivate(focused)) {
        debug(QStringLiteral("Return withheld: the focused field does not hold an existing folder"));
        return false;
    }
    return true;
}

bool GoToFolderField::drive(const AXElement &entry, const AXElement &window, DialogForm form, const QString &folder)
{
    m_state->popupTimer.cancel();
    if (form == DialogForm::GtkFolder) {
        if (m_state->leftRecentWindow == window)
            return startWalk(window, folder, false, Scheduler::main().now() + walkTimeout);
        return startWalk(window, folder, false, std::nullopt, WalkKind::ReturnsWhenLost);
    }
    if (form == DialogForm::GtkRecent)
        return leaveRecent(window, folder);
    if (form == DialogForm::GtkOpen)
        return openLocation(window, folder);
    if (form == DialogForm::FolderBox)
        return writeFolderBox(entry, folder);
    const std::optional<QString> name = readString(entry, AXAttribute::Value);
    if (!name)
        return false; // the entry is gone or unreadable: nothing to keep, nowhere to write
    // Where the user left the caret or the selection in the name, to leave them there again.
    const AXResult<AXAttributeValue> selection = entry.copyAttributeValue(AXAttribute::SelectedTextRange);
    const KeptName kept{entry, window, *name, selection};
    if (form == DialogForm::QtFileName) {
        if (folder.contains(QLatin1Char('"')))
            return walkQtList(entry, window, folder, kept);
        // Its default button is pressed only while the field holds the folder as written.
        if (!writeText(entry, folder)) {
            debug(QStringLiteral("the name field did not take the folder as written: left where it is"));
            m_state->restoreName(kept, QDir::cleanPath(folder));
            return false;
        }
    } else if (entry.setAttributeValue(AXAttribute::Value, folder) != AXError::Success) {
        return false;
    }

    // Put the name back once the dialog shows the folder, or after a while in any case. A
    // default button not found or not pressable at once (GTK 4 tells its buttons late after a
    // change) is asked again for a moment before the dialog is given up on.
    std::shared_ptr<State> state = m_state;
    state->beginRestoring();
    const QString target = QDir::cleanPath(folder);
    const double activationDeadline = Scheduler::main().now() + activationTimeout;
    auto activated = std::make_shared<std::optional<double>>(); // when it was, the deadline to arrive
    std::weak_ptr<State> weak = state;
    auto restore = [weak, kept, target] {
        if (auto s = weak.lock())
            s->restoreName(kept, target);
    };
    auto step = [weak, entry, window, form, folder, target, activated, activationDeadline, restore] {
        auto s = weak.lock();
        if (!s || !s->restoring)
            return;
        const double now = Scheduler::main().now();
        if (!*activated) {
            const AXError result = activateNameEntry(entry, window, form, folder);
            if (result == AXError::Success) {
                *activated = now + restoreTimeout;
            } else {
                // Only a button missing or not pressable yet is asked again: after another
                // failure the press may have happened all the same.
                if (result != AXError::ActionUnsupported || now >= activationDeadline) {
                    debug(QStringLiteral("the dialog did not take the folder: %1").arg(axErrorCode(result)));
                    restore();
                }
                return;
            }
        }
        if (shownFolder(window) == target || now >= **activated)
            restore();
    };
    step();
    if (state->restoring)
        state->restoreTimer = Scheduler::main().every(restorePoll, step);
    return state->restoring || bool(*activated);
}

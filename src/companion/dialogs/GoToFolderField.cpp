// Which family a dialog belongs to, and the navigation handed to it.

#include "GoToFolderField.h"

#include "DialogReads.h"
#include "DriverState.h"
#include "Gtk3Chooser.h"
#include "Gtk4Chooser.h"
#include "KdeFileDialog.h"
#include "QtFileDialog.h"
#include "SavePanel.h"

#include <utility>

using namespace DialogReads;

GoToFolderField::GoToFolderField(AccessibilityBackend &backend, Keystrokes &keystrokes)
    : m_state(std::make_shared<DriverState>())
    , m_qt(std::make_unique<QtFileDialog>(m_state))
    , m_savePanel(std::make_unique<SavePanel>(m_state))
    , m_kde(std::make_unique<KdeFileDialog>(m_state))
    , m_gtk4(std::make_unique<Gtk4Chooser>())
    , m_gtk3(std::make_unique<Gtk3Chooser>(m_state, backend, keystrokes, *m_gtk4))
    , m_families{m_qt.get(), m_savePanel.get(), m_kde.get(), m_gtk4.get(), m_gtk3.get()}
{
    m_state->backend = &backend;
    m_state->keystrokes = &keystrokes;
}

GoToFolderField::~GoToFolderField()
{
    m_state->restoreTimer.cancel();
    m_state->popupTimer.cancel();
    m_state->stopWalk();
}

bool GoToFolderField::isRestoring() const { return m_state->restoring; }

bool GoToFolderField::isWalking() const { return m_state->walk.has_value(); }

bool GoToFolderField::takeUserTyped() { return std::exchange(m_state->userTyped, false); }

GoToFolderField::Recognised GoToFolderField::recognise(DialogLook &look)
{
    for (DialogFamily *family : m_families) {
        if (const std::optional<DialogForm> form = family->recognise(look))
            return {family, *form};
    }
    return {};
}

GoToFolderField::DialogForm GoToFolderField::formOf(const AXElement &focused)
{
    const std::optional<AXElement> window = m_state->windowOfElement(focused);
    if (!window)
        return DialogForm::Other;
    // A look ahead of the click: what the last navigation told is not taken for now.
    m_state->keystrokeForm.reset();
    DialogLook look(*window);
    const Recognised found = recognise(look);
    if (found.family)
        found.family->prepare(*window, found.form, focused);
    return found.form;
}

GoToFolderField::Route GoToFolderField::goToFolder(const std::optional<AXElement> &focused, const QString &folder,
                                                   bool isFolder)
{
    m_state->cutWalkShort();
    m_state->keystrokeForm.reset();
    m_state->keysAtStart = m_state->keystrokes ? m_state->keystrokes->userKeyPresses() : std::nullopt;
    // The watch over the name the last navigation put back goes on through a click that leaves
    // the dialog alone (a folder refused): a navigation that does anything ends it first.
    if (!focused) {
        m_state->popupTimer.cancel();
        return Route::Keystroke;
    }
    const std::optional<AXElement> window = m_state->windowOfElement(*focused);
    if (!window) {
        m_state->popupTimer.cancel();
        return Route::Keystroke;
    }
    DialogLook look(*window);
    const Recognised found = recognise(look);
    if (!found.family) {
        m_state->popupTimer.cancel();
        return Route::Keystroke;
    }
    const Route route = found.family->goToFolder(look, found.form, *focused, folder, isFolder);
    // Kept for Return only where the window told it is a file dialog: one that told nothing
    // (Other) is asked again then.
    if (route == Route::Keystroke) {
        m_state->popupTimer.cancel();
        if (found.form == DialogForm::GtkSave || found.form == DialogForm::GtkOpen)
            m_state->keystrokeForm = DriverState::KeystrokeForm{*window, found.family, found.form};
    }
    return route;
}

bool GoToFolderField::isGoToFolderField(const AXElement &focused) { return KdeFileDialog::isPathBox(focused); }

bool GoToFolderField::mayActivate(const AXElement &entry)
{
    if (!existingFolderText(readString(entry, AXAttribute::Value)))
        return false;
    // Told without the look for the parts of a chooser that is walked: Return is withheld there.
    // A dialog sent through its own keystroke for this navigation was told its form then: not
    // one of those (they are driven here, or left alone), and it keeps its form meanwhile.
    const std::optional<AXElement> window = m_state->windowOfElement(entry);
    if (!window)
        return true;
    if (m_state->keystrokeForm && m_state->keystrokeForm->window == *window)
        return m_state->keystrokeForm->family->mayPressReturn(m_state->keystrokeForm->form);
    DialogLook look(*window);
    const Recognised found = recognise(look);
    return !found.family || found.family->mayPressReturn(found.form);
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

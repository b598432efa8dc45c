// The Save dialogs the desktop names save panels: driven through their name entry, or through
// their own keystroke where the name box is not the location field.

#include "SavePanel.h"

#include "DialogReads.h"
#include "DriverState.h"

using namespace DialogReads;

namespace {

bool isNameEntry(const AXElement &element)
{
    return readString(element, AXAttribute::Identifier) == QLatin1String("saveAsNameTextField");
}

} // namespace

SavePanel::SavePanel(std::shared_ptr<DriverState> state)
    : m_state(std::move(state))
{
}

std::optional<DialogForm> SavePanel::recognise(DialogLook &look)
{
    if (look.identifier() != QLatin1String("save-panel"))
        return std::nullopt;
    return DialogForm::GtkSave;
}

DialogRoute SavePanel::goToFolder(DialogLook &look, DialogForm, const AXElement &focused, const QString &folder,
                                  bool isFolder)
{
    // The name entry has the focus when the dialog opens: then it needs no search, which in a
    // GTK 4 dialog (an element a round trip) takes a good part of a second.
    const std::optional<AXElement> entry = isNameEntry(focused) ? focused : nameEntry(look.window);
    // KDE's Save dialog: its name box is not its location field; the keystroke opens the path
    // box of its own.
    if (!entry)
        return DialogRoute::Keystroke;
    if (!mayDriveTo(folder, isFolder))
        return DialogRoute::Refused;
    m_state->popupTimer.cancel();
    const std::optional<KeptName> kept = keepName(*entry, look.window);
    if (!kept)
        return DialogRoute::Refused; // the entry is gone or unreadable: nothing to keep, nowhere to write
    if (entry->setAttributeValue(AXAttribute::Value, folder) != AXError::Success)
        return DialogRoute::Refused;
    return goWhereNameEntrySays(m_state, *kept, DialogForm::GtkSave, folder) ? DialogRoute::Driven
                                                                             : DialogRoute::Refused;
}

bool SavePanel::mayPressReturn(DialogForm) const { return true; }

void SavePanel::prepare(const AXElement &window, DialogForm, const AXElement &focused)
{
    // A Save dialog whose name entry does not have the focus: the entry is looked for now.
    if (!isNameEntry(focused))
        nameEntry(window);
}

std::optional<AXElement> SavePanel::nameEntry(const AXElement &window)
{
    // Told once in full, the answer stands: GTK's Save forms have the entry from the start, and
    // KDE's has none (its name box is not its location field).
    return toldOnce(m_nameEntries, window,
                    [](const AXElement &dialog) { return findElement(dialog, isNameEntry, 300, 8); });
}

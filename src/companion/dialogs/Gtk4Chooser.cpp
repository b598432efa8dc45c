// GTK 4's chooser: its folder form told apart from its Open form.

#include "GoToFolderField.h"

#include "DialogReads.h"
#include "DriverState.h"
#include "Scheduler.h"

using namespace DialogReads;

std::optional<bool> GoToFolderField::gtk4ChoosesFolder(const AXElement &window)
{
    if (auto it = m_state->gtk4FolderForms.constFind(window); it != m_state->gtk4FolderForms.constEnd())
        return *it;
    const std::optional<bool> chooses = FileDialogForms::gtk4ChoosesFolder(window);
    // An application that left a quick read unanswered (GTK 4 while it builds its first
    // chooser) told nothing of its form: it is asked again the next time.
    if (!toldInFull())
        return chooses;
    if (m_state->gtk4FolderForms.size() > 64)
        m_state->gtk4FolderForms.clear();
    m_state->gtk4FolderForms.insert(window, chooses);
    return chooses;
}

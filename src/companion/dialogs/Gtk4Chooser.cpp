// GTK 4's chooser: its folder form told apart from its Open form.

#include "Gtk4Chooser.h"

#include "DialogReads.h"

using namespace DialogReads;

std::optional<DialogForm> Gtk4Chooser::recognise(DialogLook &look)
{
    if (look.identifier() != QLatin1String("open-panel"))
        return std::nullopt;
    // Its folder form offers no way to a folder but Return, which chooses it.
    const std::optional<bool> chooses = choosesFolder(look.window);
    if (!chooses)
        return std::nullopt;
    return *chooses ? DialogForm::ChoosesFolder : DialogForm::GtkOpen;
}

DialogRoute Gtk4Chooser::goToFolder(DialogLook &, DialogForm form, const AXElement &, const QString &, bool)
{
    if (form == DialogForm::ChoosesFolder) {
        debug(QStringLiteral("a dialog that chooses folders: left where it is"));
        return DialogRoute::Refused;
    }
    return DialogRoute::Keystroke;
}

bool Gtk4Chooser::mayPressReturn(DialogForm form) const { return form != DialogForm::ChoosesFolder; }

std::optional<bool> Gtk4Chooser::choosesFolder(const AXElement &window)
{
    // An application that left a quick read unanswered (GTK 4 while it builds its first
    // chooser) told nothing of its form: it is asked again the next time.
    return toldOnce(m_folderForms, window, FileDialogForms::gtk4ChoosesFolder);
}

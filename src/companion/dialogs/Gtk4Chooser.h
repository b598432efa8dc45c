#pragma once

#include "DialogFamily.h"

#include <QHash>

// GTK 4's file chooser, told by its path bar. Its Open form goes to a folder through its own
// Go to Folder keystroke and the location entry that opens; its folder form offers no way to a
// folder but Return, which chooses it: that one is left where it is. (Its Save form is a save
// panel's.)
class Gtk4Chooser final : public DialogFamily
{
public:
    std::optional<DialogForm> recognise(DialogLook &look) override;
    DialogRoute goToFolder(DialogLook &look, DialogForm form, const AXElement &focused, const QString &folder,
                           bool isFolder) override;
    bool mayPressReturn(DialogForm form) const override;

    // Whether the chooser `window` is in its folder form; none when it is no GTK 4 chooser.
    // Kept per window once told in full.
    std::optional<bool> choosesFolder(const AXElement &window);

private:
    QHash<AXElement, std::optional<bool>> m_folderForms;
};

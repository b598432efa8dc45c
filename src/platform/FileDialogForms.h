#pragma once

#include "Accessibility.h"

#include <optional>

// Forms of file dialogs that the Go to Folder field must drive their own way, told by the
// shape of their accessible tree. Each check reads a few dozen elements: callers keep the answer
// per window.
namespace FileDialogForms {

// Whether a GTK 4 chooser is in its folder form: the row of its path bar also holds the button
// that creates a folder, which its Open form leaves out (its Save form, told by its Name entry,
// shows it too). Return in its location entry chooses the folder written there. None when the
// window holds no GTK 4 path bar.
std::optional<bool> gtk4ChoosesFolder(const AXElement &window);

// The entry of the folder box of KDE's folder chooser: a combo box naming a folder beside the
// folder tree, which follows the box as its text changes. Writing a folder there is the whole
// navigation; Return would choose it.
std::optional<AXElement> followedFolderBox(const AXElement &window);

} // namespace FileDialogForms

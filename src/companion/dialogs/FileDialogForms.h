#pragma once

#include "Accessibility.h"

#include <optional>

// Forms of file dialogs that the Go to Folder field must drive their own way, told by the
// shape of their accessible tree. Each check reads a few dozen elements: callers keep the answer
// per window.
namespace FileDialogForms {

// The form of a GTK 3 chooser, told by the button that creates a folder (a toggle with a tooltip,
// beside the path bar): shown in its folder and Save forms, hidden in its Open form. The chooser
// sets that as it changes views, before anything is laid out again, but hides the button in every
// form while it shows Recent, and leaves it out of its tree while its location field is open.
enum class GtkChooserForm {
    ChoosesFolder, // the button is shown
    Open,          // hidden while the path bar beside it is on the screen
    Unsettled,     // hidden, the path bar not on the screen (Recent, a search): not told yet
    NoButton,      // no such button: another dialog, or a location field open
};
GtkChooserForm gtkChooserForm(const AXElement &window);

// Whether a GTK 3 chooser opens files for certain, told apart from its folder form where the
// button that creates a folder tells nothing (Recent, and after it): the desktop portal's chooser
// offers to open the files read-only, in a check box below its file list, in its Open form only.
bool gtkChooserOffersReadOnly(const AXElement &window);

// Whether a GTK 4 chooser is in its folder form: the row of its path bar also holds the button
// that creates a folder, which its Open form leaves out (its Save form, told by its Name entry,
// shows it too). Return in its location entry chooses the folder written there. None when the
// window holds no GTK 4 path bar.
std::optional<bool> gtk4ChoosesFolder(const AXElement &window);

// The entry of the folder box of KDE's folder chooser: a combo box naming a folder beside the
// folder tree, which follows the box as its text changes. Writing a folder there is the whole
// navigation; Return would choose it.
std::optional<AXElement> followedFolderBox(const AXElement &window);

// Whether `field` is the entry of the path box of KDE's file dialog: an editable combo box in
// the row of its breadcrumb bar, beside the toggle of its edit mode. Its name box is a combo box
// too, beside a check box of its own, but in a row of labelled boxes.
bool isKdePathBox(const AXElement &field);

} // namespace FileDialogForms

#pragma once

#include "Accessibility.h"
#include "DialogFamily.h"
#include "Keystrokes.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>

struct DriverState;
class Gtk3Chooser;
class Gtk4Chooser;
class KdeFileDialog;
class QtFileDialog;
class SavePanel;

// How the dialogs that have no Go to Folder field of their own are driven to a folder.
//
// The companion drives a dialog the way its user would: it posts the Go to Folder keystroke,
// waits for a text field to take the focus, writes the folder into it and presses Return. A GTK
// file chooser opens such a field for its keystroke (Ctrl+L), but its Save form and the Qt file
// dialog have none: there the name entry doubles as the location entry, and writing a folder
// into it would lose the name the user typed. Before each navigation the companion asks
// goToFolder() which way the dialog goes, and this class drives the dialogs it knows itself.
//
// The folder is written into the dialog's name entry as its absolute path with a trailing "/"
// (the one form a GTK chooser's entry takes as exactly that folder, whatever its name holds:
// "~" and a scheme mean something only at the start), the dialog made to go there (the entry's
// own activation, or the dialog's default button) while the entry holds exactly that text, and
// once the dialog shows the folder (or a few seconds passed) the typed name is put back, with
// the caret or selection where the user left them. For a moment after, a name that the chooser
// emptied or completed as it went there late is put back again, and the completion list the
// entry may have opened meanwhile is closed: a pop-up window with Escape, pressed only while it
// is open (it would cancel the dialog otherwise), GTK 4's list inside the entry with a caret
// key, after which the selection comes back.
//
// A Qt file dialog reads a double quote in its name field as the start of a list of names: a
// folder whose path holds one is never written there. The field takes the dialog to the folder
// above the first such name, and from there each folder is opened as the selected row of the
// dialog's file list, the field emptied meanwhile (a folder it does not list, a hidden one, is
// out of reach: the dialog goes back to where it was).
//
// Return never reaches an entry whose text could be taken as a file to open or save: the text
// must be an existing folder, written with a trailing "/", at that very moment (mayPressReturn()
// tells the companion the same for the dialog's own fields). Dialogs that choose a folder (a GTK
// chooser in its folder form, a Qt dialog asking for a directory) would take such a folder as
// their answer, so there Return is never pressed. A GTK folder chooser is walked to the folder
// instead, the way a user gets there without choosing: a button of its path bar takes it to the
// deepest folder on the way, then the rows of the folders below are opened one by one as each
// folder is listed. A walk that does not get there (a folder the chooser never lists) takes the
// chooser back to the folder it showed before the click, or to its Recent view. KDE's folder chooser follows the folder
// written into its folder box, and that is all it gets. Other folder-choosing dialogs (GTK 4's, Qt's) are left where
// they are.
//
// Each family of dialogs has a class of its own (see DialogFamily): this one asks them in turn
// which the focused element's dialog is, and hands the navigation to the one that knows it.
class GoToFolderField final : public DialogTiming
{
public:
    // `keystrokes`: for the few the chooser forms need (out of a Recent view, closing a pop-up).
    GoToFolderField(AccessibilityBackend &backend, Keystrokes &keystrokes);
    ~GoToFolderField();
    GoToFolderField(const GoToFolderField &) = delete;
    GoToFolderField &operator=(const GoToFolderField &) = delete;

    using Route = DialogRoute;
    using DialogForm = ::DialogForm;
    // Drives the dialog that holds `focused` (the focused element) to `folder`, an absolute path
    // with a trailing "/", unless it has a Go to Folder field of its own; whatever the
    // navigation before left under way (a walk, a watch for a pop-up) ends first. `isFolder`:
    // the caller's answer (FolderCheck::isFolder) that `folder` is an existing folder, asked
    // once for the click; a folder not told to be one is never driven to.
    Route goToFolder(const std::optional<AXElement> &focused, const QString &folder, bool isFolder);
    // Whether `focused` is the field the dialog's own Go to Folder keystroke would give the focus
    // to (KDE's path box): the folder is written into it as it is, since the keystroke, which
    // leaves the focus where it is, would tell of no field taking it.
    bool isGoToFolderField(const AXElement &focused);
    // Whether Return may be pressed while `focused` has the focus: not in a text field unless it
    // holds an existing folder and its dialog would not take that folder as its answer.
    bool mayPressReturn(const AXElement &focused);

    // Whether a typed name waits to be put back.
    bool isRestoring() const;
    // Whether a folder chooser is being walked to a folder.
    bool isWalking() const;
    // Whether the user typed into the name entry while the last navigation held a folder there
    // (the keys went into the name that came back, and the dialog was left where it was); asked
    // once.
    bool takeUserTyped();

    // What kind of dialog the focused element belongs to: a look ahead of a click, which also
    // finds what the click will need (the parts of a chooser that is walked, a name entry).
    DialogForm formOf(const AXElement &focused);

private:
    struct Recognised
    {
        DialogFamily *family = nullptr; // none for a dialog of no family known here
        DialogForm form = DialogForm::Other;
    };
    // The family and form of the dialog `look.window`: the families asked in turn.
    Recognised recognise(DialogLook &look);
    bool mayActivate(const AXElement &entry);

    std::shared_ptr<DriverState> m_state;
    std::unique_ptr<QtFileDialog> m_qt;
    std::unique_ptr<SavePanel> m_savePanel;
    std::unique_ptr<KdeFileDialog> m_kde;
    std::unique_ptr<Gtk4Chooser> m_gtk4;
    std::unique_ptr<Gtk3Chooser> m_gtk3;
    // In the order they are asked: Qt's dialog is asked first, since the desktop names it an Open
    // or Save panel too; GTK 3's last, whose questions read the most.
    std::array<DialogFamily *, 5> m_families{};
};

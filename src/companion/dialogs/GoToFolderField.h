#pragma once

#include "Accessibility.h"
#include "FileDialogForms.h"
#include "Keystrokes.h"
#include "Scheduler.h"

#include <QString>

#include <memory>
#include <optional>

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
class GoToFolderField final
{
public:
    // How long the dialog may take to show the folder before the name is put back anyway.
    static constexpr double restoreTimeout = 3.0;
    static constexpr double restorePoll = 0.05;
    // How long a default button that cannot be pressed yet is asked again.
    static constexpr double activationTimeout = 1.0;
    // How long after the name came back (and the dialog showed the folder) the name is watched
    // and a completion list is looked for and closed.
    static constexpr double popupWatch = 2.0;
    // How long a walk through a folder chooser may wait for its next step, and how often it
    // looks at the dialog.
    static constexpr double walkTimeout = 3.0;
    static constexpr double walkPoll = 0.03;
    // How soon after the chooser last told of a change (its list grew, its path bar moved on)
    // the walk looks at it; the poll is for a chooser that tells nothing, or goes on telling.
    static constexpr double walkWakeDelay = 0.008;
    // How long a walk waits for its chooser to drop the listing of the folder it left before it
    // reads the listing all the same.
    static constexpr double staleListWait = 1.0;
    // How often, and how far apart, a location field is activated while the chooser ignores it.
    static constexpr int locationActivations = 4;
    static constexpr double locationRetry = 0.25;
    // How long a chooser in Recent may take to show the home folder its key binding goes to.
    static constexpr double homeTimeout = 1.0;

    // `keystrokes`: for the few the chooser forms need (out of a Recent view, closing a pop-up).
    GoToFolderField(AccessibilityBackend &backend, Keystrokes &keystrokes);
    ~GoToFolderField();
    GoToFolderField(const GoToFolderField &) = delete;
    GoToFolderField &operator=(const GoToFolderField &) = delete;

    // How a dialog goes to a folder.
    enum class Route {
        Keystroke, // through its own Go to Folder keystroke and the field that opens
        Driven,    // driven here: it goes to the folder (or is on its way there)
        Refused,   // it cannot be driven without answering it, or the folder is no folder
    };
    // Drives the dialog that holds `focused` (the focused element) to `folder`, an absolute
    // path with a trailing "/", unless it has a Go to Folder field of its own; whatever the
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

    // What kind of dialog the focused element belongs to.
    enum class DialogForm {
        Other,         // not a file dialog we know: its own keystroke
        GtkOpen,       // a GTK chooser with its own location field
        GtkSave,       // the name entry of a GTK Save chooser
        GtkFolder,     // a GTK chooser in its folder form: walked, never answered
        QtFileName,    // the "File name:" field of a Qt file dialog
        ChoosesFolder, // another dialog whose answer is a folder: left alone
        FolderBox,     // a folder chooser that follows the folder written into its box
        GtkRecent,     // a GTK chooser in its Recent view: taken out of it, then walked
    };
    DialogForm formOf(const AXElement &focused);

    struct State;
    // What a chooser's file list held at one reading, as far as telling another listing from it
    // goes: how many children it had, and the last of them (a chooser that lists another folder
    // drops every cell of the one it listed).
    struct ListingMark
    {
        qsizetype count = 0;
        AXElement last;
        bool operator==(const ListingMark &) const = default;
    };

private:
    // The form of the dialog `window`; formOf() also finds the parts of a chooser that is walked.
    // `chooser`: set to the form of a GTK chooser when it was told on the way.
    DialogForm formOfWindow(const AXElement &window, std::optional<FileDialogForms::GtkChooserForm> *chooser = nullptr);
    // The name entry of a Save dialog, none for one whose name box is not its location field.
    std::optional<AXElement> nameEntry(const AXElement &window);
    // Drives the dialog of `window` through `entry` (its name entry, its folder box, or the
    // window itself for the forms that are walked).
    bool drive(const AXElement &entry, const AXElement &window, DialogForm form, const QString &folder);
    enum class WalkKind {
        Plain,           // left where it stops (Recent is gone back to by leftRecentUntil)
        ReturnsWhenLost, // taken back to the folder it showed when it does not arrive
        Back,            // the way back itself
    };
    // `reload`: the button of the folder the chooser shows is pressed too. `leftRecentUntil`:
    // the chooser was taken out of its Recent view for this walk, which must arrive by then.
    // `listedBefore`: what its list held before it was sent to the folder it shows (that
    // listing is never read as the folder's).
    bool startWalk(const AXElement &window, const QString &folder, bool reload = false,
                   std::optional<double> leftRecentUntil = std::nullopt, WalkKind kind = WalkKind::Plain,
                   const std::optional<ListingMark> &listedBefore = std::nullopt);
    // `throughHome`: a folder below the home folder is walked to from there.
    bool leaveRecent(const AXElement &window, const QString &folder, bool throughHome = true);
    bool leaveRecentForHome(const AXElement &window, const QString &folder);
    // Drives GTK 3's Open form through its location field.
    bool openLocation(const AXElement &window, const QString &folder);
    bool mayActivate(const AXElement &entry);
    FileDialogForms::GtkChooserForm chooserForm(const AXElement &window);
    std::optional<bool> gtk4ChoosesFolder(const AXElement &window);
    std::optional<AXElement> folderBox(const AXElement &window);
    bool writeFolderBox(const AXElement &box, const QString &folder);

    // The name a Save dialog's entry held before a folder was written into it, and where the
    // user left the caret or the selection in it.
    struct KeptName
    {
        AXElement entry;
        AXElement window;
        QString name;
        AXResult<AXAttributeValue> selection;

        void putBack() const;
        void putSelectionBack() const;
    };
    // Drives a Qt file dialog through its file list to a folder its name field cannot name.
    bool walkQtList(const AXElement &entry, const AXElement &window, const QString &folder, const KeptName &kept);

    AccessibilityBackend &m_backend;
    Keystrokes &m_keystrokes;
    std::shared_ptr<State> m_state;
};

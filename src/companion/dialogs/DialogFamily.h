#pragma once

#include "Accessibility.h"
#include "FileDialogForms.h"

#include <QString>

#include <optional>

// What kind of dialog an element belongs to, as far as going to a folder goes.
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

// How a dialog goes to a folder.
enum class DialogRoute {
    Keystroke, // through its own Go to Folder keystroke and the field that opens
    Driven,    // driven here: it goes to the folder (or is on its way there)
    Refused,   // it cannot be driven without answering it, or the folder is no folder
};

// How long the drivers of the dialogs wait for them, and how often they look.
struct DialogTiming
{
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
};

// What was read of a dialog window while the families were asked which of them it belongs to:
// each family reads what it needs, and what one read the next does not read again.
class DialogLook
{
public:
    explicit DialogLook(const AXElement &window)
        : window(window)
    {
    }
    const AXElement window;
    // The identifier the desktop gives the window ("open-panel", "save-panel"), read once.
    const std::optional<QString> &identifier();
    // The form of a GTK chooser, when it was told on the way (a search of its tree).
    std::optional<FileDialogForms::GtkChooserForm> chooser;

private:
    bool m_identifierRead = false;
    std::optional<QString> m_identifier;
};

// One family of file dialogs (a toolkit's chooser, or a desktop's dialog): how its dialogs are
// recognised, which folder they show, how they are driven to a folder, and when Return is safe
// in their fields. The driver asks the families in a fixed order; the first that recognises a
// window drives it.
class DialogFamily : public DialogTiming
{
public:
    virtual ~DialogFamily() = default;

    // The form of the dialog `look.window` when it is one of this family's, none otherwise.
    virtual std::optional<DialogForm> recognise(DialogLook &look) = 0;
    // The folder the dialog `window` shows, as a clean path; none while it shows none.
    virtual std::optional<QString> shownFolder(const AXElement &window) const;
    // Drives the dialog of `look.window`, recognised in `form`, to `folder` (an absolute path
    // with a trailing "/"); `focused` is its focused element. `isFolder`: the caller's answer
    // that `folder` is an existing folder; a folder not told to be one is never driven to.
    virtual DialogRoute goToFolder(DialogLook &look, DialogForm form, const AXElement &focused, const QString &folder,
                                   bool isFolder) = 0;
    // Whether Return may be pressed in a field of a dialog in `form` that holds an existing
    // folder: not where the dialog would take that folder as its answer.
    virtual bool mayPressReturn(DialogForm form) const = 0;
    // A look at the dialog ahead of a click, whose focus is `focused`: what the click will need
    // is found now.
    virtual void prepare(const AXElement &window, DialogForm form, const AXElement &focused);

protected:
    // Whether `folder` may be driven to: written as a folder is, and told to be an existing one.
    static bool mayDriveTo(const QString &folder, bool isFolder);
};

#pragma once

#include "Accessibility.h"
#include "Keystrokes.h"
#include "Scheduler.h"

#include <QString>

#include <memory>
#include <optional>

// The Go to Folder field of dialogs that have none of their own.
//
// The companion drives every dialog the same way: it posts the Go to Folder keystroke, waits for
// a text field to take the focus, writes the folder into it and presses Return. A GTK file
// chooser opens such a field for its keystroke (Ctrl+L), but its Save form and the Qt file dialog
// have none: there the name entry doubles as the location entry, and writing a folder into it
// would lose the name the user typed.
//
// This layer sits between the companion and the real accessibility backend and keystrokes. For
// those dialogs the Go to Folder keystroke opens a field of its own, which the system-wide focus
// then answers; Return on it writes the folder into the dialog's name entry, makes the dialog
// go there (the entry's own activation, or the dialog's default button), and once the dialog
// shows the folder (or a few seconds passed) puts the typed name back, with the caret or
// selection where the user left them, and closes the completion pop-up the entry may have
// opened meanwhile (Escape, pressed only while the pop-up is open: it would cancel the dialog
// otherwise).
//
// It never lets Return reach an entry whose text could be taken as a file to open or save: the
// text must be an existing folder, written with a trailing "/", at that very moment. Dialogs that
// choose a folder (a GTK chooser in its folder form, a Qt dialog asking for a directory) would
// take such a folder as their answer, so there Return is never pressed. A GTK folder chooser is
// walked to the folder instead, the way a user gets there without choosing: a button of its path
// bar takes it to the deepest folder on the way, then the rows of the folders below are opened
// one by one as each folder is listed. KDE's folder chooser follows the folder written into its
// folder box: there the field's Return writes it into the box, and nothing else. Other
// folder-choosing dialogs (GTK 4's, Qt's) are left where they are.
class GoToFolderField final : public AccessibilityBackend, public Keystrokes
{
public:
    // How long the dialog may take to show the folder before the name is put back anyway.
    static constexpr double restoreTimeout = 3.0;
    static constexpr double restorePoll = 0.05;
    // How long a default button that cannot be pressed yet is asked again.
    static constexpr double activationTimeout = 1.0;
    // How long after the name came back a completion pop-up is looked for and closed.
    static constexpr double popupWatch = 1.0;
    // How long a walk through a folder chooser may wait for its next step, and how often it
    // looks at the dialog.
    static constexpr double walkTimeout = 3.0;
    static constexpr double walkPoll = 0.03;

    GoToFolderField(AccessibilityBackend &backend, Keystrokes &keystrokes);
    ~GoToFolderField() override;

    // Whether the field is open (the keystroke arrived, Return not yet).
    bool isOpen() const;
    // Whether a typed name waits to be put back.
    bool isRestoring() const;
    // Whether a folder chooser is being walked to a folder.
    bool isWalking() const;

    // Keystrokes
    bool post(Keystroke keystroke) override;

    // AccessibilityBackend: the real backend's, except the system-wide focus while the field is open.
    AXElement applicationElement(pid_t pid) override { return m_backend.applicationElement(pid); }
    AXElement systemWideElement() override;
    AXResult<std::shared_ptr<AXObserver>> createObserver(pid_t pid, AXObserverCallback callback) override
    {
        return m_backend.createObserver(pid, std::move(callback));
    }
    bool isProcessTrusted() override { return m_backend.isProcessTrusted(); }
    bool isProcessTrustedWithPrompt(bool prompt) override { return m_backend.isProcessTrustedWithPrompt(prompt); }
    TrustObserverId observeTrustChanges(std::function<void()> callback) override
    {
        return m_backend.observeTrustChanges(std::move(callback));
    }
    void removeTrustObserver(TrustObserverId id) override { m_backend.removeTrustObserver(id); }

    // What kind of dialog the focused element belongs to.
    enum class DialogForm {
        Other,         // not a file dialog we know: keystrokes pass through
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

private:
    bool openField(const AXElement &entry, DialogForm form);
    bool pressReturn();
    // `reload`: the button of the folder the chooser shows is pressed too. `leftRecentUntil`:
    // the chooser was taken out of its Recent view for this walk, which must arrive by then.
    bool startWalk(const AXElement &window, const QString &folder, bool reload = false,
                   std::optional<double> leftRecentUntil = std::nullopt);
    bool leaveRecent(const AXElement &window, const QString &folder);
    bool mayActivate(const AXElement &entry);
    bool choosesFolder(const AXElement &window);
    std::optional<bool> gtk4ChoosesFolder(const AXElement &window);
    std::optional<AXElement> folderBox(const AXElement &window);
    bool writeFolderBox(const QString &folder);

    AccessibilityBackend &m_backend;
    Keystrokes &m_keystrokes;
    std::shared_ptr<State> m_state;
};

#pragma once

#include "DialogFamily.h"
#include "DriverState.h"
#include "Keystrokes.h"

#include <QHash>
#include <QList>

#include <memory>

class Gtk4Chooser;

// GTK 3's file chooser, in the forms its user sees: Open, folder, and its Recent view (the
// desktop portal shows the same chooser).
//
// Its Open form goes to the folder written into its location field when the field is activated.
// Its folder form would take a folder written there as its answer, so it is walked to the folder
// instead, the way a user gets there without choosing: a button of its path bar takes it to the
// deepest folder on the way, then the rows of the folders below are opened one by one as each
// folder is listed. A walk that does not get there (a folder the chooser never lists) takes the
// chooser back to the folder it showed before the click. A chooser in Recent shows no folder and
// hides what tells its forms apart: it is taken out of there (to its home folder, or through its
// path bar), then walked; should that not arrive, it goes back to Recent.
class Gtk3Chooser final : public DialogFamily
{
public:
    // `gtk4`: a window GTK 4's chooser did not tell in full is asked again before it is driven.
    Gtk3Chooser(std::shared_ptr<DriverState> state, AccessibilityBackend &backend, Keystrokes &keystrokes,
                Gtk4Chooser &gtk4);
    // Ends the walk under way and every look at the chooser, which call back here.
    ~Gtk3Chooser() override;
    Gtk3Chooser(const Gtk3Chooser &) = delete;
    Gtk3Chooser &operator=(const Gtk3Chooser &) = delete;

    std::optional<DialogForm> recognise(DialogLook &look) override;
    DialogRoute goToFolder(DialogLook &look, DialogForm form, const AXElement &focused, const QString &folder,
                           bool isFolder) override;
    bool mayPressReturn(DialogForm form) const override;
    void prepare(const AXElement &window, DialogForm form, const AXElement &focused) override;

private:
    enum class WalkKind {
        Plain,           // left where it stops (Recent is gone back to by leftRecentUntil)
        ReturnsWhenLost, // taken back to the folder it showed when it does not arrive
        Back,            // the way back itself
    };
    FileDialogForms::GtkChooserForm chooserForm(const AXElement &window);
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
    // Drives the Open form through its location field.
    bool openLocation(const AXElement &window, const QString &folder);
    // Looks at the walked chooser soon after it tells of a change.
    void watchWalk();
    // Ends the walk; one that did not arrive takes its chooser back to where it was.
    void endWalk();
    // Takes a chooser that a walk to `target` left on the way back to `origin`, unless it shows
    // a folder off the way (the user took it there) or has not the focus.
    void returnToOrigin(const AXElement &window, const QString &target, const QString &origin);

    std::shared_ptr<DriverState> m_state;
    AccessibilityBackend &m_backend;
    Keystrokes &m_keystrokes;
    Gtk4Chooser &m_gtk4;
    // The form of a chooser window, once told for certain.
    QHash<AXElement, FileDialogForms::GtkChooserForm> m_chooserForms;
    // Whether a chooser window offers to open files read-only (its Open form), once looked.
    QHash<AXElement, bool> m_readOnlyOffers;
    // Chooser windows seen in their Recent view. Taken out of it, a chooser shows a folder but
    // may go on hiding what tells its forms apart, even after it browsed other folders (a
    // folder chooser that opened in Recent was seen to hide the button that creates a folder):
    // their form is never read, and they are walked, which never answers them.
    QList<AXElement> m_seenInRecent;
};

#pragma once

#include "DialogFamily.h"
#include "DialogReads.h"
#include "Keystrokes.h"
#include "Scheduler.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// What a chooser's file list held at one reading, as far as telling another listing from it
// goes: how many children it had, and the last of them (a chooser that lists another folder
// drops every cell of the one it listed).
struct ListingMark
{
    qsizetype count = 0;
    AXElement last;
    bool operator==(const ListingMark &) const = default;
};

// The name a Save dialog's entry held before a folder was written into it, and where the user
// left the caret or the selection in it.
struct KeptName
{
    AXElement entry;
    AXElement window;
    QString name;
    AXResult<AXAttributeValue> selection;

    void putBack() const;
    void putSelectionBack() const;
    // The name as it comes back when the user typed `typed` into the entry while it held the
    // folder: the typed text in place of the selection the user left (or at the caret), the
    // caret after it, as it would have been had the keys reached the name.
    KeptName withTyped(const QString &typed) const;
};

// The navigation state the dialog families share: the name being put back, the walk under way,
// and what was told of each window.
struct DriverState : std::enable_shared_from_this<DriverState>, DialogTiming
{
    AccessibilityBackend *backend = nullptr;
    Keystrokes *keystrokes = nullptr;

    // The window of each element a form was told from: GTK 4 tells an element's parent a round
    // trip at a time, a dozen levels up from its file list, and the focus is mostly where it was
    // when the dialog was first looked at.
    QHash<AXElement, AXElement> windows;
    std::optional<AXElement> windowOfElement(const AXElement &element)
    {
        if (const auto known = windows.constFind(element); known != windows.constEnd())
            return *known;
        const std::optional<AXElement> window = DialogReads::windowOf(element);
        if (window && DialogReads::toldInFull()) {
            if (windows.size() > 64)
                windows.clear();
            windows.insert(element, *window);
        }
        return window;
    }
    // The file dialog last sent through its own keystroke and the form it was told to have then,
    // until the next navigation or look: Return into its field asks for that form again, which
    // for a dialog that is no GTK chooser (KDE's) is a search of its whole tree.
    struct KeystrokeForm
    {
        AXElement window;
        DialogFamily *family = nullptr;
        DialogForm form = DialogForm::Other;
    };
    std::optional<KeystrokeForm> keystrokeForm;
    // The name waiting to be put back.
    bool restoring = false;
    // The user typed into the name entry while it held a folder: the keys went into the name
    // that came back, and the navigation stood aside. Taken by whoever starts it again.
    bool userTyped = false;
    // The user's key presses counted when the navigation began (Keystrokes::userKeyPresses): a
    // press since means keys on their way to the dialog, which a press of ours must not follow.
    std::optional<int> keysAtStart;
    TaskHandle restoreTimer;
    // The watch for a pop-up the entry opened while it held the folder.
    TaskHandle popupTimer;
    // The walk through a folder chooser under way.
    struct Walk
    {
        AXElement window;
        std::optional<AXElement> list;
        // What the list held before the chooser was sent to `reached`: a chooser goes on showing
        // the folder it left until it has read the new one, and a row of the old folder with
        // the name looked for would lead astray.
        std::optional<ListingMark> listedBefore;
        QString target;
        QString reached;   // the folder the chooser was last sent to
        QStringList below; // the names from there down to the target
        double deadline = 0;
        // A list of thousands of folders takes long to read: it is read again only after as long
        // as the last reading took, so that the program stays responsive meanwhile.
        double nextListRead = 0;
        // When the chooser was last sent to a folder: the listing it left is not read again for
        // a while, as long as its cells are there.
        double sentAt = 0;
        // The chooser was taken out of its Recent view for this walk: it goes back there when
        // the walk does not arrive.
        bool leftRecent = false;
        // The folder the chooser showed before the click: it is walked back there when the walk
        // does not arrive. None for a chooser that left Recent, and for the walk back itself.
        std::optional<QString> origin;
        // A folder whose path-bar button is pressed once the chooser shows `reached` (the bar
        // keeps the buttons of the folders below when it goes up): out of Recent, a chooser
        // lists the folder it shows only when it comes back to it, and its button does that
        // without reading the listing of the folder above, which may be long (/tmp).
        std::optional<QString> thenPress;
        bool back = false;            // this is the walk back to where the chooser was
        bool failed = false;          // it ended without arriving
        std::optional<AXElement> bar; // the chooser's path bar, as found when the walk started
        // How many cells the list held at its last reading: a listing that did not grow since
        // is read row by row when a search by halves did not find the folder in it.
        qsizetype cellsBefore = -1;

        // The chooser was sent to `folder`, a step of the walk: its listing is read at once.
        void sentTo(const QString &folder)
        {
            reached = folder;
            below = target.mid(folder.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            sentAt = Scheduler::main().now();
            nextListRead = 0;
            cellsBefore = -1;
        }
    };
    std::optional<Walk> walk;
    TaskHandle walkTimer;
    // The chooser's word that it changed (its list grew, its path bar moved on): the walk looks
    // at it a moment later rather than at its next poll.
    std::shared_ptr<AXObserver> walkObserver;
    TaskHandle walkWake;
    // The chooser last taken out of its Recent view, until a walk arrives or it went back: a
    // walk that a second click starts there goes back to Recent as well when it does not arrive.
    std::optional<AXElement> leftRecentWindow;
    // Where a walk that a new click cut short would have taken its chooser back to: the chooser
    // is on its way there, not where the user left it.
    std::optional<std::pair<AXElement, QString>> cutShortOrigin;
    // The path bar and the file list of a GTK chooser window, once found: the search for them
    // reads dozens of elements, a round trip each, and a look at the dialog before the click
    // finds them, so that the click itself goes to the chooser at once.
    struct WalkedParts
    {
        std::optional<AXElement> bar;
        std::optional<AXElement> list;
    };
    QHash<AXElement, WalkedParts> chooserParts;

    // A navigation through the name entry begins: the name is put back at its end.
    void beginRestoring()
    {
        restoreTimer.cancel();
        popupTimer.cancel();
        restoring = true;
        userTyped = false;
    }
    // Ends it: the name the user typed comes back, with the caret or selection where they were,
    // and is guarded for a moment. `written`: the folder written into the entry, after which
    // whatever the user typed since is read from the entry and goes into the name.
    void restoreName(const KeptName &kept, const QString &target, const std::optional<QString> &written = std::nullopt);
    // Watches the name that came back for a moment, until the dialog shows `target` (or for as
    // long as it was waited for): puts it back again when the chooser emptied or completed it,
    // and closes the completion list the entry may open meanwhile.
    void guardName(const KeptName &kept, const QString &target);

    // What a walk's timer on `window` works on: null once the field is gone or the chooser
    // closed, which also ends the timer.
    static std::shared_ptr<DriverState> walking(const std::weak_ptr<DriverState> &weak, const AXElement &window)
    {
        auto s = weak.lock();
        if (s && window.copyAttributeValue(AXAttribute::Role).error == AXError::InvalidUIElement) {
            s->walkTimer.cancel();
            return nullptr;
        }
        return s;
    }

    void stopWalk()
    {
        walkTimer.cancel();
        walkWake.cancel();
        walkObserver.reset();
        walk.reset();
    }
    // Ends the walk under way, as a new click does: what it would have gone back to is kept.
    void cutWalkShort()
    {
        cutShortOrigin.reset();
        if (walk && (walk->origin || walk->back))
            cutShortOrigin = {walk->window, walk->back ? walk->target : *walk->origin};
        stopWalk();
    }
    // One look at the chooser: opens the next folder once the chooser shows the one before and
    // lists it. False when the walk is over.
    bool walkStep();
    // Takes a chooser that its location field took out of its Recent view back there while it
    // has the focus: the field did not take it anywhere.
    void backToRecent(const AXElement &window);
    // Takes a chooser that was taken out of its Recent view for a walk to `target` back there,
    // unless it shows a folder off the way (the user took it there) or has not the focus.
    void returnToRecent(const AXElement &window, const QString &target);
    // A failed walk takes the chooser back only while it still shows a folder on the way to the
    // target and still has the focus: otherwise the user took it elsewhere.
    bool mayTakeBack(const AXElement &window, const QString &target, const std::optional<QString> &shown);
    // The chooser's path bar and file list, as last found when they are still there, else looked
    // for anew (and kept, when the reads were answered in full).
    std::optional<AXElement> pathBarOf(const AXElement &window);
    std::optional<AXElement> listOf(const AXElement &window);
    // Looks for both once, unless they were found before (a look at the dialog before a click).
    void findChooserParts(const AXElement &window);
    WalkedParts &partsOf(const AXElement &window)
    {
        if (chooserParts.size() > 64 && !chooserParts.contains(window))
            chooserParts.clear();
        return chooserParts[window];
    }
};

// Makes a dialog go where its name entry says. GTK 3 goes there when the entry is activated.
// GTK 4's entry cannot be activated from outside, and Qt's has no such action: their default
// button (Save) goes to the folder the name field holds instead of answering. Neither goes
// anywhere while that button cannot be pressed, and a dialog whose name was empty makes it
// pressable only a moment after the name got any text (GTK 3 does): ActionUnsupported then, to
// be asked again.
// The entry goes only with the very text written into it (`written`, when given): a chooser that
// completed it meanwhile (the name of the folder's only entry appended) would go elsewhere, or
// answer with a file. It is written again, and asked again at the next poll.
// The entry holds something else the user typed after `written`: it is not activated (Failure),
// whatever it holds would be the dialog's answer.
// Qt's default button clicks itself a moment after it is pressed from outside, reading the name
// field only then, when the user's keys may have reached it: with the field focused, Return goes
// instead (`state` gives the keystrokes), which Qt takes at once.
AXError activateNameEntry(const AXElement &entry, const AXElement &window, DialogForm form,
                          const std::optional<QString> &written = std::nullopt, DriverState *state = nullptr);
// What the user typed into a name entry since `written` went into it, read from what it holds
// now (`text`): what follows `written`, or a short text of the user's own in an entry the dialog
// emptied as it changed folder (`folder`: the one it shows). None when the entry holds nothing
// of the user's (a chooser completing `written` with the rest of an existing name is not).
std::optional<QString> typedSince(const QString &text, const QString &written, const std::optional<QString> &folder);
// The name the user typed into the name entry `entry` of the dialog `window`, and where the caret
// or the selection is, kept to be put back; none when the entry is gone or unreadable.
std::optional<KeptName> keepName(const AXElement &entry, const AXElement &window);
// Makes the dialog go to `folder`, just written into its name entry (`kept.entry`), and puts the
// name back once the dialog shows the folder, or after a while in any case. A default button not
// found or not pressable at once (GTK 4 tells its buttons late after a change) is asked again for
// a moment before the dialog is given up on.
bool goWhereNameEntrySays(const std::shared_ptr<DriverState> &state, const KeptName &kept, DialogForm form,
                          const QString &folder);

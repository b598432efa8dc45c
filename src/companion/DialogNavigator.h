#pragma once

#include "Accessibility.h"
#include "GoToFolderField.h"
#include "LiveGuard.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

// Drives the attached dialog to a folder and waits until it shows another one. A dialog is
// driven the way its user would: its Go to Folder keystroke, the path written into the field it
// opens, then Return. The dialogs that have no such field (their name entry doubles as the
// location, or they choose folders) are handed to the GoToFolderField, which drives them its
// own way or leaves them where they are; it also tells whether Return may be pressed in the
// dialog's own field. A GTK 4 chooser's location field is not given Return: the chooser ignores
// it until it has taken the text in (its accept button cannot be pressed until then), so its
// accept button is pressed instead, at once and again while the chooser refuses it; the press
// goes where Return would. A click while a navigation runs waits for its end rather than
// replacing it halfway. Each navigation has a generation: a newer one silences every step of the
// one before that is still due.
//
// The user's own input wins. Return and a default button are pressed only while the field
// filled has the focus and exactly the text written, looked at right before the press; anything
// else (the user typed into it, clicked elsewhere) ends the navigation with the dialog left as
// it is. Every step looks first whether the dialog it began in is still the one attached: one
// that closed meanwhile is not followed into the next dialog.
//
// Main thread only. Every delay goes through Scheduler::main(); the platform is reached through
// the accessibility backend and the keystrokes it is given (the driver posts through the same
// keystrokes).
class DialogNavigator : public QObject
{
    Q_OBJECT

public:
    // The attached dialog as a navigation sees it: the process that shows it, the dialog and
    // the folder it was last read to show.
    struct Target
    {
        pid_t host = 0;
        AXElement dialog;
        std::optional<QUrl> folder;
    };
    // Where the attached dialog is read from.
    class TargetSource
    {
    public:
        // Asked at every step: the dialog may close or be replaced meanwhile. None without one.
        virtual std::optional<Target> navigationTarget() const = 0;

    protected:
        ~TargetSource() = default;
    };

    // Timing, in seconds: how often and how many times the focus is looked at for the field
    // (for 3 s: GTK 4 takes up to 0.8 s to open its field on a quiet machine, and more on a busy
    // one), the pause between writing the field and Return, and the checks for the dialog's new
    // folder (the first one later than the rest).
    static constexpr double fieldPoll = 0.04;
    static constexpr int fieldChecks = 75;
    static constexpr double returnDelay = 0.08;
    static constexpr double firstVerify = 0.3;
    static constexpr double verifyPoll = 0.2;
    static constexpr int verifyChecks = 25;
    // How long the checks wait for the driver of a dialog to end its own way there (its walks
    // and name restores end by themselves well before).
    static constexpr double driverWaitLimit = 30.0;
    // A dialog that tells of a change while the navigation waits for it is looked at this long
    // after (a burst of changes, a list refilled, is looked at once), between the checks above.
    static constexpr double changeLook = 0.02;
    // A GTK 3 location field ignores a Return that comes within about 0.1 s of the text written
    // into it when its dialog started in an empty folder (the default button is insensitive for
    // that long): the field stays open over an empty file list. Return is pressed again, this
    // long after the one before and at most this often, while the field that was filled still
    // has the focus and the folder.
    static constexpr double returnRecheck = 0.25;
    static constexpr int returnRetries = 2;
    // How often, and for how long, a GTK 4 chooser's accept button is pressed while it refuses
    // the press; Return follows when it never takes it.
    static constexpr double acceptPoll = 0.02;
    static constexpr double acceptTimeout = 2.0;
    // The look ahead at a dialog just attached asks it for this long in one turn of the event
    // loop at most (a request under way when the time is up still ends), then goes on from where
    // it stopped this long after; a dialog too busy to answer is asked again later, and only so
    // many turns in all, after which the click reads the dialog itself. A turn that was told
    // nothing in full (one request of several round trips did not fit) is followed by one of
    // twice its budget, up to the longest turn: what the click would otherwise read itself, while
    // the user waits.
    static constexpr double lookAheadBudget = 0.03;
    static constexpr double lookAheadLongestTurn = 0.24;
    static constexpr double lookAheadPause = 0.005;
    static constexpr double lookAheadBusyRetry = 0.25;
    static constexpr int lookAheadTurns = 40;
    // How often a click waiting for the typed name to be put back looks whether it is.
    static constexpr double waitingPoll = 0.05;
    // A navigation that stood aside for the user's typing in the dialog's name is taken up again
    // this long after, and so many times for one click at most (the user may go on typing).
    static constexpr double typingPause = 0.5;
    static constexpr int typingRetries = 2;

    // `target`, `accessibility` and `keystrokes` outlive the navigator; `driver`: the dialogs
    // without a Go to Folder field of their own (not owned, posting through `keystrokes`; none:
    // every dialog is driven through its keystroke).
    DialogNavigator(const TargetSource &target, AccessibilityBackend &accessibility, Keystrokes &keystrokes,
                    GoToFolderField *driver = nullptr, QObject *parent = nullptr);
    ~DialogNavigator() override;

    // Drives the dialog to `url`; nothing when there is no dialog or it already shows `url`. The
    // last click wins: one that comes while a navigation is under way waits for its end (and for
    // the typed name it took to be put back), and a later one takes its place; the folder the
    // dialog shows is judged when it starts.
    void navigateDialog(const QUrl &url);
    // The folder asked for while a navigation is under way.
    std::optional<QUrl> navigatingTo() const { return m_navigatingTo; }
    bool isNavigating() const { return m_navigatingTo.has_value(); }
    // The dialog was let go of: the navigation no longer holds it, and a click waiting for it is
    // dropped. Its steps under way still end it.
    void release();
    // A dialog was attached: what a navigation asks first (the focused element, the dialog's
    // form) is read now, before the user clicks, so that the layers below know it then. The look
    // ahead goes on over several turns where the dialog answers slowly; a navigation, or another
    // dialog, ends it.
    void dialogAttached();
    // Whether the look ahead at the attached dialog is still under way.
    bool isLookingAhead() const { return m_lookAhead.has_value(); }
    // The dialog's application told that another element, `focused`, took the focus: a
    // navigation waiting for its Go to Folder field looks at once rather than at its next check.
    void focusMoved(const AXElement &focused);
    // The dialog's application told of a change in the dialog: a navigation waiting for the
    // dialog to show the folder looks again soon rather than at its next check; it ends there
    // only when the dialog shows the folder asked for (the checks tell the rest).
    void dialogChanged();

Q_SIGNALS:
    // A navigation ended (the field never came, the dialog moved, closed, or time ran out).
    void finished();

private:
    // The next look for the Go to Folder field while a navigation waits for it.
    struct FieldWait
    {
        qint64 generation = 0;
        std::optional<pid_t> pid;
        std::optional<AXElement> before;
        QUrl url;
        int checksLeft = 0;
    };

    // Keeps `url` for later when a navigation is under way (or its typed name is still out);
    // true when it was kept.
    bool waitsForNavigationUnderWay(const QUrl &url);
    // Starts the navigation of the click that waits, once the driver put back what the one
    // before took.
    void startWaitingNavigation();
    // Forgets what the navigation before left and takes `url` as the folder asked for; returns
    // the new navigation's generation.
    qint64 beginNavigation(const QUrl &url, const Target &target);
    std::optional<AXElement> focusedElement(std::optional<pid_t> pid);
    void lookAhead();
    void dropLookAhead();
    void checkGoToFolderField(qint64 generation, std::optional<pid_t> pid, std::optional<AXElement> before,
                              const QUrl &url, int checksLeft);
    void fillGoToFolderField(const QUrl &url, const AXElement &field, qint64 generation, std::optional<pid_t> pid);
    void pressReturn(qint64 generation, std::optional<pid_t> pid);
    // Return a moment after the field was filled (`returnAt`), or for a GTK 4 location field
    // the accept button at once; asked again while the field's application is too busy to tell.
    void chooseReturnOrPress(qint64 generation, std::optional<pid_t> pid, double returnAt);
    // Presses the dialog's accept button for the field filled (a GTK 4 location field) while
    // the field still has the focus and the folder, until the dialog takes it or `until`.
    void pressAcceptButton(qint64 generation, std::optional<pid_t> pid, double until);
    // The press route given up (`why`): Return as for any other field.
    void pressReturnInstead(qint64 generation, std::optional<pid_t> pid, AXError why);
    void verifyAfterPress(qint64 generation);
    void scheduleFieldCheck(const FieldWait &wait);
    void verifyNavigation(qint64 generation, int checksLeft);
    // The folder the dialog shows now, standardized. While the field filled for the navigation
    // still has the focus and the folder, only the folder asked for, and only from a dialog
    // whose folder does not follow the field's text; none else.
    std::optional<QUrl> folderShown(const Target &target);
    // Whether the dialog, read as it shows its folder, already names the folder asked for
    // before Return: its folder follows the field's text (KDE's path box names whatever is
    // written into it), and cannot tell whether Return was taken.
    bool folderFollowsField(const Target &target);
    // Whether the field filled for this navigation still has the focus and the folder, and
    // Return may be pressed on it again.
    bool returnMaybeIgnored(std::optional<pid_t> pid);
    void repeatIgnoredReturn(qint64 generation, std::optional<pid_t> pid);
    void abandonNavigation(qint64 generation);
    // Whether the field filled for this navigation has the focus and holds exactly the text
    // written: the only state in which it is pressed (Return, its dialog's accept button).
    bool filledFieldIntact(std::optional<pid_t> pid);
    // Whether the user pressed a key since the field was filled.
    bool userPressedKeys();
    // Whether the navigation still drives the dialog it began in: not let go of, and the one
    // attached. A field that takes the focus, or a Return due, after its dialog closed or was
    // let go of would go to another dialog (the next one the user opens).
    bool onItsDialog() const;
    // Tells the debug log whether the navigation ending arrived: a navigation is claimed only
    // when the dialog was seen in the folder asked for.
    void reportArrival() const;
    void finishNavigation();

    const TargetSource &m_target;
    AccessibilityBackend &m_accessibility;
    Keystrokes &m_keystrokes;
    GoToFolderField *m_driver = nullptr;
    std::optional<QUrl> m_navigatingTo;
    std::optional<QUrl> m_navigatingFrom;
    AXElement m_navigationDialog;
    // The last click that came while a navigation was under way, and its start once it ended.
    std::optional<QUrl> m_waiting;
    TaskHandle m_waitingStart;
    // The times the click's navigation may still be taken up again after it stood aside for the
    // user's typing, and whether the one starting is such a one.
    int m_typingRetriesLeft = 0;
    bool m_retrying = false;
    // The driver told the dialog's form from the element focused before the keystroke.
    bool m_formToldBefore = false;
    qint64 m_navigationGeneration = 0;
    struct FilledField
    {
        AXElement field;
        QString text;
        // The user's key presses counted as it was written: one since is on its way to it.
        std::optional<int> userKeys;
        int returnsLeft = 0;
        std::optional<AXElement> acceptButton; // the dialog's, once looked up for a press
        // The dialog's folder named the field's folder before Return (see folderFollowsField).
        bool folderFollows = true;
        // The field took the text: false while the write went unanswered (GTK 4 still building
        // the field it just opened), when it is written again rather than given up on.
        bool written = true;
    };
    std::optional<FilledField> m_filled;
    // The text field the user left the focus in when the keystroke went for the dialog's own
    // location field (a Save dialog's name), with its text and selection: a dialog changing
    // folder moves the caret of its name field, which is put back where the user left it.
    struct KeptSelection
    {
        AXElement field;
        QString text;
        AXAttributeValue selection;
    };
    std::optional<KeptSelection> m_keptSelection;
    std::optional<FieldWait> m_fieldWait;
    TaskHandle m_fieldCheck;
    // The checks for the dialog's new folder under way (after the press), and a look asked by a
    // change the dialog told.
    bool m_verifying = false;
    double m_driverWaitEnds = 0;
    // The folder the dialog was last seen in during the navigation (none: not seen in one).
    std::optional<QUrl> m_lastSeen;
    bool m_changeLookDue = false;
    TaskHandle m_changeLook;
    // The look ahead under way: the dialog it reads, what it was told in full so far, and the
    // turns it has left.
    struct LookAhead
    {
        AXElement dialog;
        AXReadMemo told;
        double budget = lookAheadBudget;
        int turnsLeft = 0;
        TaskHandle next;
    };
    std::optional<LookAhead> m_lookAhead;
    LiveGuard m_live;
};

#include "DialogNavigator.h"

#include "AccessibilityHelpers.h"
#include "DebugLog.h"
#include "DialogRecognition.h"
#include "FolderCheck.h"
#include "Keystrokes.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

void debug(const QString &text) { TN_DEBUG(QStringLiteral("[DialogCompanion] ") + text); }

// The roles a Go to Folder path field may have.
const QSet<QString> &goToFolderFieldRoles()
{
    static const QSet<QString> roles = {AXRole::TextField, AXRole::ComboBox, AXRole::TextArea};
    return roles;
}

// The text a Go to Folder field is given: the path, with a trailing "/".
QString folderText(const QUrl &url)
{
    QString text = url.toLocalFile();
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return text;
}

// Whether `field` is the location field a GTK 4 chooser opens for its keystroke (GTK 4 names
// the accessible of a widget without a label after its class); none while its application is
// too busy to tell, as GTK 4 is while it builds the field.
std::optional<bool> isGtk4LocationField(const AXElement &field)
{
    const AXResult<AXAttributeValue> title = field.copyAttributeValue(AXAttribute::Title);
    if (title.error == AXError::CannotComplete)
        return std::nullopt;
    return title.ok() && title.value.toString() == QLatin1String("GtkFileChooserEntry");
}

// The same folder whatever its spelling: "." and ".." resolved, no trailing "/" (but "/").
QUrl standardized(const QUrl &url)
{
    if (!url.isLocalFile())
        return url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash);
    return QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()));
}

} // namespace

DialogNavigator::DialogNavigator(const TargetSource &target, AccessibilityBackend &accessibility,
                                 Keystrokes &keystrokes, GoToFolderField *driver, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_accessibility(accessibility)
    , m_keystrokes(keystrokes)
    , m_driver(driver)
{
}

DialogNavigator::~DialogNavigator()
{
    dropLookAhead();
    m_fieldCheck.cancel();
    m_waitingStart.cancel();
    m_live.end();
}

void DialogNavigator::release()
{
    dropLookAhead();
    m_waiting.reset();
    m_waitingStart.cancel();
    m_navigatingTo.reset();
    m_navigatingFrom.reset();
    m_keystrokes.watchUserKeys(false);
}

bool DialogNavigator::onItsDialog() const
{
    const std::optional<Target> target = m_target.navigationTarget();
    if (m_navigatingTo && target && target->dialog == m_navigationDialog)
        return true;
    debug(QStringLiteral("the dialog of the navigation is gone or let go of: nothing more is done in it"));
    return false;
}

bool DialogNavigator::userPressedKeys()
{
    if (!m_filled || !m_filled->userKeys)
        return false;
    const std::optional<int> now = m_keystrokes.userKeyPresses();
    return now && *now > *m_filled->userKeys;
}

bool DialogNavigator::filledFieldIntact(std::optional<pid_t> pid)
{
    if (!m_filled)
        return false;
    const std::optional<AXElement> focused = focusedElement(pid);
    if (!focused || *focused != m_filled->field) {
        debug(QStringLiteral("the Go to Folder field lost the focus: nothing is pressed"));
        return false;
    }
    if (axStringAttribute(m_filled->field, AXAttribute::Value) != m_filled->text) {
        debug(QStringLiteral("the Go to Folder field holds another text: nothing is pressed"));
        return false;
    }
    if (userPressedKeys()) {
        debug(QStringLiteral("the user pressed keys meanwhile: nothing is pressed"));
        return false;
    }
    return true;
}

std::optional<AXElement> DialogNavigator::focusedElement(std::optional<pid_t> pid)
{
    const QString attribute = AXAttribute::FocusedUIElement;
    if (std::optional<AXElement> focused = axElementAttribute(m_accessibility.systemWideElement(), attribute))
        return focused;
    if (pid)
        return axElementAttribute(m_accessibility.applicationElement(*pid), attribute);
    return std::nullopt;
}

void DialogNavigator::navigateDialog(const QUrl &url)
{
    if (waitsForNavigationUnderWay(url))
        return;
    const std::optional<Target> target = m_target.navigationTarget();
    if (!target || (target->folder && standardized(url) == standardized(*target->folder)))
        return;
    const qint64 generation = beginNavigation(url, *target);
    // A navigation taken up again after the user's typing is due no more.
    m_waitingStart.cancel();
    if (!m_retrying)
        m_typingRetriesLeft = typingRetries;
    const std::optional<pid_t> pid = target->host;
    const std::optional<AXElement> before = focusedElement(pid);
    m_formToldBefore = m_driver && before;
    // What is told of an element is read from its application: only for the debug log.
    if (debugLogEnabled())
        debug(QStringLiteral("\u2192 go to ") + url.toLocalFile() + QStringLiteral("; focused before: ")
              + describeAXElement(before));
    // A folder known to be none (it is gone, or a name that could not be decoded was turned into
    // another) gets no dialog sent there, where its own field would take the text for something
    // else. A folder not told in time (a dead network share) goes through the keystroke as any
    // other; the driver, which presses the dialog's buttons, drives only to a folder told.
    const std::optional<bool> isFolder = FolderCheck::isFolder(url.toLocalFile());
    if (isFolder == false) {
        debug(QStringLiteral("no folder there: the dialog is left where it is"));
        m_live.after(0, [this, generation] { abandonNavigation(generation); });
        return;
    }
    if (m_driver) {
        switch (m_driver->goToFolder(before, folderText(url), isFolder == true)) {
        case GoToFolderField::Route::Driven: verifyAfterPress(generation); return;
        case GoToFolderField::Route::Refused:
            m_live.after(0, [this, generation] { abandonNavigation(generation); });
            return;
        case GoToFolderField::Route::Keystroke: break;
        }
    }
    m_keptSelection.reset();
    // GTK 4's keystroke only focuses its location field again when that field has the focus
    // already (the user opened it, or a press before went unanswered and left it open), and
    // KDE's leaves the focus in its path box: the field is written into as it is.
    if (before && (isGtk4LocationField(*before) == true || (m_driver && m_driver->isGoToFolderField(*before)))) {
        debug(QStringLiteral("the location field has the focus already: the keystroke is not needed"));
        fillGoToFolderField(url, *before, generation, pid);
        return;
    }
    if (before && axStringAttribute(*before, AXAttribute::Role) == AXRole::TextField) {
        const std::optional<QString> text = axStringAttribute(*before, AXAttribute::Value);
        const AXResult<AXAttributeValue> selection = before->copyAttributeValue(AXAttribute::SelectedTextRange);
        if (text && !text->isEmpty() && selection.ok())
            m_keptSelection = KeptSelection{*before, *text, selection.value};
    }
    m_keystrokes.post(Keystroke::GoToFolder);
    debug(QStringLiteral("the Go to Folder keystroke is posted"));
    scheduleFieldCheck(FieldWait{generation, pid, before, url, fieldChecks});
}

bool DialogNavigator::waitsForNavigationUnderWay(const QUrl &url)
{
    // A navigation replaced halfway would leave its field filled, a Return on its way or the
    // typed name still out: the click waits for it instead.
    const bool startPending = m_waiting.has_value();
    if (!isNavigating() && !startPending && !(m_driver && m_driver->isRestoring()))
        return false;
    if (debugLogEnabled())
        debug(QStringLiteral("\u2192 go to ") + url.toLocalFile()
              + QStringLiteral(" once the navigation under way has ended"));
    m_waiting = url;
    if (!isNavigating() && !startPending)
        startWaitingNavigation();
    return true;
}

void DialogNavigator::startWaitingNavigation()
{
    if (!m_waiting || isNavigating())
        return;
    // The driver still puts back the name the navigation before took: what it reads of the name
    // field before then is the folder written into it.
    if (m_driver && m_driver->isRestoring()) {
        m_waitingStart = m_live.after(waitingPoll, [this] { startWaitingNavigation(); });
        return;
    }
    navigateDialog(*std::exchange(m_waiting, std::nullopt));
}

qint64 DialogNavigator::beginNavigation(const QUrl &url, const Target &target)
{
    // What the look ahead had not finished is read by the navigation itself, as it needs it.
    dropLookAhead();
    m_fieldWait.reset();
    m_fieldCheck.cancel();
    m_verifying = false;
    m_changeLook.cancel();
    m_changeLookDue = false;
    m_navigatingTo = url;
    m_navigatingFrom = target.folder;
    m_navigationDialog = target.dialog;
    m_lastSeen.reset();
    // The user's keys are counted while the navigation runs: a key pressed before one of its
    // presses goes first, and the press would follow it into the dialog.
    m_keystrokes.watchUserKeys(true);
    return ++m_navigationGeneration;
}

void DialogNavigator::scheduleFieldCheck(const FieldWait &wait)
{
    m_fieldCheck.cancel();
    m_fieldWait = wait;
    m_fieldCheck = m_live.after(fieldPoll, [this, wait] {
        m_fieldWait.reset();
        checkGoToFolderField(wait.generation, wait.pid, wait.before, wait.url, wait.checksLeft);
    });
}

void DialogNavigator::dialogAttached()
{
    dropLookAhead();
    const std::optional<Target> target = m_target.navigationTarget();
    if (!target || isNavigating())
        return;
    m_lookAhead.emplace();
    m_lookAhead->dialog = target->dialog;
    m_lookAhead->turnsLeft = lookAheadTurns;
    m_lookAhead->next = m_live.after(0, [this] { lookAhead(); });
}

void DialogNavigator::lookAhead()
{
    const std::optional<Target> target = m_target.navigationTarget();
    if (!m_lookAhead || !target || target->dialog != m_lookAhead->dialog || isNavigating()) {
        dropLookAhead();
        return;
    }
    // Each turn reads the dialog from the start; what earlier turns were told in full is
    // answered from the memo, so the turn goes on where the one before stopped.
    bool outOfTime = false;
    bool unanswered = false;
    const qsizetype toldBefore = m_lookAhead->told.size();
    {
        const AXQuickReads quick(quickReadTimeout, m_lookAhead->budget, &m_lookAhead->told);
        const std::optional<AXElement> focused = focusedElement(target->host);
        if (m_driver && focused)
            m_driver->formOf(*focused);
        outOfTime = quick.outOfTime();
        unanswered = quick.unanswered();
    }
    if (!unanswered || --m_lookAhead->turnsLeft < 1) {
        if (debugLogEnabled())
            debug(unanswered ? QStringLiteral("look ahead given up: the dialog is read when the user clicks")
                             : QStringLiteral("look ahead done (%1 reads)").arg(m_lookAhead->told.size()));
        dropLookAhead();
        return;
    }
    // A request of several round trips that did not fit in a turn is given a turn twice as long,
    // and so on: the search for the focus in a dialog that tells it only element by element (GTK
    // 4's, a few hundred round trips) is cut short, and starts over, at every turn shorter than it.
    m_lookAhead->budget = outOfTime && m_lookAhead->told.size() == toldBefore
        ? std::min(2 * m_lookAhead->budget, lookAheadLongestTurn)
        : lookAheadBudget;
    m_lookAhead->next = m_live.after(outOfTime ? lookAheadPause : lookAheadBusyRetry, [this] { lookAhead(); });
}

void DialogNavigator::dropLookAhead()
{
    if (!m_lookAhead)
        return;
    m_lookAhead->next.cancel();
    m_lookAhead.reset();
}

void DialogNavigator::focusMoved(const AXElement &focused)
{
    if (!m_fieldWait)
        return;
    // The check due next runs now, with the checks it had left.
    const FieldWait wait = *m_fieldWait;
    m_fieldWait.reset();
    m_fieldCheck.cancel();
    if (!onItsDialog()) {
        abandonNavigation(wait.generation);
        return;
    }
    // A text field told to have taken the focus is the field: the focused element read anew
    // would name it too, after a walk from it up to its window (in GTK 4 a round trip a level,
    // answered only once GTK is done building the field). Anything else (a combo box, whose
    // entry takes the text) is looked at as the check would.
    if (!focused.isNull() && (!wait.before || *wait.before != focused)
        && axStringAttribute(focused, AXAttribute::Role) == AXRole::TextField) {
        if (debugLogEnabled())
            debug(QStringLiteral("Go to Folder field (told): ") + describeAXElement(focused));
        fillGoToFolderField(wait.url, focused, wait.generation, wait.pid);
        return;
    }
    checkGoToFolderField(wait.generation, wait.pid, wait.before, wait.url, wait.checksLeft);
}

void DialogNavigator::checkGoToFolderField(qint64 generation, std::optional<pid_t> pid, std::optional<AXElement> before,
                                           const QUrl &url, int checksLeft)
{
    if (generation != m_navigationGeneration)
        return;
    // A field that takes the focus once the dialog closed or was let go of is another dialog's.
    if (!onItsDialog()) {
        abandonNavigation(generation);
        return;
    }
    const std::optional<AXElement> focused = focusedElement(pid);
    if (focused) {
        const std::optional<QString> role = axStringAttribute(*focused, AXAttribute::Role);
        if (role && goToFolderFieldRoles().contains(*role) && (!before || *before != *focused)) {
            if (debugLogEnabled())
                debug(QStringLiteral("Go to Folder field: ") + describeAXElement(focused));
            fillGoToFolderField(url, *focused, generation, pid);
            return;
        }
    }
    if (checksLeft < 1) {
        if (debugLogEnabled()) {
            QString text =
                QStringLiteral("Go to Folder field never took focus; focused: ") + describeAXElement(focused);
            if (focused && before && *focused == *before)
                text += QStringLiteral(" (unchanged \u2014 the keystroke likely never arrived)");
            debug(text);
        }
        abandonNavigation(generation);
        return;
    }
    scheduleFieldCheck(FieldWait{generation, pid, before, url, checksLeft - 1});
}

void DialogNavigator::fillGoToFolderField(const QUrl &url, const AXElement &field, qint64 generation,
                                          std::optional<pid_t> pid)
{
    const QString text = folderText(url);
    const AXError error = field.setAttributeValue(AXAttribute::Value, text);
    if (error != AXError::Success)
        debug(QStringLiteral("set AXValue failed: %1").arg(axErrorCode(error)));
    m_filled = FilledField{field,        text, m_keystrokes.userKeyPresses(),   returnRetries,
                           std::nullopt, true, error != AXError::CannotComplete};
    chooseReturnOrPress(generation, pid, Scheduler::main().now() + returnDelay);
}

void DialogNavigator::chooseReturnOrPress(qint64 generation, std::optional<pid_t> pid, double returnAt)
{
    if (generation != m_navigationGeneration || !m_filled)
        return;
    const double now = Scheduler::main().now();
    const std::optional<bool> gtk4 = isGtk4LocationField(m_filled->field);
    if (!gtk4 && now < returnAt) {
        m_live.after(acceptPoll, [this, generation, pid, returnAt] { chooseReturnOrPress(generation, pid, returnAt); });
        return;
    }
    if (!gtk4 || !*gtk4) {
        // Read while Return waits: a dialog whose folder already names the field's folder now
        // tells nothing by naming it later.
        if (const std::optional<Target> target = m_target.navigationTarget())
            m_filled->folderFollows = folderFollowsField(*target);
        m_live.after(std::max(0.0, returnAt - Scheduler::main().now()),
                     [this, generation, pid] { pressReturn(generation, pid); });
        return;
    }
    // No Return follows the press: the field is not pressed into again.
    m_filled->returnsLeft = 0;
    // The press answers the dialog with what the field holds, as Return would: only with a
    // folder that exists, and in a dialog that would not take it as its answer. The driver told
    // the dialog's form before the keystroke when the focus was known then (a chooser of folders
    // was left alone); else the field tells it.
    if (m_driver
        && !(m_formToldBefore ? FolderCheck::isFolder(m_filled->text) == true
                              : m_driver->mayPressReturn(m_filled->field))) {
        debug(QStringLiteral("the accept button is not pressed: the field does not hold an existing folder"));
        abandonNavigation(generation);
        return;
    }
    pressAcceptButton(generation, pid, now + acceptTimeout);
}

void DialogNavigator::pressAcceptButton(qint64 generation, std::optional<pid_t> pid, double until)
{
    if (generation != m_navigationGeneration || !m_filled)
        return;
    const std::optional<Target> target = m_target.navigationTarget();
    if (!target || !onItsDialog()) {
        abandonNavigation(generation);
        return;
    }
    const double now = Scheduler::main().now();
    // The chooser answers the press with the folder only while the field has the focus; with
    // the focus elsewhere it would answer with the file chosen in its list. A chooser too busy
    // to tell is asked again; one that tells of another focus or text is left as it is.
    // The field is looked at before every press, also when it was seen a moment ago: the user's
    // keys may have reached it since.
    const std::optional<AXElement> focused = focusedElement(pid);
    const std::optional<QString> text =
        focused && *focused == m_filled->field ? axStringAttribute(m_filled->field, AXAttribute::Value) : std::nullopt;
    if (!m_filled->written && focused && *focused == m_filled->field && (!text || *text != m_filled->text)
        && now < until) {
        // The write went unanswered and did not go in: the field, still focused, is written
        // again.
        const AXError error = m_filled->field.setAttributeValue(AXAttribute::Value, m_filled->text);
        debug(QStringLiteral("the Go to Folder field did not take the folder: written again (%1)")
                  .arg(axErrorCode(error)));
        m_filled->written = error != AXError::CannotComplete;
        m_live.after(acceptPoll, [this, generation, pid, until] { pressAcceptButton(generation, pid, until); });
        return;
    }
    if ((focused && *focused != m_filled->field) || (text && *text != m_filled->text) || userPressedKeys()) {
        debug(QStringLiteral("the Go to Folder field lost the focus or the folder, or the user pressed keys: "
                             "the dialog is left as it is"));
        abandonNavigation(generation);
        return;
    }
    if (!text) {
        if (now < until) {
            m_live.after(acceptPoll, [this, generation, pid, until] { pressAcceptButton(generation, pid, until); });
        } else {
            // Return looks at the focus once more itself before it goes.
            pressReturnInstead(generation, pid, AXError::CannotComplete);
        }
        return;
    }
    if (!m_filled->acceptButton)
        m_filled->acceptButton = axElementAttribute(target->dialog, AXAttribute::DefaultButton);
    const AXError pressed =
        m_filled->acceptButton ? m_filled->acceptButton->performAction(AXAction::Press) : AXError::NoValue;
    debug(QStringLiteral("the accept button pressed: %1").arg(axErrorCode(pressed)));
    switch (pressed) {
    case AXError::Success:
    case AXError::CannotComplete: // sent, no answer in time: it may have been taken all the same
        verifyAfterPress(generation);
        return;
    case AXError::Failure: // refused (the chooser has not taken the text in yet), or never sent
    case AXError::NoValue: // no accept button told yet: a chooser still being built
        if (now < until) {
            m_live.after(acceptPoll, [this, generation, pid, until] { pressAcceptButton(generation, pid, until); });
            return;
        }
        break;
    default: break;
    }
    pressReturnInstead(generation, pid, pressed);
}

void DialogNavigator::pressReturnInstead(qint64 generation, std::optional<pid_t> pid, AXError why)
{
    // As for any other field: Return a moment after the text, again while the field keeps it.
    debug(QStringLiteral("the dialog's accept button did not take the folder (%1): Return instead")
              .arg(axErrorCode(why)));
    m_filled->returnsLeft = returnRetries;
    m_live.after(returnDelay, [this, generation, pid] { pressReturn(generation, pid); });
}

void DialogNavigator::verifyAfterPress(qint64 generation)
{
    m_verifying = true;
    m_driverWaitEnds = Scheduler::main().now() + driverWaitLimit;
    m_live.after(firstVerify, [this, generation] { verifyNavigation(generation, verifyChecks); });
}

void DialogNavigator::dialogChanged()
{
    // One look for a burst of changes: the dialog refilling its list tells of every row.
    if (!m_verifying || m_changeLookDue)
        return;
    m_changeLookDue = true;
    const qint64 generation = m_navigationGeneration;
    m_changeLook = m_live.after(changeLook, [this, generation] {
        m_changeLookDue = false;
        if (generation != m_navigationGeneration || !m_verifying || !m_navigatingTo)
            return;
        // A typed name still to be put back, or a walk under way, is the driver's: the
        // navigation ends after it, at the next check.
        if (m_driver && (m_driver->isRestoring() || m_driver->isWalking()))
            return;
        const std::optional<Target> target = m_target.navigationTarget();
        if (!target)
            return;
        const std::optional<QUrl> current = folderShown(*target);
        if (current && *current == standardized(*m_navigatingTo)) {
            m_lastSeen = current;
            debug(QStringLiteral("the dialog told of a change: it shows the folder"));
            finishNavigation();
        }
    });
}

bool DialogNavigator::folderFollowsField(const Target &target)
{
    if (!m_navigatingTo)
        return true;
    const AXQuickReads quick(quickReadTimeout);
    const std::optional<QUrl> current = dialogCurrentFolder(target.dialog, m_navigatingFrom);
    // A dialog too busy to answer is taken to follow the field: Return is then judged by the
    // field alone, as before.
    const bool follows = quick.unanswered() || (current && standardized(*current) == standardized(*m_navigatingTo));
    if (debugLogEnabled())
        debug(QStringLiteral("before Return the dialog shows ")
              + (current ? current->toLocalFile() : QStringLiteral("no folder"))
              + (follows ? QStringLiteral(": its folder follows the field") : QString()));
    return follows;
}

std::optional<QUrl> DialogNavigator::folderShown(const Target &target)
{
    // The field still open with the folder in it: the dialog may not have gone there yet. Only
    // a dialog whose folder does not follow the field tells that it went (it may keep the
    // field focused and filled, as KDE's path box does), by showing the folder asked for.
    const bool fieldKept = returnMaybeIgnored(target.host);
    if (fieldKept && m_filled->folderFollows)
        return std::nullopt;
    std::optional<QUrl> current = dialogCurrentFolder(target.dialog, m_navigatingFrom);
    if (current)
        current = standardized(*current);
    if (fieldKept && !(current && m_navigatingTo && *current == standardized(*m_navigatingTo)))
        return std::nullopt;
    return current;
}

void DialogNavigator::pressReturn(qint64 generation, std::optional<pid_t> pid)
{
    if (generation != m_navigationGeneration)
        return;
    // Return goes to whatever has the focus by now: only to the field filled, holding exactly
    // the text written, and never to a field whose dialog would take that as its answer.
    if (!onItsDialog() || !filledFieldIntact(pid) || (m_driver && !m_driver->mayPressReturn(m_filled->field))) {
        debug(QStringLiteral("Return is not posted: the dialog is left as it is"));
        abandonNavigation(generation);
        return;
    }
    m_keystrokes.post(Keystroke::Return);
    debug(QStringLiteral("Return is posted"));
    m_live.after(returnRecheck, [this, generation, pid] { repeatIgnoredReturn(generation, pid); });
    verifyAfterPress(generation);
}

bool DialogNavigator::returnMaybeIgnored(std::optional<pid_t> pid)
{
    if (!m_filled || m_filled->returnsLeft < 1)
        return false;
    const std::optional<AXElement> focused = focusedElement(pid);
    return focused && *focused == m_filled->field && axStringAttribute(*focused, AXAttribute::Value) == m_filled->text
        && (!m_driver || m_driver->mayPressReturn(*focused));
}

void DialogNavigator::repeatIgnoredReturn(qint64 generation, std::optional<pid_t> pid)
{
    if (generation != m_navigationGeneration || !onItsDialog() || !returnMaybeIgnored(pid))
        return;
    // The dialog went to the folder and left the field as it was: Return was taken.
    if (!m_filled->folderFollows && m_navigatingTo) {
        if (const std::optional<Target> target = m_target.navigationTarget();
            target && folderShown(*target) == standardized(*m_navigatingTo)) {
            m_lastSeen = standardized(*m_navigatingTo);
            debug(QStringLiteral("the dialog shows the folder; its Go to Folder field kept it"));
            finishNavigation();
            return;
        }
    }
    debug(QStringLiteral("the Go to Folder field kept the folder: Return again"));
    --m_filled->returnsLeft;
    m_keystrokes.post(Keystroke::Return);
    m_live.after(returnRecheck, [this, generation, pid] { repeatIgnoredReturn(generation, pid); });
}

void DialogNavigator::verifyNavigation(qint64 generation, int checksLeft)
{
    if (generation != m_navigationGeneration || !m_verifying)
        return;
    const std::optional<Target> target = m_target.navigationTarget();
    if (checksLeft < 1 || !target || target->dialog != m_navigationDialog) {
        finishNavigation();
        return;
    }
    if (target->dialog.copyAttributeValue(AXAttribute::Role).error == AXError::InvalidUIElement) {
        finishNavigation();
        return;
    }
    const std::optional<QUrl> current = folderShown(*target);
    m_lastSeen = current;
    // The driver's way (a walk, the name to put back) passes through other folders: it ends
    // first, unless it outlasts any way a dialog could take.
    if (m_driver && (m_driver->isRestoring() || m_driver->isWalking()) && Scheduler::main().now() < m_driverWaitEnds) {
        m_live.after(verifyPoll, [this, generation, checksLeft] { verifyNavigation(generation, checksLeft); });
        return;
    }
    // A dialog that showed no folder (its Recent view) passes through others on its way out:
    // only the folder asked for ends the wait there.
    const bool moved = current
        && (m_navigatingFrom ? *current != standardized(*m_navigatingFrom)
                             : m_navigatingTo && *current == standardized(*m_navigatingTo));
    if (!moved) {
        m_live.after(verifyPoll, [this, generation, checksLeft] { verifyNavigation(generation, checksLeft - 1); });
        return;
    }
    finishNavigation();
}

void DialogNavigator::abandonNavigation(qint64 generation)
{
    if (generation == m_navigationGeneration)
        finishNavigation();
}

void DialogNavigator::reportArrival() const
{
    if (!debugLogEnabled() || !m_navigatingTo)
        return;
    const QUrl asked = standardized(*m_navigatingTo);
    if (m_lastSeen == asked) {
        debug(QStringLiteral("the dialog arrived at ") + asked.toLocalFile());
        return;
    }
    // Not claimed: the folder the dialog shows is read again, and the panel shows that one.
    debug(QStringLiteral("the dialog was not seen arriving at ") + asked.toLocalFile()
          + (m_lastSeen ? QStringLiteral("; it was last seen in ") + m_lastSeen->toLocalFile() : QString())
          + QStringLiteral(": the panel shows the folder it shows"));
}

void DialogNavigator::finishNavigation()
{
    reportArrival();
    // The user typed into the name while it held the folder: the navigation stood aside, and is
    // taken up again once the user paused, unless another click came meanwhile.
    std::optional<QUrl> again;
    if (m_driver && m_driver->takeUserTyped() && m_navigatingTo && m_lastSeen != standardized(*m_navigatingTo)
        && m_typingRetriesLeft > 0)
        again = m_navigatingTo;
    // The keystroke took the focus from the name field to the dialog's own location field,
    // which kept it (KDE's path box does): the focus goes back to the name, where the user's
    // keys are meant to go, unless the user moved it meanwhile.
    if (m_keptSelection && m_filled && m_filled->field != m_keptSelection->field) {
        if (const std::optional<Target> target = m_target.navigationTarget()) {
            if (focusedElement(target->host) == m_filled->field) {
                const AXError focused = m_keptSelection->field.setAttributeValue(AXAttribute::Focused, true);
                debug(QStringLiteral("the focus goes back to the name field: %1").arg(axErrorCode(focused)));
            }
        }
    }
    // Only a field that still holds what the user left in it gets its selection back.
    if (m_keptSelection && axStringAttribute(m_keptSelection->field, AXAttribute::Value) == m_keptSelection->text) {
        const AXResult<AXAttributeValue> now =
            m_keptSelection->field.copyAttributeValue(AXAttribute::SelectedTextRange);
        if (now.ok() && !(now.value == m_keptSelection->selection))
            m_keptSelection->field.setAttributeValue(AXAttribute::SelectedTextRange, m_keptSelection->selection);
    }
    m_keptSelection.reset();
    m_fieldWait.reset();
    m_fieldCheck.cancel();
    m_verifying = false;
    m_changeLook.cancel();
    m_changeLookDue = false;
    m_filled.reset();
    m_navigatingTo.reset();
    m_navigatingFrom.reset();
    m_keystrokes.watchUserKeys(false);
    emit finished();
    // The click that waited starts once those told of the end have read where the dialog is.
    if (m_waiting) {
        m_waitingStart = m_live.after(0, [this] { startWaitingNavigation(); });
    } else if (again) {
        --m_typingRetriesLeft;
        debug(QStringLiteral("the navigation stood aside for the user's typing: taken up again in a moment"));
        m_waitingStart = m_live.after(typingPause, [this, url = *again] {
            if (isNavigating() || m_waiting)
                return;
            m_retrying = true;
            navigateDialog(url);
            m_retrying = false;
        });
    }
}

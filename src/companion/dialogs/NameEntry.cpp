// The name entry that doubles as a location field (GTK's Save forms, Qt's file dialog): the
// dialog made to go where the entry says, the name the user typed kept and put back, and the
// completion list the entry opens meanwhile closed.

#include "DriverState.h"

#include "DialogReads.h"
#include "FolderCheck.h"
#include "Scheduler.h"
#include "WindowServer.h"

#include <QDir>
#include <QRectF>

#include <algorithm>

using namespace DialogReads;

namespace {

// Whether a text entry's completion pop-up is open: a top-level window of the entry's process,
// other than the entry's own, that hangs from the entry's lower edge (or stands on its upper
// edge) and lies across it. GTK 3 and Qt entries open one when a folder is written into them;
// it holds the pointer until a click closes it, and that click does nothing else. Qt leaves its
// pop-ups out of the accessibility tree (KDE's Save dialog opens one): the window system tells
// those.
bool completionPopupOpen(AccessibilityBackend &backend, const AXElement &entry, const AXElement &window)
{
    const AXResult<pid_t> pid = entry.pid();
    const std::optional<QRectF> field = pid.ok() ? readFrame(entry) : std::nullopt;
    if (!field)
        return false;
    auto fromEntry = [&field](const QRectF &frame) {
        constexpr double edge = 16;
        const bool hangs = std::abs(frame.top() - field->bottom()) <= edge;
        const bool stands = std::abs(frame.bottom() - field->top()) <= edge;
        const bool across = frame.left() < field->right() && frame.right() > field->left();
        return (hangs || stands) && across;
    };
    for (const AXElement &top : readChildren(backend.applicationElement(pid.value))) {
        if (top == window)
            continue;
        // A pop-up that closed stays among its application's windows, with its last frame.
        if (top.copyAttributeValue(AXAttribute::Hidden).value.toBool() == true)
            continue;
        if (const std::optional<QRectF> frame = readFrame(top); frame && fromEntry(*frame))
            return true;
    }
    const QList<QRect> popups = WindowServer::current().popupWindows(pid.value);
    return std::any_of(popups.cbegin(), popups.cend(), [&](const QRect &popup) { return fromEntry(QRectF(popup)); });
}

// The completion list a name entry shows, if any, and how it closes without answering or
// cancelling the dialog.
enum class CompletionList {
    None,
    // A pop-up window of its own (GTK 3, Qt): Escape closes it, and only it while it is open.
    OwnWindow,
    // A list inside the entry (GTK 4's, an element of the entry on the screen): it covers the
    // dialog's path bar. Escape would cancel the dialog; a caret key closes the list and moves
    // nothing but the caret.
    InsideEntry,
};

CompletionList completionListOf(AccessibilityBackend &backend, const AXElement &entry, const AXElement &window)
{
    const QList<AXElement> parts = readChildren(entry);
    if (std::any_of(parts.cbegin(), parts.cend(), [](const AXElement &part) { return bool(readFrame(part)); }))
        return CompletionList::InsideEntry;
    return completionPopupOpen(backend, entry, window) ? CompletionList::OwnWindow : CompletionList::None;
}

// Whether `text`, found in a name entry after the name was put back, was left there by the
// chooser rather than typed: a GTK chooser empties its entry when it goes to a folder (which a
// busy one does late), then completes the empty entry with the name of the folder's only entry,
// a folder's with a "/".
bool chooserMadeText(const QString &text, const std::optional<QString> &folder)
{
    if (text.isEmpty())
        return true;
    const QString name = text.endsWith(QLatin1Char('/')) ? text.chopped(1) : text;
    return folder && !name.isEmpty() && !name.contains(QLatin1Char('/'))
        && FolderCheck::exists(*folder + QLatin1Char('/') + name) == true;
}

} // namespace

std::optional<QString> typedSince(const QString &text, const QString &written, const std::optional<QString> &folder)
{
    if (text == written || text.isEmpty())
        return std::nullopt;
    if (text.startsWith(written)) {
        const QString typed = text.mid(written.size());
        // A chooser completes a folder written into its entry with the rest of the name of an
        // entry there.
        if (FolderCheck::exists(text) == true)
            return std::nullopt;
        return typed;
    }
    // Past a dialog that emptied the entry as it went, the user's keys are what it holds: a few,
    // never a path, and no name the chooser completed.
    constexpr qsizetype longestTyped = 64;
    if (text.size() > longestTyped || text.contains(QLatin1Char('/')) || chooserMadeText(text, folder))
        return std::nullopt;
    return text;
}

KeptName KeptName::withTyped(const QString &typed) const
{
    KeptName merged = *this;
    const std::optional<AXValue> range = selection.ok() ? selection.value.toValue() : std::nullopt;
    const std::optional<std::pair<qint64, qint64>> selected = range ? range->rangeValue() : std::nullopt;
    qint64 at = name.size(), length = 0;
    if (selected && selected->first >= 0 && selected->second >= 0 && selected->first <= name.size()) {
        at = selected->first;
        length = std::min<qint64>(selected->second, name.size() - at);
    }
    merged.name = name.left(at) + typed + name.mid(at + length);
    merged.selection = {AXError::Success, AXValue::range(at + typed.size(), 0)};
    return merged;
}

void DriverState::restoreName(const KeptName &kept, const QString &target, const std::optional<QString> &written)
{
    restoreTimer.cancel();
    restoring = false;
    KeptName back = kept;
    if (written) {
        const std::optional<QString> text = readString(kept.entry, AXAttribute::Value);
        if (const std::optional<QString> typed =
                text ? typedSince(*text, *written, shownFolder(kept.window)) : std::nullopt) {
            debug(QStringLiteral("the user typed into the name entry: the keys go into the name"));
            back = kept.withTyped(*typed);
            userTyped = true;
        }
    }
    back.putBack();
    guardName(back, target);
}

void KeptName::putBack() const
{
    entry.setAttributeValue(AXAttribute::Value, name);
    putSelectionBack();
}

void KeptName::putSelectionBack() const
{
    if (selection.ok())
        entry.setAttributeValue(AXAttribute::SelectedTextRange, selection.value);
}

AXError activateNameEntry(const AXElement &entry, const AXElement &window, DialogForm form,
                          const std::optional<QString> &written, DriverState *state)
{
    const std::optional<AXElement> button = readElement(window, AXAttribute::DefaultButton);
    if (button) {
        const AXResult<AXAttributeValue> enabled = button->copyAttributeValue(AXAttribute::Enabled);
        if (enabled.ok() && enabled.value.toBool() == false)
            return AXError::ActionUnsupported;
    }
    if (written) {
        const std::optional<QString> text = readString(entry, AXAttribute::Value);
        if (text && *text != *written && typedSince(*text, *written, std::nullopt)) {
            debug(QStringLiteral("the user typed into the name entry: nothing is pressed"));
            return AXError::Failure;
        }
        if (text != *written) {
            debug(QStringLiteral("the entry holds another text than the folder: written again"));
            entry.setAttributeValue(AXAttribute::Value, *written);
            return AXError::ActionUnsupported;
        }
    }
    bool returnInstead = false;
    if (form == DialogForm::QtFileName && state && state->keystrokes) {
        const std::optional<AXElement> focused =
            readElement(state->backend->systemWideElement(), AXAttribute::FocusedUIElement);
        returnInstead = focused && *focused == entry;
    }
    // A key the user pressed since the click is on its way to the entry, if not in it already:
    // asked last, right before the press.
    if (state && state->keysAtStart && state->keystrokes) {
        if (const std::optional<int> keys = state->keystrokes->userKeyPresses(); keys && *keys > *state->keysAtStart) {
            debug(QStringLiteral("the user pressed keys meanwhile: nothing is pressed"));
            state->userTyped = true;
            return AXError::Failure;
        }
    }
    if (returnInstead)
        return state->keystrokes->post(Keystroke::Return) ? AXError::Success : AXError::Failure;
    AXError activated = AXError::Failure;
    if (form == DialogForm::GtkSave)
        activated = confirm(entry);
    if (form != DialogForm::GtkSave || activated == AXError::ActionUnsupported)
        activated = button ? button->performAction(AXAction::Press) : AXError::ActionUnsupported;
    return activated;
}

void DriverState::guardName(const KeptName &kept, const QString &target)
{
    popupTimer.cancel();
    std::weak_ptr<DriverState> weak = weak_from_this();
    struct Guard
    {
        KeptName kept;
        QString target;
        double until;  // the end, once the dialog shows the target
        double latest; // the end while it does not
        int keys = 2;  // keystrokes left to close a completion list
        int putBacks = 2;
        bool selectionDue = false; // a caret key moved the caret: the selection comes back
    };
    const double now = Scheduler::main().now();
    auto guard = std::make_shared<Guard>(Guard{kept, target, now + popupWatch, now + restoreTimeout});
    popupTimer = Scheduler::main().every(restorePoll, [weak, guard] {
        auto s = weak.lock();
        if (!s)
            return;
        const double now = Scheduler::main().now();
        const KeptName &kept = guard->kept;
        const std::optional<QString> shown = shownFolder(kept.window);
        const CompletionList list = completionListOf(*s->backend, kept.entry, kept.window);
        const bool listOpen = list != CompletionList::None;
        if (now >= (shown == guard->target ? guard->until : guard->latest)) {
            if (guard->selectionDue && !listOpen)
                kept.putSelectionBack();
            s->popupTimer.cancel();
            return;
        }
        const std::optional<QString> text = readString(kept.entry, AXAttribute::Value);
        if (text && *text != kept.name && guard->putBacks > 0 && chooserMadeText(*text, shown)) {
            --guard->putBacks;
            debug(QStringLiteral("the chooser emptied or completed the name that came back: put back again"));
            kept.putBack();
            guard->selectionDue = false;
            guard->until = std::max(guard->until, now + popupWatch);
            return;
        }
        if (guard->selectionDue) {
            if (!listOpen) {
                kept.putSelectionBack();
                guard->selectionDue = false;
            }
            return;
        }
        if (!listOpen || guard->keys < 1)
            return;
        // The keystroke goes to whatever has the focus: pressed only while the entry (or its
        // pop-up) has it.
        const std::optional<AXElement> focused =
            readElement(s->backend->systemWideElement(), AXAttribute::FocusedUIElement);
        if (focused && *focused != kept.entry && windowOf(*focused) == windowOf(kept.entry))
            return; // the user moved on inside the dialog
        if (focused && focused->pid().ok() && focused->pid().value != kept.entry.pid().value)
            return; // or to another application
        --guard->keys;
        if (list == CompletionList::OwnWindow) {
            // Looked at again just before the key: Escape with no pop-up open would reach the
            // dialog, which takes it as the user's cancel.
            if (!completionPopupOpen(*s->backend, kept.entry, kept.window)) {
                debug(QStringLiteral("the pop-up the name entry left open closed by itself"));
                return;
            }
            debug(QStringLiteral("closing the pop-up the name entry left open"));
            s->keystrokes->post(Keystroke::Escape);
            return;
        }
        debug(QStringLiteral("closing the completion list inside the name entry"));
        if (s->keystrokes->post(Keystroke::CaretRight))
            guard->selectionDue = true;
    });
}

std::optional<KeptName> keepName(const AXElement &entry, const AXElement &window)
{
    const std::optional<QString> name = readString(entry, AXAttribute::Value);
    if (!name)
        return std::nullopt;
    // Where the user left the caret or the selection in the name, to leave them there again.
    const AXResult<AXAttributeValue> selection = entry.copyAttributeValue(AXAttribute::SelectedTextRange);
    return KeptName{entry, window, *name, selection};
}

bool goWhereNameEntrySays(const std::shared_ptr<DriverState> &state, const KeptName &kept, DialogForm form,
                          const QString &folder)
{
    // Put the name back once the dialog shows the folder, or after a while in any case.
    state->beginRestoring();
    const QString target = QDir::cleanPath(folder);
    const double activationDeadline = Scheduler::main().now() + DialogTiming::activationTimeout;
    auto activated = std::make_shared<std::optional<double>>(); // when it was, the deadline to arrive
    std::weak_ptr<DriverState> weak = state;
    auto restore = [weak, kept, target, folder] {
        if (auto s = weak.lock())
            s->restoreName(kept, target, folder);
    };
    const AXElement entry = kept.entry;
    const AXElement window = kept.window;
    auto step = [weak, entry, window, form, folder, target, activated, activationDeadline, restore] {
        auto s = weak.lock();
        if (!s || !s->restoring)
            return;
        const double now = Scheduler::main().now();
        if (!*activated) {
            const AXError result = activateNameEntry(entry, window, form, folder, s.get());
            if (result == AXError::Success) {
                *activated = now + DialogTiming::restoreTimeout;
            } else {
                // Only a button missing or not pressable yet is asked again: after another
                // failure the press may have happened all the same.
                if (result != AXError::ActionUnsupported || now >= activationDeadline) {
                    debug(QStringLiteral("the dialog did not take the folder: %1").arg(axErrorCode(result)));
                    restore();
                }
                return;
            }
        }
        if (shownFolder(window) == target || now >= **activated)
            restore();
    };
    step();
    if (state->restoring)
        state->restoreTimer = Scheduler::main().every(DialogTiming::restorePoll, step);
    return state->restoring || bool(*activated);
}

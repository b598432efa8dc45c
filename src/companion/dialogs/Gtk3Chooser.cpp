// GTK 3's chooser: its forms told apart, and its Open form driven through its location field.

#include "Gtk3Chooser.h"

#include "DialogReads.h"
#include "DriverState.h"
#include "Gtk4Chooser.h"
#include "Scheduler.h"

#include <QDir>

using namespace DialogReads;

Gtk3Chooser::Gtk3Chooser(std::shared_ptr<DriverState> state, AccessibilityBackend &backend, Keystrokes &keystrokes,
                         Gtk4Chooser &gtk4)
    : m_state(std::move(state))
    , m_backend(backend)
    , m_keystrokes(keystrokes)
    , m_gtk4(gtk4)
{
}

Gtk3Chooser::~Gtk3Chooser() { m_state->stopWalk(); }

std::optional<DialogForm> Gtk3Chooser::recognise(DialogLook &look)
{
    if (look.identifier() != QLatin1String("open-panel"))
        return std::nullopt;
    const AXElement &window = look.window;
    // Its Recent view (or search results) shows no folder and hides what tells the forms
    // apart; a click on a folder takes it out of there first, unless its form is known for
    // certain all the same: its Open form goes there through its location field.
    if (!DialogReads::shownFolder(window)) {
        if (toldInFull() && !m_seenInRecent.contains(window)) {
            if (m_seenInRecent.size() > 64)
                m_seenInRecent.removeFirst();
            m_seenInRecent.append(window);
        }
        const FileDialogForms::GtkChooserForm told = chooserForm(window);
        look.chooser = told;
        return told == FileDialogForms::GtkChooserForm::Open ? DialogForm::GtkOpen : DialogForm::GtkRecent;
    }
    // Return chooses the folder in the folder form: a chooser not yet told apart is walked,
    // which never answers it.
    const FileDialogForms::GtkChooserForm told = chooserForm(window);
    look.chooser = told;
    // A GTK chooser that shows a folder has no location field open, and holds the button in
    // every form: a window read in full without one is another dialog (KDE's), for good. Its
    // tree is not searched for the button again.
    if (told == FileDialogForms::GtkChooserForm::NoButton && toldInFull()) {
        if (m_chooserForms.size() > 64)
            m_chooserForms.clear();
        m_chooserForms.insert(window, told);
    }
    switch (told) {
    case FileDialogForms::GtkChooserForm::ChoosesFolder:
    case FileDialogForms::GtkChooserForm::Unsettled: return DialogForm::GtkFolder;
    case FileDialogForms::GtkChooserForm::Open:
    case FileDialogForms::GtkChooserForm::NoButton: break;
    }
    return DialogForm::GtkOpen;
}

DialogRoute Gtk3Chooser::goToFolder(DialogLook &look, DialogForm form, const AXElement &, const QString &folder,
                                    bool isFolder)
{
    const AXElement &window = look.window;
    // The Open form, told for certain, is driven here; GTK 4's and the others (KDE's) through
    // their keystroke. GTK 4's is told by its path bar (known since its form was told): the
    // search for GTK 3's forms would read its whole tree, a round trip an element.
    if (form == DialogForm::GtkOpen
        && (m_gtk4.choosesFolder(window).has_value()
            || (look.chooser ? *look.chooser : chooserForm(window)) != FileDialogForms::GtkChooserForm::Open))
        return DialogRoute::Keystroke;
    if (!mayDriveTo(folder, isFolder))
        return DialogRoute::Refused;
    m_state->popupTimer.cancel();
    bool driven = false;
    if (form == DialogForm::GtkFolder) {
        driven = m_state->leftRecentWindow == window
            ? startWalk(window, folder, false, Scheduler::main().now() + walkTimeout)
            : startWalk(window, folder, false, std::nullopt, WalkKind::ReturnsWhenLost);
    } else if (form == DialogForm::GtkRecent) {
        driven = leaveRecent(window, folder);
    } else {
        driven = openLocation(window, folder);
    }
    return driven ? DialogRoute::Driven : DialogRoute::Refused;
}

bool Gtk3Chooser::mayPressReturn(DialogForm form) const
{
    // The folder form would take the folder as its answer; a chooser in Recent may be in it.
    return form != DialogForm::GtkFolder && form != DialogForm::GtkRecent;
}

void Gtk3Chooser::prepare(const AXElement &window, DialogForm form, const AXElement &)
{
    // A chooser that is walked: its path bar and list are found now, before the click needs them.
    if (form == DialogForm::GtkFolder || form == DialogForm::GtkRecent)
        m_state->findChooserParts(window);
}

FileDialogForms::GtkChooserForm Gtk3Chooser::chooserForm(const AXElement &window)
{
    if (auto it = m_chooserForms.constFind(window); it != m_chooserForms.constEnd())
        return *it;
    using Form = FileDialogForms::GtkChooserForm;
    // A check box that only the Open form offers tells it anywhere, Recent included; the button
    // that creates a folder tells nothing in a chooser seen in Recent.
    const bool offersReadOnly = toldOnce(m_readOnlyOffers, window, FileDialogForms::gtkChooserOffersReadOnly);
    const Form form = offersReadOnly      ? Form::Open
        : m_seenInRecent.contains(window) ? Form::Unsettled
                                          : FileDialogForms::gtkChooserForm(window);
    // Only a form told for certain is kept: a location field open hides what tells it.
    if ((form == Form::ChoosesFolder || form == Form::Open) && toldInFull()) {
        if (m_chooserForms.size() > 64)
            m_chooserForms.clear();
        m_chooserForms.insert(window, form);
    }
    return form;
}

bool Gtk3Chooser::openLocation(const AXElement &window, const QString &folder)
{
    // GTK 3's Open form goes to the folder written into its location field when the field is
    // activated. It is activated through its own action, never Return: an action is done when
    // the call returns, so it is repeated only once the chooser was seen to ignore it (its
    // default button cannot be pressed while it lists nothing), each time right after the
    // folder was written again. A Return still on its way when the chooser has gone there
    // would reach the emptied field and open the first row of the folder instead.
    std::shared_ptr<DriverState> state = m_state;
    state->stopWalk();
    const std::optional<AXElement> focused = readElement(m_backend.systemWideElement(), AXAttribute::FocusedUIElement);
    // The field may be open already (the user opened it); the keystroke would close it.
    const bool fieldOpen =
        focused && isTextRole(readString(*focused, AXAttribute::Role)) && windowOf(*focused) == window;
    if (!fieldOpen && !m_keystrokes.post(Keystroke::GoToFolder))
        return false;
    const QString target = QDir::cleanPath(folder);
    const double deadline = Scheduler::main().now() + walkTimeout;
    struct Progress
    {
        std::optional<AXElement> field;
        std::optional<AXElement> defaultButton;
        int activations = 0;
        double nextActivation = 0;
        // The field found open went before it was written: the keystroke opens it again, once.
        bool reopen = false;
        bool keystrokePosted = false;
    };
    auto progress = std::make_shared<Progress>();
    progress->keystrokePosted = !fieldOpen;
    if (fieldOpen)
        progress->field = focused;
    // In Recent, the keystroke takes the chooser out of it, to browse the folder it showed last;
    // it goes back there when the folder is not taken.
    const bool fromRecent = !fieldOpen && !DialogReads::shownFolder(window);
    std::weak_ptr<DriverState> weak = state;
    AccessibilityBackend *backend = &m_backend;
    Keystrokes *keystrokes = &m_keystrokes;
    state->walkTimer = Scheduler::main().every(
        walkPoll, [weak, window, folder, target, deadline, progress, backend, keystrokes, fromRecent] {
            auto s = DriverState::walking(weak, window);
            if (!s)
                return;
            const double now = Scheduler::main().now();
            // The timer that holds this closure ends here.
            auto end = [&s, chooser = window, fromRecent](const QString &why, bool arrived = false) {
                debug(why);
                s->walkTimer.cancel();
                if (fromRecent && !arrived)
                    s->backToRecent(chooser);
            };
            if (!progress->field) {
                const std::optional<AXElement> focused =
                    readElement(backend->systemWideElement(), AXAttribute::FocusedUIElement);
                if (focused && isTextRole(readString(*focused, AXAttribute::Role)) && windowOf(*focused) == window)
                    progress->field = focused;
                else if (std::exchange(progress->reopen, false)
                         && (std::exchange(progress->keystrokePosted, true)
                             || !keystrokes->post(Keystroke::GoToFolder)))
                    end(QStringLiteral("the chooser's location field is gone"));
                else if (now >= deadline)
                    end(QStringLiteral("the chooser's location field did not open"));
                return;
            }
            const std::optional<QString> text = readString(*progress->field, AXAttribute::Value);
            // A chooser that just went to a folder through its field may take that field down a
            // moment later, also after a navigation found it open: it is looked for again.
            if (!text && progress->activations == 0
                && progress->field->copyAttributeValue(AXAttribute::Role).error == AXError::InvalidUIElement) {
                debug(QStringLiteral("the chooser's location field went: it is opened again"));
                progress->field.reset();
                progress->reopen = true;
                return;
            }
            if (progress->activations > 0 && text != folder) {
                // The chooser took the folder: it empties its field as it goes there.
                end(QStringLiteral("the chooser went to ") + target + QStringLiteral(" through its location field"),
                    true);
                return;
            }
            if (now < progress->nextActivation)
                return;
            if (progress->activations >= locationActivations || now >= deadline) {
                end(QStringLiteral("the chooser's location field did not take the folder"));
                return;
            }
            // Written again before each activation (when something changed it): the field never
            // goes with anything else. A chooser still on its way to the folder of a click before
            // empties its field after the write: written again at the next look, until time is up.
            if (text != folder) {
                const AXError written = progress->field->setAttributeValue(AXAttribute::Value, folder);
                if (written == AXError::InvalidUIElement) {
                    // The field open at the click was the one of the click before, which the
                    // chooser closed as it got there: the keystroke opens it anew.
                    progress->field.reset();
                    if (std::exchange(progress->keystrokePosted, true) || !keystrokes->post(Keystroke::GoToFolder))
                        end(QStringLiteral("the chooser's location field is gone"));
                    else
                        debug(QStringLiteral("the chooser's location field is gone: opened anew"));
                    return;
                }
                if (readString(*progress->field, AXAttribute::Value) != folder) {
                    debug(QStringLiteral("the chooser's location field did not take the text: written again"));
                    return;
                }
            }
            // The chooser ignores its field while its default button cannot be pressed (it lists
            // nothing yet, as out of Recent until the folder was written): activated once it can.
            if (!progress->defaultButton)
                progress->defaultButton = readElement(window, AXAttribute::DefaultButton);
            if (progress->defaultButton) {
                const AXResult<AXAttributeValue> enabled =
                    progress->defaultButton->copyAttributeValue(AXAttribute::Enabled);
                if (enabled.ok() && enabled.value.toBool() == false)
                    return;
            }
            const AXError activated = confirm(*progress->field);
            ++progress->activations;
            progress->nextActivation = now + locationRetry;
            if (activated != AXError::Success)
                end(QStringLiteral("the chooser's location field cannot be activated: %1").arg(axErrorCode(activated)));
        });
    return true;
}

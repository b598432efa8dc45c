// The attributes an element answers, read from what AT-SPI tells of it.

#include "AtspiBackendRequests.h"
#include "DebugLog.h"

#include <QDir>
#include <QFileInfo>

// --- the toolkit's name: one request ----------------------------------------------------------

namespace {

AXResult<AXAttributeValue> readToolkitName(AtspiAccessible *acc)
{
    const QString name = toolkitNameOf(acc);
    if (name.isEmpty())
        return AXResult<AXAttributeValue>::failure(AXError::NoValue);
    return {AXError::Success, name};
}

} // namespace

// --- attribute reads --------------------------------------------------------------------------

AXResult<AXAttributeValue> AtspiBackend::Private::read(const AccPtr &acc, const QString &attribute)
{
    using R = AXResult<AXAttributeValue>;
    // No toolkit here tells an item's URL: asking costs nothing, which keeps a walk over a file
    // list that reads it at every element cheap.
    if (attribute == AXAttribute::URL)
        return R::failure(AXError::AttributeUnsupported);
    // The toolkit name is answered before checkAlive, so asking for it never costs the liveness
    // check's request and never fails on checkAlive's error; only the URL, answered just above, is
    // also answered without that check.
    if (attribute == AXAttribute::ToolkitName)
        return readToolkitName(acc.get());
    // checkAlive fills in the role when the element answers, and that role is handed to every
    // reader, so no reader has to ask for it again.
    AtspiRole role = ATSPI_ROLE_INVALID;
    if (AXError e = checkAlive(acc.get(), &role); e != AXError::Success)
        return R::failure(e);
    // QHash::value gives a null member pointer for a name missing from the table, and that is how
    // an unknown attribute becomes AttributeUnsupported.
    const AttributeReader reader = attributeReaders().value(attribute);
    if (!reader)
        return R::failure(AXError::AttributeUnsupported);
    return (this->*reader)(acc, role);
}

const QHash<QString, AtspiBackend::Private::AttributeReader> &AtspiBackend::Private::attributeReaders()
{
    // Built once, on first use. Windows shares readChildren, so an element's windows are its
    // children. Identifier maps to identifier(), which has the same signature as the readers.
    static const QHash<QString, AttributeReader> readers{
        {AXAttribute::Role, &Private::readRole},
        {AXAttribute::Subrole, &Private::readSubrole},
        {AXAttribute::Identifier, &Private::identifier},
        {AXAttribute::Title, &Private::readTitle},
        {AXAttribute::Description, &Private::readDescription},
        {AXAttribute::Children, &Private::readChildren},
        {AXAttribute::Windows, &Private::readChildren},
        {AXAttribute::Parent, &Private::readParent},
        {AXAttribute::Position, &Private::readPosition},
        {AXAttribute::Size, &Private::readSize},
        {AXAttribute::Frame, &Private::readFrame},
        {AXAttribute::Value, &Private::readValue},
        {AXAttribute::SelectedTextRange, &Private::readSelectedTextRange},
        {AXAttribute::Focused, &Private::readFocused},
        {AXAttribute::Enabled, &Private::readEnabled},
        {AXAttribute::Selected, &Private::readSelected},
        {AXAttribute::Hidden, &Private::readHidden},
        {AXAttribute::Minimized, &Private::readMinimized},
        {AXAttribute::DefaultButton, &Private::readDefaultButton},
        {AXAttribute::CancelButton, &Private::readCancelButton},
        {AXAttribute::Document, &Private::readDocument},
        {AXAttribute::FocusedUIElement, &Private::readFocusedUIElement},
    };
    return readers;
}

AXResult<AXAttributeValue> AtspiBackend::Private::readRole(const AccPtr &acc, AtspiRole role)
{
    // Only the multi-line state separates a text area from a one-line field. Both have the text
    // role, and the table below maps "text" to TextField.
    if (role == ATSPI_ROLE_TEXT && StateSet(acc.get()).has(ATSPI_STATE_MULTI_LINE))
        return {AXError::Success, AXRole::TextArea};
    const QString atspiRole = takeString(atspi_role_get_name(role));
    // The role's AT-SPI name, such as "push button", is the key of roleForAtspiRoleName's table.
    // Whether the element is top-level decides between Window and the table's answer.
    return {AXError::Success, roleForAtspiRoleName(atspiRole, isTopLevel(acc.get(), role))};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readSubrole(const AccPtr &acc, AtspiRole role)
{
    // Checked before the other roles so that any top-level element gets a window subrole. A frame
    // or window is a standard window. Every other top-level role (dialog, file chooser, alert and
    // so on) is a Dialog.
    if (isTopLevel(acc.get(), role))
        return {AXError::Success,
                role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW ? AXSubrole::StandardWindow : AXSubrole::Dialog};
    if (role == ATSPI_ROLE_TOGGLE_BUTTON)
        return {AXError::Success, AXSubrole::Toggle};
    if (role == ATSPI_ROLE_PASSWORD_TEXT)
        return {AXError::Success, AXSubrole::SecureTextField};
    // Any other role has no subrole, which is reported as NoValue rather than as unsupported.
    return AXResult<AXAttributeValue>::failure(AXError::NoValue);
}

namespace {

// The accessible name or description: absent when empty.
AXResult<AXAttributeValue> readText(AtspiAccessible *acc, gchar *(*get)(AtspiAccessible *, GError **))
{
    GErrorBox error;
    const QString text = takeString(get(acc, error.out()));
    // The error is checked before emptiness, so a failed request gives the mapped error, not
    // NoValue.
    if (error)
        return AXResult<AXAttributeValue>::failure(errorFrom(error));
    // An empty name or description counts as absent.
    if (text.isEmpty())
        return AXResult<AXAttributeValue>::failure(AXError::NoValue);
    return {AXError::Success, text};
}

} // namespace

AXResult<AXAttributeValue> AtspiBackend::Private::readTitle(const AccPtr &acc, AtspiRole)
{
    return readText(acc.get(), atspi_accessible_get_name);
}

AXResult<AXAttributeValue> AtspiBackend::Private::readDescription(const AccPtr &acc, AtspiRole)
{
    return readText(acc.get(), atspi_accessible_get_description);
}

AXResult<AXAttributeValue> AtspiBackend::Private::readChildren(const AccPtr &acc, AtspiRole)
{
    AXResult<QList<AXElement>> list = children(acc.get());
    if (!list.ok())
        return AXResult<AXAttributeValue>::failure(list.error);
    return {AXError::Success, list.value};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readParent(const AccPtr &acc, AtspiRole)
{
    using R = AXResult<AXAttributeValue>;
    GErrorBox error;
    AccPtr parent = adopt(atspi_accessible_get_parent(acc.get(), error.out()));
    // A failed parent request is mapped through errorFrom. A null parent with no error (the root)
    // is NoValue.
    if (error)
        return R::failure(errorFrom(error));
    if (!parent)
        return R::failure(AXError::NoValue);
    GErrorBox roleError;
    // roleError is not consulted. Only a parent that answers the application role is treated as an
    // application.
    if (atspi_accessible_get_role(parent.get(), roleError.out()) == ATSPI_ROLE_APPLICATION) {
        if (std::optional<pid_t> p = pidOf(parent.get()))
            return {AXError::Success, applicationFor(*p)};
    }
    return {AXError::Success, wrap(parent)};
}

AXResult<QRect> AtspiBackend::Private::frameOf(const AccPtr &acc, AtspiRole role)
{
    // An application has no geometry. Position, Size and Frame all go through here, so they agree:
    // extents of (10, 20, 300×200) give position (10, 20) and size 300×200.
    if (role == ATSPI_ROLE_APPLICATION)
        return AXResult<QRect>::failure(AXError::AttributeUnsupported);
    const std::optional<QRect> rect = extents(acc.get());
    // No extents (a failed or missing answer) is NoValue, not an error.
    if (!rect)
        return AXResult<QRect>::failure(AXError::NoValue);
    if (isTopLevel(acc.get(), role))
        return {AXError::Success, windowFrame(acc.get(), *rect)};
    return {AXError::Success, *rect};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readPosition(const AccPtr &acc, AtspiRole role)
{
    const AXResult<QRect> frame = frameOf(acc, role);
    if (!frame.ok())
        return AXResult<AXAttributeValue>::failure(frame.error);
    return {AXError::Success, AXValue::point(QPointF(frame.value.topLeft()))};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readSize(const AccPtr &acc, AtspiRole role)
{
    const AXResult<QRect> frame = frameOf(acc, role);
    if (!frame.ok())
        return AXResult<AXAttributeValue>::failure(frame.error);
    return {AXError::Success, AXValue::size(QSizeF(frame.value.size()))};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readFrame(const AccPtr &acc, AtspiRole role)
{
    const AXResult<QRect> frame = frameOf(acc, role);
    if (!frame.ok())
        return AXResult<AXAttributeValue>::failure(frame.error);
    return {AXError::Success, AXValue::rect(QRectF(frame.value))};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readSelectedTextRange(const AccPtr &acc, AtspiRole)
{
    using R = AXResult<AXAttributeValue>;
    AtspiText *text = atspi_accessible_get_text_iface(acc.get());
    // An element without the Text interface has no selection range at all.
    if (!text)
        return R::failure(AXError::AttributeUnsupported);
    GErrorBox error;
    const gint caret = atspi_text_get_caret_offset(text, error.out());
    // With no selection the range is the caret, with length 0. A negative caret offset is clamped
    // to 0.
    AXValue range = AXValue::range(std::max(caret, 0), 0);
    // The selection is skipped when the caret request failed. Only the first selection is used,
    // and an error from the selection count is ignored.
    if (!error && atspi_text_get_n_selections(text, nullptr) > 0) {
        GErrorBox selectionError;
        if (AtspiRange *selection = atspi_text_get_selection(text, 0, selectionError.out())) {
            // Only a non-empty selection with a non-negative start replaces the caret range. For
            // example, start 4 and end 9 give range (4, 5).
            if (!selectionError && selection->end_offset > selection->start_offset && selection->start_offset >= 0)
                range = AXValue::range(selection->start_offset, selection->end_offset - selection->start_offset);
            g_free(selection);
        }
    }
    // The interface is released on every path before the caret error is reported.
    g_object_unref(text);
    if (error)
        return R::failure(errorFrom(error));
    return {AXError::Success, range};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readValue(const AccPtr &acc, AtspiRole role)
{
    using R = AXResult<AXAttributeValue>;
    GErrorBox error;
    // Labels, static text and table cells skip the text branch even when they have the Text
    // interface. They go on to the checks below and usually end as unsupported.
    if (AtspiText *text = atspi_accessible_get_text_iface(acc.get());
        text && role != ATSPI_ROLE_LABEL && role != ATSPI_ROLE_STATIC && role != ATSPI_ROLE_TABLE_CELL) {
        QString value = takeString(atspi_text_get_text(text, 0, -1, error.out()));
        // Only an empty answer with no error is asked again. A count of 0 leaves the value empty,
        // which is still returned as success.
        if (value.isEmpty() && !error) {
            // GTK 4 answers the whole text only when asked for its real length.
            const gint count = atspi_text_get_character_count(text, error.out());
            if (count > 0 && !error)
                value = takeString(atspi_text_get_text(text, 0, count, error.out()));
        }
        g_object_unref(text);
        if (error)
            return R::failure(errorFrom(error));
        return {AXError::Success, value};
    } else if (text) {
        g_object_unref(text);
    }
    // A combo box without the text branch (for example, one that is not editable) gives its
    // accessible name as its value.
    if (role == ATSPI_ROLE_COMBO_BOX)
        return readText(acc.get(), atspi_accessible_get_name);
    if (role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_RADIO_BUTTON
        || role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM)
        return {AXError::Success, StateSet(acc.get()).has(ATSPI_STATE_CHECKED) ? 1.0 : 0.0};
    if (AtspiValue *value = atspi_accessible_get_value_iface(acc.get())) {
        // The same error box is used here. It cannot hold an earlier error, because the text
        // branch returns before reaching this point.
        const double current = atspi_value_get_current_value(value, error.out());
        g_object_unref(value);
        if (error)
            return R::failure(errorFrom(error));
        return {AXError::Success, current};
    }
    return R::failure(AXError::AttributeUnsupported);
}

AXResult<AXAttributeValue> AtspiBackend::Private::readFocused(const AccPtr &acc, AtspiRole)
{
    // Always a success: the answer comes from the state set alone.
    return {AXError::Success, StateSet(acc.get()).has(ATSPI_STATE_FOCUSED)};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readEnabled(const AccPtr &acc, AtspiRole)
{
    // GTK 4 tells only "sensitive" of a widget that takes input; the others tell both.
    const StateSet states(acc.get());
    // An element is enabled if it has either state. Requiring both would report GTK 4's inputs as
    // disabled.
    return {AXError::Success, states.has(ATSPI_STATE_ENABLED) || states.has(ATSPI_STATE_SENSITIVE)};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readSelected(const AccPtr &acc, AtspiRole)
{
    const StateSet states(acc.get());
    // An element that cannot be selected has no Selected attribute, rather than answering false.
    if (!states.has(ATSPI_STATE_SELECTABLE))
        return AXResult<AXAttributeValue>::failure(AXError::AttributeUnsupported);
    return {AXError::Success, states.has(ATSPI_STATE_SELECTED)};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readHidden(const AccPtr &acc, AtspiRole)
{
    // "visible" is the toolkit's own flag; "showing" also needs every container shown.
    return {AXError::Success, !StateSet(acc.get()).has(ATSPI_STATE_VISIBLE)};
}

// Minimized is answered only for top-level windows, from their iconified state.
AXResult<AXAttributeValue> AtspiBackend::Private::readMinimized(const AccPtr &acc, AtspiRole role)
{
    if (!isTopLevel(acc.get(), role))
        return AXResult<AXAttributeValue>::failure(AXError::AttributeUnsupported);
    return {AXError::Success, StateSet(acc.get()).has(ATSPI_STATE_ICONIFIED)};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readDefaultButton(const AccPtr &acc, AtspiRole role)
{
    return dialogButton(acc, role, true);
}

AXResult<AXAttributeValue> AtspiBackend::Private::readCancelButton(const AccPtr &acc, AtspiRole role)
{
    return dialogButton(acc, role, false);
}

AXResult<AXAttributeValue> AtspiBackend::Private::dialogButton(const AccPtr &window, AtspiRole role, bool wantsDefault)
{
    // Only top-level windows have default and cancel buttons.
    if (!isTopLevel(window.get(), role))
        return AXResult<AXAttributeValue>::failure(AXError::AttributeUnsupported);
    AccPtr button;
    // The buttons of a recognised dialog shape win. A top-level window that is not GTK 4 and has
    // no recognised shape is searched instead. A GTK 4 window with no shape gets no button, so
    // NoValue.
    if (const std::optional<AtspiFileDialogs::Shape> shape = dialogShape(window, role))
        button = wantsDefault ? shape->defaultButton : shape->cancelButton;
    else if (!AtspiFileDialogs::isGtk4(window.get())) // GTK 4 marks no button as the default
        button = wantsDefault ? defaultButton(window) : cancelButton(window);
    if (!button)
        return AXResult<AXAttributeValue>::failure(AXError::NoValue);
    return {AXError::Success, wrap(button)};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readDocument(const AccPtr &acc, AtspiRole role)
{
    // Document is answered only for top-level windows. The folder URL is given as a fully encoded
    // string.
    if (!isTopLevel(acc.get(), role))
        return AXResult<AXAttributeValue>::failure(AXError::AttributeUnsupported);
    if (std::optional<QUrl> url = documentOf(acc, role))
        return {AXError::Success, url->toString(QUrl::FullyEncoded)};
    return AXResult<AXAttributeValue>::failure(AXError::NoValue);
}

AXResult<AXAttributeValue> AtspiBackend::Private::readFocusedUIElement(const AccPtr &acc, AtspiRole)
{
    if (AccPtr focused = focusedIn(acc))
        return {AXError::Success, wrap(focused)};
    return AXResult<AXAttributeValue>::failure(AXError::NoValue);
}

// --- the identifiers of a GTK file chooser ---------------------------------------------------

QString AtspiBackend::Private::chooserForm(const AccPtr &window)
{
    // The window's key is its bus name followed by its object path. Once a form has been stored
    // for that key, it is returned without any request.
    const QString key = busName(window.get()) + objectPath(window.get());
    if (auto it = chooserIdentifier.constFind(key); it != chooserIdentifier.constEnd())
        return *it;
    // The searches tell no error: one whose requests went unanswered may have missed the entry.
    QElapsedTimer clock;
    // The clock starts before both searches so that answeredSince covers every request they make.
    clock.start();
    // The chooser widget inside the window; in Save form its first row holds the Name entry,
    // outside the split pane that holds the places and the file list.
    const QList<AccPtr> widgets = findDescendants(
        window, [](AtspiAccessible *, AtspiRole role) { return role == ATSPI_ROLE_FILE_CHOOSER; },
        [](AtspiAccessible *, AtspiRole role) { return !isBulkContainer(role) && role != ATSPI_ROLE_SPLIT_PANE; }, 40,
        4, 1);
    if (widgets.isEmpty())
        return {};
    // The search looks for an editable, showing text field or entry below the widget, up to 40
    // elements and 3 levels deep. Finding one means the chooser is in Save form.
    const QList<AccPtr> entries = findDescendants(
        widgets.first(),
        [](AtspiAccessible *acc, AtspiRole role) {
            if (role != ATSPI_ROLE_TEXT && role != ATSPI_ROLE_ENTRY)
                return false;
            StateSet states(acc);
            return states.has(ATSPI_STATE_EDITABLE) && states.has(ATSPI_STATE_SHOWING);
        },
        [](AtspiAccessible *, AtspiRole role) { return !isBulkContainer(role) && role != ATSPI_ROLE_SPLIT_PANE; }, 40,
        3, 1);
    const QString form = entries.isEmpty() ? QStringLiteral("open-panel") : QStringLiteral("save-panel");
    // The form can only be known once the window shows its contents.
    StateSet windowStates(window.get());
    // A form read while the window is not showing, or while some request went unanswered, is
    // returned but not stored, so the next call reads it again.
    if (windowStates.has(ATSPI_STATE_SHOWING) && answeredSince(window.get(), clock)) {
        // The cache is emptied whole once it holds more than 512 windows, which keeps it bounded.
        if (chooserIdentifier.size() > 512)
            chooserIdentifier.clear();
        chooserIdentifier.insert(key, form);
    }
    return form;
}

AXResult<AXAttributeValue> AtspiBackend::Private::identifier(const AccPtr &acc, AtspiRole role)
{
    using R = AXResult<AXAttributeValue>;
    // A top-level file chooser never consults dialogShape, because of the else. When its form is
    // unknown, it goes on to the text checks and the accessible id.
    if (role == ATSPI_ROLE_FILE_CHOOSER && isTopLevel(acc.get(), role)) {
        const QString form = chooserForm(acc);
        if (!form.isEmpty())
            return {AXError::Success, form};
    } else if (const std::optional<AtspiFileDialogs::Shape> shape = dialogShape(acc, role)) {
        return {AXError::Success, shape->save ? QStringLiteral("save-panel") : QStringLiteral("open-panel")};
    }
    // A text field or entry is the Name field if a file chooser widget that is not top-level lies
    // within three parents. Reaching a split pane, a failed role read or the top-level chooser
    // itself ends the walk.
    if (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY) {
        // The Name entry of a GTK Save chooser sits three levels below the chooser widget
        // (entry → row → box → widget); the location entry of the Open form lies deeper, in the
        // split pane.
        AccPtr current = acc;
        for (int level = 0; level < 3; ++level) {
            current = parentOf(current.get());
            if (!current)
                break;
            GErrorBox error;
            const AtspiRole parentRole = atspi_accessible_get_role(current.get(), error.out());
            if (error || parentRole == ATSPI_ROLE_SPLIT_PANE)
                break;
            if (parentRole == ATSPI_ROLE_FILE_CHOOSER) {
                // A chooser of the file chooser role that is top-level is the window rather than
                // the widget, so the entry is not counted as the Name field.
                if (!isTopLevel(current.get(), parentRole))
                    return {AXError::Success, QStringLiteral("saveAsNameTextField")};
                break;
            }
        }
        // GTK 4's Name entry is recognised by AtspiFileDialogs, whatever lies above it.
        if (AtspiFileDialogs::isGtk4NameEntry(acc.get()))
            return {AXError::Success, QStringLiteral("saveAsNameTextField")};
    }
    GErrorBox error;
    const QString id = takeString(atspi_accessible_get_accessible_id(acc.get(), error.out()));
    if (error)
        return R::failure(errorFrom(error));
    // The toolkit's own accessible id is the last resort. An empty id is NoValue.
    if (id.isEmpty())
        return R::failure(AXError::NoValue);
    return {AXError::Success, id};
}

// --- default and cancel buttons ---------------------------------------------------------------

AccPtr AtspiBackend::Private::defaultButton(const AccPtr &window)
{
    auto pick = [](const QList<AccPtr> &buttons) -> AccPtr {
        for (const AccPtr &b : buttons) {
            // The walk's match does not test the showing state, so a hidden default button is
            // skipped here.
            if (StateSet(b.get()).has(ATSPI_STATE_SHOWING))
                return b;
        }
        return {};
    };
    bool supported = false;
    const QList<AccPtr> matches =
        collectionMatches(window, {ATSPI_STATE_IS_DEFAULT, ATSPI_STATE_SHOWING}, ATSPI_ROLE_PUSH_BUTTON, 8, &supported);
    // When the Collection interface is supported, its answer is final, even when it is empty: no
    // walk follows.
    if (supported)
        return pick(matches);
    return pick(findDescendants(
        window,
        [](AtspiAccessible *acc, AtspiRole role) {
            return role == ATSPI_ROLE_PUSH_BUTTON && StateSet(acc).has(ATSPI_STATE_IS_DEFAULT);
        },
        [](AtspiAccessible *, AtspiRole role) { return !isBulkContainer(role); }, 600, 12, 8));
}

AccPtr AtspiBackend::Private::cancelButton(const AccPtr &window)
{
    // The cancel button is found only from the default button, so a window without a default
    // button has no cancel button here.
    AccPtr def = defaultButton(window);
    if (!def)
        return {};
    AccPtr parent = parentOf(def.get());
    if (!parent)
        return {};
    const QString defaultPath = objectPath(def.get());
    GErrorBox error;
    // The error from reading the siblings is ignored. The first sibling in child order that is a
    // showing push button without the default state is the cancel button.
    for (const AccPtr &sibling : childList(parent.get(), error)) {
        // Siblings come from the same application, so comparing object paths is enough to skip the
        // default button itself.
        if (objectPath(sibling.get()) == defaultPath)
            continue;
        GErrorBox roleError;
        if (atspi_accessible_get_role(sibling.get(), roleError.out()) != ATSPI_ROLE_PUSH_BUTTON)
            continue;
        StateSet states(sibling.get());
        if (states.has(ATSPI_STATE_SHOWING) && !states.has(ATSPI_STATE_IS_DEFAULT))
            return sibling;
    }
    return {};
}

// --- the folder a dialog shows ----------------------------------------------------------------

std::optional<QUrl> AtspiBackend::Private::documentOf(const AccPtr &window, AtspiRole role)
{
    if (role == ATSPI_ROLE_FILE_CHOOSER) {
        // GTK: the path bar, a row of toggle buttons (deepest folder first, the root last)
        // followed by the scroll buttons; the folder shown is the checked one.
        // A path bar that is not showing (the Recent view) tells nothing.
        const QString windowKey = busName(window.get()) + objectPath(window.get());
        // The fast path: the bar found last time is asked about directly, instead of searching the
        // whole window.
        if (const auto known = knownPathBars.find(windowKey); known != knownPathBars.end()) {
            if (const std::optional<QString> path = knownPathBarFolder(*known))
                return chooserShows(windowKey, *path);
            // When the fast path found nothing and the quick read's time is up, nothing more is
            // asked. Otherwise the whole window is searched again.
            if (cutShort())
                return std::nullopt;
        }
        bool supported = false;
        // The Collection query asks for up to 4 checked, showing toggle buttons.
        QList<AccPtr> checked = collectionMatches(window, {ATSPI_STATE_CHECKED, ATSPI_STATE_SHOWING},
                                                  ATSPI_ROLE_TOGGLE_BUTTON, 4, &supported);
        if (!supported) {
            // Without the Collection interface, the walk visits up to 400 elements, 12 levels
            // deep, and finds up to 4 buttons. It enters only showing elements and never scroll
            // panes, so a hidden path bar (the Recent view) is not read.
            checked = findDescendants(
                window,
                [](AtspiAccessible *acc, AtspiRole r) {
                    return r == ATSPI_ROLE_TOGGLE_BUTTON && StateSet(acc).has(ATSPI_STATE_CHECKED);
                },
                [](AtspiAccessible *acc, AtspiRole r) {
                    return !isBulkContainer(r) && r != ATSPI_ROLE_SCROLL_PANE && StateSet(acc).has(ATSPI_STATE_SHOWING);
                },
                400, 12, 4);
        }
        for (const AccPtr &button : checked) {
            // The checked button's parent is taken to be the path bar.
            AccPtr bar = parentOf(button.get());
            if (!bar)
                continue;
            const QList<Gtk3PathBar::PathBarEntry> *children = pathBarChildren(bar);
            // The cache is emptied once it holds more than 64 windows.
            if (knownPathBars.size() > 64)
                knownPathBars.clear();
            if (!children) {
                // A bar that could not be read whole, when the read was not cut short, is skipped,
                // and the next checked button is tried.
                if (!cutShort())
                    continue;
                // The next read goes on where this one stopped, from the bar found.
                knownPathBars.insert(windowKey, {bar, -1});
                return std::nullopt;
            }
            const QString checkedKey = objectPath(button.get());
            if (std::optional<QString> path = Gtk3PathBar::shownFolder(*children, checkedKey)) {
                if (cutShort())
                    return std::nullopt;
                const auto index =
                    std::find_if(children->cbegin(), children->cend(),
                                 [&](const Gtk3PathBar::PathBarEntry &e) { return e.key == checkedKey; });
                // The checked button's index is kept, so the next call asks about one child
                // instead of searching the window.
                knownPathBars.insert(windowKey, {bar, int(index - children->cbegin())});
                return chooserShows(windowKey, *path);
            }
        }
        // A chooser with no checked button may be showing its location entry instead of the path
        // bar. When checked buttons were found but none gave a folder, there is no answer.
        return checked.isEmpty() ? locationEntryFolder(window) : std::nullopt;
    }
    if (const std::optional<AtspiFileDialogs::Shape> shape = dialogShape(window, role)) {
        // A dialog recognised by its shape reads its folder from that shape.
        if (const std::optional<QString> path = AtspiFileDialogs::shownFolder(*shape))
            return QUrl::fromLocalFile(*path);
    }
    return std::nullopt;
}

QUrl AtspiBackend::Private::chooserShows(const QString &windowKey, const QString &path)
{
    // The folder is stored under the chooser's window so that locationEntryFolder can still report
    // it while the path bar is hidden. The cache is emptied once it holds more than 512 windows.
    if (chooserFolders.size() > 512)
        chooserFolders.clear();
    chooserFolders.insert(windowKey, path);
    return QUrl::fromLocalFile(path);
}

std::optional<QString> AtspiBackend::Private::knownPathBarFolder(KnownPathBar &known)
{
    const AccPtr &bar = known.bar;
    // Nothing is asked of the application while it answers the fetch.
    if (const QString key = busName(bar.get()) + objectPath(bar.get()); pathBarFetches.contains(key)) {
        // While the bar is being fetched, nothing else is asked of the application, and there is
        // no answer yet.
        if (fetchingPathBar(key, pathBars[key]))
            return std::nullopt;
    }
    const QList<Gtk3PathBar::PathBarEntry> *children =
        StateSet(bar.get()).has(ATSPI_STATE_DEFUNCT) ? nullptr : pathBarChildren(bar);
    if (!children)
        return std::nullopt;
    // The button checked last time, or the deepest folder's (GTK's new buttons for another
    // folder); the user's move to another one on the path is found by the search.
    for (const int index : {known.checkedIndex, 0}) {
        // An index is tried only if it is in range and the stored child there is a toggle button.
        if (index < 0 || index >= children->size() || children->at(index).role != ATSPI_ROLE_TOGGLE_BUTTON)
            continue;
        GErrorBox error;
        const AccPtr button = adopt(atspi_accessible_get_child_at_index(bar.get(), index, error.out()));
        // A live child whose path differs from the stored key means the bar changed. The caller
        // then searches again.
        if (!button || objectPath(button.get()) != children->at(index).key)
            return std::nullopt;
        const StateSet states(button.get());
        if (cutShort())
            return std::nullopt;
        // For example, with checkedIndex 2, the live child 2 is still checked and showing, so the
        // folder is computed from entry 2's key.
        if (states.has(ATSPI_STATE_CHECKED) && states.has(ATSPI_STATE_SHOWING)) {
            known.checkedIndex = index;
            return Gtk3PathBar::shownFolder(*children, children->at(index).key);
        }
    }
    return std::nullopt;
}

namespace {

// The fetches' requests go on their own connection, past the quick reads' transport: they wait
// for nothing, and their answers are read when they come.
struct PastQuickTransport
{
    // On construction, t_quickTransport is cleared for the object's scope. The destructor puts the
    // saved transport back on every exit from the scope.
    QuickTransport *saved = std::exchange(t_quickTransport, nullptr);
    PastQuickTransport() = default;
    // Copying is deleted so the saved transport is put back exactly once.
    PastQuickTransport(const PastQuickTransport &) = delete;
    PastQuickTransport &operator=(const PastQuickTransport &) = delete;
    ~PastQuickTransport() { t_quickTransport = saved; }
};

} // namespace

const QList<Gtk3PathBar::PathBarEntry> *AtspiBackend::Private::pathBarChildren(const AccPtr &bar)
{
    // The live bar, each read one request (or an answer libatspi keeps).
    struct LiveBar
    {
        using Node = AccPtr;
        // The child count is -1 when the request fails.
        int childCount(const AccPtr &node)
        {
            GErrorBox error;
            const gint count = atspi_accessible_get_child_count(node.get(), error.out());
            return error ? -1 : int(count);
        }
        AccPtr childAt(const AccPtr &node, int index)
        {
            GErrorBox error;
            AccPtr child = adopt(atspi_accessible_get_child_at_index(node.get(), index, error.out()));
            // A child read that failed gives a null child, even when libatspi returned one.
            return error ? AccPtr() : child;
        }
        static QString key(const AccPtr &node) { return objectPath(node.get()); }
        static AtspiRole role(const AccPtr &node)
        {
            GErrorBox error;
            // Errors from the role and name requests are not reported to the reader.
            return atspi_accessible_get_role(node.get(), error.out());
        }
        static QString name(const AccPtr &node)
        {
            GErrorBox error;
            return takeString(atspi_accessible_get_name(node.get(), error.out()));
        }
        static bool cutShort() { return ::cutShort(); }
    } live;
    const QString key = busName(bar.get()) + objectPath(bar.get());
    // The cache is emptied only when a new bar would push it past 64, so a bar already being read
    // keeps its partial reading.
    if (pathBars.size() > 64 && !pathBars.contains(key))
        pathBars.clear();
    Gtk3PathBar::PathBarReading &known = pathBars[key];
    // A bar with a fetch still under way gives no children. A fetch that is done has replaced
    // `known`, and the read below checks it.
    if (fetchingPathBar(key, known))
        return nullptr;
    // These values, taken before the read, show whether a read that was cut short still moved on.
    const int countBefore = known.count;
    const qsizetype readBefore = known.children.size();
    const QList<Gtk3PathBar::PathBarEntry> *children = Gtk3PathBar::read(live, bar, known);
    AXQuickReads *quick = AXQuickReads::current();
    // A whole reading, or a read made outside quick reads, is returned as it is.
    if (children || !quick)
        return children;
    // A bar of many buttons that quick reads would read over many turns, each round trip after
    // the one before, is fetched instead: all its requests at once.
    constexpr int fetchedFrom = 32;
    // Only a bar of at least 32 buttons that is not yet read whole, and whose fetch has not failed
    // before, is fetched.
    if (known.count >= fetchedFrom && known.children.size() < known.count && !unfetchedPathBars.contains(key)) {
        // The fetches are dropped once more than 8 are held.
        if (pathBarFetches.size() > 8)
            pathBarFetches.clear();
        std::unique_ptr<PathBarFetch> fetch;
        {
            const PastQuickTransport past;
            fetch = PathBarFetch::start(pathBarFetchBus.connection(), busName(bar.get()), objectPath(bar.get()));
        }
        // The fetch is registered with no answers seen yet, and the quick read's budget is ended,
        // so its results are looked at on a later turn.
        if (fetch) {
            TN_DEBUG(QStringLiteral("[Accessibility] a path bar of %1 buttons is fetched").arg(known.count));
            pathBarFetches.insert(key, {std::shared_ptr<PathBarFetch>(std::move(fetch)), 0});
            quick->noteProgress();
            quick->endBudget();
            return nullptr;
        }
        TN_DEBUG(QStringLiteral("[Accessibility] a path bar cannot be fetched: it is read a request at a time"));
        // A fetch that could not start is not tried again for this bar.
        unfetchedPathBars.insert(key);
    }
    // A read cut short that kept more of the bar than before moved on: the quick reads go on
    // soon, not as after a read that learnt nothing.
    if (!known.children.isEmpty() && (known.count != countBefore || known.children.size() > readBefore))
        quick->noteProgress();
    return children;
}

bool AtspiBackend::Private::fetchingPathBar(const QString &key, Gtk3PathBar::PathBarReading &known)
{
    const auto it = pathBarFetches.find(key);
    if (it == pathBarFetches.end())
        return false;
    PathBarFetch &fetch = *it->fetch;
    {
        const PastQuickTransport past;
        // The fetch's pending requests and answers are handled outside the quick reads' transport.
        fetch.pump();
    }
    if (fetch.failed()) {
        TN_DEBUG(QStringLiteral("[Accessibility] a path bar's fetch failed: it is read a request at a time"));
        // The bar changed under it, or went: read a request at a time from now on.
        if (unfetchedPathBars.size() > 64)
            unfetchedPathBars.clear();
        // A failed bar is read a request at a time from then on. That set is emptied once it holds
        // more than 64 bars, after which a bar may be fetched again.
        unfetchedPathBars.insert(key);
        pathBarFetches.erase(it);
        return false;
    }
    if (fetch.done()) {
        // Checked by the read that follows (its count, its first and last child), as a bar
        // read before.
        known = fetch.reading();
        TN_DEBUG(QStringLiteral("[Accessibility] a path bar of %1 buttons was fetched in %2 ms")
                     .arg(known.count)
                     .arg(fetch.elapsedMs()));
        pathBarFetches.erase(it);
        return false;
    }
    AXQuickReads *quick = AXQuickReads::current();
    // Outside quick reads there is no later turn, so the caller reads the bar at once.
    if (!quick)
        return false; // read here and now, a request at a time
    // Answers came in, or requests are still to be written: looked at again soon.
    if (fetch.answered() > it->seen || fetch.sending()) {
        it->seen = fetch.answered();
        quick->noteProgress();
    }
    quick->endBudget();
    // True: the caller gives no answer on this turn.
    return true;
}

std::optional<QUrl> AtspiBackend::Private::locationEntryFolder(const AccPtr &window)
{
    // The location entry replaces the path bar (Ctrl+L in the Open form): a folder written in
    // it is where the chooser goes; until then it still shows the folder it showed before.
    bool supported = false;
    // The query asks for up to 4 editable, showing text fields. The supported flag is not
    // consulted.
    const QList<AccPtr> entries =
        collectionMatches(window, {ATSPI_STATE_EDITABLE, ATSPI_STATE_SHOWING}, ATSPI_ROLE_TEXT, 4, &supported);
    for (const AccPtr &entry : entries) {
        AtspiText *text = atspi_accessible_get_text_iface(entry.get());
        if (!text)
            continue;
        GErrorBox error;
        // Errors from reading the text are not checked. What was typed counts only if
        // localPathFromText turns it into a path that is an existing folder.
        const QString typed = takeString(atspi_text_get_text(text, 0, -1, error.out()));
        g_object_unref(text);
        const std::optional<QString> path = AtspiBackend::localPathFromText(typed, QDir::homePath());
        if (path && QFileInfo(*path).isDir())
            return QUrl::fromLocalFile(*path);
    }
    // No entry at all, next to no path bar: nothing to report.
    if (entries.isEmpty())
        return std::nullopt; // neither a path bar nor a location entry: the Recent view
    // An entry whose text is not a folder leaves the chooser where it was, so the folder last read
    // from its path bar is reported.
    const auto known = chooserFolders.constFind(busName(window.get()) + objectPath(window.get()));
    if (known == chooserFolders.constEnd())
        return std::nullopt;
    return QUrl::fromLocalFile(*known);
}

std::optional<AtspiFileDialogs::Shape> AtspiBackend::Private::dialogShape(const AccPtr &window, AtspiRole role)
{
    // Only top-level windows have a dialog shape.
    if (!isTopLevel(window.get(), role))
        return std::nullopt;
    const QString key = busName(window.get()) + objectPath(window.get());
    if (auto it = dialogShapes.constFind(key); it != dialogShapes.constEnd()) {
        // A stored shape is checked before use. A stale one is dropped and the window is
        // recognised again.
        if (AtspiFileDialogs::isStillValid(*it))
            return *it;
        dialogShapes.erase(it);
    }
    QElapsedTimer clock;
    clock.start();
    std::optional<AtspiFileDialogs::Shape> shape = AtspiFileDialogs::recognise(window.get(), role);
    // A shape is stored only when every request made while recognising it was answered. Otherwise
    // it is returned for this call only.
    if (shape && answeredSince(window.get(), clock)) {
        // The shapes, and below them the path box editors, are each emptied once they hold more
        // than 64 entries.
        if (dialogShapes.size() > 64)
            dialogShapes.clear();
        dialogShapes.insert(key, *shape);
        if (shape->pathBoxEditor) {
            if (pathBoxEditors.size() > 64)
                pathBoxEditors.clear();
            const QString editorKey = busName(shape->pathBoxEditor.get()) + objectPath(shape->pathBoxEditor.get());
            // The editor is filed under its own bus and path. It keeps its box weakly, along with
            // the key of the shape's folder source.
            pathBoxEditors.insert(
                editorKey,
                PathBoxEditor{shape->pathBox,
                              busName(shape->folderSource.get()) + objectPath(shape->folderSource.get()), editorKey});
        }
    }
    return shape;
}

std::optional<QString> AtspiBackend::pathFromPathBar(const QStringList &buttonNames, int checkedIndex)
{
    // A checked index outside the list gives no path.
    if (checkedIndex < 0 || checkedIndex >= buttonNames.size())
        return std::nullopt;
    // The last button is the file-system root: GTK lists every folder from the root, the home
    // folder under its own name. The names between the root and the checked button are the path.
    const qsizetype root = buttonNames.size() - 1;
    QStringList components;
    // The walk goes from the button just below the root down to the checked one. For example,
    // names {"b", "a", "Root"} with index 0 give "/a/b". Checking the root itself (index 2) leaves
    // the loop empty and gives "/".
    for (qsizetype i = root - 1; i >= checkedIndex; --i) {
        const QString &name = buttonNames.at(i);
        // An empty name, a name holding "/", "." or ".." gives no path, so each name stands for
        // exactly one path component.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
            || name == QLatin1String(".."))
            return std::nullopt;
        components.append(name);
    }
    return QLatin1Char('/') + components.join(QLatin1Char('/'));
}

QString AtspiBackend::roleForAtspiRoleName(const QString &atspiRole, bool topLevel)
{
    static const QHash<QString, QString> roles = {
        {QStringLiteral("application"), AXRole::Application},
        {QStringLiteral("combo box"), AXRole::PopUpButton},
        {QStringLiteral("table"), AXRole::Table},
        {QStringLiteral("tree table"), AXRole::Table},
        {QStringLiteral("tree"), AXRole::Outline},
        {QStringLiteral("list"), AXRole::List},
        {QStringLiteral("list box"), AXRole::List},
        {QStringLiteral("text"), AXRole::TextField},
        {QStringLiteral("entry"), AXRole::TextField},
        {QStringLiteral("password text"), AXRole::TextField},
        {QStringLiteral("spin button"), AXRole::Incrementor},
        {QStringLiteral("push button"), AXRole::Button},
        {QStringLiteral("button"), AXRole::Button},
        {QStringLiteral("toggle button"), AXRole::CheckBox},
        {QStringLiteral("check box"), AXRole::CheckBox},
        {QStringLiteral("radio button"), AXRole::RadioButton},
        {QStringLiteral("label"), AXRole::StaticText},
        {QStringLiteral("static"), AXRole::StaticText},
        {QStringLiteral("table cell"), AXRole::Cell},
        {QStringLiteral("table row"), AXRole::Row},
        {QStringLiteral("list item"), AXRole::Row},
        {QStringLiteral("table column header"), AXRole::Button},
        {QStringLiteral("scroll pane"), AXRole::ScrollArea},
        {QStringLiteral("scroll bar"), AXRole::ScrollBar},
        {QStringLiteral("split pane"), AXRole::SplitGroup},
        {QStringLiteral("tool bar"), AXRole::Toolbar},
        {QStringLiteral("menu bar"), AXRole::MenuBar},
        {QStringLiteral("menu"), AXRole::Menu},
        {QStringLiteral("menu item"), AXRole::MenuItem},
        {QStringLiteral("check menu item"), AXRole::MenuItem},
        {QStringLiteral("radio menu item"), AXRole::MenuItem},
        {QStringLiteral("page tab list"), AXRole::TabGroup},
        {QStringLiteral("page tab"), AXRole::RadioButton},
        {QStringLiteral("slider"), AXRole::Slider},
        {QStringLiteral("progress bar"), AXRole::ProgressIndicator},
        {QStringLiteral("icon"), AXRole::Image},
        {QStringLiteral("image"), AXRole::Image},
        {QStringLiteral("link"), AXRole::Link},
        {QStringLiteral("heading"), AXRole::Heading},
        {QStringLiteral("panel"), AXRole::Group},
        {QStringLiteral("filler"), AXRole::Group},
        {QStringLiteral("viewport"), AXRole::Group},
        {QStringLiteral("section"), AXRole::Group},
        {QStringLiteral("grouping"), AXRole::Group},
        {QStringLiteral("layered pane"), AXRole::Group},
        {QStringLiteral("document frame"), AXRole::Group},
    };
    // These window-like roles are Groups when they are not top-level, for example a chooser widget
    // inside its window.
    static const QSet<QString> windows = {QStringLiteral("frame"),       QStringLiteral("window"),
                                          QStringLiteral("dialog"),      QStringLiteral("file chooser"),
                                          QStringLiteral("alert"),       QStringLiteral("color chooser"),
                                          QStringLiteral("font chooser")};
    // Popups stay as the table maps them even when top-level: a top-level "menu" is still a Menu
    // and "application" is still an Application.
    static const QSet<QString> popups = {QStringLiteral("menu"),        QStringLiteral("popup menu"),
                                         QStringLiteral("tool tip"),    QStringLiteral("menu item"),
                                         QStringLiteral("application"), QStringLiteral("desktop frame")};
    // Any other top-level role is a Window. For example, a top-level "panel" becomes a Window, not
    // a Group.
    if (topLevel && !popups.contains(atspiRole))
        return AXRole::Window;
    if (windows.contains(atspiRole))
        return AXRole::Group;
    // A role name missing from the table is Unknown.
    return roles.value(atspiRole, AXRole::Unknown);
}

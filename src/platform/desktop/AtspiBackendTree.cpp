// The tree of another application's elements: whether one still lives, its children, parent
// and top-level window, its X11 window, searches below it, and the focus.

#include "AtspiBackendRequests.h"

#include <algorithm>

namespace {

bool isPopupRole(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
    case ATSPI_ROLE_TOOL_TIP:
    case ATSPI_ROLE_MENU_ITEM: return true;
    default: return false;
    }
}

// Roles a toolkit gives its top-level windows.
bool canBeWindow(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_UNKNOWN:
    case ATSPI_ROLE_INVALID: return true;
    default: return false;
    }
}

} // namespace

// --- the tree ---------------------------------------------------------------------------------

AXError AtspiBackend::Private::checkAlive(AtspiAccessible *acc, AtspiRole *roleOut)
{
    GErrorBox error;
    const AtspiRole role = atspi_accessible_get_role(acc, error.out());
    if (error)
        return errorFrom(error);
    // libatspi keeps answering the role of an object it has cached after the object went away;
    // the state set tells, since the object's removal marks it defunct. Its read tells no error:
    // one that took the whole timeout went unanswered (a cached one costs no time), and what
    // follows would wait as long again.
    QElapsedTimer clock;
    clock.start();
    const StateSet states(acc);
    if (clock.elapsed() >= timeoutMs)
        return AXError::CannotComplete;
    // Nor does a read on the application's own connection that was cut short: it reads as an
    // invalid role, the very answer of an object that went away.
    if (cutShort())
        return AXError::CannotComplete;
    if (states.has(ATSPI_STATE_DEFUNCT) || role == ATSPI_ROLE_INVALID)
        return AXError::InvalidUIElement;
    *roleOut = role;
    return AXError::Success;
}

bool AtspiBackend::Private::answeredSince(AtspiAccessible *acc, const QElapsedTimer &clock)
{
    if (cutShort())
        return false;
    // Quick reads are told of each request that went unanswered: a search of many requests
    // may well take longer than the time one of them is given.
    if (const AXQuickReads *quick = AXQuickReads::current()) {
        const std::optional<pid_t> pid = pidOf(acc);
        return !pid || !quick->unanswered(*pid);
    }
    return clock.elapsed() < timeoutMs;
}

QList<AccPtr> AtspiBackend::Private::childList(AtspiAccessible *acc, GErrorBox &error, qsizetype limit)
{
    QList<AccPtr> list;
    const gint count = gint(std::min<qsizetype>(atspi_accessible_get_child_count(acc, error.out()), limit));
    if (error || count <= 0)
        return list;
    list.reserve(count);
    for (gint i = 0; i < count; ++i) {
        GErrorBox childError;
        if (AccPtr child = adopt(atspi_accessible_get_child_at_index(acc, i, childError.out())))
            list.append(child);
    }
    return list;
}

AXResult<QList<AXElement>> AtspiBackend::Private::children(AtspiAccessible *acc)
{
    GErrorBox error;
    const QList<AccPtr> list = childList(acc, error);
    if (error)
        return AXResult<QList<AXElement>>::failure(errorFrom(error));
    QList<AXElement> elements;
    elements.reserve(list.size());
    for (const AccPtr &child : list)
        elements.append(wrap(child));
    return {AXError::Success, elements};
}

AccPtr AtspiBackend::Private::parentOf(AtspiAccessible *acc)
{
    GErrorBox error;
    return adopt(atspi_accessible_get_parent(acc, error.out()));
}

bool AtspiBackend::Private::isTopLevel(AtspiAccessible *acc, AtspiRole role)
{
    // Every child of an application is one of its top-level windows, whatever window-like role
    // it has (a Qt window is a "filler"), except the pop-ups that carry their own roles. Controls
    // are never asked for their parent: a dialog's candidates are read at each pass.
    if (isPopupRole(role) || role == ATSPI_ROLE_APPLICATION || role == ATSPI_ROLE_DESKTOP_FRAME || !canBeWindow(role))
        return false;
    const QString key = busName(acc) + objectPath(acc);
    if (topLevels.contains(key))
        return true;
    AccPtr parent = parentOf(acc);
    if (!parent)
        return true;
    GErrorBox error;
    if (atspi_accessible_get_role(parent.get(), error.out()) != ATSPI_ROLE_APPLICATION)
        return false;
    if (topLevels.size() > 512)
        topLevels.clear();
    topLevels.insert(key);
    return true;
}

AccPtr AtspiBackend::Private::topLevelOf(const AccPtr &acc)
{
    AccPtr current = acc;
    for (int level = 0; current && level < 64; ++level) {
        if (topLevels.contains(busName(current.get()) + objectPath(current.get())))
            return current;
        AccPtr parent = parentOf(current.get());
        if (!parent)
            return {};
        GErrorBox error;
        const AtspiRole parentRole = atspi_accessible_get_role(parent.get(), error.out());
        if (error)
            return {};
        if (parentRole == ATSPI_ROLE_APPLICATION)
            return current;
        current = parent;
    }
    return {};
}

std::optional<QRect> AtspiBackend::Private::extents(AtspiAccessible *acc)
{
    AtspiComponent *component = atspi_accessible_get_component_iface(acc);
    if (!component)
        return std::nullopt;
    GErrorBox error;
    AtspiRect *rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, error.out());
    g_object_unref(component);
    if (error || !rect) {
        if (rect)
            g_free(rect);
        return std::nullopt;
    }
    const QRect result(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    // Widgets that are not on screen report a position of -2^31: they have no frame.
    if (result.x() == INT_MIN || result.y() == INT_MIN || result.width() < 0 || result.height() < 0)
        return std::nullopt;
    return result;
}

QRect AtspiBackend::Private::windowFrame(AtspiAccessible *window, const QRect &extents)
{
    // A window stands where the window manager draws its frame, title bar and borders included.
    // GTK reports that frame, Qt its client area, which the frame surrounds; and both report the
    // place they last heard of, which lags behind a move that the X server already shows.
    const std::optional<X11Display::ClientWindow> shown = x11WindowOf(window, extents);
    return shown ? shown->frame : extents;
}

std::optional<X11Display::ClientWindow> AtspiBackend::Private::x11WindowOf(AtspiAccessible *window,
                                                                           std::optional<QRect> extents)
{
    const std::optional<pid_t> pid = pidOf(window);
    if (!display || !pid)
        return std::nullopt;
    const QString key = busName(window) + objectPath(window);
    if (auto it = x11Windows.constFind(key); it != x11Windows.constEnd()) {
        if (std::optional<X11Display::ClientWindow> known = display->clientWindow(*it); known && known->pid == pid)
            return known;
        x11Windows.remove(key);
    }
    GErrorBox error;
    const QString title = takeString(atspi_accessible_get_name(window, error.out()));
    if (!extents)
        extents = this->extents(window);
    bool matched = false;
    const std::optional<quint32> id = display->findWindow(*pid, title, extents, &matched);
    std::optional<X11Display::ClientWindow> found = id ? display->clientWindow(*id) : std::nullopt;
    // Only a window matched by place or title is the accessible's for good; the process's only
    // window may be another one while the accessible's is not mapped yet.
    if (found && matched) {
        if (x11Windows.size() > 256)
            x11Windows.clear();
        x11Windows.insert(key, *id);
    }
    return found;
}

QList<AccPtr> AtspiBackend::Private::findDescendants(const AccPtr &root,
                                                     const std::function<bool(AtspiAccessible *, AtspiRole)> &match,
                                                     const std::function<bool(AtspiAccessible *, AtspiRole)> &descend,
                                                     int budget, int maxDepth, int limit)
{
    // Breadth first: dialogs keep their buttons and path bars near the top, their lists deep.
    QList<AccPtr> found;
    QList<std::pair<AccPtr, int>> queue{{root, 0}};
    for (qsizetype next = 0; next < queue.size() && budget > 0; ++next) {
        const auto [acc, depth] = queue.at(next);
        --budget;
        GErrorBox error;
        const AtspiRole role = atspi_accessible_get_role(acc.get(), error.out());
        if (error)
            continue;
        if (depth > 0 && match(acc.get(), role)) {
            found.append(acc);
            if (int(found.size()) >= limit)
                break;
        }
        if (depth >= maxDepth || (depth > 0 && !descend(acc.get(), role)))
            continue;
        // Each child read may be a round trip (toolkits without a cache): read no more children
        // than the budget can still visit, which a table of thousands of cells would exceed.
        const qsizetype room = budget - (queue.size() - next - 1);
        if (room <= 0)
            continue;
        GErrorBox childError;
        for (const AccPtr &child : childList(acc.get(), childError, room))
            queue.append({child, depth + 1});
    }
    return found;
}

QList<AccPtr> AtspiBackend::Private::collectionMatches(const AccPtr &root, std::initializer_list<AtspiStateType> states,
                                                       AtspiRole role, int limit, bool *supported)
{
    // One request to the other process, which walks its own tree: far cheaper than a walk of
    // ours, each step of which is a round trip. Toolkits without the interface (Qt) say so.
    QList<AccPtr> found;
    *supported = false;
    AtspiCollection *collection = atspi_accessible_get_collection_iface(root.get());
    if (!collection)
        return found;
    AtspiStateSet *stateSet = atspi_state_set_new(nullptr);
    for (AtspiStateType state : states)
        atspi_state_set_add(stateSet, state);
    GArray *roles = nullptr;
    if (role != ATSPI_ROLE_INVALID) {
        roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
        g_array_append_val(roles, role);
    }
    AtspiMatchRule *rule = atspi_match_rule_new(
        stateSet, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, roles,
        roles ? ATSPI_Collection_MATCH_ANY : ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    GErrorBox error;
    GArray *matches =
        atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, limit, TRUE, error.out());
    if (!error && matches)
        *supported = true;
    if (matches) {
        for (guint i = 0; i < matches->len; ++i) {
            AccPtr match = adopt(g_array_index(matches, AtspiAccessible *, i));
            if (!error)
                found.append(match);
        }
        g_array_free(matches, TRUE);
    }
    g_object_unref(rule);
    if (roles)
        g_array_free(roles, TRUE);
    g_object_unref(stateSet);
    g_object_unref(collection);
    return found;
}

AccPtr AtspiBackend::Private::activeWindowOf(const AccPtr &app)
{
    GErrorBox error;
    const QList<AccPtr> windows = childList(app.get(), error);
    for (const AccPtr &window : windows) {
        if (StateSet(window.get()).has(ATSPI_STATE_ACTIVE))
            return window;
    }
    return windowOfActiveX11Window(app, windows);
}

AccPtr AtspiBackend::Private::windowOfActiveX11Window(const AccPtr &app, const QList<AccPtr> &windows)
{
    // Some toolkits (GTK 4) never mark a window active: the window manager's active window
    // tells, when it belongs to this application, by its title or else its place.
    if (windows.isEmpty() || !display)
        return {};
    const std::optional<X11Display::ClientWindow> active = display->activeWindow();
    if (!active || !active->pid || active->pid != pidOf(app.get()))
        return {};
    QList<AccPtr> titled;
    for (const AccPtr &window : windows) {
        GErrorBox error;
        if (takeString(atspi_accessible_get_name(window.get(), error.out())) == active->title)
            titled.append(window);
    }
    if (titled.size() == 1)
        return titled.first();
    for (const AccPtr &window : titled.isEmpty() ? windows : titled) {
        const std::optional<QRect> rect = extents(window.get());
        if (rect && (*rect == active->frame || *rect == active->client))
            return window;
    }
    return windows.size() == 1 ? windows.first() : AccPtr();
}

AccPtr AtspiBackend::Private::focusedIn(const AccPtr &root)
{
    const AccPtr found = focusedElementIn(root);
    // An editable combo box (KDE's path box, Qt's file name box) is focused together with its
    // entry: the entry is what takes the text.
    GErrorBox error;
    if (found && atspi_accessible_get_role(found.get(), error.out()) == ATSPI_ROLE_COMBO_BOX) {
        if (AccPtr entry = AtspiFileDialogs::focusedEntryOf(found.get()))
            return entry;
    }
    return found;
}

AccPtr AtspiBackend::Private::knownFocusIn(const AccPtr &root)
{
    const std::optional<pid_t> pid = pidOf(root.get());
    auto it = pid ? focusByPid.find(*pid) : focusByPid.end();
    if (it == focusByPid.end())
        return {};
    const AccPtr known = it->element;
    {
        const StateSet states(known.get());
        if (!states.has(ATSPI_STATE_FOCUSED) || states.has(ATSPI_STATE_DEFUNCT))
            return {};
    }
    const QString rootKey = busName(root.get()) + objectPath(root.get());
    if (it->window == rootKey)
        return known;
    // Inside `root`: its ancestors are read up to it (an entry of a pop-up window is not).
    AccPtr current = known;
    for (int level = 0; current && level < 64; ++level) {
        if (busName(current.get()) + objectPath(current.get()) == rootKey) {
            it->window = rootKey;
            return known;
        }
        GErrorBox error;
        const AtspiRole role = atspi_accessible_get_role(current.get(), error.out());
        if (error || role == ATSPI_ROLE_APPLICATION || role == ATSPI_ROLE_DESKTOP_FRAME)
            return {};
        current = parentOf(current.get());
    }
    return {};
}

void AtspiBackend::Private::rememberFocus(const AccPtr &acc, const QString &window)
{
    const std::optional<pid_t> pid = pidOf(acc.get());
    if (!pid)
        return;
    if (focusByPid.size() > 64 && !focusByPid.contains(*pid))
        focusByPid.clear();
    focusByPid.insert(*pid, KnownFocus{acc, window});
}

void AtspiBackend::Private::focusChanged(pid_t pid, const AccPtr &acc, bool focused)
{
    if (focused) {
        rememberFocus(acc);
        return;
    }
    auto it = focusByPid.find(pid);
    if (it != focusByPid.end() && busName(it->element.get()) == busName(acc.get())
        && objectPath(it->element.get()) == objectPath(acc.get()))
        focusByPid.erase(it);
}

void AtspiBackend::Private::pathBoxTextChanged(pid_t pid, const AccPtr &editor)
{
    // Told by address alone: text changes come with every key typed in any field.
    const auto it = pathBoxEditors.find(busName(editor.get()) + objectPath(editor.get()));
    if (it == pathBoxEditors.end())
        return;
    const std::shared_ptr<KdePathBox> box = it->box.lock();
    if (!box) {
        pathBoxEditors.erase(it);
        return;
    }
    // The focus as its events told it, which came before this change: KDE's box takes it with
    // its editor, and loses it before KDE sets the text of a folder it went to.
    const auto known = focusByPid.constFind(pid);
    QString focusKey;
    if (known != focusByPid.constEnd())
        focusKey = busName(known->element.get()) + objectPath(known->element.get());
    box->textChanged(!focusKey.isEmpty() && (focusKey == it->comboKey || focusKey == it->editorKey));
}

AccPtr AtspiBackend::Private::focusedElementIn(const AccPtr &root)
{
    if (AccPtr known = knownFocusIn(root))
        return known;
    AccPtr found = searchFocusIn(root);
    if (found)
        rememberFocus(found, busName(root.get()) + objectPath(root.get()));
    return found;
}

AccPtr AtspiBackend::Private::searchFocusIn(const AccPtr &root)
{
    bool supported = false;
    const QList<AccPtr> matches = collectionMatches(root, {ATSPI_STATE_FOCUSED}, ATSPI_ROLE_INVALID, 1, &supported);
    if (supported)
        return matches.isEmpty() ? AccPtr() : matches.first();
    // Without the collection interface (Qt, GTK 4) every element is a round trip: the rows and
    // cells of a file list are not visited one by one (a list that has the focus is found itself).
    // GTK 4 marks nothing showing: there, hidden parts are walked too.
    const bool tellsShowing = StateSet(root.get()).has(ATSPI_STATE_SHOWING);
    const QList<AccPtr> found = findDescendants(
        root, [](AtspiAccessible *acc, AtspiRole) { return StateSet(acc).has(ATSPI_STATE_FOCUSED); },
        [tellsShowing](AtspiAccessible *acc, AtspiRole role) {
            return !isBulkContainer(role) && (!tellsShowing || StateSet(acc).has(ATSPI_STATE_SHOWING));
        },
        3000, 30, 1);
    return found.isEmpty() ? AccPtr() : found.first();
}

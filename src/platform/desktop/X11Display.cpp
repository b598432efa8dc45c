/*
 * Wraps one Xlib connection to read and watch other programs' windows: the client list, each
 * window's place, frame, process and title, a process's best window and popups, the active window,
 * and window states. Every query runs under ErrorTrap, which syncs and counts X errors instead of
 * letting the default handler end the process. Events reach processEvents through a socket
 * notifier. Replies that are waited for can pull events into Xlib's queue without the socket
 * becoming readable again, so queries end with scheduleQueuedEvents, which posts a later
 * processEvents.
 */
#include "X11Display.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace {

// Windows of other programs can vanish between two requests; Xlib's default error handler
// would end our process. Requests are made under this trap, which only records the failure.
int g_trappedErrors = 0;
int trapHandler(Display *, XErrorEvent *)
{
    ++g_trappedErrors;
    return 0;
}

class ErrorTrap
{
public:
    // Syncs before installing the handler, so errors of earlier requests reach the previous
    // handler and are not counted here.
    explicit ErrorTrap(Display *display)
        : m_display(display)
    {
        XSync(m_display, False);
        g_trappedErrors = 0;
        m_previous = XSetErrorHandler(trapHandler);
    }
    // Whether a request since the trap was set failed.
    bool failed()
    {
        // XSync waits until the server has handled every request sent so far, so their errors are
        // counted before the answer is given.
        XSync(m_display, False);
        return g_trappedErrors > 0;
    }
    ~ErrorTrap()
    {
        // Syncs once more, so errors of this trap's last requests land in the counter and not in
        // the restored handler.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }

private:
    Display *m_display;
    int (*m_previous)(Display *, XErrorEvent *) = nullptr;
};

Atom atom(Display *d, const char *name) { return XInternAtom(d, name, False); }

// Reads a window property of the given type and format (8 or 32 bits) and hands its items to
// `take`; absent when the window has no such property or it has another type or format.
template<typename Take>
auto readProperty(Display *d, Window w, Atom property, Atom type, int format, Take take)
    -> std::optional<decltype(take(static_cast<const unsigned char *>(nullptr), 0ul))>
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, bytesAfter = 0;
    unsigned char *data = nullptr;
    // Asks for at most 4096 32-bit units from offset zero, without deleting the property; a longer
    // property is cut off there and bytesAfter is not read. A missing property gives actualType
    // None, and one of another type or format fails the checks.
    const bool read =
        XGetWindowProperty(d, w, property, 0, 4096, False, type, &actualType, &actualFormat, &count, &bytesAfter, &data)
            == Success
        && actualType == type && actualFormat == format;
    std::optional<decltype(take(static_cast<const unsigned char *>(nullptr), 0ul))> result;
    if (read)
        result = take(data, count);
    if (data)
        XFree(data);
    return result;
}

// The items of a window property of 32-bit format (Xlib hands them back as longs).
std::optional<QList<unsigned long>> cardinalProperty(Display *d, Window w, Atom property, Atom type)
{
    return readProperty(d, w, property, type, 32, [](const unsigned char *data, unsigned long count) {
        // With format 32, Xlib returns each item in a C long, so the items are read as unsigned
        // long, 8 bytes apart on 64-bit systems.
        const auto *values = reinterpret_cast<const unsigned long *>(data);
        return QList<unsigned long>(values, values + count);
    });
}

std::optional<QString> textProperty(Display *d, Window w, Atom property, Atom type)
{
    return readProperty(d, w, property, type, 8, [type](const unsigned char *data, unsigned long count) {
        const auto *text = reinterpret_cast<const char *>(data);
        // count is in bytes for format 8. STRING is Latin-1 by definition; any other type asked
        // for here is taken as UTF-8.
        return type == XA_STRING ? QString::fromLatin1(text, qsizetype(count))
                                 : QString::fromUtf8(text, qsizetype(count));
    });
}

bool near(const QRect &a, const QRect &b)
{
    // Within 3 pixels on each of x, y, width and height: (100,50,800,600) is near
    // (102,48,800,603), but not near (104,50,800,600).
    const int slack = 3;
    return std::abs(a.x() - b.x()) <= slack && std::abs(a.y() - b.y()) <= slack
        && std::abs(a.width() - b.width()) <= slack && std::abs(a.height() - b.height()) <= slack;
}

} // namespace

std::unique_ptr<X11Display> X11Display::open()
{
    // A null name opens the display named by the DISPLAY variable; if no connection can be made, a
    // null pointer is returned.
    Display *d = XOpenDisplay(nullptr);
    return d ? std::unique_ptr<X11Display>(new X11Display(d)) : nullptr;
}

X11Display::X11Display(Display *display)
    : m_display(display)
{
    // The notifier fires when the connection's socket is readable. The destructor deletes it
    // before closing the display, so it never watches a closed descriptor.
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11Display::processEvents);
}

X11Display::~X11Display()
{
    delete m_notifier;
    XCloseDisplay(m_display);
}

QList<quint32> X11Display::clientWindowIds()
{
    Display *d = m_display;
    const Window root = DefaultRootWindow(d);
    QList<quint32> ids;
    // The window manager's _NET_CLIENT_LIST is used whenever it exists, even when it is empty; the
    // top-level scan below runs only without it.
    if (auto list = cardinalProperty(d, root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW)) {
        for (unsigned long id : *list)
            ids.append(quint32(id));
        return ids;
    }
    ErrorTrap trap(d);
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            // Keeps mapped, viewable top-level windows that do not bypass the window manager;
            // override-redirect ones such as menus are left to popupWindows.
            if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable
                && !attributes.override_redirect)
                ids.append(quint32(children[i]));
        }
        if (children)
            XFree(children);
    }
    return ids;
}

QList<X11Display::ClientWindow> X11Display::clientWindows()
{
    QList<ClientWindow> result;
    for (quint32 id : clientWindowIds()) {
        if (auto window = clientWindow(id))
            result.append(*window);
    }
    scheduleQueuedEvents();
    return result;
}

std::optional<X11Display::ClientWindow> X11Display::clientWindow(quint32 id)
{
    // The replies waited for may bring the very moves that are watched.
    const auto handOn = qScopeGuard([this] { scheduleQueuedEvents(); });
    Display *d = m_display;
    ErrorTrap trap(d);
    XWindowAttributes attributes;
    // The attributes give the size. Their x and y are relative to the parent, so the root position
    // comes from XTranslateCoordinates.
    if (!XGetWindowAttributes(d, id, &attributes) || trap.failed())
        return std::nullopt;
    int rootX = 0, rootY = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &rootX, &rootY, &child) || trap.failed())
        return std::nullopt;
    ClientWindow window;
    window.id = id;
    window.client = QRect(rootX, rootY, attributes.width, attributes.height);
    window.frame = window.client;
    if (auto extents = cardinalProperty(d, id, atom(d, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
        extents && extents->size() == 4) {
        const int left = int(extents->at(0)), right = int(extents->at(1));
        const int top = int(extents->at(2)), bottom = int(extents->at(3));
        // _NET_FRAME_EXTENTS lists left, right, top, bottom. A client at (100,80,800,600) with
        // extents 2,2,30,2 has the frame (98,50,804,632). Without the property, the frame equals
        // the client rect.
        window.frame = window.client.adjusted(-left, -top, right, bottom);
    }
    if (auto pid = cardinalProperty(d, id, atom(d, "_NET_WM_PID"), XA_CARDINAL); pid && !pid->isEmpty())
        window.pid = pid_t(pid->first());
    // The UTF-8 _NET_WM_NAME is preferred. A WM_NAME of type STRING is the fallback; a WM_NAME of
    // any other type gives no title.
    if (auto title = textProperty(d, id, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING")))
        window.title = *title;
    else if (auto title = textProperty(d, id, XA_WM_NAME, XA_STRING))
        window.title = *title;
    // Any error during the reads above, such as the window being destroyed part way through, drops
    // the partial result.
    if (trap.failed())
        return std::nullopt;
    return window;
}

std::optional<quint32> X11Display::findWindow(pid_t pid, const QString &title, std::optional<QRect> extents,
                                              bool *matched)
{
    // Only the process's own windows are measured: one property read each sorts out the others
    // (a window that vanished meanwhile has no property; one trap covers the whole scan).
    QList<quint32> own;
    {
        ErrorTrap trap(m_display);
        const Atom pidAtom = atom(m_display, "_NET_WM_PID");
        for (quint32 id : clientWindowIds()) {
            const auto windowPid = cardinalProperty(m_display, id, pidAtom, XA_CARDINAL);
            if (windowPid && !windowPid->isEmpty() && pid_t(windowPid->first()) == pid)
                own.append(id);
        }
    }
    std::optional<quint32> best;
    int bestScore = -1;
    int candidates = 0;
    for (quint32 id : own) {
        const std::optional<ClientWindow> window = clientWindow(id);
        if (!window)
            continue;
        ++candidates;
        // Place scores 2 and title 1, so a window at the given extents beats one that only has the
        // same title; on a tie, the first in list order wins. With a single candidate, that window
        // is returned even when nothing matched.
        int score = 0;
        if (extents && (near(*extents, window->frame) || near(*extents, window->client)))
            score += 2;
        if (!title.isEmpty() && window->title == title)
            score += 1;
        if (score > bestScore) {
            bestScore = score;
            best = id;
        }
    }
    scheduleQueuedEvents();
    // bestScore stays -1 when no window could be read, so matched is false then as well.
    if (matched)
        *matched = bestScore > 0;
    // With several windows of the process, one that matches neither place nor title is a guess.
    if (candidates > 1 && bestScore == 0)
        return std::nullopt;
    return best;
}

// Popups are viewable, override-redirect children of the root, so their x and y are already root
// coordinates. A popup without _NET_WM_PID is not found.
QList<QRect> X11Display::popupWindows(pid_t pid)
{
    const auto handOn = qScopeGuard([this] { scheduleQueuedEvents(); });
    Display *d = m_display;
    ErrorTrap trap(d);
    QList<QRect> found;
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &children, &count))
        return found;
    const Atom pidAtom = atom(d, "_NET_WM_PID");
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable
            || !attributes.override_redirect)
            continue;
        const auto windowPid = cardinalProperty(d, children[i], pidAtom, XA_CARDINAL);
        if (windowPid && !windowPid->isEmpty() && pid_t(windowPid->first()) == pid)
            found.append(QRect(attributes.x, attributes.y, attributes.width, attributes.height));
    }
    if (children)
        XFree(children);
    return found; // a window that vanished during the scan is left out
}

std::optional<pid_t> X11Display::activeWindowPid()
{
    Display *d = m_display;
    std::optional<pid_t> result;
    {
        ErrorTrap trap(d);
        const auto active = cardinalProperty(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
        // _NET_ACTIVE_WINDOW holds 0 when no window is active, and then no pid is looked up.
        if (active && !active->isEmpty() && active->first() != 0) {
            const auto pid = cardinalProperty(d, Window(active->first()), atom(d, "_NET_WM_PID"), XA_CARDINAL);
            if (pid && !pid->isEmpty() && !trap.failed())
                result = pid_t(pid->first());
        }
    }
    scheduleQueuedEvents();
    return result;
}

std::optional<X11Display::ClientWindow> X11Display::activeWindow()
{
    Display *d = m_display;
    std::optional<quint32> id;
    {
        ErrorTrap trap(d);
        const auto active = cardinalProperty(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (active && !active->isEmpty() && active->first() != 0 && !trap.failed())
            id = quint32(active->first());
    }
    scheduleQueuedEvents();
    return id ? clientWindow(*id) : std::nullopt;
}

std::optional<QStringList> X11Display::windowStates(quint32 id)
{
    Display *d = m_display;
    ErrorTrap trap(d);
    XWindowAttributes attributes;
    // The attribute read tells a vanished window (no result) apart from one without states (an
    // empty list).
    if (!XGetWindowAttributes(d, id, &attributes) || trap.failed())
        return std::nullopt;
    QStringList names;
    if (auto states = cardinalProperty(d, id, atom(d, "_NET_WM_STATE"), XA_ATOM)) {
        for (unsigned long a : *states) {
            // Each state atom is turned back into its name, such as _NET_WM_STATE_FULLSCREEN; an
            // atom without a name is skipped.
            if (char *name = XGetAtomName(d, Atom(a))) {
                names.append(QString::fromLatin1(name));
                XFree(name);
            }
        }
    }
    if (trap.failed())
        return std::nullopt;
    scheduleQueuedEvents();
    return names;
}

std::optional<QPoint> X11Display::rootPosition(quint32 id)
{
    ErrorTrap trap(m_display);
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(m_display, id, DefaultRootWindow(m_display), 0, 0, &x, &y, &child) || trap.failed())
        return std::nullopt;
    return QPoint(x, y);
}

X11Display::MoveWatch X11Display::watchMoves(quint32 id, std::function<void(quint32)> moved)
{
    // Tokens come from a counter shared with watchActiveWindow, so every watch's token is unique.
    const quint64 token = m_nextToken++;
    Watched &watched = m_watched[id];
    // Watches of one window share one selection: only the first selects events and records the
    // starting position that later moves are compared against.
    if (watched.watches.isEmpty()) {
        // The window manager moves the frame and tells the client with a synthetic
        // ConfigureNotify; StructureNotify on the client window receives both kinds.
        ErrorTrap trap(m_display);
        // XSelectInput replaces this connection's whole event mask on that window.
        XSelectInput(m_display, id, StructureNotifyMask);
        XFlush(m_display);
        watched.position = rootPosition(id);
    }
    watched.watches.append({token, std::move(moved)});
    scheduleQueuedEvents();
    QPointer<X11Display> self(this);
    // The null pointer only carries the deleter, which runs when the last copy of the handle is
    // released. The QPointer makes the deleter a no-op once this display is gone.
    return MoveWatch(nullptr, [self, id, token](void *) {
        if (self)
            self->unwatch(id, token);
    });
}

void X11Display::unwatch(quint32 id, quint64 token)
{
    auto it = m_watched.find(id);
    // A destroyed window was already dropped in processEvents, so its handle finds nothing here.
    if (it == m_watched.end())
        return;
    it->watches.removeIf([token](const Watch &w) { return w.token == token; });
    if (it->watches.isEmpty()) {
        m_watched.erase(it);
        ErrorTrap trap(m_display);
        XSelectInput(m_display, id, NoEventMask);
        XFlush(m_display);
    }
    scheduleQueuedEvents();
}

void X11Display::scheduleQueuedEvents()
{
    // QueuedAlready counts only events Xlib already holds, without reading or flushing.
    // processEvents is posted rather than called, so a query never re-enters its caller.
    if (XEventsQueued(m_display, QueuedAlready) > 0)
        QMetaObject::invokeMethod(this, &X11Display::processEvents, Qt::QueuedConnection);
}

void X11Display::processEvents()
{
    QList<quint32> changed;
    bool activeChanged = false;
    // XPending flushes and reads whatever the socket holds, so the loop drains every event
    // available now.
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == PropertyNotify) {
            if (event.xproperty.window == DefaultRootWindow(m_display)
                && event.xproperty.atom == atom(m_display, "_NET_ACTIVE_WINDOW"))
                activeChanged = true;
            continue;
        }
        if (event.type != ConfigureNotify && event.type != DestroyNotify)
            continue;
        const quint32 id =
            quint32(event.type == ConfigureNotify ? event.xconfigure.window : event.xdestroywindow.window);
        // A destroyed window loses all its watches without any callback running.
        if (event.type == DestroyNotify) {
            m_watched.remove(id);
            continue;
        }
        // Each window is handled once per batch, however many ConfigureNotify events it sent.
        if (m_watched.contains(id) && !changed.contains(id))
            changed.append(id);
    }
    for (quint32 id : changed) {
        auto it = m_watched.find(id);
        if (it == m_watched.end())
            continue;
        const std::optional<QPoint> position = rootPosition(id);
        // A resize or a restack keeps the root position and calls no one; only a change of
        // position reaches the callbacks.
        if (!position || position == it->position)
            continue;
        it->position = position;
        // Copy: a callback may drop its own watch.
        const QList<Watch> watches = it->watches;
        for (const Watch &w : watches)
            w.moved(id);
    }
    // The active-window callbacks run once per batch, however many property changes arrived.
    if (activeChanged) {
        const auto watches = m_activeWatches;
        for (const auto &changedCallback : watches)
            changedCallback();
    }
    // Reading the positions waited for replies, which may have queued further moves.
    scheduleQueuedEvents();
}

X11Display::MoveWatch X11Display::watchActiveWindow(std::function<void()> changed)
{
    // Only the first watch selects events on the root; later watches share that selection.
    if (m_activeWatches.isEmpty()) {
        ErrorTrap trap(m_display);
        XWindowAttributes attributes;
        long mask = PropertyChangeMask;
        // The mask this connection already selected on the root is kept, and PropertyChange is
        // added to it.
        if (XGetWindowAttributes(m_display, DefaultRootWindow(m_display), &attributes))
            mask |= attributes.your_event_mask;
        XSelectInput(m_display, DefaultRootWindow(m_display), mask);
        XFlush(m_display);
    }
    const quint64 token = m_nextToken++;
    m_activeWatches.insert(token, std::move(changed));
    QPointer<X11Display> self(this);
    return std::shared_ptr<void>(nullptr, [self, token](void *) {
        if (self)
            self->m_activeWatches.remove(token);
    });
}

void X11Display::setTransientFor(quint32 window, quint32 parent)
{
    ErrorTrap trap(m_display);
    // A parent of 0 deletes WM_TRANSIENT_FOR instead of setting it; errors, such as on a vanished
    // window, are only recorded.
    if (parent != 0)
        XSetTransientForHint(m_display, window, parent);
    else
        XDeleteProperty(m_display, window, XA_WM_TRANSIENT_FOR);
    XFlush(m_display);
}

// libatspi first: its GLib headers must not see Qt's keyword macros.
#include <atspi/atspi.h>

#include "AtspiBackend.h"

#include "AtspiFileDialogs.h"
#include "AtspiObjects.h"
#include "AtspiWarnings.h"
#include "DebugLog.h"
#include "Gtk3PathBar.h"
#include "Scheduler.h"
#include "X11Display.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <type_traits>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// Adds a reference of our own (libatspi's "transfer none").
AccPtr retain(AtspiAccessible *acc)
{
    if (!acc)
        return {};
    g_object_ref(acc);
    return adopt(acc);
}

// Reads the error a failed request left: an object or application that no longer exists is an
// invalid element; anything else (no answer in time, a broken connection) cannot complete.
AXError errorFrom(const GErrorBox &box)
{
    if (!box.error)
        return AXError::Success;
    const QString message = QString::fromUtf8(box.error->message).toLower();
    static const char *const gone[] = {
        "does not exist", "doesn't exist",    "unknown object", "unknownobject",    "unknown method",
        "unknownmethod",  "no such",          "serviceunknown", "was not provided", "not provided by any",
        "has no owner",   "no longer exists", "disconnected",   "defunct"};
    for (const char *word : gone) {
        if (message.contains(QLatin1String(word)))
            return AXError::InvalidUIElement;
    }
    return AXError::CannotComplete;
}

QString busName(AtspiAccessible *acc)
{
    AtspiObject *object = ATSPI_OBJECT(acc);
    return object->app && object->app->bus_name ? QString::fromUtf8(object->app->bus_name) : QString();
}

QString objectPath(AtspiAccessible *acc)
{
    AtspiObject *object = ATSPI_OBJECT(acc);
    return object->path ? QString::fromUtf8(object->path) : QString();
}

// The registry's desktop, whose children are the applications on the bus.
bool isDesktop(AtspiAccessible *acc)
{
    AtspiObject *object = ATSPI_OBJECT(acc);
    return object->app && object->app->bus_name && object->path
        && qstrcmp(object->app->bus_name, ATSPI_DBUS_NAME_REGISTRY) == 0
        && qstrcmp(object->path, ATSPI_DBUS_PATH_ROOT) == 0;
}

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

// Containers whose many rows or cells never hold a dialog's buttons or path bar.
bool isBulkContainer(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_MENU_BAR: return true;
    default: return false;
    }
}

// The toolkits tell a window's activation through AT-SPI 20 to 80 ms after the window manager
// has made it active. Within this time their word is the same activation told again.
constexpr qint64 kActivationEchoMs = 100;

// How long a request may wait for the other process until the companion sets its own timeout.
constexpr int kDefaultTimeoutMs = 1000;
// How long the checks of our own that run on a process's events wait for it, and when they are
// made again after it did not answer in time.
constexpr int kQuickCheckMs = 40;
constexpr int kBusyRecheckMs = 500;
// How often at most the removals of an application's elements have its registered elements
// checked for their end.
constexpr qint64 kRemovalCheckMs = 250;
// How often, and how long apart, the window of an element registered for its moves is looked
// for again when it cannot be told at once.
constexpr int kMoveWatchRetries = 20;
constexpr int kMoveWatchRetryMs = 250;
// A request that holds the calling thread this long is told in the debug log.
constexpr qint64 kSlowRequestMs = 10;

// The state changes libatspi follows to keep the states it caches current.
const char kStateChangeRule[] = "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'";

QByteArray stateChangeRule(const char *state) { return QByteArray(kStateChangeRule) + ",arg0='" + state + '\''; }

// The end of one element: what libatspi marks in the states it caches for it.
QByteArray endRule(AtspiAccessible *acc)
{
    AtspiObject *object = ATSPI_OBJECT(acc);
    if (!object->app || !object->app->bus_name || !object->path)
        return {};
    return stateChangeRule("defunct") + ",sender='" + object->app->bus_name + "',path='" + object->path + '\'';
}

// libatspi asks the bus for every state change of every application. A dialog's file list tells
// the end ("defunct") of each of its cells as it fills and sorts: 89,000 of them for a folder of
// 200,000 files, which the main loop dispatches far slower than they come. They piled up in the
// connection's queue (still 60,000 of them, 20 MB, 20 s after the dialog closed) and the next
// dialog's answers waited behind them. Every other state is still asked for by name; the end of
// an element is asked for where it is registered for (see AtspiObserver).
void leaveOutEndsOfElements(DBusConnection *bus)
{
    // libatspi's connection lives as long as the process, whatever backends come and go.
    static bool done = false;
    if (!bus || done)
        return;
    done = true;
    auto *states = static_cast<GEnumClass *>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
    for (guint i = 0; i < states->n_values; ++i) {
        const char *nick = states->values[i].value_nick;
        if (qstrcmp(nick, "defunct") != 0 && qstrcmp(nick, "invalid") != 0 && qstrcmp(nick, "last-defined") != 0)
            dbus_bus_add_match(bus, stateChangeRule(nick).constData(), nullptr);
    }
    g_type_class_unref(states);
    // Only once the narrower rules are in place: no change of a state goes unseen meanwhile.
    dbus_bus_remove_match(bus, kStateChangeRule, nullptr);
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct AtspiBackend::Private : std::enable_shared_from_this<AtspiBackend::Private>
{
    struct ObserverState;

    bool connected = false;
    bool alive = true;
    int timeoutMs = kDefaultTimeoutMs; // of every request, as last set
    quint64 requests = 0;
    QHash<QString, pid_t> pidByBus;
    // The process behind each of libatspi's direct connections to an application (the ones
    // that do not go through the accessibility bus).
    QHash<DBusConnection *, pid_t> pidByConnection;
    // The application object of each process asked for: finding it again means reading every
    // application on the bus.
    QHash<pid_t, AccPtr> applicationByPid;
    // A GTK file chooser window keeps its Open or Save form for its whole life.
    QHash<QString, QString> chooserIdentifier;
    // The windows known to be top-level: a window stays one for its life, and asking again
    // costs a request to its application, which is slow to answer while it builds a dialog.
    QSet<QString> topLevels;
    // The X11 window of each top-level window, by window: found by a search over the client
    // windows that the window's whole life needs only once; checked before each use.
    QHash<QString, quint32> x11Windows;
    // The parts of the dialogs known by their shape, by window; checked before each use.
    QHash<QString, AtspiFileDialogs::Shape> dialogShapes;
    // The folder last read from a GTK 3 chooser's path bar, by window: the location entry
    // hides the path bar without changing the folder.
    QHash<QString, QString> chooserFolders;
    // What is known of each GTK 3 chooser's path bar, by bar: a deep folder's is read over
    // several quick reads.
    QHash<QString, Gtk3PathBar::PathBarReading> pathBars;
    // The path bar of each GTK 3 chooser and the index of its button checked last, by window:
    // a search of the whole window for the checked button takes GTK long when the bar holds
    // hundreds of buttons, and the bar stays the same object while the chooser moves.
    struct KnownPathBar
    {
        AccPtr bar;
        int checkedIndex = -1;
    };
    QHash<QString, KnownPathBar> knownPathBars;
    // The element of each process last known to have the focus, told by its focus event or
    // found by a search, and the window it was last found inside: one request tells whether it
    // still has the focus, where a toolkit without the Collection interface (GTK 4, Qt) would
    // otherwise be walked an element a round trip. Checked before each use.
    struct KnownFocus
    {
        AccPtr element;
        QString window; // bus and path; empty until found inside one
    };
    QHash<pid_t, KnownFocus> focusByPid;
    // The editors of KDE's path boxes in the dialogs known by their shape, by bus and path:
    // their text changes are told to their box, as typed while the box has the focus.
    struct PathBoxEditor
    {
        std::weak_ptr<AtspiBackend::KdePathBox> box;
        QString comboKey;
        QString editorKey;
    };
    QHash<QString, PathBoxEditor> pathBoxEditors;

    AtspiEventListener *listener = nullptr;
    QList<std::weak_ptr<ObserverState>> observers;
    // The window manager's active window: its changes are the first word of a window's
    // activation, told as "AXFocusedWindowChanged" of its process.
    X11Display::MoveWatch activeWindowWatch;
    struct Activation
    {
        pid_t pid = 0;
        QElapsedTimer since;
    };
    std::optional<Activation> lastActivation;

    QObject *context = nullptr; // owns queued deliveries and the D-Bus signal receiver
    QMap<TrustObserverId, std::function<void()>> trustObservers;
    TrustObserverId nextTrustId = 1;
    QObject *trustReceiver = nullptr;

    ~Private();

    // --- elements ---
    AXElement wrap(const AccPtr &acc);
    AXElement applicationFor(pid_t pid);
    AccPtr findApplication(pid_t pid);
    AccPtr searchApplication(pid_t pid);
    std::optional<pid_t> pidOf(AtspiAccessible *acc);
    void noteConnection(AtspiAccessible *acc, pid_t pid);
    // Our own windows answer on the main thread, which a request of ours blocks: asking them
    // would stall until the timeout. They are never asked.
    bool isOwnProcess(AtspiAccessible *acc) { return pidOf(acc) == ::getpid(); }

    // --- attribute reads ---
    AXResult<AXAttributeValue> read(const AccPtr &acc, const QString &attribute);
    // One reader per attribute an element answers, given the role its liveness check read.
    using AttributeReader = AXResult<AXAttributeValue> (Private::*)(const AccPtr &acc, AtspiRole role);
    static const QHash<QString, AttributeReader> &attributeReaders();
    AXResult<AXAttributeValue> readRole(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readSubrole(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readTitle(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readDescription(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readChildren(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readParent(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readPosition(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readSize(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readFrame(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readValue(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readSelectedTextRange(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readFocused(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readEnabled(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readHidden(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readMinimized(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readDefaultButton(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readCancelButton(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readDocument(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readSelected(const AccPtr &acc, AtspiRole role);
    AXResult<AXAttributeValue> readFocusedUIElement(const AccPtr &acc, AtspiRole role);
    // The element's frame; unsupported on an application.
    AXResult<QRect> frameOf(const AccPtr &acc, AtspiRole role);
    // The default or cancel button of a top-level window.
    AXResult<AXAttributeValue> dialogButton(const AccPtr &window, AtspiRole role, bool wantsDefault);
    AXError checkAlive(AtspiAccessible *acc, AtspiRole *roleOut);
    // Whether every request to `acc`'s process since `clock` started was answered: what was
    // found meanwhile may be kept. Outside quick reads, which are told of each request left
    // unanswered, a search that took the whole timeout may have gone unanswered.
    bool answeredSince(AtspiAccessible *acc, const QElapsedTimer &clock);
    AXResult<QList<AXElement>> children(AtspiAccessible *acc);
    // At most `limit` children, the first ones.
    QList<AccPtr> childList(AtspiAccessible *acc, GErrorBox &error, qsizetype limit = INT_MAX);
    AccPtr parentOf(AtspiAccessible *acc);
    bool isTopLevel(AtspiAccessible *acc, AtspiRole role);
    AccPtr topLevelOf(const AccPtr &acc);
    std::optional<QRect> extents(AtspiAccessible *acc);
    QRect windowFrame(AtspiAccessible *window, const QRect &extents);
    // The X11 window that shows a top-level window, where it is now: the one found before while
    // it still belongs to the process, else the best match for the window's title and
    // `extents` (read when not given).
    std::optional<X11Display::ClientWindow> x11WindowOf(AtspiAccessible *window,
                                                        std::optional<QRect> extents = std::nullopt);
    AXResult<AXAttributeValue> identifier(const AccPtr &acc, AtspiRole role);
    QString chooserForm(const AccPtr &window);
    AccPtr defaultButton(const AccPtr &window);
    AccPtr cancelButton(const AccPtr &window);
    std::optional<QUrl> documentOf(const AccPtr &window, AtspiRole role);
    AccPtr focusedIn(const AccPtr &root);
    AccPtr focusedElementIn(const AccPtr &root);
    AccPtr searchFocusIn(const AccPtr &root);
    // The element last known focused in `root`'s process, while it still has the focus and lies
    // inside `root`; null otherwise.
    AccPtr knownFocusIn(const AccPtr &root);
    void rememberFocus(const AccPtr &acc, const QString &window = QString());
    void focusChanged(pid_t pid, const AccPtr &acc, bool focused);
    void pathBoxTextChanged(pid_t pid, const AccPtr &editor);
    AccPtr activeWindowOf(const AccPtr &app);
    AccPtr windowOfActiveX11Window(const AccPtr &app, const QList<AccPtr> &windows);
    std::optional<AtspiFileDialogs::Shape> dialogShape(const AccPtr &window, AtspiRole role);
    std::optional<QUrl> locationEntryFolder(const AccPtr &window);
    // The children of a GTK 3 path bar, read whole; none when the read was cut short (it goes on
    // from there next time) or the bar changed meanwhile.
    const QList<Gtk3PathBar::PathBarEntry> *pathBarChildren(const AccPtr &bar);
    // The folder a chooser's known path bar shows, when its checked button is found at once.
    std::optional<QString> knownPathBarFolder(KnownPathBar &known);
    // Notes the folder a chooser's path bar shows.
    QUrl chooserShows(const QString &windowKey, const QString &path);
    QList<AccPtr> findDescendants(const AccPtr &root, const std::function<bool(AtspiAccessible *, AtspiRole)> &match,
                                  const std::function<bool(AtspiAccessible *, AtspiRole)> &descend, int budget,
                                  int maxDepth, int limit);
    QList<AccPtr> collectionMatches(const AccPtr &root, std::initializer_list<AtspiStateType> states, AtspiRole role,
                                    int limit, bool *supported);

    // --- notifications ---
    void ensureListener();
    void handleEvent(AtspiEvent *event);
    void deliver(pid_t pid, const AccPtr &acc, const QString &notification);
    void deliver(pid_t pid, const AXElement &element, const QString &notification);
    void watchActiveWindow();
    void activeWindowChanged();
    // Whether an AT-SPI activation of a window of `pid` repeats the window manager's.
    bool echoesActivation(pid_t pid) const;
    void applicationRemoved(const QString &bus);
    void scheduleLivenessCheck(pid_t pid, int delayMs = 0);
    bool wants(pid_t pid, const AXElement &element, const QString &notification);
    void checkMinimizedLater(pid_t pid, const AccPtr &window);
    QSet<pid_t> livenessChecksPending;
    // When each process's elements were last checked for their end (see scheduleLivenessCheck).
    QHash<pid_t, QElapsedTimer> livenessCheckedAt;
    // The role of each object whose events tell it (a list, a tree): asked once, not per event.
    QHash<QString, AtspiRole> eventSourceRoles;
    AtspiRole eventSourceRole(const AccPtr &source);

    // --- trust ---
    std::optional<bool> readEnabled();
    void trustChanged();
};

namespace {

// While quick reads are under way on the thread (AXQuickReads), one request of ours (which may
// be many of libatspi's) is made through this: libatspi's requests to an application then wait
// no longer than the quick reads allow, one that goes unanswered is told to them, and once an
// application left one unanswered the further ones to it fail at once (see
// dbus_connection_send_with_reply_and_block below).
class QuickTransport;
thread_local QuickTransport *t_quickTransport = nullptr;

using SendAndBlock = DBusMessage *(*)(DBusConnection *, DBusMessage *, int, DBusError *);
using SendWithReply = dbus_bool_t (*)(DBusConnection *, DBusMessage *, DBusPendingCall **, int);
using ReadWriteDispatch = dbus_bool_t (*)(DBusConnection *, int);

class QuickTransport
{
public:
    // `pid`: the process the request is about (0 for none in particular).
    QuickTransport(AtspiBackend::Private &d, pid_t pid)
        : m_d(d)
        , m_pid(pid)
        , m_quick(AXQuickReads::current())
        , m_outer(t_quickTransport)
        , m_saved(d.timeoutMs)
    {
        if (!m_quick)
            return;
        m_bus = atspi_get_a11y_bus();
        m_timeoutMs = int(std::clamp(m_quick->timeout() * 1000, 1.0, double(INT_MAX)));
        t_quickTransport = this;
        // Also through libatspi's own setting, which the checks below read.
        if (m_timeoutMs < m_saved) {
            atspi_set_timeout(m_timeoutMs, -1);
            m_d.timeoutMs = m_timeoutMs;
        }
    }
    ~QuickTransport()
    {
        if (!m_quick)
            return;
        t_quickTransport = m_outer;
        if (m_d.timeoutMs != m_saved) {
            atspi_set_timeout(m_saved, -1);
            m_d.timeoutMs = m_saved;
        }
    }
    QuickTransport(const QuickTransport &) = delete;
    QuickTransport &operator=(const QuickTransport &) = delete;

    // Whether a request made through this transport went unanswered, or was not made since its
    // process had left one unanswered or the quick reads' budget was spent: what the request
    // read is then no answer. libatspi tells
    // no error for a request on an application's own connection that went unanswered.
    bool leftUnanswered() const { return m_leftUnanswered; }
    // Whether a request would not be made now (its process left one unanswered, or the quick
    // reads' budget is spent), or one went unanswered already.
    bool refuses() const
    {
        return m_leftUnanswered || (m_quick && (m_quick->unanswered(m_pid) || m_quick->budgetSpent()));
    }
    int limitMs() const { return m_timeoutMs; }
    // What the request under way on `connection`, an application's own, asks ("?" for none).
    QByteArray directMember(DBusConnection *connection) const
    {
        return m_direct && m_direct->connection == connection ? m_direct->member : QByteArrayLiteral("?");
    }

    // A request on the accessibility bus: libatspi waits for its answer in libdbus.
    DBusMessage *send(SendAndBlock realSend, DBusConnection *connection, DBusMessage *message, int timeoutMs,
                      DBusError *error)
    {
        const std::optional<pid_t> owner = ownerOf(connection, message);
        if (!owner)
            return realSend(connection, message, timeoutMs, error);
        if (m_quick->unanswered(*owner) || m_quick->budgetSpent()) {
            m_leftUnanswered = true;
            if (error)
                dbus_set_error_const(error, DBUS_ERROR_NO_REPLY, "an earlier request was not answered in time");
            return nullptr;
        }
        const int limitMs = budgeted(limitFor(timeoutMs));
        DBusMessage *reply = realSend(connection, message, limitMs, error);
        if (!reply && error
            && (dbus_error_has_name(error, DBUS_ERROR_NO_REPLY) || dbus_error_has_name(error, DBUS_ERROR_TIMEOUT)))
            unanswered(*owner, limitMs < limitFor(timeoutMs));
        return reply;
    }

    // A request on an application's own connection: libatspi sends it, then reads and
    // dispatches the connection until the answer is in (readWriteDispatch), each read waiting
    // as long as the whole request may; its own count of the time ends the request only after
    // a read that waited in vain, up to twice the time allowed.
    dbus_bool_t sendWithReply(SendWithReply realSend, DBusConnection *connection, DBusMessage *message,
                              DBusPendingCall **pending, int timeoutMs)
    {
        const std::optional<pid_t> owner = connection == m_bus ? std::nullopt : ownerOf(connection, message);
        if (!owner)
            return realSend(connection, message, pending, timeoutMs);
        if (m_quick->unanswered(*owner) || m_quick->budgetSpent()) {
            m_leftUnanswered = true;
            if (pending)
                *pending = nullptr;
            return false;
        }
        const int limitMs = budgeted(limitFor(timeoutMs));
        const dbus_bool_t sent = realSend(connection, message, pending, limitMs);
        m_direct.reset();
        if (sent && pending && *pending)
            m_direct.emplace(connection, *pending, *owner, limitMs, limitMs < limitFor(timeoutMs),
                             dbus_message_get_member(message));
        return sent;
    }

    dbus_bool_t readWriteDispatch(ReadWriteDispatch realRead, DBusConnection *connection, int timeoutMs)
    {
        if (!m_direct || m_direct->connection != connection)
            return realRead(connection, timeoutMs);
        const qint64 left = m_direct->limitMs - m_direct->since.elapsed();
        if (left > 0) {
            const dbus_bool_t connected =
                realRead(connection, int(timeoutMs < 0 ? left : std::min<qint64>(timeoutMs, left)));
            if (!connected || dbus_pending_call_get_completed(m_direct->pending)
                || m_direct->since.elapsed() < m_direct->limitMs)
                return connected;
        } else if (dbus_pending_call_get_completed(m_direct->pending)) {
            return true;
        }
        // The time is up and no answer came: libatspi gives the request up on a read that tells
        // that the connection can no longer be used.
        const pid_t owner = m_direct->owner;
        const bool budgeted = m_direct->budgeted;
        m_direct.reset();
        unanswered(owner, budgeted);
        return false;
    }

private:
    // The application a request is for; none for the bus and the registry, which do nothing but
    // answer: their requests keep the time libatspi gives them.
    std::optional<pid_t> ownerOf(DBusConnection *connection, DBusMessage *message) const
    {
        // libatspi reaches an application through the accessibility bus or, once it knows the
        // way, through a connection of its own.
        std::optional<pid_t> owner;
        if (connection == m_bus) {
            const char *destination = dbus_message_get_destination(message);
            if (const auto it =
                    destination ? m_d.pidByBus.constFind(QString::fromUtf8(destination)) : m_d.pidByBus.constEnd();
                it != m_d.pidByBus.constEnd())
                owner = *it;
        } else if (const auto it = m_d.pidByConnection.constFind(connection); it != m_d.pidByConnection.constEnd()) {
            owner = *it;
        }
        // An application's address not known yet (libatspi may open its own connection to it in
        // the middle of a request): the request's own process, the one it is asked of.
        const bool toApplication = connection != m_bus || isUniqueName(dbus_message_get_destination(message));
        if (!owner && toApplication && m_pid > 0)
            owner = m_pid;
        return owner;
    }

    int limitFor(int timeoutMs) const { return timeoutMs < 0 ? m_timeoutMs : std::min(timeoutMs, m_timeoutMs); }
    // A round trip waits no longer than the quick reads' budget has left: a turn that reads a
    // slow application ends when its budget does, not one whole wait later.
    int budgeted(int limitMs) const
    {
        const double left = m_quick->timeLeft();
        if (left >= AXQuickReads::noBudget)
            return limitMs;
        return int(std::clamp(std::ceil(left * 1000), 1.0, double(limitMs)));
    }

    // A round trip that went unanswered. One that the budget's end cut short (`budgeted`: it
    // was given less than the whole wait) leaves the quick reads out of time; the application
    // is not taken for one that does not answer.
    void unanswered(pid_t owner, bool budgeted)
    {
        m_leftUnanswered = true;
        if (!budgeted)
            m_quick->noteUnanswered(owner);
        else
            m_quick->endBudget();
    }

    // The request under way on an application's own connection.
    struct DirectRequest
    {
        DirectRequest(DBusConnection *c, DBusPendingCall *p, pid_t o, int l, bool b, const char *m)
            : connection(c)
            , pending(dbus_pending_call_ref(p))
            , owner(o)
            , limitMs(l)
            , budgeted(b)
            , member(m ? m : "?")
        {
            since.start();
        }
        ~DirectRequest() { dbus_pending_call_unref(pending); }
        DirectRequest(const DirectRequest &) = delete;
        DirectRequest &operator=(const DirectRequest &) = delete;

        DBusConnection *connection;
        DBusPendingCall *pending;
        pid_t owner;
        int limitMs;
        bool budgeted; // given less than the whole wait: the budget's end cuts it
        QByteArray member;
        QElapsedTimer since;
    };

    // A connection's own name on the bus (":1.42"), which an application has; the registry and
    // the bus are asked by their well-known names.
    static bool isUniqueName(const char *name) { return name && name[0] == ':'; }

    AtspiBackend::Private &m_d;
    pid_t m_pid;
    AXQuickReads *m_quick;
    QuickTransport *m_outer;
    DBusConnection *m_bus = nullptr;
    int m_timeoutMs = 0;
    int m_saved;
    bool m_leftUnanswered = false;
    std::optional<DirectRequest> m_direct;
};

// Whether a request of the quick reads under way was cut short (unanswered, or not made since its
// process had not answered before or the budget was spent): libatspi then reads default values
// (an empty name, an invalid role) without telling an error, and nothing read since may be
// taken for an answer, let alone kept.
bool cutShort()
{
    const AXQuickReads *quick = AXQuickReads::current();
    return (t_quickTransport && t_quickTransport->leftUnanswered()) || (quick && quick->outOfTime());
}

class AtspiElement final : public AXElementImpl
{
public:
    enum class Kind { Object, Application, SystemWide };

    AtspiElement(std::shared_ptr<AtspiBackend::Private> d, Kind kind, AccPtr acc, pid_t pid)
        : m_d(std::move(d))
        , m_kind(kind)
        , m_acc(std::move(acc))
        , m_pid(pid)
    {
        if (m_acc) {
            m_bus = busName(m_acc.get());
            m_path = objectPath(m_acc.get());
        }
    }

    Kind kind() const { return m_kind; }
    pid_t knownPid() const { return m_pid; }
    // The process a request on the element is asked of (0: several, or not known).
    pid_t requestPid()
    {
        if (m_kind == Kind::Object)
            return m_d->pidOf(m_acc.get()).value_or(0);
        return m_pid;
    }

    // The accessible behind the element; for an application element it is looked up (and kept)
    // on first use, since the process may join the accessibility bus after the element is made.
    AccPtr accessible()
    {
        if (m_kind == Kind::Application && !m_acc && m_d->alive) {
            m_acc = m_d->findApplication(m_pid);
            if (m_acc) {
                m_bus = busName(m_acc.get());
                m_path = objectPath(m_acc.get());
            }
        }
        return m_acc;
    }

    AXResult<AXAttributeValue> copyAttributeValue(const QString &attribute) override
    {
        ++m_d->requests;
        if (!m_d->connected || !m_d->alive)
            return AXResult<AXAttributeValue>::failure(AXError::CannotComplete);
        const QuickTransport transport(*m_d, requestPid());
        return answered(transport, [&]() -> AXResult<AXAttributeValue> {
            if (m_kind == Kind::SystemWide)
                return systemWideAttribute(attribute);
            AccPtr acc = accessible();
            if (!acc || m_d->isOwnProcess(acc.get()))
                return AXResult<AXAttributeValue>::failure(AXError::CannotComplete);
            if (m_kind == Kind::Application) {
                if (attribute == AXAttribute::FocusedWindow) {
                    if (AccPtr w = m_d->activeWindowOf(acc))
                        return {AXError::Success, m_d->wrap(w)};
                    return AXResult<AXAttributeValue>::failure(AXError::NoValue);
                }
                if (attribute == AXAttribute::FocusedUIElement) {
                    AccPtr w = m_d->activeWindowOf(acc);
                    if (AccPtr f = w ? m_d->focusedIn(w) : AccPtr())
                        return {AXError::Success, m_d->wrap(f)};
                    return AXResult<AXAttributeValue>::failure(AXError::NoValue);
                }
            }
            return m_d->read(acc, attribute);
        });
    }

    AXError setAttributeValue(const QString &attribute, const AXAttributeValue &value) override
    {
        const QuickTransport transport(*m_d, requestPid());
        return answered(transport, [&]() -> AXError {
            AccPtr acc;
            if (AXError e = beginRequest(Asks::ObjectOrApplication, acc); e != AXError::Success)
                return e;
            if (attribute == AXAttribute::SelectedTextRange)
                return writeSelectedTextRange(acc, value);
            if (attribute == AXAttribute::Selected)
                return writeSelected(acc, value);
            if (attribute != AXAttribute::Value)
                return AXError::AttributeUnsupported;
            const std::optional<QString> text = value.toString();
            if (!text)
                return AXError::IllegalArgument;
            AtspiEditableText *editable = atspi_accessible_get_editable_text_iface(acc.get());
            if (!editable)
                return AXError::AttributeUnsupported;
            GErrorBox error;
            const QByteArray utf8 = text->toUtf8();
            const gboolean ok = atspi_editable_text_set_text_contents(editable, utf8.constData(), error.out());
            g_object_unref(editable);
            if (error)
                return errorFrom(error);
            return ok ? AXError::Success : AXError::Failure;
        });
    }

    AXResult<bool> isAttributeSettable(const QString &attribute) override
    {
        const QuickTransport transport(*m_d, requestPid());
        return answered(transport, [&]() -> AXResult<bool> {
            AccPtr acc;
            if (AXError e = beginRequest(Asks::ObjectOrApplication, acc); e != AXError::Success)
                return AXResult<bool>::failure(e);
            if (attribute != AXAttribute::Value)
                return {AXError::Success, false};
            AtspiEditableText *editable = atspi_accessible_get_editable_text_iface(acc.get());
            if (!editable)
                return {AXError::Success, false};
            g_object_unref(editable);
            return {AXError::Success, StateSet(acc.get()).has(ATSPI_STATE_EDITABLE)};
        });
    }

    // An action is asked for once at most. It fails with CannotComplete only once asked for:
    // its answer did not come in time, and it may have been done all the same. One that was never
    // asked for (the reads before it went unanswered) fails with Failure: nothing was done.
    AXError performAction(const QString &action) override
    {
        const QuickTransport transport(*m_d, requestPid());
        AccPtr acc;
        const AXError ready = beginRequest(Asks::Object, acc);
        if (ready != AXError::Success && ready != AXError::CannotComplete)
            return ready;
        if (ready == AXError::CannotComplete || transport.refuses())
            return AXError::Failure;
        const QStringList names = actionNames(action, acc.get());
        AtspiAction *iface = names.isEmpty() ? nullptr : atspi_accessible_get_action_iface(acc.get());
        if (!iface)
            return AXError::ActionUnsupported;
        const AXResult<gint> index = actionIndex(iface, names);
        AXError result = index.error;
        if (index.ok() && transport.refuses()) {
            result = AXError::Failure;
        } else if (index.ok()) {
            QElapsedTimer clock;
            clock.start();
            GErrorBox error;
            const gboolean ok = atspi_action_do_action(iface, index.value, error.out());
            if (error)
                result = errorFrom(error);
            else if (transport.leftUnanswered() || (!ok && clock.elapsed() >= m_d->timeoutMs))
                result = AXError::CannotComplete;
            else
                result = ok ? AXError::Success : AXError::Failure;
        }
        g_object_unref(iface);
        return result;
    }

    AXResult<pid_t> pid() override
    {
        if (m_kind == Kind::SystemWide)
            return AXResult<pid_t>::failure(AXError::IllegalArgument);
        if (m_kind == Kind::Application)
            return {AXError::Success, m_pid};
        if (std::optional<pid_t> p = m_d->pidOf(m_acc.get()))
            return {AXError::Success, *p};
        return AXResult<pid_t>::failure(AXError::InvalidUIElement);
    }

    AXResult<quint32> windowNumber() override
    {
        if (m_kind != Kind::Object || !m_d->connected || !m_d->alive)
            return AXResult<quint32>::failure(AXError::IllegalArgument);
        if (m_d->isOwnProcess(m_acc.get()))
            return AXResult<quint32>::failure(AXError::CannotComplete);
        const QuickTransport transport(*m_d, requestPid());
        return answered(transport, [&]() -> AXResult<quint32> {
            AtspiRole role = ATSPI_ROLE_INVALID;
            if (AXError e = m_d->checkAlive(m_acc.get(), &role); e != AXError::Success)
                return AXResult<quint32>::failure(e);
            AccPtr top = m_d->topLevelOf(m_acc);
            if (!top)
                return AXResult<quint32>::failure(AXError::Failure);
            if (const std::optional<X11Display::ClientWindow> window = m_d->x11WindowOf(top.get()))
                return {AXError::Success, window->id};
            return AXResult<quint32>::failure(AXError::Failure);
        });
    }

    AXError setMessagingTimeout(double seconds) override
    {
        if (!(seconds >= 0)) // also refuses NaN
            return AXError::IllegalArgument;
        // libatspi has one timeout for all requests: the last one set applies everywhere, to new
        // applications too (-1: no grace period after an application starts). It counts whole
        // milliseconds in an int; a day is as good as forever.
        const int ms = seconds == 0 ? kDefaultTimeoutMs : int(std::clamp(seconds * 1000, 1.0, 86400000.0));
        atspi_set_timeout(ms, -1);
        m_d->timeoutMs = ms;
        return AXError::Success;
    }

    AXResult<QList<AXElement>> childrenAtOnce() override; // at the end of the file
    AXResult<qsizetype> childCount() override;
    AXResult<AXElement> childAtIndex(qsizetype index) override;

    bool isEqual(const AXElementImpl &other) const override
    {
        const auto *o = dynamic_cast<const AtspiElement *>(&other);
        if (!o)
            return false;
        if (m_kind == Kind::SystemWide || o->m_kind == Kind::SystemWide)
            return m_kind == o->m_kind;
        const bool appA = isApplication(), appB = o->isApplication();
        if (appA != appB)
            return false;
        if (appA) {
            const std::optional<pid_t> a = applicationPid(), b = o->applicationPid();
            return a && b && *a == *b;
        }
        return m_bus == o->m_bus && m_path == o->m_path;
    }

    size_t hash() const override
    {
        if (m_kind == Kind::SystemWide)
            return 1;
        if (isApplication())
            return 2; // an application element is equal to another read of it: compared by pid
        return qHash(m_bus) ^ (qHash(m_path) * 31);
    }

private:
    // What a request answered, unless the transport learned that its process did not answer.
    template<typename Request>
    static auto answered(const QuickTransport &transport, Request request) -> decltype(request())
    {
        using Result = decltype(request());
        Result result = request();
        if (!transport.leftUnanswered())
            return result;
        if constexpr (std::is_same_v<Result, AXError>)
            return AXError::CannotComplete;
        else
            return Result::failure(AXError::CannotComplete);
    }

    // Selects the range of a text element (an empty range: places the caret there).
    // A row or cell is selected through its own action, which Qt's item views name "Toggle" (they
    // expose no selection of the list itself): done only when its state differs from the one asked.
    static AXError writeSelected(const AccPtr &acc, const AXAttributeValue &value)
    {
        const std::optional<bool> wanted = value.toBool();
        if (!wanted)
            return AXError::IllegalArgument;
        const StateSet states(acc.get());
        if (!states.has(ATSPI_STATE_SELECTABLE))
            return AXError::AttributeUnsupported;
        if (states.has(ATSPI_STATE_SELECTED) == *wanted)
            return AXError::Success;
        AtspiAction *iface = atspi_accessible_get_action_iface(acc.get());
        if (!iface)
            return AXError::AttributeUnsupported;
        GErrorBox error;
        const gint count = atspi_action_get_n_actions(iface, error.out());
        AXError result = AXError::AttributeUnsupported;
        for (gint i = 0; i < count; ++i) {
            GErrorBox nameError;
            const QString name = takeString(atspi_action_get_action_name(iface, i, nameError.out()));
            if (name.compare(QLatin1String("toggle"), Qt::CaseInsensitive) != 0)
                continue;
            GErrorBox doError;
            const gboolean ok = atspi_action_do_action(iface, i, doError.out());
            result = doError ? errorFrom(doError) : ok ? AXError::Success : AXError::Failure;
            break;
        }
        g_object_unref(iface);
        return result;
    }

    static AXError writeSelectedTextRange(const AccPtr &acc, const AXAttributeValue &value)
    {
        const std::optional<AXValue> range = value.toValue();
        const std::optional<std::pair<qint64, qint64>> bounds = range ? range->rangeValue() : std::nullopt;
        if (!bounds || bounds->first < 0 || bounds->second < 0 || bounds->first + bounds->second > INT_MAX)
            return AXError::IllegalArgument;
        AtspiText *text = atspi_accessible_get_text_iface(acc.get());
        if (!text)
            return AXError::AttributeUnsupported;
        const gint start = gint(bounds->first), end = gint(bounds->first + bounds->second);
        GErrorBox error;
        gboolean ok = atspi_text_set_caret_offset(text, start, error.out());
        if (!error && end > start) {
            // A toolkit adds a selection only where there is none, and changes only one there is.
            ok = atspi_text_add_selection(text, start, end, error.out());
            if (!error && !ok)
                ok = atspi_text_set_selection(text, 0, start, end, error.out());
        }
        g_object_unref(text);
        if (error)
            return errorFrom(error);
        return ok ? AXError::Success : AXError::Failure;
    }

    // The names the toolkits give an action: GTK "click" and "activate", Qt "Press". None for
    // an action the element cannot do.
    static QStringList actionNames(const QString &action, AtspiAccessible *acc)
    {
        if (action == AXAction::Press)
            return {QStringLiteral("click"), QStringLiteral("press"), QStringLiteral("activate")};
        if (action == AXAction::Confirm && !AtspiFileDialogs::isGtk4(acc))
            return {QStringLiteral("activate")};
        return {};
    }

    // The index of the element's action named one of `names`. Failure when a read of its actions
    // went unanswered: the action is then not asked for. A read that took the whole timeout went
    // unanswered, error or not (libatspi tells none on an application's own connection).
    AXResult<gint> actionIndex(AtspiAction *iface, const QStringList &names)
    {
        QElapsedTimer clock;
        clock.start();
        GErrorBox error;
        const gint count = atspi_action_get_n_actions(iface, error.out());
        bool unanswered = clock.elapsed() >= m_d->timeoutMs || (error && errorFrom(error) == AXError::CannotComplete);
        if (error && !unanswered)
            return AXResult<gint>::failure(errorFrom(error));
        for (gint i = 0; i < count; ++i) {
            clock.restart();
            GErrorBox nameError;
            const QString name = takeString(atspi_action_get_action_name(iface, i, nameError.out()));
            if (names.contains(name, Qt::CaseInsensitive))
                return {AXError::Success, i};
            unanswered = unanswered || bool(nameError) || clock.elapsed() >= m_d->timeoutMs;
        }
        return AXResult<gint>::failure(unanswered ? AXError::Failure : AXError::ActionUnsupported);
    }

    // Which elements a request can be asked of: the system-wide element has no accessible of
    // its own, and an application performs no actions.
    enum class Asks { Object, ObjectOrApplication };

    // Counts a request and finds the live accessible it is about: Success with `acc` set, or
    // the error to answer.
    AXError beginRequest(Asks asks, AccPtr &acc)
    {
        ++m_d->requests;
        if (!m_d->connected || !m_d->alive)
            return AXError::CannotComplete;
        const bool answers =
            m_kind == Kind::Object || (m_kind == Kind::Application && asks == Asks::ObjectOrApplication);
        acc = answers ? accessible() : AccPtr();
        if (!acc)
            return AXError::IllegalArgument;
        if (m_d->isOwnProcess(acc.get()))
            return AXError::CannotComplete;
        AtspiRole role = ATSPI_ROLE_INVALID;
        return m_d->checkAlive(acc.get(), &role);
    }

    bool isApplication() const
    {
        return m_kind == Kind::Application
            || (m_kind == Kind::Object && m_path == QLatin1String("/org/a11y/atspi/accessible/root"));
    }

    std::optional<pid_t> applicationPid() const
    {
        if (m_kind == Kind::Application)
            return m_pid;
        return m_d->pidOf(m_acc.get());
    }

    AXResult<AXAttributeValue> systemWideAttribute(const QString &attribute)
    {
        const bool wantsApp = attribute == AXAttribute::FocusedApplication;
        if (!wantsApp && attribute != AXAttribute::FocusedUIElement)
            return AXResult<AXAttributeValue>::failure(AXError::AttributeUnsupported);
        AccPtr desktop = adopt(atspi_get_desktop(0));
        if (!desktop)
            return AXResult<AXAttributeValue>::failure(AXError::CannotComplete);
        GErrorBox error;
        QList<AccPtr> apps = m_d->childList(desktop.get(), error);
        // The window manager knows the active window: ask its application first.
        if (X11Display *display = X11Display::shared()) {
            if (const std::optional<pid_t> active = display->activeWindowPid()) {
                std::stable_partition(apps.begin(), apps.end(),
                                      [&](const AccPtr &app) { return m_d->pidOf(app.get()) == active; });
            }
        }
        // Each application may take the whole timeout to answer: a few hung ones must not add up.
        QDeadlineTimer deadline(m_d->timeoutMs);
        for (const AccPtr &app : apps) {
            if (deadline.hasExpired())
                break;
            if (m_d->isOwnProcess(app.get()))
                continue;
            AccPtr window = m_d->activeWindowOf(app);
            if (!window)
                continue;
            if (wantsApp) {
                if (std::optional<pid_t> p = m_d->pidOf(app.get()))
                    return {AXError::Success, m_d->applicationFor(*p)};
                continue;
            }
            if (AccPtr focused = m_d->focusedIn(window))
                return {AXError::Success, m_d->wrap(focused)};
        }
        return AXResult<AXAttributeValue>::failure(AXError::NoValue);
    }

    std::shared_ptr<AtspiBackend::Private> m_d;
    Kind m_kind;
    AccPtr m_acc;
    pid_t m_pid = 0;
    QString m_bus;
    QString m_path;
};

} // namespace

// --- elements ---------------------------------------------------------------------------------

AXElement AtspiBackend::Private::wrap(const AccPtr &acc)
{
    if (!acc)
        return {};
    return AXElement(std::make_shared<AtspiElement>(shared_from_this(), AtspiElement::Kind::Object, acc, 0));
}

AXElement AtspiBackend::Private::applicationFor(pid_t pid)
{
    return AXElement(
        std::make_shared<AtspiElement>(shared_from_this(), AtspiElement::Kind::Application, AccPtr(), pid));
}

AccPtr AtspiBackend::Private::findApplication(pid_t pid)
{
    if (AccPtr known = applicationByPid.value(pid)) {
        GErrorBox error;
        atspi_accessible_get_child_count(known.get(), error.out());
        if (!error)
            return known;
        applicationByPid.remove(pid);
    }
    AccPtr found = searchApplication(pid);
    if (found) {
        if (applicationByPid.size() > 256)
            applicationByPid.clear();
        applicationByPid.insert(pid, found);
    }
    return found;
}

AccPtr AtspiBackend::Private::searchApplication(pid_t pid)
{
    AccPtr desktop = adopt(atspi_get_desktop(0));
    if (!desktop)
        return {};
    GErrorBox error;
    for (const AccPtr &app : childList(desktop.get(), error)) {
        if (pidOf(app.get()) == pid)
            return app;
    }
    return {};
}

std::optional<pid_t> AtspiBackend::Private::pidOf(AtspiAccessible *acc)
{
    if (!acc)
        return std::nullopt;
    const QString bus = busName(acc);
    if (bus.isEmpty())
        return std::nullopt;
    auto it = pidByBus.constFind(bus);
    if (it != pidByBus.constEnd()) {
        noteConnection(acc, *it);
        return *it;
    }
    GErrorBox error;
    const guint pid = atspi_accessible_get_process_id(acc, error.out());
    if (error || pid == 0)
        return std::nullopt;
    pidByBus.insert(bus, pid_t(pid));
    noteConnection(acc, pid_t(pid));
    return pid_t(pid);
}

void AtspiBackend::Private::noteConnection(AtspiAccessible *acc, pid_t pid)
{
    AtspiObject *object = ATSPI_OBJECT(acc);
    DBusConnection *connection = object->app ? object->app->bus : nullptr;
    if (!connection || connection == atspi_get_a11y_bus())
        return;
    auto it = pidByConnection.find(connection);
    if (it != pidByConnection.end()) {
        *it = pid;
        return;
    }
    if (pidByConnection.size() > 256)
        pidByConnection.clear();
    pidByConnection.insert(connection, pid);
}

// --- attribute reads --------------------------------------------------------------------------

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
    X11Display *display = X11Display::shared();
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
    X11Display *display = X11Display::shared();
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

AXResult<AXAttributeValue> AtspiBackend::Private::read(const AccPtr &acc, const QString &attribute)
{
    using R = AXResult<AXAttributeValue>;
    // No toolkit here tells an item's URL: asking costs nothing, which keeps a walk over a file
    // list that reads it at every element cheap.
    if (attribute == AXAttribute::URL)
        return R::failure(AXError::AttributeUnsupported);
    AtspiRole role = ATSPI_ROLE_INVALID;
    if (AXError e = checkAlive(acc.get(), &role); e != AXError::Success)
        return R::failure(e);
    const AttributeReader reader = attributeReaders().value(attribute);
    if (!reader)
        return R::failure(AXError::AttributeUnsupported);
    return (this->*reader)(acc, role);
}

const QHash<QString, AtspiBackend::Private::AttributeReader> &AtspiBackend::Private::attributeReaders()
{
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
    if (role == ATSPI_ROLE_TEXT && StateSet(acc.get()).has(ATSPI_STATE_MULTI_LINE))
        return {AXError::Success, AXRole::TextArea};
    const QString atspiRole = takeString(atspi_role_get_name(role));
    return {AXError::Success, roleForAtspiRoleName(atspiRole, isTopLevel(acc.get(), role))};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readSubrole(const AccPtr &acc, AtspiRole role)
{
    if (isTopLevel(acc.get(), role))
        return {AXError::Success,
                role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW ? AXSubrole::StandardWindow : AXSubrole::Dialog};
    if (role == ATSPI_ROLE_TOGGLE_BUTTON)
        return {AXError::Success, AXSubrole::Toggle};
    if (role == ATSPI_ROLE_PASSWORD_TEXT)
        return {AXError::Success, AXSubrole::SecureTextField};
    return AXResult<AXAttributeValue>::failure(AXError::NoValue);
}

namespace {

// The accessible name or description: absent when empty.
AXResult<AXAttributeValue> readText(AtspiAccessible *acc, gchar *(*get)(AtspiAccessible *, GError **))
{
    GErrorBox error;
    const QString text = takeString(get(acc, error.out()));
    if (error)
        return AXResult<AXAttributeValue>::failure(errorFrom(error));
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
    if (error)
        return R::failure(errorFrom(error));
    if (!parent)
        return R::failure(AXError::NoValue);
    GErrorBox roleError;
    if (atspi_accessible_get_role(parent.get(), roleError.out()) == ATSPI_ROLE_APPLICATION) {
        if (std::optional<pid_t> p = pidOf(parent.get()))
            return {AXError::Success, applicationFor(*p)};
    }
    return {AXError::Success, wrap(parent)};
}

AXResult<QRect> AtspiBackend::Private::frameOf(const AccPtr &acc, AtspiRole role)
{
    if (role == ATSPI_ROLE_APPLICATION)
        return AXResult<QRect>::failure(AXError::AttributeUnsupported);
    const std::optional<QRect> rect = extents(acc.get());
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
    if (!text)
        return R::failure(AXError::AttributeUnsupported);
    GErrorBox error;
    const gint caret = atspi_text_get_caret_offset(text, error.out());
    AXValue range = AXValue::range(std::max(caret, 0), 0);
    if (!error && atspi_text_get_n_selections(text, nullptr) > 0) {
        GErrorBox selectionError;
        if (AtspiRange *selection = atspi_text_get_selection(text, 0, selectionError.out())) {
            if (!selectionError && selection->end_offset > selection->start_offset && selection->start_offset >= 0)
                range = AXValue::range(selection->start_offset, selection->end_offset - selection->start_offset);
            g_free(selection);
        }
    }
    g_object_unref(text);
    if (error)
        return R::failure(errorFrom(error));
    return {AXError::Success, range};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readValue(const AccPtr &acc, AtspiRole role)
{
    using R = AXResult<AXAttributeValue>;
    GErrorBox error;
    if (AtspiText *text = atspi_accessible_get_text_iface(acc.get());
        text && role != ATSPI_ROLE_LABEL && role != ATSPI_ROLE_STATIC && role != ATSPI_ROLE_TABLE_CELL) {
        QString value = takeString(atspi_text_get_text(text, 0, -1, error.out()));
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
    if (role == ATSPI_ROLE_COMBO_BOX)
        return readText(acc.get(), atspi_accessible_get_name);
    if (role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_RADIO_BUTTON
        || role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM)
        return {AXError::Success, StateSet(acc.get()).has(ATSPI_STATE_CHECKED) ? 1.0 : 0.0};
    if (AtspiValue *value = atspi_accessible_get_value_iface(acc.get())) {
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
    return {AXError::Success, StateSet(acc.get()).has(ATSPI_STATE_FOCUSED)};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readEnabled(const AccPtr &acc, AtspiRole)
{
    // GTK 4 tells only "sensitive" of a widget that takes input; the others tell both.
    const StateSet states(acc.get());
    return {AXError::Success, states.has(ATSPI_STATE_ENABLED) || states.has(ATSPI_STATE_SENSITIVE)};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readSelected(const AccPtr &acc, AtspiRole)
{
    const StateSet states(acc.get());
    if (!states.has(ATSPI_STATE_SELECTABLE))
        return AXResult<AXAttributeValue>::failure(AXError::AttributeUnsupported);
    return {AXError::Success, states.has(ATSPI_STATE_SELECTED)};
}

AXResult<AXAttributeValue> AtspiBackend::Private::readHidden(const AccPtr &acc, AtspiRole)
{
    // "visible" is the toolkit's own flag; "showing" also needs every container shown.
    return {AXError::Success, !StateSet(acc.get()).has(ATSPI_STATE_VISIBLE)};
}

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
    if (!isTopLevel(window.get(), role))
        return AXResult<AXAttributeValue>::failure(AXError::AttributeUnsupported);
    AccPtr button;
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
    const QString key = busName(window.get()) + objectPath(window.get());
    if (auto it = chooserIdentifier.constFind(key); it != chooserIdentifier.constEnd())
        return *it;
    // The searches tell no error: one whose requests went unanswered may have missed the entry.
    QElapsedTimer clock;
    clock.start();
    // The chooser widget inside the window; in Save form its first row holds the Name entry,
    // outside the split pane that holds the places and the file list.
    const QList<AccPtr> widgets = findDescendants(
        window, [](AtspiAccessible *, AtspiRole role) { return role == ATSPI_ROLE_FILE_CHOOSER; },
        [](AtspiAccessible *, AtspiRole role) { return !isBulkContainer(role) && role != ATSPI_ROLE_SPLIT_PANE; }, 40,
        4, 1);
    if (widgets.isEmpty())
        return {};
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
    if (windowStates.has(ATSPI_STATE_SHOWING) && answeredSince(window.get(), clock)) {
        if (chooserIdentifier.size() > 512)
            chooserIdentifier.clear();
        chooserIdentifier.insert(key, form);
    }
    return form;
}

AXResult<AXAttributeValue> AtspiBackend::Private::identifier(const AccPtr &acc, AtspiRole role)
{
    using R = AXResult<AXAttributeValue>;
    if (role == ATSPI_ROLE_FILE_CHOOSER && isTopLevel(acc.get(), role)) {
        const QString form = chooserForm(acc);
        if (!form.isEmpty())
            return {AXError::Success, form};
    } else if (const std::optional<AtspiFileDialogs::Shape> shape = dialogShape(acc, role)) {
        return {AXError::Success, shape->save ? QStringLiteral("save-panel") : QStringLiteral("open-panel")};
    }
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
                if (!isTopLevel(current.get(), parentRole))
                    return {AXError::Success, QStringLiteral("saveAsNameTextField")};
                break;
            }
        }
        if (AtspiFileDialogs::isGtk4NameEntry(acc.get()))
            return {AXError::Success, QStringLiteral("saveAsNameTextField")};
    }
    GErrorBox error;
    const QString id = takeString(atspi_accessible_get_accessible_id(acc.get(), error.out()));
    if (error)
        return R::failure(errorFrom(error));
    if (id.isEmpty())
        return R::failure(AXError::NoValue);
    return {AXError::Success, id};
}

// --- default and cancel buttons ---------------------------------------------------------------

AccPtr AtspiBackend::Private::defaultButton(const AccPtr &window)
{
    auto pick = [](const QList<AccPtr> &buttons) -> AccPtr {
        for (const AccPtr &b : buttons) {
            if (StateSet(b.get()).has(ATSPI_STATE_SHOWING))
                return b;
        }
        return {};
    };
    bool supported = false;
    const QList<AccPtr> matches =
        collectionMatches(window, {ATSPI_STATE_IS_DEFAULT, ATSPI_STATE_SHOWING}, ATSPI_ROLE_PUSH_BUTTON, 8, &supported);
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
    AccPtr def = defaultButton(window);
    if (!def)
        return {};
    AccPtr parent = parentOf(def.get());
    if (!parent)
        return {};
    const QString defaultPath = objectPath(def.get());
    GErrorBox error;
    for (const AccPtr &sibling : childList(parent.get(), error)) {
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
        if (const auto known = knownPathBars.find(windowKey); known != knownPathBars.end()) {
            if (const std::optional<QString> path = knownPathBarFolder(*known))
                return chooserShows(windowKey, *path);
            if (cutShort())
                return std::nullopt;
        }
        bool supported = false;
        QList<AccPtr> checked = collectionMatches(window, {ATSPI_STATE_CHECKED, ATSPI_STATE_SHOWING},
                                                  ATSPI_ROLE_TOGGLE_BUTTON, 4, &supported);
        if (!supported) {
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
            AccPtr bar = parentOf(button.get());
            if (!bar)
                continue;
            const QList<Gtk3PathBar::PathBarEntry> *children = pathBarChildren(bar);
            if (knownPathBars.size() > 64)
                knownPathBars.clear();
            if (!children) {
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
                knownPathBars.insert(windowKey, {bar, int(index - children->cbegin())});
                return chooserShows(windowKey, *path);
            }
        }
        return checked.isEmpty() ? locationEntryFolder(window) : std::nullopt;
    }
    if (const std::optional<AtspiFileDialogs::Shape> shape = dialogShape(window, role)) {
        if (const std::optional<QString> path = AtspiFileDialogs::shownFolder(*shape))
            return QUrl::fromLocalFile(*path);
    }
    return std::nullopt;
}

QUrl AtspiBackend::Private::chooserShows(const QString &windowKey, const QString &path)
{
    if (chooserFolders.size() > 512)
        chooserFolders.clear();
    chooserFolders.insert(windowKey, path);
    return QUrl::fromLocalFile(path);
}

std::optional<QString> AtspiBackend::Private::knownPathBarFolder(KnownPathBar &known)
{
    const AccPtr &bar = known.bar;
    const QList<Gtk3PathBar::PathBarEntry> *children =
        StateSet(bar.get()).has(ATSPI_STATE_DEFUNCT) ? nullptr : pathBarChildren(bar);
    if (!children)
        return std::nullopt;
    // The button checked last time, or the deepest folder's (GTK's new buttons for another
    // folder); the user's move to another one on the path is found by the search.
    for (const int index : {known.checkedIndex, 0}) {
        if (index < 0 || index >= children->size() || children->at(index).role != ATSPI_ROLE_TOGGLE_BUTTON)
            continue;
        GErrorBox error;
        const AccPtr button = adopt(atspi_accessible_get_child_at_index(bar.get(), index, error.out()));
        if (!button || objectPath(button.get()) != children->at(index).key)
            return std::nullopt;
        const StateSet states(button.get());
        if (cutShort())
            return std::nullopt;
        if (states.has(ATSPI_STATE_CHECKED) && states.has(ATSPI_STATE_SHOWING)) {
            known.checkedIndex = index;
            return Gtk3PathBar::shownFolder(*children, children->at(index).key);
        }
    }
    return std::nullopt;
}

const QList<Gtk3PathBar::PathBarEntry> *AtspiBackend::Private::pathBarChildren(const AccPtr &bar)
{
    // The live bar, each read one request (or an answer libatspi keeps).
    struct LiveBar
    {
        using Node = AccPtr;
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
            return error ? AccPtr() : child;
        }
        static QString key(const AccPtr &node) { return objectPath(node.get()); }
        static AtspiRole role(const AccPtr &node)
        {
            GErrorBox error;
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
    if (pathBars.size() > 64 && !pathBars.contains(key))
        pathBars.clear();
    return Gtk3PathBar::read(live, bar, pathBars[key]);
}

std::optional<QUrl> AtspiBackend::Private::locationEntryFolder(const AccPtr &window)
{
    // The location entry replaces the path bar (Ctrl+L in the Open form): a folder written in
    // it is where the chooser goes; until then it still shows the folder it showed before.
    bool supported = false;
    const QList<AccPtr> entries =
        collectionMatches(window, {ATSPI_STATE_EDITABLE, ATSPI_STATE_SHOWING}, ATSPI_ROLE_TEXT, 4, &supported);
    for (const AccPtr &entry : entries) {
        AtspiText *text = atspi_accessible_get_text_iface(entry.get());
        if (!text)
            continue;
        GErrorBox error;
        const QString typed = takeString(atspi_text_get_text(text, 0, -1, error.out()));
        g_object_unref(text);
        const std::optional<QString> path = AtspiBackend::localPathFromText(typed, QDir::homePath());
        if (path && QFileInfo(*path).isDir())
            return QUrl::fromLocalFile(*path);
    }
    if (entries.isEmpty())
        return std::nullopt; // neither a path bar nor a location entry: the Recent view
    const auto known = chooserFolders.constFind(busName(window.get()) + objectPath(window.get()));
    if (known == chooserFolders.constEnd())
        return std::nullopt;
    return QUrl::fromLocalFile(*known);
}

std::optional<AtspiFileDialogs::Shape> AtspiBackend::Private::dialogShape(const AccPtr &window, AtspiRole role)
{
    if (!isTopLevel(window.get(), role))
        return std::nullopt;
    const QString key = busName(window.get()) + objectPath(window.get());
    if (auto it = dialogShapes.constFind(key); it != dialogShapes.constEnd()) {
        if (AtspiFileDialogs::isStillValid(*it))
            return *it;
        dialogShapes.erase(it);
    }
    QElapsedTimer clock;
    clock.start();
    std::optional<AtspiFileDialogs::Shape> shape = AtspiFileDialogs::recognise(window.get(), role);
    if (shape && answeredSince(window.get(), clock)) {
        if (dialogShapes.size() > 64)
            dialogShapes.clear();
        dialogShapes.insert(key, *shape);
        if (shape->pathBoxEditor) {
            if (pathBoxEditors.size() > 64)
                pathBoxEditors.clear();
            const QString editorKey = busName(shape->pathBoxEditor.get()) + objectPath(shape->pathBoxEditor.get());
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
    if (checkedIndex < 0 || checkedIndex >= buttonNames.size())
        return std::nullopt;
    // The last button is the file-system root: GTK lists every folder from the root, the home
    // folder under its own name. The names between the root and the checked button are the path.
    const qsizetype root = buttonNames.size() - 1;
    QStringList components;
    for (qsizetype i = root - 1; i >= checkedIndex; --i) {
        const QString &name = buttonNames.at(i);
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
    static const QSet<QString> windows = {QStringLiteral("frame"),       QStringLiteral("window"),
                                          QStringLiteral("dialog"),      QStringLiteral("file chooser"),
                                          QStringLiteral("alert"),       QStringLiteral("color chooser"),
                                          QStringLiteral("font chooser")};
    static const QSet<QString> popups = {QStringLiteral("menu"),        QStringLiteral("popup menu"),
                                         QStringLiteral("tool tip"),    QStringLiteral("menu item"),
                                         QStringLiteral("application"), QStringLiteral("desktop frame")};
    if (topLevel && !popups.contains(atspiRole))
        return AXRole::Window;
    if (windows.contains(atspiRole))
        return AXRole::Group;
    return roles.value(atspiRole, AXRole::Unknown);
}

// --- notifications ----------------------------------------------------------------------------

struct AtspiBackend::Private::ObserverState
{
    pid_t pid = 0;
    AXObserverCallback callback;
    bool valid = true;
    // Registrations: on the application element (every element of the process) by name, and on
    // single elements by element.
    QSet<QString> applicationWide;
    QHash<AXElement, QSet<QString>> perElement;
    // X11 move watches for the "AXMoved" registrations, by element.
    QHash<AXElement, X11Display::MoveWatch> moveWatches;
    // Elements whose end was already told.
    QSet<AXElement> reportedDestroyed;
    // The bus rules that bring the end of the elements registered for it (see
    // leaveOutEndsOfElements()), by element.
    QHash<AXElement, QByteArray> endRules;
    // Notifications posted and not yet delivered (see deliver()): application-wide ones by
    // name, those of single elements by element.
    QSet<QString> pendingApplicationWide;
    QHash<AXElement, QSet<QString>> pendingForElement;
};

namespace {

// Asks the bus for the end of `element` (an element registered for it).
void addEndRule(AtspiBackend::Private::ObserverState &state, const AXElement &element)
{
    auto *impl = dynamic_cast<AtspiElement *>(element.impl());
    const AccPtr acc = impl ? impl->accessible() : AccPtr();
    const QByteArray rule = acc ? endRule(acc.get()) : QByteArray();
    if (rule.isEmpty() || state.endRules.contains(element))
        return;
    dbus_bus_add_match(atspi_get_a11y_bus(), rule.constData(), nullptr);
    state.endRules.insert(element, rule);
}

void removeEndRules(AtspiBackend::Private::ObserverState &state)
{
    for (const QByteArray &rule : std::as_const(state.endRules))
        dbus_bus_remove_match(atspi_get_a11y_bus(), rule.constData(), nullptr);
    state.endRules.clear();
}

bool isApplicationElement(const AXElement &element)
{
    auto *impl = dynamic_cast<AtspiElement *>(element.impl());
    if (!impl)
        return false;
    if (impl->kind() == AtspiElement::Kind::Application)
        return true;
    AccPtr acc = impl->accessible();
    return acc && objectPath(acc.get()) == QLatin1String("/org/a11y/atspi/accessible/root");
}

// Moves are not told by AT-SPI: the window manager's ConfigureNotify on the element's window
// is. A window just shown may not be among the window manager's windows yet, so that its number
// cannot be told: it is looked for again a while, as long as the element is registered.
void watchMoves(const std::weak_ptr<AtspiBackend::Private::ObserverState> &weak, QObject *context,
                const AXElement &element, int retries)
{
    const auto state = weak.lock();
    X11Display *display = X11Display::shared();
    if (!state || !state->valid || !display || state->moveWatches.contains(element)
        || !state->perElement.value(element).contains(AXNotification::Moved))
        return;
    // Looked for again on a timer, it waits on a busy application no longer than the checks
    // made on its events.
    std::optional<AXQuickReads> quick;
    if (retries < kMoveWatchRetries)
        quick.emplace(kQuickCheckMs / 1000.0);
    const AXResult<quint32> window = element.windowNumber();
    quick.reset();
    if (window.ok() && window.value != 0) {
        state->moveWatches.insert(element, display->watchMoves(window.value, [weak, element](quint32) {
            auto watched = weak.lock();
            if (watched && watched->valid)
                watched->callback(element, AXNotification::Moved);
        }));
        return;
    }
    if (retries > 0 && window.error != AXError::InvalidUIElement) {
        QTimer::singleShot(kMoveWatchRetryMs, context,
                           [weak, context, element, retries] { watchMoves(weak, context, element, retries - 1); });
    }
}

class AtspiObserver final : public AXObserver
{
public:
    AtspiObserver(std::shared_ptr<AtspiBackend::Private> d, std::shared_ptr<AtspiBackend::Private::ObserverState> state)
        : m_d(std::move(d))
        , m_state(std::move(state))
    {
    }
    ~AtspiObserver() override { invalidate(); }

    AXError addNotification(const AXElement &element, const QString &notification) override
    {
        if (!m_state->valid)
            return AXError::InvalidUIElementObserver;
        if (element.isNull() || !dynamic_cast<AtspiElement *>(element.impl()))
            return AXError::IllegalArgument;
        if (isApplicationElement(element)) {
            if (m_state->applicationWide.contains(notification))
                return AXError::NotificationAlreadyRegistered;
            m_state->applicationWide.insert(notification);
            return AXError::Success;
        }
        QSet<QString> &names = m_state->perElement[element];
        if (names.contains(notification))
            return AXError::NotificationAlreadyRegistered;
        names.insert(notification);
        if (notification == AXNotification::Moved)
            watchMoves(m_state, m_d->context, element, kMoveWatchRetries);
        if (notification == AXNotification::UIElementDestroyed)
            addEndRule(*m_state, element);
        return AXError::Success;
    }

    AXError removeNotification(const AXElement &element, const QString &notification) override
    {
        if (!m_state->valid)
            return AXError::InvalidUIElementObserver;
        if (isApplicationElement(element))
            return m_state->applicationWide.remove(notification) ? AXError::Success
                                                                 : AXError::NotificationNotRegistered;
        auto it = m_state->perElement.find(element);
        if (it == m_state->perElement.end() || !it->remove(notification))
            return AXError::NotificationNotRegistered;
        if (notification == AXNotification::Moved)
            m_state->moveWatches.remove(element);
        if (notification == AXNotification::UIElementDestroyed) {
            if (const QByteArray rule = m_state->endRules.take(element); !rule.isEmpty())
                dbus_bus_remove_match(atspi_get_a11y_bus(), rule.constData(), nullptr);
        }
        if (it->isEmpty())
            m_state->perElement.erase(it);
        return AXError::Success;
    }

    void invalidate() override
    {
        if (!m_state->valid)
            return;
        m_state->valid = false;
        removeEndRules(*m_state);
        m_state->applicationWide.clear();
        m_state->perElement.clear();
        m_state->moveWatches.clear();
        m_d->observers.removeIf([this](const std::weak_ptr<AtspiBackend::Private::ObserverState> &w) {
            auto s = w.lock();
            return !s || s == m_state;
        });
    }

    pid_t pid() const override { return m_state->pid; }

private:
    std::shared_ptr<AtspiBackend::Private> m_d;
    std::shared_ptr<AtspiBackend::Private::ObserverState> m_state;
};

const char *const kEventTypes[] = {
    "window:activate",
    "window:deactivate",
    "window:create",
    "window:destroy",
    "window:minimize",
    "object:bounds-changed",
    "object:text-changed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-value",
    "object:value-changed",
    "object:selection-changed",
    "object:children-changed",
    // Only the states read below: an application sends only the events some listener asked for,
    // and a dialog's file list would tell the end ("defunct") of each of its hundreds of
    // thousands of cells as it fills. The end of an element registered for it is found by a
    // liveness check, and that of an application by the registry.
    "object:state-changed:active",
    "object:state-changed:showing",
    "object:state-changed:focused",
    "object:state-changed:checked",
};

// Notifications that a dialog's lists and cells send in floods. Told application-wide, they
// say that something in the process changed; which element it was adds nothing.
bool coalescesApplicationWide(const QString &notification)
{
    return notification == AXNotification::RowCountChanged || notification == AXNotification::UIElementDestroyed
        || notification == AXNotification::ValueChanged || notification == AXNotification::TitleChanged
        || notification == AXNotification::SelectedRowsChanged
        || notification == AXNotification::SelectedChildrenChanged || notification == AXNotification::Resized;
}

void onAtspiEvent(AtspiEvent *event, void *userData)
{
    auto *d = static_cast<AtspiBackend::Private *>(userData);
    if (d->alive)
        d->handleEvent(event);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

} // namespace

void AtspiBackend::Private::ensureListener()
{
    if (listener || !connected)
        return;
    listener = atspi_event_listener_new(onAtspiEvent, this, nullptr);
    for (const char *type : kEventTypes) {
        GErrorBox error;
        atspi_event_listener_register(listener, type, error.out());
    }
}

void AtspiBackend::Private::handleEvent(AtspiEvent *event)
{
    if (!event->source || !event->type)
        return;
    const QString type = QString::fromUtf8(event->type);
    AccPtr source = retain(event->source);

    // The registry tells when an application leaves the bus; its windows are gone with it. One
    // that joins brings its windows: GTK 4 joins once its first window is up, and never tells
    // that window's activation.
    if (type.startsWith(QLatin1String("object:children-changed:remove"))
        || type.startsWith(QLatin1String("object:children-changed:add"))) {
        // Told by the object's own address: a dialog's file list tells one of these per row it
        // makes or drops, and a request for each would keep the main thread waiting on the list.
        if (isDesktop(source.get())) {
            if (G_VALUE_HOLDS_OBJECT(&event->any_data)) {
                if (auto *app = static_cast<AtspiAccessible *>(g_value_get_object(&event->any_data))) {
                    if (type.startsWith(QLatin1String("object:children-changed:remove")))
                        applicationRemoved(busName(app));
                    else if (const std::optional<pid_t> pid = pidOf(app))
                        deliver(*pid, retain(app), AXNotification::WindowCreated);
                }
            }
            return;
        }
    }

    bool anyObserver = false;
    for (const auto &weak : observers)
        anyObserver = anyObserver || !weak.expired();
    if (!anyObserver)
        return;
    const std::optional<pid_t> pid = pidOf(source.get());
    if (!pid)
        return;
    bool watched = false;
    for (const auto &weak : observers) {
        if (auto s = weak.lock(); s && s->valid && s->pid == *pid)
            watched = true;
    }
    if (!watched)
        return;
    // The few reads made here for an event wait on a busy application no longer than the checks
    // made on its events do: a dialog listing a large folder sends events all the time while it
    // is too busy to answer.
    const AXQuickReads quick(kQuickCheckMs / 1000.0, kQuickCheckMs / 1000.0);
    const QuickTransport transport(*this, *pid);

    // Some toolkits (Qt) tell a closed window only by its deactivation and its contents no
    // longer showing: check then whether the elements registered for their end still exist.
    if (type.startsWith(QLatin1String("window:deactivate")) || type.startsWith(QLatin1String("window:destroy"))
        || (type.startsWith(QLatin1String("object:state-changed:showing")) && !event->detail1)) {
        scheduleLivenessCheck(*pid);
    } else if (type.startsWith(QLatin1String("object:children-changed:remove"))) {
        // A dialog's file list drops rows all the time while it lists: its removals bring a
        // check no more often than every kRemovalCheckMs, each a request to the busy dialog.
        const auto checked = livenessCheckedAt.constFind(*pid);
        const qint64 since = checked != livenessCheckedAt.constEnd() ? checked->elapsed() : kRemovalCheckMs;
        scheduleLivenessCheck(*pid, int(std::max<qint64>(0, kRemovalCheckMs - since)));
    }

    if (type.startsWith(QLatin1String("object:state-changed:active")) && !event->detail1)
        checkMinimizedLater(*pid, source);
    if (type.startsWith(QLatin1String("window:activate")) || type.startsWith(QLatin1String("window:deactivate"))) {
        // Told again, it would restart the re-evaluation that the first word already asked for.
        if (!echoesActivation(*pid))
            deliver(*pid, source, AXNotification::FocusedWindowChanged);
    } else if (type.startsWith(QLatin1String("window:create"))) {
        deliver(*pid, source, AXNotification::WindowCreated);
    } else if (type.startsWith(QLatin1String("window:destroy"))) {
        deliver(*pid, source, AXNotification::UIElementDestroyed);
    } else if (type.startsWith(QLatin1String("window:minimize"))) {
        deliver(*pid, source, AXNotification::WindowMiniaturized);
    } else if (type.startsWith(QLatin1String("object:bounds-changed"))) {
        deliver(*pid, source, AXNotification::Resized);
    } else if (type.startsWith(QLatin1String("object:text-changed"))
               || type.startsWith(QLatin1String("object:property-change:accessible-value"))
               || type.startsWith(QLatin1String("object:value-changed"))) {
        if (!pathBoxEditors.isEmpty() && type.startsWith(QLatin1String("object:text-changed")))
            pathBoxTextChanged(*pid, source);
        deliver(*pid, source, AXNotification::ValueChanged);
    } else if (type.startsWith(QLatin1String("object:property-change:accessible-name"))) {
        deliver(*pid, source, AXNotification::TitleChanged);
    } else if (type.startsWith(QLatin1String("object:selection-changed"))) {
        const AtspiRole role = eventSourceRole(source);
        const bool rows = role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE || role == ATSPI_ROLE_TREE;
        deliver(*pid, source, rows ? AXNotification::SelectedRowsChanged : AXNotification::SelectedChildrenChanged);
    } else if (type.startsWith(QLatin1String("object:children-changed"))) {
        deliver(*pid, source, AXNotification::RowCountChanged);
    } else if (type.startsWith(QLatin1String("object:state-changed:focused"))) {
        focusChanged(*pid, source, event->detail1 != 0);
        if (event->detail1)
            deliver(*pid, source, AXNotification::FocusedUIElementChanged);
    } else if (type.startsWith(QLatin1String("object:state-changed:checked"))) {
        // A path-bar button becoming checked: the chooser now shows another folder. Where the
        // application does not tell in time whose button it is, something of it changed.
        GErrorBox error;
        if (event->detail1 && atspi_accessible_get_role(source.get(), error.out()) == ATSPI_ROLE_TOGGLE_BUTTON) {
            if (AccPtr top = topLevelOf(source)) {
                GErrorBox topError;
                if (atspi_accessible_get_role(top.get(), topError.out()) == ATSPI_ROLE_FILE_CHOOSER)
                    deliver(*pid, top, AXNotification::ValueChanged);
            }
        }
        if (event->detail1 && transport.leftUnanswered())
            deliver(*pid, source, AXNotification::ValueChanged);
    }
}

AtspiRole AtspiBackend::Private::eventSourceRole(const AccPtr &source)
{
    // An object keeps its role for its life, and its path is not given to another meanwhile.
    const QString key = busName(source.get()) + objectPath(source.get());
    if (const auto known = eventSourceRoles.constFind(key); known != eventSourceRoles.constEnd())
        return *known;
    GErrorBox error;
    const AtspiRole role = atspi_accessible_get_role(source.get(), error.out());
    if (error || cutShort() || role == ATSPI_ROLE_INVALID)
        return ATSPI_ROLE_INVALID;
    if (eventSourceRoles.size() > 1024)
        eventSourceRoles.clear();
    eventSourceRoles.insert(key, role);
    return role;
}

void AtspiBackend::Private::deliver(pid_t pid, const AccPtr &acc, const QString &notification)
{
    deliver(pid, wrap(acc), notification);
}

void AtspiBackend::Private::deliver(pid_t pid, const AXElement &element, const QString &notification)
{
    for (const auto &weak : observers) {
        auto state = weak.lock();
        if (!state || !state->valid || state->pid != pid)
            continue;
        const bool forElement = state->perElement.value(element).contains(notification);
        if (!forElement && !state->applicationWide.contains(notification))
            continue;
        // A dialog's file list changes thousands of rows at once, each told: while one
        // application-wide notice of a kind waits for delivery, more of that kind add nothing
        // for the observer, which learns of a change in the process and reads what it needs.
        // The same notice of the same element, told again before the first was delivered, is
        // told once: a busy application's window tells its bounds many times while the
        // observer's answer to the first waits on that application.
        const bool coalesced = !forElement && coalescesApplicationWide(notification);
        if (coalesced) {
            if (state->pendingApplicationWide.contains(notification))
                continue;
            state->pendingApplicationWide.insert(notification);
        } else if (forElement) {
            QSet<QString> &pending = state->pendingForElement[element];
            if (pending.contains(notification))
                continue;
            pending.insert(notification);
        }
        // Delivered from the event loop rather than from inside libatspi's dispatch, so the
        // callback may make requests of its own; sharing the turn with the scheduler's tasks,
        // so that the requests of several deliveries and tasks do not add up in one turn.
        QtScheduler::postInTurn(context, [state, element, notification, coalesced, forElement] {
            if (coalesced) {
                state->pendingApplicationWide.remove(notification);
            } else if (forElement) {
                auto pending = state->pendingForElement.find(element);
                if (pending != state->pendingForElement.end() && pending->remove(notification) && pending->isEmpty())
                    state->pendingForElement.erase(pending);
            }
            if (!state->valid)
                return;
            if (notification == AXNotification::UIElementDestroyed) {
                if (state->reportedDestroyed.contains(element))
                    return;
                state->reportedDestroyed.insert(element);
            }
            state->callback(element, notification);
        });
    }
}

void AtspiBackend::Private::watchActiveWindow()
{
    X11Display *display = X11Display::shared();
    if (!display)
        return;
    std::weak_ptr<Private> weak = weak_from_this();
    activeWindowWatch = display->watchActiveWindow([this, weak] {
        // After the other watchers of the same change: the workspace's may start observing the
        // process that became frontmost.
        QTimer::singleShot(0, context, [weak] {
            if (auto self = weak.lock(); self && self->alive)
                self->activeWindowChanged();
        });
    });
}

void AtspiBackend::Private::activeWindowChanged()
{
    const std::optional<pid_t> pid = X11Display::shared()->activeWindowPid();
    lastActivation.reset();
    if (!pid)
        return;
    lastActivation = Activation{*pid, {}};
    lastActivation->since.start();
    if (*pid != ::getpid())
        deliver(*pid, applicationFor(*pid), AXNotification::FocusedWindowChanged);
}

bool AtspiBackend::Private::echoesActivation(pid_t pid) const
{
    return lastActivation && lastActivation->pid == pid && lastActivation->since.elapsed() < kActivationEchoMs;
}

bool AtspiBackend::Private::wants(pid_t pid, const AXElement &element, const QString &notification)
{
    for (const auto &weak : observers) {
        auto state = weak.lock();
        if (state && state->valid && state->pid == pid
            && (state->applicationWide.contains(notification)
                || state->perElement.value(element).contains(notification)))
            return true;
    }
    return false;
}

void AtspiBackend::Private::checkMinimizedLater(pid_t pid, const AccPtr &window)
{
    // Toolkits seldom send window:minimize; the window manager's word is the window's hidden
    // state, set around the moment the window loses the focus.
    const QString name = AXNotification::WindowMiniaturized;
    if (!wants(pid, wrap(window), name) || !X11Display::shared())
        return;
    std::weak_ptr<Private> weak = weak_from_this();
    QTimer::singleShot(150, context, [weak, pid, window, name] {
        auto self = weak.lock();
        if (!self || !self->alive)
            return;
        const AXElement element = self->wrap(window);
        // The check waits on a busy application no longer than the other checks made on its
        // events; one it leaves unanswered finds the window not hidden.
        AXResult<quint32> number;
        {
            const AXQuickReads quick(kQuickCheckMs / 1000.0, kQuickCheckMs / 1000.0);
            number = element.windowNumber();
        }
        if (!number.ok())
            return;
        const std::optional<QStringList> states = X11Display::shared()->windowStates(number.value);
        if (states && states->contains(QStringLiteral("_NET_WM_STATE_HIDDEN")))
            self->deliver(pid, window, name);
    });
}

void AtspiBackend::Private::scheduleLivenessCheck(pid_t pid, int delayMs)
{
    if (livenessChecksPending.contains(pid))
        return;
    livenessChecksPending.insert(pid);
    std::weak_ptr<Private> weak = weak_from_this();
    // The check asks a process that may be busy: at a turn it shares with the scheduler's tasks.
    QTimer::singleShot(delayMs, context, [weak, pid] {
        if (auto owner = weak.lock(); owner && owner->alive)
            QtScheduler::postInTurn(owner->context, [weak, pid] {
                auto self = weak.lock();
                if (!self || !self->alive)
                    return;
                self->livenessChecksPending.remove(pid);
                self->livenessCheckedAt[pid].start();
                // A dialog's file list tells of rows it drops all the time while it lists: the check
                // runs up to every kRemovalCheckMs, and must not wait long on a process that is too
                // busy to answer. It is made again once that process may answer.
                bool unanswered = false;
                QList<std::pair<std::shared_ptr<ObserverState>, AXElement>> ended;
                {
                    const AXQuickReads quick(kQuickCheckMs / 1000.0, kQuickCheckMs / 1000.0);
                    const QuickTransport transport(*self, pid);
                    const auto observersCopy = self->observers;
                    for (const auto &w : observersCopy) {
                        auto state = w.lock();
                        if (!state || !state->valid || state->pid != pid)
                            continue;
                        const auto registrations = state->perElement;
                        for (auto e = registrations.constBegin(); e != registrations.constEnd() && !unanswered; ++e) {
                            if (!e.value().contains(AXNotification::UIElementDestroyed)
                                || state->reportedDestroyed.contains(e.key()))
                                continue;
                            auto *impl = dynamic_cast<AtspiElement *>(e.key().impl());
                            AccPtr acc = impl ? impl->accessible() : AccPtr();
                            AtspiRole role = ATSPI_ROLE_INVALID;
                            const AXError alive = acc ? self->checkAlive(acc.get(), &role) : AXError::Success;
                            unanswered = alive == AXError::CannotComplete;
                            if (alive == AXError::InvalidUIElement)
                                ended.append({state, e.key()});
                        }
                    }
                }
                // Told once the checks are over: an observer may change the registrations.
                for (const auto &[state, element] : std::as_const(ended)) {
                    if (!state->valid || state->reportedDestroyed.contains(element))
                        continue;
                    state->reportedDestroyed.insert(element);
                    state->callback(element, AXNotification::UIElementDestroyed);
                }
                if (unanswered)
                    self->scheduleLivenessCheck(pid, kBusyRecheckMs);
            });
    });
}

void AtspiBackend::Private::applicationRemoved(const QString &bus)
{
    auto it = pidByBus.constFind(bus);
    if (it == pidByBus.constEnd())
        return;
    const pid_t pid = *it;
    pidByBus.remove(bus);
    pidByConnection.removeIf([pid](const auto &entry) { return entry.value() == pid; });
    livenessCheckedAt.remove(pid);
    applicationByPid.remove(pid);
    focusByPid.remove(pid);
    for (const auto &weak : observers) {
        auto state = weak.lock();
        if (!state || !state->valid || state->pid != pid)
            continue;
        for (auto e = state->perElement.constBegin(); e != state->perElement.constEnd(); ++e) {
            if (!e.value().contains(AXNotification::UIElementDestroyed))
                continue;
            const AXElement element = e.key();
            QTimer::singleShot(0, context, [state, element] {
                if (!state->valid || state->reportedDestroyed.contains(element))
                    return;
                state->reportedDestroyed.insert(element);
                state->callback(element, AXNotification::UIElementDestroyed);
            });
        }
    }
}

// --- trust ------------------------------------------------------------------------------------

namespace {

const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatus = QStringLiteral("org.a11y.Status");

class TrustReceiver final : public QObject
{
    Q_OBJECT
public:
    explicit TrustReceiver(std::function<void()> changed, QObject *parent)
        : QObject(parent)
        , m_changed(std::move(changed))
    {
    }

public Q_SLOTS:
    void propertiesChanged(const QString &interface, const QVariantMap &, const QStringList &)
    {
        if (interface == kStatus)
            m_changed();
    }

private:
    std::function<void()> m_changed;
};

} // namespace

std::optional<bool> AtspiBackend::Private::readEnabled()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kProperties, QStringLiteral("Get"));
    call << kStatus << QStringLiteral("IsEnabled");
    QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, 1000);
    if (!reply.isValid())
        return std::nullopt;
    const QVariant value = reply.value().variant();
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

void AtspiBackend::Private::trustChanged()
{
    const auto observersCopy = trustObservers;
    for (const auto &callback : observersCopy)
        callback();
}

AtspiBackend::Private::~Private()
{
    alive = false;
    if (listener) {
        for (const char *type : kEventTypes) {
            GErrorBox error;
            atspi_event_listener_deregister(listener, type, error.out());
        }
        g_object_unref(listener);
    }
    delete context;
}

// --- the transport of quick reads ----------------------------------------------------------

// libatspi makes each request to another process through libdbus's blocking call, with one
// timeout for all of them. This definition takes the place of libdbus's for the program (the
// dynamic linker binds libatspi's calls to it, and the next definition is libdbus's own): it
// passes every call on unchanged, except the requests made on the accessibility bus while quick
// reads are under way on the calling thread (QuickTransport).
extern "C" DBusMessage *dbus_connection_send_with_reply_and_block(DBusConnection *connection, DBusMessage *message,
                                                                  int timeout_milliseconds, DBusError *error)
{
    static const auto realSend =
        reinterpret_cast<SendAndBlock>(dlsym(RTLD_NEXT, "dbus_connection_send_with_reply_and_block"));
    if (!realSend) {
        if (error)
            dbus_set_error_const(error, DBUS_ERROR_FAILED, "libdbus cannot be reached");
        return nullptr;
    }
    QuickTransport *quick = t_quickTransport;
    if (!debugLogEnabled() || !connection) {
        if (!quick || !connection)
            return realSend(connection, message, timeout_milliseconds, error);
        return quick->send(realSend, connection, message, timeout_milliseconds, error);
    }
    // The debug log tells each request that held its thread a while: where the time goes while
    // another application is slow to answer.
    QElapsedTimer clock;
    clock.start();
    DBusMessage *reply = quick ? quick->send(realSend, connection, message, timeout_milliseconds, error)
                               : realSend(connection, message, timeout_milliseconds, error);
    if (const qint64 ms = clock.elapsed(); ms >= kSlowRequestMs) {
        const char *member = dbus_message_get_member(message);
        const char *destination = dbus_message_get_destination(message);
        debugLog(QStringLiteral("[Accessibility] %1 to %2 held the thread %3 ms (asked to wait %4 ms%5): %6")
                     .arg(QString::fromUtf8(member ? member : "?"), QString::fromUtf8(destination ? destination : "?"))
                     .arg(ms)
                     .arg(timeout_milliseconds)
                     .arg(quick ? QStringLiteral(", quick reads %1 ms").arg(quick->limitMs()) : QString())
                     .arg(reply ? QStringLiteral("answered")
                                : QString::fromUtf8(error && error->name ? error->name : "failed")));
    }
    return reply;
}

// libatspi's requests on an application's own connection (see QuickTransport::sendWithReply).
extern "C" dbus_bool_t dbus_connection_send_with_reply(DBusConnection *connection, DBusMessage *message,
                                                       DBusPendingCall **pending_return, int timeout_milliseconds)
{
    static const auto realSend = reinterpret_cast<SendWithReply>(dlsym(RTLD_NEXT, "dbus_connection_send_with_reply"));
    if (!realSend)
        return false;
    QuickTransport *quick = t_quickTransport;
    if (!quick || !connection)
        return realSend(connection, message, pending_return, timeout_milliseconds);
    return quick->sendWithReply(realSend, connection, message, pending_return, timeout_milliseconds);
}

extern "C" dbus_bool_t dbus_connection_read_write_dispatch(DBusConnection *connection, int timeout_milliseconds)
{
    static const auto realRead =
        reinterpret_cast<ReadWriteDispatch>(dlsym(RTLD_NEXT, "dbus_connection_read_write_dispatch"));
    if (!realRead)
        return false;
    QuickTransport *quick = t_quickTransport;
    const auto read = [&] {
        return quick && connection ? quick->readWriteDispatch(realRead, connection, timeout_milliseconds)
                                   : realRead(connection, timeout_milliseconds);
    };
    if (!debugLogEnabled())
        return read();
    // Told as the requests on the bus are (a read outside quick reads too: a navigation's).
    QElapsedTimer clock;
    clock.start();
    const QByteArray member = quick ? quick->directMember(connection) : QByteArrayLiteral("?");
    const dbus_bool_t connected = read();
    if (const qint64 ms = clock.elapsed(); ms >= kSlowRequestMs)
        debugLog(QStringLiteral("[Accessibility] a read for %1 on an application's own connection held the thread "
                                "%2 ms (asked to wait %3 ms%4)%5")
                     .arg(QString::fromLatin1(member))
                     .arg(ms)
                     .arg(timeout_milliseconds)
                     .arg(quick ? QStringLiteral(", quick reads %1 ms").arg(quick->limitMs()) : QString())
                     .arg(connected ? QString() : QStringLiteral(": unanswered")));
    return connected;
}

// --- the backend ------------------------------------------------------------------------------

AtspiBackend::AtspiBackend()
    : d(std::make_shared<Private>())
{
    d->context = new QObject;
    routeAccessibilityLibraryWarnings();
    // atspi_init answers 1 when libatspi was already set up, which is fine.
    const int status = atspi_init();
    // A hung application must not hold the main thread for D-Bus's 25 seconds.
    atspi_set_timeout(kDefaultTimeoutMs, -1);
    d->connected = status == 0 || status == 1;
    if (d->connected) {
        AccPtr desktop = adopt(atspi_get_desktop(0));
        GErrorBox error;
        atspi_accessible_get_child_count(desktop.get(), error.out());
        d->connected = desktop && !error;
    }
    if (d->connected) {
        leaveOutEndsOfElements(atspi_get_a11y_bus());
        d->watchActiveWindow();
    }
    std::weak_ptr<Private> weak = d;
    d->trustReceiver = new TrustReceiver(
        [weak] {
            if (auto self = weak.lock())
                self->trustChanged();
        },
        d->context);
    QDBusConnection::sessionBus().connect(kBusService, kBusPath, kProperties, QStringLiteral("PropertiesChanged"),
                                          d->trustReceiver, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

AtspiBackend::~AtspiBackend()
{
    if (&AccessibilityBackend::current() == this)
        AccessibilityBackend::setCurrent(nullptr);
    QDBusConnection::sessionBus().disconnect(kBusService, kBusPath, kProperties, QStringLiteral("PropertiesChanged"),
                                             d->trustReceiver,
                                             SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    // The receiver goes now, while the bus's thread can still be told so: ended with the
    // application's last events, it would wait on that thread while the thread waits on them.
    delete d->trustReceiver;
    d->trustReceiver = nullptr;
    for (const auto &weak : d->observers) {
        if (auto state = weak.lock()) {
            state->valid = false;
            removeEndRules(*state);
        }
    }
    d->alive = false;
    // Notices still waiting for delivery hold the backend's state: dropped here, it ends with
    // the backend rather than with the application's last events.
    QCoreApplication::removePostedEvents(d->context);
}

bool AtspiBackend::isConnected() const { return d->connected; }

quint64 AtspiBackend::requestCount() const { return d->requests; }

AXElement AtspiBackend::applicationElement(pid_t pid)
{
    if (pid <= 0)
        return {};
    return d->applicationFor(pid);
}

AXElement AtspiBackend::systemWideElement()
{
    return AXElement(std::make_shared<AtspiElement>(d, AtspiElement::Kind::SystemWide, AccPtr(), 0));
}

AXResult<std::shared_ptr<AXObserver>> AtspiBackend::createObserver(pid_t pid, AXObserverCallback callback)
{
    using R = AXResult<std::shared_ptr<AXObserver>>;
    if (pid <= 0 || !callback)
        return R::failure(AXError::IllegalArgument);
    if (!d->connected)
        return R::failure(AXError::CannotComplete);
    d->ensureListener();
    auto state = std::make_shared<Private::ObserverState>();
    state->pid = pid;
    state->callback = std::move(callback);
    d->observers.removeIf([](const std::weak_ptr<Private::ObserverState> &w) { return w.expired(); });
    d->observers.append(state);
    return {AXError::Success, std::make_shared<AtspiObserver>(d, state)};
}

bool AtspiBackend::isProcessTrusted() { return d->readEnabled().value_or(false); }

bool AtspiBackend::isProcessTrustedWithPrompt(bool prompt)
{
    const bool trusted = isProcessTrusted();
    if (trusted || !prompt)
        return trusted;
    // The prompt of this desktop: switch its accessibility on, as its settings would.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kProperties, QStringLiteral("Set"));
        call << kStatus << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
        bus.call(call, QDBus::Block, 1000);
    }
    return trusted;
}

AccessibilityBackend::TrustObserverId AtspiBackend::observeTrustChanges(std::function<void()> callback)
{
    const TrustObserverId id = d->nextTrustId++;
    if (callback)
        d->trustObservers.insert(id, std::move(callback));
    return id;
}

void AtspiBackend::removeTrustObserver(TrustObserverId id) { d->trustObservers.remove(id); }

// --- children in one round trip ------------------------------------------------------------

#include "DebugLog.h"

namespace {

AXResult<QList<AXElement>> AtspiElement::childrenAtOnce()
{
    using R = AXResult<QList<AXElement>>;
    if (m_kind != Kind::Object)
        return AXElementImpl::childrenAtOnce();
    ++m_d->requests;
    if (!m_d->connected || !m_d->alive)
        return R::failure(AXError::CannotComplete);
    AccPtr acc = accessible();
    if (!acc || m_d->isOwnProcess(acc.get()))
        return R::failure(AXError::CannotComplete);
    // libatspi asks for the children one at a time, each a round trip to a list that keeps no
    // cache of them (GTK's tables). A match of everything among the element's own children
    // (not their descendants) is one request, answered in the children's order. Toolkits
    // without the interface say so: read as before. Asked of the object directly: looking up
    // its interfaces first would be a round trip of its own.
    AtspiStateSet *states = atspi_state_set_new(nullptr);
    AtspiMatchRule *rule =
        atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                             ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    GErrorBox error;
    GArray *matches = atspi_collection_get_matches(ATSPI_COLLECTION(acc.get()), rule,
                                                   ATSPI_Collection_SORT_ORDER_CANONICAL, 0, FALSE, error.out());
    QList<AXElement> children;
    if (matches) {
        children.reserve(matches->len);
        for (guint i = 0; i < matches->len; ++i) {
            const AccPtr child = adopt(g_array_index(matches, AtspiAccessible *, i));
            if (child)
                children.append(m_d->wrap(child));
        }
        g_array_free(matches, TRUE);
    }
    g_object_unref(rule);
    g_object_unref(states);
    if (error || !matches) {
        TN_DEBUG(QStringLiteral("[AtspiBackend] children not matched at once: ")
                 + QString::fromUtf8(error ? error.error->message : "no answer"));
        return AXElementImpl::childrenAtOnce();
    }
    return {AXError::Success, children};
}

// A GTK table makes the element of a cell when it is first asked for: these ask for one.
AXResult<qsizetype> AtspiElement::childCount()
{
    if (m_kind != Kind::Object)
        return AXElementImpl::childCount();
    ++m_d->requests;
    if (!m_d->connected || !m_d->alive)
        return AXResult<qsizetype>::failure(AXError::CannotComplete);
    AccPtr acc = accessible();
    if (!acc || m_d->isOwnProcess(acc.get()))
        return AXResult<qsizetype>::failure(AXError::CannotComplete);
    GErrorBox error;
    const gint count = atspi_accessible_get_child_count(acc.get(), error.out());
    if (error || count < 0)
        return AXResult<qsizetype>::failure(AXError::CannotComplete);
    return {AXError::Success, qsizetype(count)};
}

AXResult<AXElement> AtspiElement::childAtIndex(qsizetype index)
{
    if (m_kind != Kind::Object)
        return AXElementImpl::childAtIndex(index);
    ++m_d->requests;
    if (index < 0 || index > std::numeric_limits<gint>::max())
        return AXResult<AXElement>::failure(AXError::IllegalArgument);
    if (!m_d->connected || !m_d->alive)
        return AXResult<AXElement>::failure(AXError::CannotComplete);
    AccPtr acc = accessible();
    if (!acc || m_d->isOwnProcess(acc.get()))
        return AXResult<AXElement>::failure(AXError::CannotComplete);
    GErrorBox error;
    const AccPtr child = adopt(atspi_accessible_get_child_at_index(acc.get(), gint(index), error.out()));
    if (error || !child)
        return AXResult<AXElement>::failure(AXError::CannotComplete);
    return {AXError::Success, m_d->wrap(child)};
}

} // namespace

#include "AtspiBackend.moc"

bool AtspiBackend::readsCutShort() { return cutShort(); }

std::optional<QString> AtspiBackend::KdePathBox::shownFolder(const std::optional<QString> &named,
                                                             const std::function<bool()> &boxFocused,
                                                             const std::function<bool()> &listHolds)
{
    const std::optional<QString> kept = m_confirmed.isEmpty() ? std::nullopt : std::optional<QString>(m_confirmed);
    if (!named)
        return kept;
    if (*named == m_confirmed)
        return named;
    if (m_typed || boxFocused() || !listHolds())
        return kept;
    m_confirmed = *named;
    return named;
}

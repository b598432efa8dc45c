#pragma once

// What the parts of AtspiBackend share: the backend's own state (its connection, what it keeps
// of the desktop's elements, its observers) and the helpers every part reads elements with.

// libatspi first: its GLib headers must not see Qt's keyword macros.
#include <atspi/atspi.h>

#include "AtspiBackend.h"

#include "AtspiFileDialogs.h"
#include "AtspiObjects.h"
#include "AtspiPathBarFetch.h"
#include "Gtk3PathBar.h"
#include "X11Display.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QSet>

#include <climits>
#include <functional>
#include <memory>

#include <unistd.h>

// Reads the error a failed request left: an object or application that no longer exists is an
// invalid element; anything else (no answer in time, a broken connection) cannot complete.
inline AXError errorFrom(const GErrorBox &box)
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

inline QString busName(AtspiAccessible *acc)
{
    AtspiObject *object = ATSPI_OBJECT(acc);
    return object->app && object->app->bus_name ? QString::fromUtf8(object->app->bus_name) : QString();
}

inline QString objectPath(AtspiAccessible *acc)
{
    AtspiObject *object = ATSPI_OBJECT(acc);
    return object->path ? QString::fromUtf8(object->path) : QString();
}

// Containers whose many rows or cells never hold a dialog's buttons or path bar.
inline bool isBulkContainer(AtspiRole role)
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

// How long a request may wait for the other process until the companion sets its own timeout.
constexpr int kDefaultTimeoutMs = 1000;

// The state changes libatspi follows to keep the states it caches current.
inline const char kStateChangeRule[] = "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'";

inline QByteArray stateChangeRule(const char *state) { return QByteArray(kStateChangeRule) + ",arg0='" + state + '\''; }

struct AtspiBackend::Private : std::enable_shared_from_this<AtspiBackend::Private>
{
    struct ObserverState;

    bool connected = false;
    bool alive = true;
    int timeoutMs = kDefaultTimeoutMs; // of every request, as last set
    X11Display *display = nullptr;     // the windows' server, when there is one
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
    // The bars of many buttons being fetched (PathBarFetch), by bar, with the answers seen in so
    // far; and the bars whose fetch failed, read a request at a time from then on.
    struct PathBarFetching
    {
        std::shared_ptr<PathBarFetch> fetch;
        qsizetype seen = 0;
    };
    PathBarFetchBus pathBarFetchBus; // before the fetches: they go first
    QHash<QString, PathBarFetching> pathBarFetches;
    QSet<QString> unfetchedPathBars;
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
    // Whether the bar `key` is still being fetched: the quick reads under way are then cut short
    // (having moved on when more answers came in). A fetch done gives `known` what it read.
    bool fetchingPathBar(const QString &key, Gtk3PathBar::PathBarReading &known);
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

inline void removeEndRules(AtspiBackend::Private::ObserverState &state)
{
    for (const QByteArray &rule : std::as_const(state.endRules))
        dbus_bus_remove_match(atspi_get_a11y_bus(), rule.constData(), nullptr);
    state.endRules.clear();
}

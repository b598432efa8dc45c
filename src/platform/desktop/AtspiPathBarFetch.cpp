/*
 * Reads a GTK 3 path bar's children over a D-Bus connection of its own. start() sends GetChildren,
 * and answer() takes that reply (index -1), records each child's object path and sends a GetRole
 * and a Properties.Get of Name for every child at once. Each request carries a heap Call naming
 * the fetch, the child's index and which half it asks for; notify() hands the reply to answer(),
 * which fills that child's entry and counts it. pump() moves the socket and dispatches replies
 * without waiting, and reading() hands out the entries once done() and not failed(). After the
 * first failure of any kind every later answer is ignored.
 */
#include "AtspiPathBarFetch.h"

#include "DebugLog.h"

#include <QDBusConnection>
#include <QDBusReply>

namespace {

// Used for GetChildren and GetRole, and as the interface whose Name property Properties.Get reads.
constexpr const char *accessibleInterface = "org.a11y.atspi.Accessible";
// How long one answer may take: the application answers the requests in a row, the last after
// all the others, on a busy machine too.
constexpr int answerTimeoutMs = 10000;

} // namespace

// Context of one request, owned by its pending call's notify data; the free function given to
// dbus_pending_call_set_notify deletes it, so the fetch never frees a box it handed over.
struct PathBarFetch::Call
{
    // A plain pointer back to the fetch; the destructor cancels every pending call before the
    // fetch goes.
    PathBarFetch *fetch;
    int index; // of the child; -1 for the list of children
    // For a child's request, true for the Properties.Get of its Name and false for its GetRole;
    // the two answers of one child share the index.
    bool isName;
};

// Null for a missing bus, name or path, or when GetChildren cannot be built or sent; the
// unique_ptr then frees the half-made fetch.
std::unique_ptr<PathBarFetch> PathBarFetch::start(DBusConnection *bus, const QString &busName, const QString &barPath)
{
    if (!bus || busName.isEmpty() || barPath.isEmpty())
        return nullptr;
    std::unique_ptr<PathBarFetch> fetch(new PathBarFetch(bus, busName, barPath));
    DBusMessage *message = dbus_message_new_method_call(fetch->m_busName.constData(), fetch->m_barPath.constData(),
                                                        accessibleInterface, "GetChildren");
    // Index -1 marks the answer as the list of children.
    if (!message || !fetch->send(message, -1, false))
        return nullptr;
    fetch->pump(); // written out as far as the socket takes it now
    return fetch;
}

// Keeps the name and path as UTF-8, the form libdbus takes, and starts the clock that elapsedMs()
// reads.
PathBarFetch::PathBarFetch(DBusConnection *bus, const QString &busName, const QString &barPath)
    : m_bus(bus)
    , m_busName(busName.toUtf8())
    , m_barPath(barPath.toUtf8())
{
    m_clock.start();
}

// Cancels every request still out, so no answer is handed to this fetch afterwards, and drops the
// fetch's reference to each pending call.
PathBarFetch::~PathBarFetch()
{
    for (DBusPendingCall *pending : m_pending) {
        if (!pending)
            continue;
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
    }
}

// Takes over `message` in every case: it is unreffed whether or not it went out. On success the
// pending call is kept and its Call box belongs to the notify; on failure nothing stays
// registered.
bool PathBarFetch::send(DBusMessage *message, int index, bool isName)
{
    DBusPendingCall *pending = nullptr;
    // A call that reports success but gives no pending call, as libdbus does on a disconnected
    // connection, counts as not sent.
    const bool sent = dbus_connection_send_with_reply(m_bus, message, &pending, answerTimeoutMs) && pending;
    dbus_message_unref(message);
    if (!sent)
        return false;
    auto *call = new Call{this, index, isName};
    if (!dbus_pending_call_set_notify(pending, &PathBarFetch::notify, call,
                                      [](void *data) { delete static_cast<Call *>(data); })) {
        delete call;
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
        return false;
    }
    // Kept only so that the destructor can cancel and release it.
    m_pending.push_back(pending);
    return true;
}

// Runs while pump() dispatches, once per request. The reply is released only after answer() has
// copied its strings, which point into the message.
void PathBarFetch::notify(DBusPendingCall *pending, void *data)
{
    const Call *call = static_cast<const Call *>(data);
    DBusMessage *reply = dbus_pending_call_steal_reply(pending);
    call->fetch->answer(reply, call->index, call->isName);
    if (reply)
        dbus_message_unref(reply);
}

// Index -1 is the list of children; any other index is one half of a child's entry, its role or
// its name. Each half counts once in m_answered, so done() needs twice as many answers as children
// after the list: a bar of 3 buttons is done at 6.
void PathBarFetch::answer(DBusMessage *reply, int index, bool isName)
{
    // Once failed, what was read already tells nothing, so every later answer is dropped.
    if (m_failed)
        return;
    // An error reply to any one request, for a single button as much as for the list, fails the
    // whole fetch.
    if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        m_failed = true;
        return;
    }
    DBusMessageIter args;
    dbus_message_iter_init(reply, &args);
    if (index < 0) {
        // a(so): each child's application name and object path, in order.
        if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) {
            m_failed = true;
            return;
        }
        DBusMessageIter children;
        dbus_message_iter_recurse(&args, &children);
        // Paths are gathered first and requests sent only once every child has checked out, so a
        // plug found partway through sends nothing.
        QList<QByteArray> paths;
        while (dbus_message_iter_get_arg_type(&children) == DBUS_TYPE_STRUCT) {
            DBusMessageIter child;
            dbus_message_iter_recurse(&children, &child);
            const char *name = nullptr;
            const char *path = nullptr;
            if (dbus_message_iter_get_arg_type(&child) == DBUS_TYPE_STRING)
                dbus_message_iter_get_basic(&child, &name);
            dbus_message_iter_next(&child);
            if (dbus_message_iter_get_arg_type(&child) == DBUS_TYPE_OBJECT_PATH)
                dbus_message_iter_get_basic(&child, &path);
            // A child of another application (a plug) is not a button of the bar.
            if (!name || !path || m_busName != name) {
                m_failed = true;
                return;
            }
            paths.append(QByteArray(path));
            dbus_message_iter_next(&children);
        }
        // Set before the requests go out so that answered() counts the list once; with no children
        // the fetch is done at once, since 0 equals 2 × 0.
        m_listed = true;
        m_children.reserve(paths.size());
        // Child i's two requests carry index i, so their answers land in m_children[i] in whatever
        // order they come.
        for (int i = 0; i < paths.size(); ++i) {
            Gtk3PathBar::PathBarEntry entry;
            entry.key = QString::fromUtf8(paths[i]);
            m_children.append(entry);
            DBusMessage *role = dbus_message_new_method_call(m_busName.constData(), paths[i].constData(),
                                                             accessibleInterface, "GetRole");
            DBusMessage *name = dbus_message_new_method_call(m_busName.constData(), paths[i].constData(),
                                                             "org.freedesktop.DBus.Properties", "Get");
            // Properties.Get takes the interface and the property name as two string arguments; a
            // message that could not be built fails the check below.
            if (name) {
                const char *interface = accessibleInterface;
                const char *property = "Name";
                dbus_message_append_args(name, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                         DBUS_TYPE_INVALID);
            }
            // Stops at the first request that cannot go out; those already sent stay pending, and
            // their answers are dropped by the m_failed check.
            if (!role || !name || !send(role, i, false) || !send(name, i, true)) {
                m_failed = true;
                return;
            }
        }
        return;
    }
    // An answer for a child the list does not hold fails the fetch instead of indexing past
    // m_children.
    if (index >= m_children.size()) {
        m_failed = true;
        return;
    }
    Gtk3PathBar::PathBarEntry &entry = m_children[index];
    if (isName) {
        // v: a string.
        if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_VARIANT) {
            m_failed = true;
            return;
        }
        DBusMessageIter value;
        dbus_message_iter_recurse(&args, &value);
        const char *text = nullptr;
        if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRING)
            dbus_message_iter_get_basic(&value, &text);
        // A name that is not a string fails the fetch; an empty string is kept as it is.
        if (!text) {
            m_failed = true;
            return;
        }
        entry.name = QString::fromUtf8(text);
    } else {
        dbus_uint32_t role = 0;
        if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32) {
            m_failed = true;
            return;
        }
        dbus_message_iter_get_basic(&args, &role);
        // The number is taken as an AtspiRole as it is; reading() compares it only with
        // ATSPI_ROLE_TOGGLE_BUTTON.
        entry.role = AtspiRole(role);
    }
    // Counts one half of a child; the list answer is counted through m_listed instead.
    ++m_answered;
}

void PathBarFetch::pump()
{
    // Each round reads what the socket holds and hands the answers to their calls; a round that
    // hands none over ends it, and so does the end of a short slice of time: the rest is read at
    // the next look, the thread held no longer.
    constexpr qint64 sliceNs = 10'000'000;
    QElapsedTimer slice;
    slice.start();
    // Bounded by 1000 rounds and the 10 ms slice; it also ends as soon as done(), after the last
    // of the answers or a failure.
    for (int round = 0; round < 1000 && !done() && slice.nsecsElapsed() < sliceNs; ++round) {
        const qsizetype before = answered();
        // Timeout 0 writes what the socket takes and reads what is there without waiting; false
        // means the connection is gone, which fails the fetch.
        if (!dbus_connection_read_write(m_bus, 0)) {
            m_failed = true;
            return;
        }
        // Each dispatch runs notify() for a complete reply; the slice check bounds this even when
        // many replies are queued.
        while (slice.nsecsElapsed() < sliceNs && dbus_connection_dispatch(m_bus) == DBUS_DISPATCH_DATA_REMAINS) { }
        if (answered() == before)
            return; // the rest is written and read at the next look
    }
}

PathBarFetchBus::~PathBarFetchBus() { close(); }

// A private connection has to be closed by its owner before its last reference goes.
void PathBarFetchBus::close()
{
    if (!m_connection)
        return;
    dbus_connection_close(m_connection);
    dbus_connection_unref(m_connection);
    m_connection = nullptr;
}

// Reuses the connection while it is up; a dropped one is closed and reopened. Only an unknown
// address stops later attempts: a failed open is tried again on the next call, with another
// blocking request for the address.
DBusConnection *PathBarFetchBus::connection()
{
    if (m_connection && dbus_connection_get_is_connected(m_connection))
        return m_connection;
    close();
    if (m_unreachable)
        return nullptr;
    // AT_SPI_BUS_ADDRESS wins; otherwise the accessibility bus's launcher on the session bus is
    // asked, waiting at most one second.
    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusReply<QString> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 1000);
        if (reply.isValid())
            address = reply.value();
    }
    if (address.isEmpty()) {
        TN_DEBUG(QStringLiteral("[Accessibility] the accessibility bus's address is not known"));
        m_unreachable = true;
        return nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    // A private connection, not the one libdbus shares for an address, so that closing it here
    // touches no other user.
    DBusConnection *connection = dbus_connection_open_private(address.toUtf8().constData(), &error);
    // Hello has to be the first message on a bus connection; a failed registration closes and
    // drops the connection at once.
    if (connection && dbus_bus_register(connection, &error)) {
        // So that a later disconnect never ends the process.
        dbus_connection_set_exit_on_disconnect(connection, false);
        m_connection = connection;
    } else if (connection) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    // Set after a failed open or a failed registration; it is logged and freed, and m_connection
    // stays null.
    if (dbus_error_is_set(&error)) {
        TN_DEBUG(QStringLiteral("[Accessibility] no connection of its own to the accessibility bus: ")
                 + QString::fromUtf8(error.message));
        dbus_error_free(&error);
    }
    return m_connection;
}

// An empty reading until done(), and when failed; otherwise a copy in which only toggle buttons
// keep their names. A bar of two toggle buttons and a plain button gives three entries, the third
// with no name.
Gtk3PathBar::PathBarReading PathBarFetch::reading() const
{
    Gtk3PathBar::PathBarReading read;
    if (!done() || m_failed)
        return read;
    read.count = int(m_children.size());
    read.children = m_children;
    // Only a toggle button's name is the bar's.
    for (Gtk3PathBar::PathBarEntry &entry : read.children) {
        if (entry.role != ATSPI_ROLE_TOGGLE_BUTTON)
            entry.name.clear();
    }
    return read;
}

// The transport of requests (libdbus's calls, in place of its own while quick reads are under
// way) and the element's requests for its children.

#include "AtspiBackendRequests.h"

#include "DebugLog.h"

#include <QElapsedTimer>

#include <dlfcn.h>

// A request that holds the calling thread this long is told in the debug log.
constexpr qint64 kSlowRequestMs = 10;

// Whether a request of the quick reads under way was cut short (unanswered, or not made since its
// process had not answered before or the budget was spent): libatspi then reads default values
// (an empty name, an invalid role) without telling an error, and nothing read since may be
// taken for an answer, let alone kept.
bool cutShort()
{
    const AXQuickReads *quick = AXQuickReads::current();
    return (t_quickTransport && t_quickTransport->leftUnanswered()) || (quick && quick->outOfTime());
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

// --- children in one round trip ------------------------------------------------------------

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

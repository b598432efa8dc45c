#pragma once

// The requests of one element, and the transport that quick reads make them through.

#include "AtspiBackendPrivate.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

// While quick reads are under way on the thread (AXQuickReads), one request of ours (which may
// be many of libatspi's) is made through this: libatspi's requests to an application then wait
// no longer than the quick reads allow, one that goes unanswered is told to them, and once an
// application left one unanswered the further ones to it fail at once (see
// dbus_connection_send_with_reply_and_block in AtspiBackendRequests.cpp).
class QuickTransport;
inline thread_local QuickTransport *t_quickTransport = nullptr;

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

// Defined in AtspiBackendRequests.cpp.
bool cutShort();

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
            if (attribute == AXAttribute::Focused)
                return writeFocused(acc, value);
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
        const QStringList names = actionNames(action);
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

    AXResult<QList<AXElement>> childrenAtOnce() override; // in AtspiBackendRequests.cpp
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

    // The focus is given to an element through its component (true only: an element cannot be
    // told to let it go).
    static AXError writeFocused(const AccPtr &acc, const AXAttributeValue &value)
    {
        if (value.toBool() != true)
            return AXError::IllegalArgument;
        AtspiComponent *component = atspi_accessible_get_component_iface(acc.get());
        if (!component)
            return AXError::AttributeUnsupported;
        GErrorBox error;
        const gboolean ok = atspi_component_grab_focus(component, error.out());
        g_object_unref(component);
        if (error)
            return errorFrom(error);
        return ok ? AXError::Success : AXError::Failure;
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
    static QStringList actionNames(const QString &action)
    {
        if (action == AXAction::Press)
            return {QStringLiteral("click"), QStringLiteral("press"), QStringLiteral("activate")};
        if (action == AXAction::Confirm)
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
        if (X11Display *display = m_d->display) {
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

#pragma once

#include "AccessibilityNames.h"
#include "ProcessWide.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <sys/types.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

// The accessibility layer: the companion's window onto other applications' windows and
// controls. Elements, attributes and notifications carry the names the companion reasons in
// ("AXRole", "AXWindow", "AXFocusedWindowChanged", ...; named in AccessibilityNames.h); a backend
// maps the desktop's own accessibility model onto them (AtspiBackend on a real session,
// ScriptedAccessibility in tests).
//
// Every attribute read or write may be a request to another process: it blocks the calling
// (main) thread until that process answers or the messaging timeout passes.

// Result codes of accessibility requests. The numbers are part of the interface: debug texts
// print them in decimal.
enum class AXError : int {
    Success = 0,
    Failure = -25200,
    IllegalArgument = -25201,
    InvalidUIElement = -25202, // the element is gone (closed window, defunct object)
    InvalidUIElementObserver = -25203,
    CannotComplete = -25204, // the other process did not answer in time, or cannot be reached
    AttributeUnsupported = -25205,
    ActionUnsupported = -25206,
    NotificationUnsupported = -25207,
    NotImplemented = -25208,
    NotificationAlreadyRegistered = -25209,
    NotificationNotRegistered = -25210,
    APIDisabled = -25211, // accessibility is switched off on this desktop
    NoValue = -25212,
};

inline int axErrorCode(AXError error) { return int(error); }

// A value or the error that kept it from being read.
template<typename T>
struct AXResult
{
    AXError error = AXError::Success;
    T value{};

    bool ok() const { return error == AXError::Success; }
    static AXResult failure(AXError e) { return AXResult{e, T{}}; }
};

// A boxed geometry value, as "AXPosition" (a point) and "AXSize" (a size) give them.
// Coordinates are the accessibility space: desktop (X11 root) pixels, origin at the top-left
// of the virtual desktop, y growing downwards.
class AXValue
{
public:
    enum class Type { Point = 1, Size = 2, Rect = 3, Range = 4 };

    static AXValue point(QPointF p) { return AXValue(Type::Point, QRectF(p, QSizeF())); }
    static AXValue size(QSizeF s) { return AXValue(Type::Size, QRectF(QPointF(), s)); }
    static AXValue rect(QRectF r) { return AXValue(Type::Rect, r); }
    // A range: location in x, length in width.
    static AXValue range(qint64 location, qint64 length)
    {
        return AXValue(Type::Range, QRectF(double(location), 0, double(length), 0));
    }

    Type type() const { return m_type; }
    // The contents when the value is of the asked type, absent otherwise.
    std::optional<QPointF> pointValue() const;
    std::optional<QSizeF> sizeValue() const;
    std::optional<QRectF> rectValue() const;
    // A range as its location and length.
    std::optional<std::pair<qint64, qint64>> rangeValue() const;

    friend bool operator==(const AXValue &a, const AXValue &b) { return a.m_type == b.m_type && a.m_data == b.m_data; }

private:
    AXValue(Type type, QRectF data)
        : m_type(type)
        , m_data(data)
    {
    }
    Type m_type;
    QRectF m_data;
};

class AXAttributeValue;
class AXElementImpl;

// A reference to one element of another application (or the system-wide element). A value
// type: copies refer to the same element. Two references are equal when they denote the same
// element, even when they were obtained separately (two reads of "AXParent" give equal
// elements); never compare the addresses of the underlying objects. A default-constructed
// AXElement is null: it denotes nothing, equals only another null one, and every request on
// it fails with IllegalArgument.
class AXElement
{
public:
    AXElement() = default;
    explicit AXElement(std::shared_ptr<AXElementImpl> impl)
        : m_impl(std::move(impl))
    {
    }

    bool isNull() const { return !m_impl; }
    AXElementImpl *impl() const { return m_impl.get(); }

    // One request: the value of the named attribute.
    AXResult<AXAttributeValue> copyAttributeValue(const QString &attribute) const;
    // One request: writes the attribute ("AXValue" of a text field).
    AXError setAttributeValue(const QString &attribute, const AXAttributeValue &value) const;
    // One request: whether the attribute can be written.
    AXResult<bool> isAttributeSettable(const QString &attribute) const;
    // One request: performs an action of the element ("AXPress" for a button, "AXConfirm" for
    // a text field: what pressing Return in it does). CannotComplete: the action was asked for
    // and not answered in time; it may have been done, and is not asked for again. Failure:
    // it was not done (refused, or never asked for since the element's process did not
    // answer the reads before it); it may be asked for again.
    AXError performAction(const QString &action) const;
    // The process that owns the element (no request to that process).
    AXResult<pid_t> pid() const;
    // The window-system number of the top-level window that holds the element (on X11: the
    // client window id), 0 never being a valid answer.
    AXResult<quint32> windowNumber() const;
    // How long a request on this element may wait for the other process; on the system-wide
    // element it sets the default for every element. 0 restores the backend's default.
    AXError setMessagingTimeout(double seconds) const;
    // The children, as "AXChildren" tells them, in one round trip to the other process where
    // the backend can: a file list of thousands of cells costs a round trip a cell otherwise.
    AXResult<QList<AXElement>> childrenAtOnce() const;
    // How many children, and the child at `index`: one request each where the backend can, so
    // that a list of thousands of rows is asked only for the few it is read at (a list that
    // makes its rows' elements as they are asked for never makes the others).
    AXResult<qsizetype> childCount() const;
    AXResult<AXElement> childAtIndex(qsizetype index) const;

private:
    std::shared_ptr<AXElementImpl> m_impl;
};

// The value of an attribute: nothing (an empty answer), a string, an element, a list of
// elements, a boxed geometry value, a URL, a Boolean or a number.
class AXAttributeValue
{
public:
    using Storage = std::variant<std::monostate, QString, AXElement, QList<AXElement>, AXValue, QUrl, bool, double>;

    AXAttributeValue() = default;
    AXAttributeValue(const QString &s)
        : m_v(s)
    {
    }
    AXAttributeValue(const char *s)
        : m_v(QString::fromUtf8(s))
    {
    }
    AXAttributeValue(const AXElement &e)
        : m_v(e)
    {
    }
    AXAttributeValue(const QList<AXElement> &list)
        : m_v(list)
    {
    }
    AXAttributeValue(const AXValue &v)
        : m_v(v)
    {
    }
    AXAttributeValue(const QUrl &u)
        : m_v(u)
    {
    }
    AXAttributeValue(bool b)
        : m_v(b)
    {
    }
    AXAttributeValue(double d)
        : m_v(d)
    {
    }
    AXAttributeValue(int i)
        : m_v(double(i))
    {
    }

    bool isEmpty() const { return std::holds_alternative<std::monostate>(m_v); }
    bool isString() const { return std::holds_alternative<QString>(m_v); }
    bool isElement() const { return std::holds_alternative<AXElement>(m_v); }
    bool isElementArray() const { return std::holds_alternative<QList<AXElement>>(m_v); }
    bool isValue() const { return std::holds_alternative<AXValue>(m_v); }
    bool isURL() const { return std::holds_alternative<QUrl>(m_v); }
    bool isBool() const { return std::holds_alternative<bool>(m_v); }
    bool isNumber() const { return std::holds_alternative<double>(m_v); }

    // The contents when the value has that type, absent otherwise.
    std::optional<QString> toString() const { return get<QString>(); }
    std::optional<AXElement> toElement() const { return get<AXElement>(); }
    std::optional<QList<AXElement>> toElementArray() const { return get<QList<AXElement>>(); }
    std::optional<AXValue> toValue() const { return get<AXValue>(); }
    std::optional<QUrl> toURL() const { return get<QUrl>(); }
    std::optional<bool> toBool() const { return get<bool>(); }
    std::optional<double> toNumber() const { return get<double>(); }

    const Storage &storage() const { return m_v; }
    friend bool operator==(const AXAttributeValue &a, const AXAttributeValue &b) { return a.m_v == b.m_v; }

private:
    template<typename T>
    std::optional<T> get() const
    {
        if (const T *p = std::get_if<T>(&m_v))
            return *p;
        return std::nullopt;
    }
    Storage m_v;
};

// What a backend implements for each element it hands out.
class AXElementImpl
{
public:
    virtual ~AXElementImpl() = default;

    virtual AXResult<AXAttributeValue> copyAttributeValue(const QString &attribute) = 0;
    virtual AXError setAttributeValue(const QString &attribute, const AXAttributeValue &value) = 0;
    virtual AXResult<bool> isAttributeSettable(const QString &attribute) = 0;
    virtual AXError performAction(const QString &action) = 0;
    virtual AXResult<pid_t> pid() = 0;
    virtual AXResult<quint32> windowNumber() = 0;
    virtual AXError setMessagingTimeout(double seconds) = 0;
    // By default the children are read as "AXChildren".
    virtual AXResult<QList<AXElement>> childrenAtOnce();
    // By default both are read from "AXChildren".
    virtual AXResult<qsizetype> childCount();
    virtual AXResult<AXElement> childAtIndex(qsizetype index);

    // Same element (the other object may come from another read); must agree with hash().
    // Only ever called with objects of the same backend.
    virtual bool isEqual(const AXElementImpl &other) const = 0;
    virtual size_t hash() const = 0;
};

// Called on the main thread with the element the notification is about and its name
// ("AXFocusedWindowChanged", "AXUIElementDestroyed", "AXValueChanged", ...).
using AXObserverCallback = std::function<void(const AXElement &element, const QString &notification)>;

// Delivers notifications of one process. Registering on the application element of that
// process covers every element of it; registering on one element covers that element.
// Deliveries stop when invalidate() is called or the last reference is dropped.
class AXObserver
{
public:
    virtual ~AXObserver() = default;
    // NotificationAlreadyRegistered when the pair is already registered.
    virtual AXError addNotification(const AXElement &element, const QString &notification) = 0;
    virtual AXError removeNotification(const AXElement &element, const QString &notification) = 0;
    // Takes the observer off the main loop: no callback runs after this returns.
    virtual void invalidate() = 0;
    virtual pid_t pid() const = 0;
};

// The process-wide entry points of a backend.
class AccessibilityBackend : public ProcessWide<AccessibilityBackend>
{
public:
    using TrustObserverId = quint64;

    virtual ~AccessibilityBackend() = default;

    // The application element of a process (role "AXApplication"; "AXFocusedWindow",
    // "AXFocusedUIElement" and "AXChildren" are its windows). No request is made here.
    virtual AXElement applicationElement(pid_t pid) = 0;
    // The element that answers "AXFocusedUIElement" and "AXFocusedApplication" for the whole
    // desktop; its messaging timeout is the default for all requests.
    virtual AXElement systemWideElement() = 0;

    // A notification observer for a process; callbacks run on the main thread.
    virtual AXResult<std::shared_ptr<AXObserver>> createObserver(pid_t pid, AXObserverCallback callback) = 0;

    // Whether this process may read other applications (on Linux: the desktop's
    // accessibility switch is on).
    virtual bool isProcessTrusted() = 0;
    // As isProcessTrusted(); with prompt true and no trust yet, asks for it (on Linux: turns
    // the desktop's accessibility switch on). Answers the trust as it was before the prompt.
    virtual bool isProcessTrustedWithPrompt(bool prompt) = 0;
    // Runs `callback` on the main thread whenever the trust may have changed (the
    // system-wide "accessibility API changed" notice); readers re-check isProcessTrusted().
    virtual TrustObserverId observeTrustChanges(std::function<void()> callback) = 0;
    virtual void removeTrustObserver(TrustObserverId id) = 0;

    // A backend for which accessibility is off (every request fails with APIDisabled, trust is
    // false): what current() hands out until the program installs its backend.
    static AccessibilityBackend &none();
};

using AccessibilityBackendScope = AccessibilityBackend::Scope;

// What a piece of work read in full while it ran in quick reads, kept over the turns of the event
// loop that the work takes (a look ahead cut into turns by its budget): each turn runs the work
// anew, and what an earlier turn was told in full is answered from here, without a request, so
// that the turn goes on from where the one before stopped. A read is kept only while nothing of
// its scope was cut short: after a request went unanswered or the budget ran out, even a read that
// tells success may hold default values (see AXQuickReads). Element and attribute reads only;
// what the application tells may have changed since, so a memo lives no longer than the work.
class AXReadMemo
{
public:
    std::optional<AXResult<AXAttributeValue>> find(const AXElement &element, const QString &attribute) const;
    void keep(const AXElement &element, const QString &attribute, const AXResult<AXAttributeValue> &result);
    qsizetype size() const { return m_reads.size(); }
    void clear() { m_reads.clear(); }

private:
    QHash<std::pair<AXElement, QString>, AXResult<AXAttributeValue>> m_reads;
};

// Work that is tried again later when it cannot finish (following which dialog has the focus,
// reading the folder it shows, a look ahead) must not hold the main thread while another
// application is too busy to answer: a dialog listing a folder of 200,000 files answers nothing
// for seconds at a time. While an AXQuickReads lives, each round trip to another process waits
// at most `timeout` seconds for it (the backend applies the limit to its own round trips, several
// of which may lie behind one request); one that goes unanswered, or a request that fails with
// CannotComplete, marks the process unanswered, and the scope's further requests to it fail at
// once with CannotComplete. What was read may then be incomplete, even where a request answered
// success: the work asks unanswered() before it concludes anything, and tries again later.
//
// A process that left a request unanswered stays so for the scopes opened within
// `unansweredMemory` seconds after (on the main scheduler's clock), unless it is forgotten before:
// their requests to it fail at once, so that several pieces of work in a row do not each wait
// on it. Requests made while no
// scope lives (a navigation driving a dialog) keep the messaging timeout set on the element,
// whatever a scope learned before. Scopes nest: an inner one starts from what the one around it
// knows (and waits no longer than it) and hands back what it learned. A scope covers the
// requests of the thread that opened it.
//
// A scope may also be given a `budget`: the time its requests may go on being made, from when
// it opens (inner scopes end no later). An application that answers, but slowly (a dialog being
// built, or listing), would otherwise hold the thread for many such answers in a row. Past the
// budget, the scope's further requests fail at once with CannotComplete and outOfTime() tells
// so: the work is as incomplete as with a request left unanswered, and is taken up again later,
// where what was read before (kept by the backend, or in the scope's `memo`) makes it go further.
// The process is not marked unanswered for that. An inner scope without a memo of its own reads
// through the one around it.
class AXQuickReads
{
public:
    static constexpr double unansweredMemory = 0.1;
    static constexpr double noBudget = std::numeric_limits<double>::infinity();

    explicit AXQuickReads(double timeout, double budget = noBudget, AXReadMemo *memo = nullptr);
    ~AXQuickReads();
    AXQuickReads(const AXQuickReads &) = delete;
    AXQuickReads &operator=(const AXQuickReads &) = delete;

    // The innermost scope alive, or null.
    static AXQuickReads *current();
    // Forgets that `pid` left a request unanswered (for the calling thread's scopes opened
    // from now on): it told that it now answers, as a process that just joined the bus.
    static void forgetUnanswered(pid_t pid);

    double timeout() const { return m_timeout; }
    // Whether a request of this scope went unanswered: to `pid`, or to any process.
    // unanswered() also tells a scope out of time.
    bool unanswered(pid_t pid) const { return m_unanswered.contains(pid); }
    bool unanswered() const { return !m_unanswered.isEmpty() || m_outOfTime; }
    // Whether a request was refused because the budget was spent.
    bool outOfTime() const { return m_outOfTime; }
    // Whether the budget is spent, by the clock now (and from then on: outOfTime()). A backend
    // asks before each of the round trips that one request may take.
    bool budgetSpent();
    // When the budget ends, on the budgets' clock (noBudget when the scope has none).
    double deadline() const { return m_deadline; }
    // The seconds left of the budget by the clock now (noBudget when the scope has none): a
    // backend waits no longer for one round trip.
    double timeLeft() const;
    // Told by a backend: a round trip was cut short for want of time (the budget's end). The
    // scope is out of time from now on.
    void endBudget() { m_outOfTime = true; }
    // Told by a backend: a round trip to `pid` went unanswered.
    void noteUnanswered(pid_t pid);
    // Told by a backend: a read cut short kept what it had read so far, and the next one goes on
    // from there (a list of a thousand elements read over several scopes). The work is not told
    // it in its memo, but it moved on: it goes on soon, with the same budget.
    void noteProgress() { m_progressed = true; }
    bool progressed() const { return m_progressed; }

    // The clock of the budgets, in seconds (a monotonic clock); tests put one of their own.
    using Clock = double (*)();
    static void setClock(Clock clock);

    // For the requests themselves: the scope's gate around one request on `impl`.
    AXResult<AXAttributeValue> copyAttributeValue(const AXElement &element, const QString &attribute);
    AXError setAttributeValue(AXElementImpl &impl, const QString &attribute, const AXAttributeValue &value);
    AXResult<bool> isAttributeSettable(AXElementImpl &impl, const QString &attribute);
    AXError performAction(AXElementImpl &impl, const QString &action);
    AXResult<quint32> windowNumber(AXElementImpl &impl);

private:
    template<typename Request>
    auto gate(AXElementImpl &impl, Request request) -> decltype(request());

    AXQuickReads *m_outer;
    double m_timeout;
    double m_deadline; // on the budgets' clock
    bool m_outOfTime = false;
    bool m_progressed = false;
    AXReadMemo *m_memo;
    // The processes that left a request unanswered; 0 for the system-wide element's requests.
    QSet<pid_t> m_unanswered;
};

// ---- inline forwards ----

inline AXResult<AXAttributeValue> AXElement::copyAttributeValue(const QString &attribute) const
{
    if (!m_impl)
        return AXResult<AXAttributeValue>::failure(AXError::IllegalArgument);
    if (AXQuickReads *quick = AXQuickReads::current())
        return quick->copyAttributeValue(*this, attribute);
    return m_impl->copyAttributeValue(attribute);
}

inline AXError AXElement::setAttributeValue(const QString &attribute, const AXAttributeValue &value) const
{
    if (!m_impl)
        return AXError::IllegalArgument;
    if (AXQuickReads *quick = AXQuickReads::current())
        return quick->setAttributeValue(*m_impl, attribute, value);
    return m_impl->setAttributeValue(attribute, value);
}

inline AXResult<bool> AXElement::isAttributeSettable(const QString &attribute) const
{
    if (!m_impl)
        return AXResult<bool>::failure(AXError::IllegalArgument);
    if (AXQuickReads *quick = AXQuickReads::current())
        return quick->isAttributeSettable(*m_impl, attribute);
    return m_impl->isAttributeSettable(attribute);
}

inline AXError AXElement::performAction(const QString &action) const
{
    if (!m_impl)
        return AXError::IllegalArgument;
    if (AXQuickReads *quick = AXQuickReads::current())
        return quick->performAction(*m_impl, action);
    return m_impl->performAction(action);
}

inline AXResult<pid_t> AXElement::pid() const
{
    return m_impl ? m_impl->pid() : AXResult<pid_t>::failure(AXError::IllegalArgument);
}

inline AXResult<quint32> AXElement::windowNumber() const
{
    if (!m_impl)
        return AXResult<quint32>::failure(AXError::IllegalArgument);
    if (AXQuickReads *quick = AXQuickReads::current())
        return quick->windowNumber(*m_impl);
    return m_impl->windowNumber();
}

inline AXError AXElement::setMessagingTimeout(double seconds) const
{
    return m_impl ? m_impl->setMessagingTimeout(seconds) : AXError::IllegalArgument;
}

inline AXResult<QList<AXElement>> AXElementImpl::childrenAtOnce()
{
    const AXResult<AXAttributeValue> r = copyAttributeValue(AXAttribute::Children);
    if (!r.ok())
        return AXResult<QList<AXElement>>::failure(r.error);
    const std::optional<QList<AXElement>> children = r.value.toElementArray();
    return children ? AXResult<QList<AXElement>>{AXError::Success, *children}
                    : AXResult<QList<AXElement>>::failure(AXError::Failure);
}

inline AXResult<QList<AXElement>> AXElement::childrenAtOnce() const
{
    if (!m_impl)
        return AXResult<QList<AXElement>>::failure(AXError::IllegalArgument);
    // Quick reads keep to their gate: the plain attribute.
    if (AXQuickReads::current()) {
        const AXResult<AXAttributeValue> r = copyAttributeValue(AXAttribute::Children);
        const std::optional<QList<AXElement>> children = r.ok() ? r.value.toElementArray() : std::nullopt;
        if (!children)
            return AXResult<QList<AXElement>>::failure(r.ok() ? AXError::Failure : r.error);
        return {AXError::Success, *children};
    }
    return m_impl->childrenAtOnce();
}

inline AXResult<qsizetype> AXElementImpl::childCount()
{
    const AXResult<QList<AXElement>> r = childrenAtOnce();
    return r.ok() ? AXResult<qsizetype>{AXError::Success, r.value.size()} : AXResult<qsizetype>::failure(r.error);
}

inline AXResult<AXElement> AXElementImpl::childAtIndex(qsizetype index)
{
    const AXResult<QList<AXElement>> r = childrenAtOnce();
    if (!r.ok())
        return AXResult<AXElement>::failure(r.error);
    if (index < 0 || index >= r.value.size())
        return AXResult<AXElement>::failure(AXError::IllegalArgument);
    return {AXError::Success, r.value.at(index)};
}

inline AXResult<qsizetype> AXElement::childCount() const
{
    if (!m_impl)
        return AXResult<qsizetype>::failure(AXError::IllegalArgument);
    // Quick reads keep to their gate: the plain attribute.
    if (AXQuickReads::current()) {
        const AXResult<AXAttributeValue> r = copyAttributeValue(AXAttribute::Children);
        const std::optional<QList<AXElement>> children = r.ok() ? r.value.toElementArray() : std::nullopt;
        if (!children)
            return AXResult<qsizetype>::failure(r.ok() ? AXError::Failure : r.error);
        return {AXError::Success, children->size()};
    }
    return m_impl->childCount();
}

inline AXResult<AXElement> AXElement::childAtIndex(qsizetype index) const
{
    if (!m_impl)
        return AXResult<AXElement>::failure(AXError::IllegalArgument);
    if (AXQuickReads::current()) {
        const AXResult<AXAttributeValue> r = copyAttributeValue(AXAttribute::Children);
        const std::optional<QList<AXElement>> children = r.ok() ? r.value.toElementArray() : std::nullopt;
        if (!children)
            return AXResult<AXElement>::failure(r.ok() ? AXError::Failure : r.error);
        if (index < 0 || index >= children->size())
            return AXResult<AXElement>::failure(AXError::IllegalArgument);
        return {AXError::Success, children->at(index)};
    }
    return m_impl->childAtIndex(index);
}

// Same element (the desktop's notion of equality, not the identity of the reference).
inline bool operator==(const AXElement &a, const AXElement &b)
{
    if (a.impl() == b.impl())
        return true;
    if (!a.impl() || !b.impl())
        return false;
    return a.impl()->isEqual(*b.impl());
}

inline bool operator!=(const AXElement &a, const AXElement &b) { return !(a == b); }

inline size_t qHash(const AXElement &element, size_t seed = 0)
{
    return element.impl() ? qHash(quint64(element.impl()->hash()), seed) : qHash(quint64(0), seed);
}

namespace std {
template<>
struct hash<AXElement>
{
    size_t operator()(const AXElement &e) const { return qHash(e, 0); }
};
} // namespace std

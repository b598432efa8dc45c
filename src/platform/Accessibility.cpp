/*
 * Implements the typed getters of AXValue, the disabled backend that AccessibilityBackend::none()
 * hands out, and the quick-reads scopes through which element requests pass. Scopes form a
 * per-thread chain linked through m_outer. The constructor pushes a scope and inherits limits and
 * knowledge from the outer one; the destructor pops it and merges what it learned back out. Each
 * request goes through gate(), which refuses at once for a process already marked unanswered or
 * once the budget is spent, and otherwise makes the request. The thread-local g_unansweredAt
 * carries unanswered processes across successive top-level scopes for unansweredMemory seconds,
 * while budgets run on a separate, replaceable clock.
 */
#include "Accessibility.h"

#include "Scheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>

// A point is kept as the top-left of an empty rect, so it comes back from topLeft(); a value of
// any other type gives nothing.
std::optional<QPointF> AXValue::pointValue() const
{
    if (m_type != Type::Point)
        return std::nullopt;
    return m_data.topLeft();
}

std::optional<QSizeF> AXValue::sizeValue() const
{
    if (m_type != Type::Size)
        return std::nullopt;
    return m_data.size();
}

std::optional<QRectF> AXValue::rectValue() const
{
    if (m_type != Type::Rect)
        return std::nullopt;
    return m_data;
}

// A range is kept as x = location and width = length, and is converted back to integers here:
// range(5, 3) is stored as QRectF(5, 0, 3, 0) and gives {5, 3}.
std::optional<std::pair<qint64, qint64>> AXValue::rangeValue() const
{
    if (m_type != Type::Range)
        return std::nullopt;
    return std::pair<qint64, qint64>(qint64(m_data.x()), qint64(m_data.width()));
}

namespace {

// What the program sees before a real backend is installed: accessibility is off.
class DisabledBackend final : public AccessibilityBackend
{
    // Knows only its pid; every request except pid() fails with APIDisabled.
    class Element final : public AXElementImpl
    {
    public:
        explicit Element(pid_t pid)
            : m_pid(pid)
        {
        }
        AXResult<AXAttributeValue> copyAttributeValue(const QString &) override
        {
            return AXResult<AXAttributeValue>::failure(AXError::APIDisabled);
        }
        AXError setAttributeValue(const QString &, const AXAttributeValue &) override { return AXError::APIDisabled; }
        AXResult<bool> isAttributeSettable(const QString &) override
        {
            return AXResult<bool>::failure(AXError::APIDisabled);
        }
        AXError performAction(const QString &) override { return AXError::APIDisabled; }
        AXResult<pid_t> pid() override
        {
            // The system-wide element is made with pid 0 (see systemWideElement), so it answers
            // IllegalArgument here rather than naming a process.
            if (m_pid <= 0)
                return AXResult<pid_t>::failure(AXError::IllegalArgument);
            return {AXError::Success, m_pid};
        }
        AXResult<quint32> windowNumber() override { return AXResult<quint32>::failure(AXError::APIDisabled); }
        AXError setMessagingTimeout(double) override { return AXError::APIDisabled; }
        // An element of another implementation type is never equal; equal pids give equal hash()
        // values, as the contract requires.
        bool isEqual(const AXElementImpl &other) const override
        {
            const auto *o = dynamic_cast<const Element *>(&other);
            return o && o->m_pid == m_pid;
        }
        size_t hash() const override { return size_t(m_pid); }

    private:
        pid_t m_pid;
    };

public:
    AXElement applicationElement(pid_t pid) override { return AXElement(std::make_shared<Element>(pid)); }
    AXElement systemWideElement() override { return AXElement(std::make_shared<Element>(0)); }
    AXResult<std::shared_ptr<AXObserver>> createObserver(pid_t, AXObserverCallback) override
    {
        return AXResult<std::shared_ptr<AXObserver>>::failure(AXError::APIDisabled);
    }
    bool isProcessTrusted() override { return false; }
    bool isProcessTrustedWithPrompt(bool) override { return false; }
    // Every registration gets id 0 and removal ignores it, since this backend reports no trust
    // change.
    TrustObserverId observeTrustChanges(std::function<void()>) override { return 0; }
    void removeTrustObserver(TrustObserverId) override { }
};

} // namespace

// A function-local static is built once, on first call, and every call returns that same object.
AccessibilityBackend &AccessibilityBackend::none()
{
    static DisabledBackend backend;
    return backend;
}

// ---- quick reads -------------------------------------------------------------------------------

namespace {

// Of the calling thread: a scope covers the requests of the thread that opened it.
thread_local AXQuickReads *g_quickReads = nullptr;
// When each process last left a request of a scope unanswered (the scheduler's time).
thread_local QHash<pid_t, double> g_unansweredAt;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Atomic, so that setClock() on one thread and the budget reads on another do not race on the
// function pointer.
std::atomic<AXQuickReads::Clock> g_budgetClock{steadySeconds};

// Only CannotComplete counts as unanswered: InvalidUIElement or APIDisabled are answers, and they
// do not mark the process.
template<typename T>
bool failed(const AXResult<T> &result)
{
    return result.error == AXError::CannotComplete;
}

bool failed(AXError error) { return error == AXError::CannotComplete; }

// The null pointer serves only to pick the overload matching gate's Result, which is either an
// AXResult<T> or a bare AXError.
template<typename T>
AXResult<T> cannotComplete(const AXResult<T> *)
{
    return AXResult<T>::failure(AXError::CannotComplete);
}

AXError cannotComplete(const AXError *) { return AXError::CannotComplete; }

} // namespace

std::optional<AXResult<AXAttributeValue>> AXReadMemo::find(const AXElement &element, const QString &attribute) const
{
    const auto it = m_reads.constFind({element, attribute});
    return it == m_reads.constEnd() ? std::nullopt : std::optional<AXResult<AXAttributeValue>>(*it);
}

void AXReadMemo::keep(const AXElement &element, const QString &attribute, const AXResult<AXAttributeValue> &result)
{
    m_reads.insert({element, attribute}, result);
}

// With budget 0.05 and the clock at 100.0, the deadline is 100.05. A nested scope takes the
// smaller timeout and deadline of itself and its outer scope, starts with the outer scope's
// unanswered set and out-of-time flag, and reads through the outer memo when it has none of its
// own.
AXQuickReads::AXQuickReads(double timeout, double budget, AXReadMemo *memo)
    : m_outer(g_quickReads)
    , m_timeout(timeout)
    , m_deadline(budget < noBudget ? g_budgetClock.load()() + budget : noBudget)
    , m_memo(memo)
{
    if (m_outer) {
        if (!m_memo)
            m_memo = m_outer->m_memo;
        m_unanswered = m_outer->m_unanswered;
        m_timeout = std::min(m_timeout, m_outer->m_timeout);
        m_deadline = std::min(m_deadline, m_outer->m_deadline);
        m_outOfTime = m_outer->m_outOfTime;
    } else if (!g_unansweredAt.isEmpty()) {
        const double now = Scheduler::main().now();
        // A clock that went back (another scheduler took over) forgets too.
        g_unansweredAt.removeIf(
            [now](const auto &entry) { return now < entry.value() || now - entry.value() >= unansweredMemory; });
        for (auto it = g_unansweredAt.constBegin(); it != g_unansweredAt.constEnd(); ++it)
            m_unanswered.insert(it.key());
    }
    // Set last, because m_outer was read from the old value above.
    g_quickReads = this;
}

void AXQuickReads::noteUnanswered(pid_t pid)
{
    m_unanswered.insert(pid);
    // Stamped with the main scheduler's time, so that top-level scopes opened soon after also
    // refuse this pid.
    g_unansweredAt.insert(pid, Scheduler::main().now());
}

AXQuickReads::~AXQuickReads()
{
    // Scopes have to end in reverse order of opening on the same thread, since this restores
    // whatever was current when the scope opened.
    g_quickReads = m_outer;
    if (m_outer) {
        m_outer->m_unanswered.unite(m_unanswered);
        m_outer->m_outOfTime = m_outer->m_outOfTime || m_outOfTime;
        m_outer->m_progressed = m_outer->m_progressed || m_progressed;
    }
}

// A null clock puts the steady clock back.
void AXQuickReads::setClock(Clock clock) { g_budgetClock.store(clock ? clock : steadySeconds); }

AXQuickReads *AXQuickReads::current() { return g_quickReads; }

// With deadline 100.05 and the clock at 100.02, 0.03 is left; past the deadline the value turns
// negative.
double AXQuickReads::timeLeft() const { return m_deadline < noBudget ? m_deadline - g_budgetClock.load()() : noBudget; }

void AXQuickReads::forgetUnanswered(pid_t pid) { g_unansweredAt.remove(pid); }

bool AXQuickReads::budgetSpent()
{
    // The flag is sticky: once set, it stays set, even if a test clock is later moved back.
    if (!m_outOfTime && m_deadline < noBudget && g_budgetClock.load()() >= m_deadline)
        m_outOfTime = true;
    return m_outOfTime;
}

template<typename Request>
auto AXQuickReads::gate(AXElementImpl &impl, Request request) -> decltype(request())
{
    using Result = decltype(request());
    // The pid comes from the element without a request; an element whose pid cannot be read is
    // counted under 0, together with the system-wide element.
    const AXResult<pid_t> owner = impl.pid();
    const pid_t pid = owner.ok() ? owner.value : 0;
    if (m_unanswered.contains(pid))
        return cannotComplete(static_cast<const Result *>(nullptr));
    if (budgetSpent())
        return cannotComplete(static_cast<const Result *>(nullptr));
    Result result = request();
    // A request cut short by the budget was answered as far as it went.
    if (failed(result) && !m_outOfTime)
        noteUnanswered(pid);
    return result;
}

AXResult<AXAttributeValue> AXQuickReads::copyAttributeValue(const AXElement &element, const QString &attribute)
{
    AXElementImpl &impl = *element.impl();
    if (!m_memo)
        return gate(impl, [&] { return impl.copyAttributeValue(attribute); });
    // A memo hit returns before the gate, so it answers even for a process now marked unanswered
    // or after the budget is spent.
    if (std::optional<AXResult<AXAttributeValue>> kept = m_memo->find(element, attribute))
        return *kept;
    const AXResult<AXAttributeValue> result = gate(impl, [&] { return impl.copyAttributeValue(attribute); });
    // Once anything of the scope was cut short, no read is an answer any more.
    if (!failed(result) && !unanswered())
        m_memo->keep(element, attribute, result);
    return result;
}

AXError AXQuickReads::setAttributeValue(AXElementImpl &impl, const QString &attribute, const AXAttributeValue &value)
{
    return gate(impl, [&] { return impl.setAttributeValue(attribute, value); });
}

AXResult<bool> AXQuickReads::isAttributeSettable(AXElementImpl &impl, const QString &attribute)
{
    return gate(impl, [&] { return impl.isAttributeSettable(attribute); });
}

AXError AXQuickReads::performAction(AXElementImpl &impl, const QString &action)
{
    bool asked = false;
    // The flag tells a refusal by the gate apart from a CannotComplete returned by the backend;
    // only a refusal becomes Failure, which tells the caller the action was never sent.
    const AXError error = gate(impl, [&] {
        asked = true;
        return impl.performAction(action);
    });
    // Refused by the gate: nothing was done (see AXElement::performAction).
    return asked ? error : AXError::Failure;
}

AXResult<quint32> AXQuickReads::windowNumber(AXElementImpl &impl)
{
    return gate(impl, [&] { return impl.windowNumber(); });
}

/*
 * Walks a dialog's accessibility tree depth first, a slice at a time on the main scheduler, and
 * collects the processes other than the host that own its elements. `start` seeds a stack of
 * levels with the dialog and schedules the first `step`. Each step visits elements until the
 * budget, the slice or the request time runs out, then schedules the next one. The walk stops
 * silently once the last owner drops it, or hands the set to `done` once the budget is spent or no
 * levels remain.
 */
#include "DialogProcessWalk.h"

#include "AccessibilityHelpers.h"
#include "DialogRecognition.h"

std::shared_ptr<DialogProcessWalk> DialogProcessWalk::start(const AXElement &dialog, pid_t host, int budget,
                                                            int maxDepth, Done done)
{
    // The constructor is private, hence `new`; the walk must be owned by a shared_ptr before
    // `scheduleStep`, which takes a weak reference.
    std::shared_ptr<DialogProcessWalk> walk(new DialogProcessWalk(host, budget, maxDepth, std::move(done)));
    walk->m_pending.append({{dialog}, 0, 0});
    walk->scheduleStep();
    return walk;
}

DialogProcessWalk::DialogProcessWalk(pid_t host, int budget, int maxDepth, Done done)
    : m_host(host)
    , m_budget(budget)
    , m_maxDepth(maxDepth)
    , m_done(std::move(done))
{
}

DialogProcessWalk::~DialogProcessWalk() { m_next.cancel(); }

void DialogProcessWalk::scheduleStep(double delay)
{
    m_next = Scheduler::main().after(delay, [weak = weak_from_this()] {
        if (const std::shared_ptr<DialogProcessWalk> walk = weak.lock())
            walk->step();
    });
}

void DialogProcessWalk::step()
{
    const double sliceEnd = Scheduler::main().now() + slice;
    const AXQuickReads quick(quickReadTimeout, requestBudget);
    for (int visited = 0; m_budget > 0 && !m_pending.isEmpty();) {
        // At least one element is visited per slice, so a walk whose clock already passed the
        // slice still moves on.
        if (visited > 0 && Scheduler::main().now() >= sliceEnd)
            break;
        Level &level = m_pending.last();
        if (level.next >= level.elements.size()) {
            m_pending.removeLast();
            continue;
        }
        const AXElement element = level.elements.at(level.next);
        const int depth = level.depth;
        QList<AXElement> children;
        if (depth < m_maxDepth) {
            const AXResult<AXAttributeValue> read = element.copyAttributeValue(AXAttribute::Children);
            // `level.next` is not yet advanced, so the next turn reads this same element again.
            if (quick.outOfTime() && visited > 0) {
                // The rest at the next turn, from this element.
                scheduleStep();
                return;
            }
            // `m_pauses` counts over the whole walk; once it reaches `busyPauses`, the element is
            // visited with whatever its read gave.
            if ((read.error == AXError::CannotComplete || quick.outOfTime()) && m_pauses < busyPauses) {
                // The dialog is busy: the same element again once it may answer, rather than a
                // walk that ends without the parts below it.
                ++m_pauses;
                scheduleStep(busyRetry);
                return;
            }
            if (read.ok())
                children = read.value.toElementArray().value_or(QList<AXElement>());
        }
        // Every visited element spends budget, including those at `maxDepth` whose children are
        // not read.
        ++level.next;
        --m_budget;
        ++visited;
        const AXResult<pid_t> owner = element.pid();
        if (owner.ok() && owner.value != m_host)
            m_others.insert(owner.value);
        if (!children.isEmpty())
            m_pending.append({std::move(children), 0, depth + 1});
    }
    if (m_budget > 0 && !m_pending.isEmpty()) {
        scheduleStep();
        return;
    }
    // The owner may drop the walk from `done`: this call holds it until the end.
    const std::shared_ptr<DialogProcessWalk> self = shared_from_this();
    // Moved out and cleared so that `done` runs at most once.
    const Done done = std::move(m_done);
    m_done = {};
    if (done)
        done(m_others);
}

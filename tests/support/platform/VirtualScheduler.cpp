/*
 * Keeps a virtual clock and a queue of tasks ordered by due time and then by a running sequence
 * number, so tasks due at the same time run first-in first-out. advance runs every task due up to
 * its target, taking the lock only to pop each entry so that a task can schedule more. step runs
 * at most one task.
 */
#include "VirtualScheduler.h"

#include <QMutexLocker>

#include <algorithm>

double VirtualScheduler::now() const
{
    QMutexLocker guard(&m_lock);
    return m_now;
}

void VirtualScheduler::schedule(double delaySeconds, TaskHandle handle, Task task)
{
    QMutexLocker guard(&m_lock);
    const double due = m_now + std::max(0.0, delaySeconds);
    // The sequence number breaks ties: tasks due at 1.0 with sequences 3 and 4 run 3 first. A
    // negative delay counts as zero.
    m_queue.emplace(std::make_pair(due, m_sequence++), Entry{std::move(handle), std::move(task)});
}

void VirtualScheduler::advance(double seconds)
{
    double target;
    {
        QMutexLocker guard(&m_lock);
        target = m_now + std::max(0.0, seconds);
    }
    for (;;) {
        Entry entry;
        {
            QMutexLocker guard(&m_lock);
            auto first = m_queue.begin();
            if (first == m_queue.end() || first->first.first > target) {
                m_now = target;
                return;
            }
            // max keeps the clock from moving backwards when an entry was already due before now.
            m_now = std::max(m_now, first->first.first);
            entry = std::move(first->second);
            m_queue.erase(first);
        }
        // Run without the lock: the task may schedule more work.
        if (!entry.handle.isCancelled())
            entry.task();
    }
}

bool VirtualScheduler::step(double seconds)
{
    Entry entry;
    {
        QMutexLocker guard(&m_lock);
        const double target = m_now + std::max(0.0, seconds);
        auto first = m_queue.begin();
        // Cancelled entries are erased first, so they can never be the task step runs or make it
        // answer true.
        while (first != m_queue.end() && first->second.handle.isCancelled())
            first = m_queue.erase(first);
        if (first == m_queue.end() || first->first.first > target)
            return false;
        m_now = std::max(m_now, first->first.first);
        entry = std::move(first->second);
        m_queue.erase(first);
    }
    entry.task();
    return true;
}

int VirtualScheduler::pendingCount() const
{
    QMutexLocker guard(&m_lock);
    int count = 0;
    for (const auto &[key, entry] : m_queue)
        count += entry.handle.isCancelled() ? 0 : 1;
    return count;
}

#pragma once

#include "Dispatch.h"

#include <QList>

#include <functional>
#include <utility>

// Collects values that arrive on the main thread during one turn of its event loop and hands them
// to `drain` together, once, at the next turn: a burst of background results causes one update of
// the nodes and the open trees. At most one drain is scheduled at a time; a value appended after a
// drain has taken the list starts the next batch. Main thread only; the object must outlive the
// scheduled drain (the module keeps its batches for the life of the process).
template<typename T>
class MainQueueBatch
{
public:
    using Drain = std::function<void(QList<T>)>;

    explicit MainQueueBatch(Drain drain)
        : m_drain(std::move(drain))
    {
    }

    void append(T value)
    {
        Q_ASSERT(DispatchQueue::main().isCurrent());
        m_pending.append(std::move(value));
        if (m_drainScheduled)
            return;
        m_drainScheduled = true;
        Dispatch::main([this] { drainNow(); });
    }

    bool isDrainScheduled() const { return m_drainScheduled; }
    qsizetype pendingCount() const { return m_pending.size(); }

private:
    void drainNow()
    {
        QList<T> taken = std::exchange(m_pending, {});
        m_drainScheduled = false;
        m_drain(std::move(taken));
    }

    Drain m_drain;
    QList<T> m_pending;
    bool m_drainScheduled = false;
};

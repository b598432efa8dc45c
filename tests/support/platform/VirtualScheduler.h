#pragma once

#include "Scheduler.h"

#include <QMutex>

#include <map>

// A clock that moves only when a test says so. Tasks due at the same time run in the order
// they were scheduled; a task scheduled while advancing runs in the same advance when it
// falls due within it.
class VirtualScheduler final : public Scheduler
{
public:
    double now() const override;

    // Moves the clock forward by `seconds`, running every task that falls due, in order.
    void advance(double seconds);
    // Runs what is due now (tasks posted with no delay).
    void runDue() { advance(0); }
    // Runs the one next task that falls due within `seconds`, moving the clock to it, as one turn
    // of an event loop; answers whether there was one.
    bool step(double seconds);
    // Number of tasks waiting, cancelled ones not counted.
    int pendingCount() const;

protected:
    void schedule(double delaySeconds, TaskHandle handle, Task task) override;

private:
    struct Entry
    {
        TaskHandle handle;
        Task task;
    };
    mutable QMutex m_lock;
    double m_now = 0;
    quint64 m_sequence = 0;
    std::multimap<std::pair<double, quint64>, Entry> m_queue;
};

// Installs a VirtualScheduler as Scheduler::main() for the lifetime of the guard.
class VirtualClockScope
{
public:
    VirtualClockScope() = default;
    VirtualClockScope(const VirtualClockScope &) = delete;
    VirtualClockScope &operator=(const VirtualClockScope &) = delete;

    VirtualScheduler clock;

private:
    Scheduler::Scope m_scope{&clock};
};

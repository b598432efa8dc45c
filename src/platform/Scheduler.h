#pragma once

#include "ProcessWide.h"

#include <atomic>
#include <functional>
#include <memory>

class QObject;

// A scheduled piece of work. cancel() keeps it from running, or from running again when it
// repeats; dropping the handle does not cancel. Copies share one task.
class TaskHandle
{
public:
    TaskHandle() = default;
    static TaskHandle make();

    void cancel() const;
    bool isCancelled() const;
    bool isValid() const { return bool(m_cancelled); }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// Every delay, debounce and timer of the program goes through a Scheduler, so that tests run on
// a virtual clock. Tasks always run on the main thread (for the virtual clock: on the thread
// that advances it). after() and every() may be called from any thread.
class Scheduler : public ProcessWide<Scheduler>
{
public:
    using Task = std::function<void()>;

    virtual ~Scheduler() = default;

    // Monotonic time in seconds; only differences mean anything.
    virtual double now() const = 0;

    // Runs `task` once, `delaySeconds` from now (0 or less: at the next turn of the event loop).
    TaskHandle after(double delaySeconds, Task task);

    // Runs `task` every `intervalSeconds`, the first time one interval from now, until cancelled.
    TaskHandle every(double intervalSeconds, Task task);

    // The scheduler the program uses: current(), a QtScheduler unless a test installed another.
    static Scheduler &main() { return current(); }
    // The event loop's own clock (a QtScheduler, which holds nothing of its own): there is no
    // scheduler to make before the program has its first timer.
    static Scheduler &none();

protected:
    // Schedules an already made handle; after() and every() build on it.
    virtual void schedule(double delaySeconds, TaskHandle handle, Task task) = 0;

private:
    void armRepeat(double intervalSeconds, TaskHandle handle, std::shared_ptr<Task> task);
};

// The real clock: QTimer on the main thread's event loop. Tasks that fall due in the same turn
// of the event loop run in it only while together they held the thread less than `turnShare`
// seconds; the rest run at the next turn (the first task of a turn always runs), so that other
// events are handled between them.
class QtScheduler final : public Scheduler
{
public:
    static constexpr double turnShare = 0.03;

    // Runs `work` on the main thread's event loop at its next turn, sharing turns as the tasks
    // do; dropped if `context` is destroyed first. For work that answers another process's word
    // outside the scheduler's tasks (an accessibility event), which would otherwise add to the
    // turns they hold. Main thread only.
    static void postInTurn(QObject *context, std::function<void()> work);

    double now() const override;

protected:
    void schedule(double delaySeconds, TaskHandle handle, Task task) override;
};

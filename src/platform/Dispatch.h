#pragma once

#include "Scheduler.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class WorkerPool;

// Quality of service of a queue: the priority its threads run at.
enum class QoS { UserInteractive, UserInitiated, Default, Utility, Background };

// Priorities of asynchronous tasks, with the numeric values the rest of the program compares
// (higher is more urgent). Several names share one value.
enum class TaskPriority : int {
    High = 25,
    Medium = 21,
    Low = 17,
    UserInitiated = 25,
    Utility = 17,
    Background = 9,
};

// The quality of service that runs tasks of a priority (25 user-initiated, 21 default,
// 17 utility, 9 and below background).
QoS qosForPriority(TaskPriority priority);

// A piece of work that can be cancelled before it runs. Copies share one item.
class DispatchWorkItem
{
public:
    DispatchWorkItem() = default;
    explicit DispatchWorkItem(std::function<void()> work);

    // Runs the work unless cancelled (at most once per cancel check; it may run again if
    // performed again).
    void perform() const;
    void cancel() const;
    bool isCancelled() const;
    bool isValid() const { return bool(m_state); }

private:
    struct State
    {
        std::function<void()> work;
        std::atomic<bool> cancelled{false};
    };
    std::shared_ptr<State> m_state;
};

// A queue of work. Three kinds:
// - main(): the main thread's event loop (needs a QCoreApplication);
// - serial(label): one named queue per label whose tasks run one at a time, in order, on a
//   thread of its own;
// - global(qos): a concurrent pool of threads per quality of service.
// Queues are created on first use and live for the process. async() may be called from any
// thread. While a task of a priority-chosen global queue runs, currentTaskPriority() tells it.
// Work is handed over through standard-library locks (and main-thread work through MainInbox),
// so whatever the caller wrote before async() or sync() is visible to the task, also to a
// thread-sanitizer build, which cannot see Qt's own locking.
class DispatchQueue
{
public:
    static DispatchQueue &main();
    static DispatchQueue &serial(const QString &label);
    static DispatchQueue &global(QoS qos = QoS::Default);
    // The global queue for a task of `priority`; tasks started through it see the priority in
    // currentTaskPriority().
    static DispatchQueue &global(TaskPriority priority);

    // The priority of the task running on this thread: the one it was started with through
    // global(TaskPriority), else High on the main thread, Medium elsewhere.
    static TaskPriority currentTaskPriority();

    void async(std::function<void()> work);
    void async(const DispatchWorkItem &item);
    // Runs `work` on this queue and waits for it. On the queue itself (or main() on the main
    // thread) it runs at once, so it cannot deadlock on itself. main().sync() without a
    // QCoreApplication does nothing.
    void sync(const std::function<void()> &work);

    // True when the calling code runs on this queue.
    bool isCurrent() const;

    QString label() const { return m_label; }

    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

private:
    enum class Kind { Main, Pool };
    DispatchQueue(Kind kind, const QString &label, WorkerPool *pool, std::optional<TaskPriority> priority);

    Kind m_kind;
    QString m_label;
    WorkerPool *m_pool = nullptr;
    std::optional<TaskPriority> m_priority;
};

// The main queue in short, and its timers through the Scheduler (so tests drive them with a
// virtual clock). main() posts to the real event loop; mainAfter() and mainEvery() run on the
// Scheduler's clock and return a handle that cancels them.
class Dispatch
{
public:
    static void main(std::function<void()> work);
    static TaskHandle mainAfter(double seconds, std::function<void()> work);
    static TaskHandle mainEvery(double seconds, std::function<void()> work);
};

#include "Dispatch.h"

#include "MainInbox.h"
#include "WorkerPool.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

thread_local const DispatchQueue *runningQueue = nullptr;
thread_local std::optional<TaskPriority> runningPriority;

std::mutex registryLock;

// One pool per quality of service, shared by the global queues of that class. The class is not
// turned into a thread priority: under Linux's normal scheduling policy threads have no static
// priority, so all of them run alike.
WorkerPool *globalPool(QoS qos)
{
    static auto &pools = *new std::map<QoS, WorkerPool *>; // never destroyed, like the pools
    std::lock_guard<std::mutex> locker(registryLock);
    WorkerPool *&pool = pools[qos];
    if (!pool) {
        const int threads = std::max(4, int(std::thread::hardware_concurrency()));
        pool = new WorkerPool(threads); // kept for the life of the process, like the queues
    }
    return pool;
}

// Lets a caller wait for one task elsewhere; set and waited on under its own mutex, so the
// task's writes are visible once wait() returns.
class Completion
{
public:
    void signal()
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_done = true;
        m_wake.notify_all(); // under the lock: the waiter cannot return and destroy us before
    }
    void wait()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_wake.wait(locker, [this] { return m_done; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
};

bool onMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

QoS qosForPriority(TaskPriority priority)
{
    const int value = int(priority);
    if (value >= int(TaskPriority::UserInitiated))
        return QoS::UserInitiated;
    if (value >= int(TaskPriority::Medium))
        return QoS::Default;
    if (value >= int(TaskPriority::Utility))
        return QoS::Utility;
    return QoS::Background;
}

// --- DispatchWorkItem

DispatchWorkItem::DispatchWorkItem(std::function<void()> work)
    : m_state(std::make_shared<State>())
{
    m_state->work = std::move(work);
}

void DispatchWorkItem::perform() const
{
    if (m_state && !m_state->cancelled.load() && m_state->work)
        m_state->work();
}

void DispatchWorkItem::cancel() const
{
    if (m_state)
        m_state->cancelled.store(true);
}

bool DispatchWorkItem::isCancelled() const { return m_state && m_state->cancelled.load(); }

// --- DispatchQueue

DispatchQueue::DispatchQueue(Kind kind, const QString &label, WorkerPool *pool, std::optional<TaskPriority> priority)
    : m_kind(kind)
    , m_label(label)
    , m_pool(pool)
    , m_priority(priority)
{
}

DispatchQueue &DispatchQueue::main()
{
    static DispatchQueue *queue = new DispatchQueue(Kind::Main, QStringLiteral("main"), nullptr, {});
    return *queue;
}

DispatchQueue &DispatchQueue::serial(const QString &label)
{
    static auto &queues = *new QHash<QString, DispatchQueue *>; // never destroyed, like the queues
    std::lock_guard<std::mutex> locker(registryLock);
    DispatchQueue *&queue = queues[label];
    if (!queue)
        queue = new DispatchQueue(Kind::Pool, label, new WorkerPool(1), {}); // one thread: in order
    return *queue;
}

DispatchQueue &DispatchQueue::global(QoS qos)
{
    WorkerPool *pool = globalPool(qos);
    static auto &queues = *new std::map<QoS, DispatchQueue *>; // never destroyed, like the queues
    std::lock_guard<std::mutex> locker(registryLock);
    DispatchQueue *&queue = queues[qos];
    if (!queue)
        queue = new DispatchQueue(Kind::Pool, QStringLiteral("global"), pool, {});
    return *queue;
}

DispatchQueue &DispatchQueue::global(TaskPriority priority)
{
    WorkerPool *pool = globalPool(qosForPriority(priority));
    static auto &queues = *new std::map<int, DispatchQueue *>; // never destroyed, like the queues
    std::lock_guard<std::mutex> locker(registryLock);
    DispatchQueue *&queue = queues[int(priority)];
    if (!queue)
        queue = new DispatchQueue(Kind::Pool, QStringLiteral("task"), pool, priority);
    return *queue;
}

TaskPriority DispatchQueue::currentTaskPriority()
{
    if (runningPriority)
        return *runningPriority;
    if (onMainThread())
        return TaskPriority::High;
    return TaskPriority::Medium;
}

bool DispatchQueue::isCurrent() const
{
    if (m_kind == Kind::Main)
        return onMainThread();
    return runningQueue == this;
}

void DispatchQueue::async(std::function<void()> work)
{
    if (m_kind == Kind::Main) {
        MainInbox::postToMain(std::move(work)); // dropped without an application
        return;
    }
    m_pool->start([this, work = std::move(work)]() {
        const DispatchQueue *outerQueue = runningQueue;
        const std::optional<TaskPriority> outerPriority = runningPriority;
        runningQueue = this;
        runningPriority = m_priority;
        work();
        runningQueue = outerQueue;
        runningPriority = outerPriority;
    });
}

void DispatchQueue::async(const DispatchWorkItem &item)
{
    async([item]() { item.perform(); });
}

void DispatchQueue::sync(const std::function<void()> &work)
{
    if (isCurrent()) {
        work();
        return;
    }
    if (m_kind == Kind::Main && !QCoreApplication::instance())
        return; // no event loop will ever run it
    // Shared with the task rather than on this stack: the task may still be leaving signal()
    // when wait() returns, and this frame's memory is reused at once.
    auto done = std::make_shared<Completion>();
    async([&work, done]() {
        work();
        done->signal();
    });
    done->wait();
}

// --- Dispatch

void Dispatch::main(std::function<void()> work) { DispatchQueue::main().async(std::move(work)); }

TaskHandle Dispatch::mainAfter(double seconds, std::function<void()> work)
{
    return Scheduler::main().after(seconds, std::move(work));
}

TaskHandle Dispatch::mainEvery(double seconds, std::function<void()> work)
{
    return Scheduler::main().every(seconds, std::move(work));
}

#include "Dispatch.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <map>

namespace {

thread_local const DispatchQueue *runningQueue = nullptr;
thread_local std::optional<TaskPriority> runningPriority;

QMutex registryLock;

QThread::Priority threadPriority(QoS qos)
{
    switch (qos) {
    case QoS::UserInteractive:
        return QThread::HighPriority;
    case QoS::UserInitiated:
    case QoS::Default:
        return QThread::NormalPriority;
    case QoS::Utility:
        return QThread::LowPriority;
    case QoS::Background:
        return QThread::LowestPriority;
    }
    return QThread::NormalPriority;
}

QThreadPool *makePool(int threads, QThread::Priority priority)
{
    // Kept for the life of the process, like the queues that use them.
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    pool->setThreadPriority(priority);
    return pool;
}

QThreadPool *globalPool(QoS qos)
{
    static std::map<QoS, QThreadPool *> pools;
    QMutexLocker locker(&registryLock);
    QThreadPool *&pool = pools[qos];
    if (!pool)
        pool = makePool(qMax(4, QThread::idealThreadCount()), threadPriority(qos));
    return pool;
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

bool DispatchWorkItem::isCancelled() const
{
    return m_state && m_state->cancelled.load();
}

// --- DispatchQueue

DispatchQueue::DispatchQueue(Kind kind, const QString &label, QThreadPool *pool,
                             std::optional<TaskPriority> priority)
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
    static QHash<QString, DispatchQueue *> queues;
    QMutexLocker locker(&registryLock);
    DispatchQueue *&queue = queues[label];
    if (!queue)
        queue = new DispatchQueue(Kind::Pool, label, makePool(1, QThread::NormalPriority), {});
    return *queue;
}

DispatchQueue &DispatchQueue::global(QoS qos)
{
    QThreadPool *pool = globalPool(qos);
    static std::map<QoS, DispatchQueue *> queues;
    QMutexLocker locker(&registryLock);
    DispatchQueue *&queue = queues[qos];
    if (!queue)
        queue = new DispatchQueue(Kind::Pool, QStringLiteral("global"), pool, {});
    return *queue;
}

DispatchQueue &DispatchQueue::global(TaskPriority priority)
{
    QThreadPool *pool = globalPool(qosForPriority(priority));
    static std::map<int, DispatchQueue *> queues;
    QMutexLocker locker(&registryLock);
    DispatchQueue *&queue = queues[int(priority)];
    if (!queue)
        queue = new DispatchQueue(Kind::Pool, QStringLiteral("task"), pool, priority);
    return *queue;
}

TaskPriority DispatchQueue::currentTaskPriority()
{
    if (runningPriority)
        return *runningPriority;
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        return TaskPriority::High;
    return TaskPriority::Medium;
}

bool DispatchQueue::isCurrent() const
{
    if (m_kind == Kind::Main) {
        QCoreApplication *app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }
    return runningQueue == this;
}

void DispatchQueue::async(std::function<void()> work)
{
    if (m_kind == Kind::Main) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return; // no event loop will ever run it
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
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
    if (m_kind == Kind::Main) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
        return;
    }
    QSemaphore done;
    async([&work, &done]() {
        work();
        done.release();
    });
    done.acquire();
}

// --- Dispatch

void Dispatch::main(std::function<void()> work)
{
    DispatchQueue::main().async(std::move(work));
}

TaskHandle Dispatch::mainAfter(double seconds, std::function<void()> work)
{
    return Scheduler::main().after(seconds, std::move(work));
}

TaskHandle Dispatch::mainEvery(double seconds, std::function<void()> work)
{
    return Scheduler::main().every(seconds, std::move(work));
}

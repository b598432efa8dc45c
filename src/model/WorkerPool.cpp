/*
 * Runs queued tasks on at most maxThreads detached threads (at least one), in FIFO order. start
 * queues a task and spawns a worker only when none is idle and the cap allows; otherwise it wakes
 * a waiting one. Workers never exit and run each task without holding the lock.
 */
#include "WorkerPool.h"

#include <thread>

WorkerPool::WorkerPool(int maxThreads) : m_maxThreads(maxThreads > 0 ? maxThreads : 1) {}

void WorkerPool::start(std::function<void()> task)
{
    bool spawn = false;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_queue.push_back(std::move(task));
        if (m_idle == 0 && m_threads < m_maxThreads) {
            ++m_threads;
            spawn = true;
        }
    }
    if (spawn)
        std::thread([this] { runWorker(); }).detach();
    else
        m_wake.notify_one();
}

void WorkerPool::runWorker()
{
    std::unique_lock<std::mutex> locker(m_lock);
    for (;;) {
        while (m_queue.empty()) {
            ++m_idle;
            // The while loop rechecks the queue after each wake, so a spurious wakeup or a task
            // taken by another worker sends this worker back to waiting.
            m_wake.wait(locker);
            --m_idle;
        }
        std::function<void()> task = std::move(m_queue.front());
        m_queue.pop_front();
        locker.unlock();
        task();
        task = nullptr; // captured state is released before the thread waits again
        locker.lock();
    }
}

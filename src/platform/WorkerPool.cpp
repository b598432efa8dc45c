#include "WorkerPool.h"

#include <algorithm>
#include <thread>

#include <pthread.h>

WorkerPool::WorkerPool(int maxThreads, std::chrono::milliseconds idleExpiry)
    : m_maxThreads(maxThreads > 0 ? maxThreads : 1)
    , m_idleExpiry(std::max(idleExpiry, std::chrono::milliseconds(1)))
{
}

void WorkerPool::start(std::function<void()> task)
{
    bool spawn = false;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_queue.push_back(std::move(task));
        // An idle thread counts as idle until it has taken a task, so compare the waiting tasks
        // with the idle threads: two tasks started back to back while one thread idles need a
        // second thread, or a task that waits for its neighbour would wait for nothing.
        if (int(m_queue.size()) > m_idle && m_threads < m_maxThreads) {
            ++m_threads;
            spawn = true;
        }
    }
    if (spawn)
        std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "tn-worker");
            runWorker();
        }).detach();
    else
        m_wake.notify_one();
}

int WorkerPool::threadCount() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_threads;
}

int WorkerPool::idleThreadCount() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_idle;
}

void WorkerPool::runWorker()
{
    std::unique_lock<std::mutex> locker(m_lock);
    for (;;) {
        // The expiry counts from the end of the last task, whatever wakes the thread meanwhile.
        const auto expires = std::chrono::steady_clock::now() + m_idleExpiry;
        while (m_queue.empty()) {
            ++m_idle;
            const bool expired = m_wake.wait_until(locker, expires) == std::cv_status::timeout;
            --m_idle;
            // A task queued just as the time ran out is still taken: start() counted on this
            // thread when it saw it idle.
            if (expired && m_queue.empty()) {
                --m_threads;
                return;
            }
        }
        std::function<void()> task = std::move(m_queue.front());
        m_queue.pop_front();
        locker.unlock();
        task();
        task = nullptr; // captured state is released before the thread waits again
        locker.lock();
    }
}

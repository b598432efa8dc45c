#include "WorkerPool.h"

#include <thread>

WorkerPool::WorkerPool(int maxThreads)
    : m_maxThreads(maxThreads > 0 ? maxThreads : 1)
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
        std::thread([this] { runWorker(); }).detach();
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
        while (m_queue.empty()) {
            ++m_idle;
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

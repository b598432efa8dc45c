#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// A pool of at most `maxThreads` worker threads for background work (folder loads, probes,
// attribute reads, the dispatch queues). Tasks start in the order they were started, at most
// `maxThreads` at once; threads are made on demand, and one that has waited `idleExpiry` for a
// task ends, so an idle program keeps none of them. Hand-over to a worker goes through the
// pool's own mutex, so everything the starting thread wrote before start() is visible to the
// task (and to a thread-sanitizer build, which cannot see Qt's own locking). start() may be called
// from any thread, also from a task of the same pool. A pool is never freed while it has threads:
// the program's pools live for the process.
class WorkerPool
{
public:
    // How long an idle worker waits for a task before it ends.
    static constexpr std::chrono::milliseconds kDefaultIdleExpiry{5000};

    explicit WorkerPool(int maxThreads, std::chrono::milliseconds idleExpiry = kDefaultIdleExpiry);
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void start(std::function<void()> task);

    int maxThreads() const { return m_maxThreads; }
    std::chrono::milliseconds idleExpiry() const { return m_idleExpiry; }
    // Threads running now, and those of them waiting for a task.
    int threadCount() const;
    int idleThreadCount() const;

private:
    void runWorker();

    const int m_maxThreads;
    const std::chrono::milliseconds m_idleExpiry;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    int m_threads = 0;
    int m_idle = 0;
};

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// A fixed-size pool of worker threads for background work (folder loads, probes, attribute reads,
// the dispatch queues). Tasks start in the order they were started, at most `maxThreads` at once;
// threads are made on demand and live for the process. Hand-over to a worker goes through the
// pool's own mutex, so everything the starting thread wrote before start() is visible to the
// task (and to a thread-sanitizer build, which cannot see Qt's own locking). start() may be called
// from any thread, also from a task of the same pool.
class WorkerPool
{
public:
    explicit WorkerPool(int maxThreads);
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void start(std::function<void()> task);

    int maxThreads() const { return m_maxThreads; }
    // Threads made so far (they never end), and those of them waiting for a task.
    int threadCount() const;
    int idleThreadCount() const;

private:
    void runWorker();

    const int m_maxThreads;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    int m_threads = 0;
    int m_idle = 0;
};

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// A fixed-size pool of worker threads for the model's background work (folder loads, probes,
// attribute reads). Tasks run in the order they were started, at most `maxThreads` at once;
// threads are made on demand and live for the process. Hand-over to a worker goes through the
// pool's own mutex, so everything the starting thread wrote before start() is visible to the
// task (and to a thread-sanitizer build). start() may be called from any thread.
class WorkerPool
{
public:
    explicit WorkerPool(int maxThreads);
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void start(std::function<void()> task);

    int maxThreads() const { return m_maxThreads; }

private:
    void runWorker();

    const int m_maxThreads;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    int m_threads = 0;
    int m_idle = 0;
};

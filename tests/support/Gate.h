#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// A gate a call waits at until the test opens it: stands in for a file-system call that hangs
// on a dead mount. `entered` counts the calls that reached it.
struct Gate
{
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> entered{0};

    void pass()
    {
        ++entered;
        std::unique_lock guard(lock);
        opened.wait(guard, [&] { return open; });
    }
    void release()
    {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        opened.notify_all();
    }
};

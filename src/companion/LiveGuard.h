#pragma once

#include "Scheduler.h"

#include <functional>
#include <memory>
#include <utility>

// Callbacks and scheduled work for an object that may be gone by the time they run: what is
// made through the guard does nothing once end() was called. An owner whose callbacks reach
// other processes or the scheduler calls end() first in its destructor.
class LiveGuard
{
public:
    LiveGuard() = default;
    LiveGuard(const LiveGuard &) = delete;
    LiveGuard &operator=(const LiveGuard &) = delete;
    ~LiveGuard() { end(); }

    void end() { m_alive.reset(); }

    // `f`, doing nothing once the guard ended.
    template<typename F>
    auto wrap(F f) const
    {
        return [alive = std::weak_ptr<bool>(m_alive), f = std::move(f)](auto &&...args) {
            if (!alive.expired())
                f(std::forward<decltype(args)>(args)...);
        };
    }

    TaskHandle after(double delay, std::function<void()> task) const
    {
        return Scheduler::main().after(delay, wrap(std::move(task)));
    }
    TaskHandle every(double interval, std::function<void()> task) const
    {
        return Scheduler::main().every(interval, wrap(std::move(task)));
    }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

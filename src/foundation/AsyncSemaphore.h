#pragma once

#include "Dispatch.h"

#include <QMutex>

#include <functional>
#include <memory>
#include <vector>

// A counting semaphore for asynchronous work that never blocks a thread. Instead of waiting, a
// caller hands over a continuation; it runs once a permit is free, receiving a Permit that gives
// the permit back when it is released or destroyed, on every path (returned early, thrown
// through, moved away and dropped, or never run at all because its queue dropped it).
//
// Where the continuation runs: always asynchronously (never inside wait() or signal()), as one
// task posted to the queue given to wait(): by default the global queue of the waiter's
// priority, DispatchQueue::global(priority), i.e. a worker thread; pass DispatchQueue::main()
// to resume on the main thread.
//
// Waiters are let through by descending priority, first come first served within one priority.
// A signal() with waiters hands its permit straight to the first of them (the count stays as it
// is); without waiters it raises the count, with no upper bound. A waiter stays queued until a
// permit reaches it; there is no time-out and no cancellation. Safe from any thread.
class AsyncSemaphore
{
    struct State;

public:
    class Permit
    {
    public:
        Permit() = default;
        Permit(Permit &&other) noexcept = default;
        Permit &operator=(Permit &&other) noexcept;
        ~Permit() { release(); }
        Permit(const Permit &) = delete;
        Permit &operator=(const Permit &) = delete;

        // Gives the permit back now; later calls do nothing.
        void release();
        bool isHeld() const { return bool(m_state); }

    private:
        friend class AsyncSemaphore;
        explicit Permit(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        std::shared_ptr<State> m_state;
    };

    using Continuation = std::function<void(Permit)>;

    explicit AsyncSemaphore(int count, bool lifo = false);

    void wait(TaskPriority priority, Continuation continuation);
    void wait(TaskPriority priority, DispatchQueue &queue, Continuation continuation);

    // Gives back a permit that was not held through a Permit object.
    void signal();

    int count() const;
    int waiterCount() const;
    // Kept for its creator; no operation consults it.
    bool lifo() const { return m_lifo; }

private:
    struct Waiter
    {
        int priority;
        DispatchQueue *queue;
        Continuation continuation;
    };
    struct State
    {
        mutable QMutex lock;
        int count = 0;
        std::vector<Waiter> waiters;
        void signal(const std::shared_ptr<State> &self);
    };
    static void resume(const std::shared_ptr<State> &state, DispatchQueue &queue, Continuation continuation);

    std::shared_ptr<State> m_state;
    bool m_lifo;
};

// The shared semaphore of count 4 that limits folder loads started in the limited mode.
AsyncSemaphore &populateSemaphore();

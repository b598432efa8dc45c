#include "AsyncSemaphore.h"

AsyncSemaphore::Permit &AsyncSemaphore::Permit::operator=(Permit &&other) noexcept
{
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void AsyncSemaphore::Permit::release()
{
    if (std::shared_ptr<State> state = std::move(m_state))
        state->signal(state);
}

AsyncSemaphore::AsyncSemaphore(int count, bool lifo)
    : m_state(std::make_shared<State>())
    , m_lifo(lifo)
{
    m_state->count = count;
}

void AsyncSemaphore::wait(TaskPriority priority, Continuation continuation)
{
    wait(priority, DispatchQueue::global(priority), std::move(continuation));
}

void AsyncSemaphore::wait(TaskPriority priority, DispatchQueue &queue, Continuation continuation)
{
    {
        QMutexLocker locker(&m_state->lock);
        if (m_state->count <= 0) {
            // Behind every waiter of equal or higher priority, ahead of every lower one.
            auto &waiters = m_state->waiters;
            const int value = int(priority);
            auto position = waiters.begin();
            while (position != waiters.end() && position->priority >= value)
                ++position;
            waiters.insert(position, Waiter{value, &queue, std::move(continuation)});
            return;
        }
        --m_state->count;
    }
    resume(m_state, queue, std::move(continuation));
}

void AsyncSemaphore::signal() { m_state->signal(m_state); }

void AsyncSemaphore::State::signal(const std::shared_ptr<State> &self)
{
    Waiter next;
    {
        QMutexLocker locker(&lock);
        if (waiters.empty()) {
            ++count;
            return;
        }
        next = std::move(waiters.front());
        waiters.erase(waiters.begin());
    }
    // The permit passes straight to the first waiter; the count is not touched.
    resume(self, *next.queue, std::move(next.continuation));
}

void AsyncSemaphore::resume(const std::shared_ptr<State> &state, DispatchQueue &queue, Continuation continuation)
{
    // The task owns the permit until it runs; if the queue drops the task unrun, destroying it
    // gives the permit back.
    auto permit = std::make_shared<Permit>(Permit(state));
    queue.async([permit, continuation = std::move(continuation)]() mutable {
        if (continuation)
            continuation(std::move(*permit));
        else
            permit->release();
    });
}

int AsyncSemaphore::count() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->count;
}

int AsyncSemaphore::waiterCount() const
{
    QMutexLocker locker(&m_state->lock);
    return int(m_state->waiters.size());
}

AsyncSemaphore &populateSemaphore()
{
    static AsyncSemaphore *semaphore = new AsyncSemaphore(4, false); // lives for the process
    return *semaphore;
}

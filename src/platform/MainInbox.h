#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Hands results of background work to the main thread: postToMain() queues a piece of work under
// the inbox's own mutex and wakes the main thread with a bare queued call; the main thread takes
// every queued piece under the same mutex and runs them in order. Because the work travels through
// that mutex, whatever the worker wrote before posting is visible to the main thread (also to a
// thread-sanitizer build, which cannot see the event loop's own locking).
class MainInbox : public QObject
{
    Q_OBJECT

public:
    // Any thread. Needs a QCoreApplication; without one the work is dropped.
    static void postToMain(std::function<void()> work);

private:
    friend void makeMainInbox();

    MainInbox() = default;
    static MainInbox *instance();
    Q_INVOKABLE void drain();

    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
    bool m_wakeScheduled = false;
};

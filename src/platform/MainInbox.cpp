#include "MainInbox.h"

#include <QCoreApplication>
#include <QThread>

MainInbox *MainInbox::instance()
{
    static MainInbox *inbox = [] {
        auto *made = new MainInbox;
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return inbox;
}

// The inbox is made on the main thread as the application object starts. Made by the first
// worker that posts, its own data would reach the main thread through the event loop alone,
// which a thread-sanitizer build cannot follow.
void makeMainInbox() { MainInbox::instance(); }
Q_COREAPP_STARTUP_FUNCTION(makeMainInbox)

void MainInbox::postToMain(std::function<void()> work)
{
    if (!QCoreApplication::instance())
        return;
    MainInbox *inbox = instance();
    bool wake = false;
    {
        std::lock_guard<std::mutex> locker(inbox->m_lock);
        inbox->m_queue.push_back(std::move(work));
        if (!inbox->m_wakeScheduled) {
            inbox->m_wakeScheduled = true;
            wake = true;
        }
    }
    if (wake)
        QMetaObject::invokeMethod(inbox, "drain", Qt::QueuedConnection);
}

void MainInbox::drain()
{
    std::deque<std::function<void()>> taken;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        taken.swap(m_queue);
        m_wakeScheduled = false;
    }
    for (std::function<void()> &work : taken) {
        work();
        work = nullptr;
    }
}

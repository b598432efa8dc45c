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

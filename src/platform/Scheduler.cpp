#include "Scheduler.h"

#include "MainInbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <cmath>

TaskHandle TaskHandle::make()
{
    TaskHandle handle;
    handle.m_cancelled = std::make_shared<std::atomic<bool>>(false);
    return handle;
}

void TaskHandle::cancel() const
{
    if (m_cancelled)
        m_cancelled->store(true);
}

bool TaskHandle::isCancelled() const { return m_cancelled && m_cancelled->load(); }

namespace {
std::atomic<Scheduler *> installedScheduler{nullptr};
}

Scheduler &Scheduler::main()
{
    if (Scheduler *scheduler = installedScheduler.load())
        return *scheduler;
    static QtScheduler qtScheduler;
    return qtScheduler;
}

void Scheduler::setMain(Scheduler *scheduler) { installedScheduler.store(scheduler); }

TaskHandle Scheduler::after(double delaySeconds, Task task)
{
    TaskHandle handle = TaskHandle::make();
    schedule(delaySeconds, handle, std::move(task));
    return handle;
}

TaskHandle Scheduler::every(double intervalSeconds, Task task)
{
    TaskHandle handle = TaskHandle::make();
    armRepeat(intervalSeconds, handle, std::make_shared<Task>(std::move(task)));
    return handle;
}

void Scheduler::armRepeat(double intervalSeconds, TaskHandle handle, std::shared_ptr<Task> task)
{
    // Each run schedules the next one under the same handle, so one cancel() stops the series.
    schedule(intervalSeconds, handle, [this, intervalSeconds, handle, task]() {
        (*task)();
        if (!handle.isCancelled())
            armRepeat(intervalSeconds, handle, task);
    });
}

// --- QtScheduler

double QtScheduler::now() const
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

void QtScheduler::schedule(double delaySeconds, TaskHandle handle, Task task)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    const int ms = delaySeconds <= 0 ? 0 : int(std::lround(delaySeconds * 1000.0));
    auto run = [handle, task = std::move(task)]() {
        if (!handle.isCancelled())
            task();
    };
    auto arm = [ms, app, run = std::move(run)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, app, std::move(run));
    };
    if (QThread::currentThread() == app->thread())
        arm();
    else
        MainInbox::postToMain(std::move(arm)); // through a lock the thread sanitizer sees
}

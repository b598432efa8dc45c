#include "Scheduler.h"

#include "MainInbox.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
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

Scheduler &Scheduler::none()
{
    static QtScheduler qtScheduler;
    return qtScheduler;
}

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

namespace {

// Tasks that fall due together run in one turn of the event loop, one after the other. Each keeps
// to its own time, but together they could hold the thread far longer: once the tasks of a turn
// (and the work posted through QtScheduler::postInTurn) held it for QtScheduler::turnShare, the
// rest wait for the next turn. Main thread only.
class TurnShare
{
public:
    // Whether a task may run in this turn; the first task of a turn always may.
    bool mayRun(QCoreApplication *app)
    {
        watch(app);
        if (m_turn != m_seenTurn) {
            m_seenTurn = m_turn;
            m_since.start();
            return true;
        }
        return m_since.isValid() && m_since.nsecsElapsed() < qint64(QtScheduler::turnShare * 1e9);
    }

private:
    // A turn ends where the event loop is about to wait for more, or returns from that wait.
    void watch(QCoreApplication *app)
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(app->thread());
        if (!dispatcher || dispatcher == m_dispatcher)
            return;
        m_dispatcher = dispatcher;
        const auto nextTurn = [this] { ++m_turn; };
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, nextTurn);
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, nextTurn);
        ++m_turn;
    }

    QPointer<QAbstractEventDispatcher> m_dispatcher;
    quint64 m_turn = 0;
    quint64 m_seenTurn = 0;
    QElapsedTimer m_since;
};

TurnShare &sharedTurn()
{
    static TurnShare share;
    return share;
}

// Runs `run` on the main thread's event loop in `ms`, or at its next turn for 0.
template<typename Run>
void armOnMain(QCoreApplication *app, int ms, Run run)
{
    QTimer::singleShot(ms, Qt::PreciseTimer, app, std::move(run));
}

// A task due now: run, unless the turn's share is spent, then at the next turn (and so on).
void runInTurn(QCoreApplication *app, TaskHandle handle, std::shared_ptr<Scheduler::Task> task)
{
    if (handle.isCancelled())
        return;
    if (!sharedTurn().mayRun(app)) {
        armOnMain(app, 0, [app, handle, task] { runInTurn(app, handle, task); });
        return;
    }
    (*task)();
}

} // namespace

void QtScheduler::postInTurn(QObject *context, std::function<void()> work)
{
    QTimer::singleShot(0, context, [context, work = std::move(work)]() mutable {
        QCoreApplication *app = QCoreApplication::instance();
        if (app && !sharedTurn().mayRun(app)) {
            postInTurn(context, std::move(work));
            return;
        }
        work();
    });
}

void QtScheduler::schedule(double delaySeconds, TaskHandle handle, Task task)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    const int ms = delaySeconds <= 0 ? 0 : int(std::lround(delaySeconds * 1000.0));
    auto run = [app, handle, task = std::make_shared<Task>(std::move(task))]() { runInTurn(app, handle, task); };
    auto arm = [ms, app, run = std::move(run)]() mutable { armOnMain(app, ms, std::move(run)); };
    if (QThread::currentThread() == app->thread())
        arm();
    else
        MainInbox::postToMain(std::move(arm)); // through a lock the thread sanitizer sees
}

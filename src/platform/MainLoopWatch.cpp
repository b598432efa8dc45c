#include "MainLoopWatch.h"

// GLib first: its headers must not see Qt's keyword macros.
#include <glib.h>

#include "DebugLog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace MainLoopWatch {

namespace {

// When the present turn began, in nanoseconds of Clock; 0 while the loop waits.
std::atomic<qint64> busySinceNs{0};
std::atomic<bool> watching{false};
GPollFunc passedPoll = nullptr;

qint64 nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The main context's poll: the one place where the main thread waits for events. The context
// calls it without holding its lock.
gint watchedPoll(GPollFD *fds, guint count, gint timeout)
{
    const qint64 began = busySinceNs.exchange(0, std::memory_order_relaxed);
    if (began != 0 && debugLogEnabled()) {
        const qint64 ms = (nowNs() - began) / 1000000;
        if (ms >= longTurn.count())
            debugLog(QStringLiteral("[MainLoop] a turn held the main thread %1 ms").arg(ms));
    }
    const gint ready = passedPoll(fds, count, timeout);
    busySinceNs.store(nowNs(), std::memory_order_relaxed);
    return ready;
}

} // namespace

bool install()
{
    if (watching.load())
        return true;
    QCoreApplication *app = QCoreApplication::instance();
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // Qt's GLib loop runs the main thread on the default context; its other loops have no place
    // to watch from outside.
    if (!app || QThread::currentThread() != app->thread() || !dispatcher
        || !dispatcher->inherits("QEventDispatcherGlib"))
        return false;
    GMainContext *context = g_main_context_default();
    passedPoll = g_main_context_get_poll_func(context);
    if (!passedPoll)
        passedPoll = g_poll;
    busySinceNs.store(nowNs());
    g_main_context_set_poll_func(context, watchedPoll);
    watching.store(true);
    return true;
}

bool isWatching() { return watching.load(); }

std::optional<Clock::time_point> busySince()
{
    if (!watching.load())
        return std::nullopt;
    const qint64 ns = busySinceNs.load(std::memory_order_relaxed);
    if (ns == 0)
        return std::nullopt;
    return Clock::time_point(std::chrono::nanoseconds(ns));
}

} // namespace MainLoopWatch

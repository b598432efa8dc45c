/*
 * Turns SIGTERM and SIGINT into callbacks on the main thread through a pipe. The handler writes
 * each signal's number as one byte, and a QSocketNotifier on the read end drains the bytes and
 * calls the callback once per byte. holdUntilInstalled() blocks both signals; install() unblocks
 * them on every return path, so signals held meanwhile arrive only once the handlers, or the
 * default actions, are in place.
 */
#include "QuitSignals.h"

#include "DebugLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Read end, then write end; a read end of 0 or more marks an install already done, so a second
// install() returns false.
int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    // Only async-signal-safe calls here: one byte into the pipe, errno left as it was.
    const int savedErrno = errno;
    const char byte = char(number);
    // The write end is non-blocking: with the pipe full, the byte is lost rather than the handler
    // stalling.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

sigset_t quitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Lets signals held by holdUntilInstalled() through: those that came meanwhile arrive now.
void release()
{
    const sigset_t set = quitSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace

void QuitSignals::holdUntilInstalled()
{
    const sigset_t set = quitSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool QuitSignals::install(std::function<void(int signal)> callback)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || signalPipe[0] >= 0) {
        release();
        return false;
    }
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        TN_DEBUG(QStringLiteral("QuitSignals: no pipe for the signals"));
        release();
        return false;
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [callback = std::move(callback)] {
        char bytes[16];
        ssize_t count;
        // Reads until the non-blocking pipe is empty, so several signals behind one activation
        // each get their call.
        while ((count = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                TN_DEBUG(QStringLiteral("QuitSignals: signal %1").arg(int(bytes[i])));
                callback(int(bytes[i]));
            }
        }
    });
    struct sigaction action
    { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT}) {
        if (::sigaction(number, &action, nullptr) != 0) {
            TN_DEBUG(QStringLiteral("QuitSignals: cannot handle signal %1").arg(number));
            release();
            return false;
        }
    }
    release();
    return true;
}

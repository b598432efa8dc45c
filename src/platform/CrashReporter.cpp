#include "CrashReporter.h"

#include "DebugLog.h"
#include "MainInbox.h"
#include "XdgDirectories.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// ---- State the signal handlers read: written once in start(), before any handler is set. ----

constexpr int maxFrames = 64;
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

char crashPath[PATH_MAX]; // empty: the reports folder is unusable, reports are dropped
char crashHeader[512];
struct sigaction previousActions[NSIG];
std::atomic<bool> handlingCrash{false};

// The main thread's stack, taken inside the main thread by a signal the watchdog sends it.
int captureSignal = 0;
pthread_t mainThread;
void *hangFrames[maxFrames];
std::atomic<int> hangFrameCount{-1};

std::atomic<bool> started{false};

void writeText(int fd, const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += written;
        left -= size_t(written);
    }
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

// Only async-signal-safe calls: open, write, backtrace (its library was loaded in start()),
// backtrace_symbols_fd, close, sigaction, raise.
void onFatalSignal(int signal, siginfo_t *, void *)
{
    if (!handlingCrash.exchange(true) && crashPath[0]) {
        const int fd = ::open(crashPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char number[12];
            int n = signal, i = sizeof number - 1;
            number[i] = '\0';
            do {
                number[--i] = char('0' + n % 10);
                n /= 10;
            } while (n > 0 && i > 0);
            writeText(fd, crashHeader);
            writeText(fd, "signal: ");
            writeText(fd, number + i);
            writeText(fd, " (");
            writeText(fd, signalName(signal));
            writeText(fd, ")\nstack:\n");
            void *frames[maxFrames];
            const int count = ::backtrace(frames, maxFrames);
            ::backtrace_symbols_fd(frames, count, fd);
            ::close(fd);
        }
    }
    // Let the signal do what it would have done without us (end the process, or the handler
    // that was there before, such as a sanitizer's).
    ::sigaction(signal, &previousActions[signal], nullptr);
    ::raise(signal);
}

void onCaptureSignal(int)
{
    const int saved = errno;
    hangFrameCount.store(::backtrace(hangFrames, maxFrames));
    errno = saved;
}

QString symbolised(void *const *frames, int count)
{
    QString text;
    if (char **symbols = ::backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i)
            text += QString::fromLocal8Bit(symbols[i]) + QLatin1Char('\n');
        ::free(symbols);
    }
    return text;
}

QString timestamp() { return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

// ---- The watchdog ----

class Watchdog
{
public:
    explicit Watchdog(const CrashReporterOptions &options)
        : m_options(options)
    {
    }

    void run()
    {
        using namespace std::chrono;
        const auto threshold = duration<double>(m_options.appHangTimeoutSeconds);
        for (;;) {
            const quint64 ping = ++m_sent;
            if (!post(ping))
                return;
            const auto sentAt = steady_clock::now();
            while (m_answered.load() != ping && steady_clock::now() - sentAt < threshold && !stopped())
                std::this_thread::sleep_for(milliseconds(50));
            if (stopped())
                return;
            if (m_answered.load() != ping) {
                report(duration<double>(steady_clock::now() - sentAt).count());
                while (m_answered.load() != ping && !stopped())
                    std::this_thread::sleep_for(milliseconds(100));
            }
            std::this_thread::sleep_for(milliseconds(500));
        }
    }

    // No ping is posted once the application object is about to go.
    void stop()
    {
        std::lock_guard<std::mutex> locker(m_postLock);
        m_stopped = true;
    }

private:
    bool stopped()
    {
        std::lock_guard<std::mutex> locker(m_postLock);
        return m_stopped;
    }

    bool post(quint64 ping)
    {
        std::lock_guard<std::mutex> locker(m_postLock);
        if (m_stopped)
            return false;
        // Through the main inbox rather than a bare queued call: its lock hands the ping over
        // visibly to the thread sanitizer too.
        MainInbox::postToMain([this, ping] { m_answered.store(ping); });
        return true;
    }

    QList<ReportException> hangExceptions(double seconds) const
    {
        ReportException exception;
        exception.type = QStringLiteral("AppHang");
        exception.value = QStringLiteral("The main thread did not answer for %1 s").arg(seconds, 0, 'f', 1);
        exception.mechanism = ReportMechanism{QStringLiteral("AppHang")};
        return {exception};
    }

    void report(double seconds)
    {
        hangFrameCount.store(-1);
        QString stack;
        if (::pthread_kill(mainThread, captureSignal) == 0) {
            for (int i = 0; i < 40 && hangFrameCount.load() < 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (const int count = hangFrameCount.load(); count >= 0)
                stack = symbolised(hangFrames, count);
        }
        ReportEvent event;
        event.exceptions = hangExceptions(seconds);
        event.text = QStringLiteral("Trovel Nubi hang report\nversion: %1\nhang: %2\nstack of the main thread:\n%3")
                         .arg(m_options.release, event.exceptions->first().value, stack);
        std::optional<ReportEvent> kept = event;
        if (m_options.beforeSend)
            kept = m_options.beforeSend(event);
        if (!kept) {
            TN_DEBUG(QStringLiteral("CrashReporter: hang report dropped by the filter"));
            return;
        }
        QFile file(m_options.reportsDirectory + QStringLiteral("/hang-%1-%2.txt").arg(timestamp()).arg(::getpid()));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(kept->text.toUtf8()) < 0)
            TN_DEBUG(QStringLiteral("CrashReporter: cannot write ") + file.fileName());
        else
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    const CrashReporterOptions m_options;
    std::atomic<quint64> m_sent{0};
    std::atomic<quint64> m_answered{0};
    std::mutex m_postLock;
    bool m_stopped = false;
};

bool prepareReportsDirectory(const QString &path)
{
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

void installCrashHandlers(const CrashReporterOptions &options)
{
    const QByteArray path = QFile::encodeName(options.reportsDirectory
                                              + QStringLiteral("/crash-%1-%2.txt").arg(timestamp()).arg(::getpid()));
    if (size_t(path.size()) < sizeof crashPath)
        std::memcpy(crashPath, path.constData(), size_t(path.size()) + 1);
    const QByteArray header = QStringLiteral("Trovel Nubi crash report\nversion: %1\n").arg(options.release).toUtf8();
    std::memcpy(crashHeader, header.constData(), qMin(size_t(header.size()), sizeof crashHeader - 1));

    // A stack overflow leaves no stack to run the handler on: give the main thread another one.
    static std::vector<char> alternateStack(std::max<size_t>(SIGSTKSZ, 64 * 1024));
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action
    { };
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : fatalSignals)
        ::sigaction(signal, &action, &previousActions[signal]);
}

} // namespace

QString CrashReporter::defaultReportsDirectory()
{
    return XdgDirectories::stateHome() + QStringLiteral("/trovel-nubi/reports");
}

bool CrashReporter::start(const CrashReporterOptions &options)
{
    if (started.exchange(true))
        return false;
    // backtrace() loads its unwinder on first use, which is not safe inside a signal handler.
    void *warmUp[1];
    ::backtrace(warmUp, 1);

    const bool writable = prepareReportsDirectory(options.reportsDirectory);
    if (!writable)
        TN_DEBUG(QStringLiteral("CrashReporter: reports are dropped, cannot write to ") + options.reportsDirectory);
    if (writable)
        installCrashHandlers(options);

    if (!writable || options.appHangTimeoutSeconds <= 0 || !QCoreApplication::instance())
        return true;
    mainThread = ::pthread_self();
    captureSignal = SIGRTMIN + 5;
    struct sigaction capture
    { };
    capture.sa_handler = onCaptureSignal;
    capture.sa_flags = SA_RESTART;
    sigemptyset(&capture.sa_mask);
    ::sigaction(captureSignal, &capture, nullptr);

    // The watchdog lives as long as the process; it stops pinging when the application object
    // goes, so it never posts to a destroyed one.
    auto *watchdog = new Watchdog(options);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [watchdog] { watchdog->stop(); });
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [watchdog] { watchdog->stop(); });
    std::thread([watchdog] { watchdog->run(); }).detach();
    return true;
}

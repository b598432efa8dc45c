#include "CrashReporter.h"

#include "DebugLog.h"
#include "MainInbox.h"
#include "MainLoopWatch.h"
#include "XdgDirectories.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// ---- State the signal handlers read: written once in start(), before any handler is set. ----

constexpr int maxFrames = 64;
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

char crashPath[PATH_MAX]; // empty: the reports folder is unusable, reports are dropped
char crashHeader[512];
char crashStackText[maxFrames * (PATH_MAX / 4 + 160)]; // room for the frames and their modules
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

// ---- The stack as text: each frame's module and offset in it, the modules' build ids ----
//
// Written without allocating, so that the crash handler can use it:
//   #<n> 0x<offset> in <module>[ (<exported symbol>+0x<offset in it>)]
// and then, under "modules:", "<build id> <module>" for every module the stack passes through.
// The offset is the address the module's debug file gives the code (scripts/symbolize-report
// turns a report into function names and lines).

char executablePath[PATH_MAX]; // the program's own file, whose loader name is empty

// Appends to a fixed buffer, dropping what does not fit.
struct TextBuffer
{
    char *data;
    size_t capacity;
    size_t size = 0;

    void append(const char *text)
    {
        while (*text && size + 1 < capacity)
            data[size++] = *text++;
        data[size] = '\0';
    }
    void appendHex(uintptr_t value, int minimumDigits = 1)
    {
        char digits[2 * sizeof value + 1];
        int i = sizeof digits - 1;
        digits[i] = '\0';
        do {
            digits[--i] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while ((value != 0 || int(sizeof digits) - 1 - i < minimumDigits) && i > 0);
        append(digits + i);
    }
    void appendNumber(unsigned value)
    {
        char digits[12];
        int i = sizeof digits - 1;
        digits[i] = '\0';
        do {
            digits[--i] = char('0' + value % 10);
            value /= 10;
        } while (value != 0 && i > 0);
        append(digits + i);
    }
};

struct ModuleInfo
{
    uintptr_t address = 0; // the address looked for
    bool found = false;
    uintptr_t base = 0; // what the module's addresses are offset by
    const char *name = nullptr;
    char buildId[2 * 64 + 1] = {};
};

void readBuildId(const dl_phdr_info *info, char *out, size_t capacity)
{
    out[0] = '\0';
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        const char *note = reinterpret_cast<const char *>(info->dlpi_addr + header.p_vaddr);
        const char *end = note + header.p_memsz;
        while (note + sizeof(ElfW(Nhdr)) <= end) {
            const auto *entry = reinterpret_cast<const ElfW(Nhdr) *>(note);
            const char *name = note + sizeof(ElfW(Nhdr));
            const char *descriptor = name + ((entry->n_namesz + 3) & ~3u);
            const char *next = descriptor + ((entry->n_descsz + 3) & ~3u);
            if (next > end)
                break;
            if (entry->n_type == NT_GNU_BUILD_ID && entry->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                size_t k = 0;
                for (unsigned j = 0; j < entry->n_descsz && k + 2 < capacity; ++j) {
                    const auto byte = static_cast<unsigned char>(descriptor[j]);
                    out[k++] = "0123456789abcdef"[byte >> 4];
                    out[k++] = "0123456789abcdef"[byte & 0xF];
                }
                out[k] = '\0';
                return;
            }
            note = next;
        }
    }
}

int findModule(dl_phdr_info *info, size_t, void *data)
{
    auto *module = static_cast<ModuleInfo *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (header.p_type == PT_LOAD && module->address >= start && module->address < start + header.p_memsz) {
            module->found = true;
            module->base = info->dlpi_addr;
            module->name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : executablePath;
            readBuildId(info, module->buildId, sizeof module->buildId);
            return 1;
        }
    }
    return 0;
}

ModuleInfo moduleOf(void *address)
{
    ModuleInfo module;
    module.address = reinterpret_cast<uintptr_t>(address);
    ::dl_iterate_phdr(findModule, &module);
    return module;
}

// The build id of the program itself ("unknown" when it has none).
void appendOwnBuildId(TextBuffer &out)
{
    const ModuleInfo module = moduleOf(reinterpret_cast<void *>(&appendOwnBuildId));
    out.append(module.found && module.buildId[0] ? module.buildId : "unknown");
}

void appendStack(TextBuffer &out, void *const *frames, int count)
{
    // The modules met, each listed once after the frames.
    constexpr int maxModules = 64;
    uintptr_t seenBases[maxModules];
    int seen = 0;
    for (int i = 0; i < count; ++i) {
        out.append("#");
        out.appendNumber(unsigned(i));
        out.append(" 0x");
        const ModuleInfo module = moduleOf(frames[i]);
        if (!module.found) {
            out.appendHex(reinterpret_cast<uintptr_t>(frames[i]), 12);
            out.append(" in ?\n");
            continue;
        }
        out.appendHex(module.address - module.base, 12);
        out.append(" in ");
        out.append(module.name);
        Dl_info symbol{};
        if (::dladdr(frames[i], &symbol) && symbol.dli_sname && symbol.dli_saddr) {
            out.append(" (");
            out.append(symbol.dli_sname);
            out.append("+0x");
            out.appendHex(module.address - reinterpret_cast<uintptr_t>(symbol.dli_saddr));
            out.append(")");
        }
        out.append("\n");
        bool known = false;
        for (int j = 0; j < seen && !known; ++j)
            known = seenBases[j] == module.base;
        if (!known && seen < maxModules)
            seenBases[seen++] = module.base;
    }
    out.append("modules:\n");
    for (int j = 0; j < seen; ++j) {
        for (int i = 0; i < count; ++i) {
            const ModuleInfo module = moduleOf(frames[i]);
            if (module.found && module.base == seenBases[j]) {
                out.append(module.buildId[0] ? module.buildId : "unknown");
                out.append(" ");
                out.append(module.name);
                out.append("\n");
                break;
            }
        }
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

// Only calls that take no lock a crash could hold and allocate nothing: open, write, backtrace
// (its library was loaded in start()), dl_iterate_phdr and dladdr (which backtrace itself and
// backtrace_symbols_fd rely on), close, sigaction, raise.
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
            TextBuffer text{crashStackText, sizeof crashStackText};
            appendStack(text, frames, count);
            writeText(fd, crashStackText);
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

QString stackText(void *const *frames, int count)
{
    std::vector<char> buffer(sizeof crashStackText);
    TextBuffer text{buffer.data(), buffer.size()};
    appendStack(text, frames, count);
    return QString::fromLocal8Bit(buffer.data());
}

QString ownBuildId()
{
    char buffer[2 * 64 + 16];
    TextBuffer text{buffer, sizeof buffer};
    appendOwnBuildId(text);
    return QString::fromLatin1(buffer);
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
        if (MainLoopWatch::isWatching())
            watchTurns();
        else
            ping();
    }

    // No ping is posted once the application object is about to go, and a hang report being
    // written is finished first: taking the main thread's stack interrupts what it waits in, so
    // a hang can end, and the program quit, while its report is still being written.
    void stop()
    {
        {
            std::lock_guard<std::mutex> locker(m_postLock);
            m_stopped = true;
        }
        m_wake.notify_all();
        std::lock_guard<std::mutex> waitForReport(m_reportLock);
    }

private:
    // The main loop's own turns tell how long the main thread has been at work: the watchdog
    // looks now and then, and then exactly when the present turn would reach the threshold. An
    // idle program is never woken for it, and the watchdog wakes once every few seconds.
    void watchTurns()
    {
        using namespace std::chrono;
        const auto threshold =
            duration_cast<MainLoopWatch::Clock::duration>(duration<double>(m_options.appHangTimeoutSeconds));
        std::optional<MainLoopWatch::Clock::time_point> reported;
        for (;;) {
            const auto now = MainLoopWatch::Clock::now();
            auto next = now + idleLook;
            if (const std::optional<MainLoopWatch::Clock::time_point> since = MainLoopWatch::busySince()) {
                if (now - *since >= threshold) {
                    // Once per hang: the turn that began then.
                    if (reported != since) {
                        reported = since;
                        std::lock_guard<std::mutex> writing(m_reportLock);
                        if (stopped())
                            return;
                        report(duration<double>(MainLoopWatch::Clock::now() - *since).count());
                    }
                } else {
                    next = std::min(next, *since + threshold);
                }
            }
            std::unique_lock<std::mutex> locker(m_postLock);
            if (m_wake.wait_until(locker, next, [this] { return m_stopped; }))
                return;
        }
    }

    // Where the main loop cannot be watched: a ping through it every half second, answered
    // when the loop gets to it.
    void ping()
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
                {
                    std::lock_guard<std::mutex> writing(m_reportLock);
                    if (stopped())
                        return;
                    report(duration<double>(steady_clock::now() - sentAt).count());
                }
                while (m_answered.load() != ping && !stopped())
                    std::this_thread::sleep_for(milliseconds(100));
            }
            std::this_thread::sleep_for(milliseconds(500));
        }
    }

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
                stack = stackText(hangFrames, count);
        }
        ReportEvent event;
        event.exceptions = hangExceptions(seconds);
        event.text = QStringLiteral(
                         "Trovel Nubi hang report\nversion: %1\nbuild id: %2\nhang: %3\nstack of the main thread:\n%4")
                         .arg(m_options.release, ownBuildId(), event.exceptions->first().value, stack);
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
    // How long the watchdog sleeps while the main thread waits for events or is at a turn far
    // from the threshold: well below the threshold, so that it always wakes before a hang's.
    static constexpr std::chrono::seconds idleLook{3};
    std::mutex m_postLock;
    std::condition_variable m_wake; // told when the watchdog stops
    bool m_stopped = false;
    std::mutex m_reportLock; // held while a hang report is written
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
    const QByteArray header = QStringLiteral("Trovel Nubi crash report\nversion: %1\nbuild id: %2\n")
                                  .arg(options.release, ownBuildId())
                                  .toUtf8();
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
    const ssize_t length = ::readlink("/proc/self/exe", executablePath, sizeof executablePath - 1);
    executablePath[length > 0 ? length : 0] = '\0';

    const bool writable = prepareReportsDirectory(options.reportsDirectory);
    if (!writable)
        TN_DEBUG(QStringLiteral("CrashReporter: reports are dropped, cannot write to ") + options.reportsDirectory);
    if (writable)
        installCrashHandlers(options);

    if (!writable || options.appHangTimeoutSeconds <= 0 || !QCoreApplication::instance())
        return true;
    MainLoopWatch::install();
    mainThread = ::pthread_self();
    captureSignal = SIGRTMIN + 5;
    struct sigaction capture
    { };
    capture.sa_handler = onCaptureSignal;
    capture.sa_flags = SA_RESTART;
    sigemptyset(&capture.sa_mask);
    ::sigaction(captureSignal, &capture, nullptr);

    // The watchdog lives as long as the process (its thread may end before: held here, it is no
    // leak); it stops when the application object goes, so it never posts to a destroyed one.
    static Watchdog *const watchdog = new Watchdog(options);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { watchdog->stop(); });
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { watchdog->stop(); });
    std::thread([] {
        ::pthread_setname_np(::pthread_self(), "tn-watchdog");
        watchdog->run();
    }).detach();
    return true;
}

#include "DebugLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The log's clock: seconds since the program first asked whether the log is on.
const std::chrono::steady_clock::time_point &logStart()
{
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

} // namespace

bool debugLogEnabled()
{
    static const bool enabled = [] {
        const char *value = std::getenv("TROVEL_NUBI_DEBUG");
        logStart();
        return value && value[0] == '1' && value[1] == '\0';
    }();
    return enabled;
}

void debugLog(const QString &text)
{
    if (!debugLogEnabled())
        return;
    static std::mutex outputLock;
    const QByteArray line = text.toUtf8();
    // Each line tells when it was written, so that the log shows where the time goes.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - logStart()).count();
    std::lock_guard guard(outputLock);
    std::fprintf(stderr, "[%9.3f] %s\n", seconds, line.constData());
}

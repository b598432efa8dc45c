#include "DebugLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

bool debugLogEnabled()
{
    static const bool enabled = [] {
        const char *value = std::getenv("TROVEL_NUBI_DEBUG");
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
    std::lock_guard guard(outputLock);
    std::fprintf(stderr, "%s\n", line.constData());
}

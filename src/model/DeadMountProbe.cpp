/*
 * Decides whether a mount is dead by running stat on its root in a TimedProbe with a time limit.
 * Only a stat that returns within the limit and fails with ETIMEDOUT or ENOTCONN counts as failing
 * fast.
 */
#include "DeadMountProbe.h"

#include "TimedProbe.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace {

int statErrno(const QString &path)
{
    struct stat info {};
    const QByteArray native = path.toUtf8();
    return ::stat(native.constData(), &info) == 0 ? 0 : errno;
}

} // namespace

bool rootStatFailsFast(const QString &path, double timeoutSeconds)
{
    return rootStatFailsFast(path, timeoutSeconds, statErrno);
}

bool rootStatFailsFast(const QString &path, double timeoutSeconds, RootStatCall statCall)
{
    // Shared with the probe thread, which may outlive this call; a late result is never read.
    auto error = std::make_shared<std::atomic<int>>(0);
    const bool answered = TimedProbe::run(QString(), timeoutSeconds, [error, path, statCall = std::move(statCall)] {
        error->store(statCall(path));
    });
    // A stat that does not return in time counts as not failing fast, so a mount that is merely
    // slow is not reported dead.
    if (!answered)
        return false;
    const int value = error->load();
    return value == ETIMEDOUT || value == ENOTCONN;
}

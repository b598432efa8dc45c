/*
 * Runs one stat of a volume root under TimedProbe's time limit and sorts the outcome into
 * answered, dead or timed out.
 */
#include "VolumeProbe.h"

#include "TimedProbe.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

MountProbeResult probeMountRoot(const QString &path, double limitSeconds, RootStatCall statCall)
{
    const std::optional<int> error =
        TimedProbe::value<int>(QStringLiteral("volume-root:") + path, limitSeconds, [path, statCall] {
            if (statCall)
                return statCall(path);
            struct stat st
            { };
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? 0 : errno;
        });
    if (!error)
        return MountProbeResult::TimedOut;
    // A stat failing with ETIMEDOUT or ENOTCONN marks a dead mount; success (0) or any other errno
    // counts as answered.
    return *error == ETIMEDOUT || *error == ENOTCONN ? MountProbeResult::Dead : MountProbeResult::Answered;
}

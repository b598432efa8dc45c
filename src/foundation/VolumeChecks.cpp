/*
 * Provides a do-nothing set of volume checks and the system's real ones, and gives each checks
 * object a serial from a process-wide counter when it is built. SystemVolumeChecks hands root and
 * mount questions to the probing helpers, reads local volumes directly and asks network ones
 * through a shared timed probe.
 */
#include "VolumeChecks.h"

#include "FileSystem.h"
#include "PathLiveness.h"
#include "TimedProbe.h"

#include <atomic>

namespace {

class NoVolumeChecks final : public VolumeChecks
{
public:
    bool rootAnswers(const QString &, double) override { return true; }
    MountProbeResult probeMountRoot(const QString &, double) override { return MountProbeResult::Answered; }
    bool isReadable(const QString &, bool, double) override { return true; }
    std::function<void()> linkTargetTouch(const QString &) override
    {
        return [] {};
    }
};

std::uint64_t nextSerial()
{
    // Atomic, so checks built on different threads never share a serial; the pre-increment makes
    // the first serial 1.
    static std::atomic<std::uint64_t> serial = 0;
    return ++serial;
}

} // namespace

VolumeChecks::VolumeChecks()
    : m_serial(nextSerial())
{
}

VolumeChecks &VolumeChecks::none()
{
    // One instance for the whole process, so every call to none() answers the same object with the
    // same serial.
    static NoVolumeChecks none;
    return none;
}

bool SystemVolumeChecks::rootAnswers(const QString &root, double limitSeconds) { return probePath(root, limitSeconds); }

MountProbeResult SystemVolumeChecks::probeMountRoot(const QString &path, double limitSeconds)
{
    return ::probeMountRoot(path, limitSeconds);
}

bool SystemVolumeChecks::isReadable(const QString &path, bool isLocal, double limitSeconds)
{
    // Local volumes are read directly on the calling thread. Other volumes go through a TimedProbe
    // keyed by path, and a probe that gives no answer in time counts as false.
    if (isLocal)
        return FileSystem::isReadable(path);
    // One question per root at a time: a root that does not answer keeps one thread, not one per call.
    return TimedProbe::value<bool>(QStringLiteral("volume-readable:") + path, limitSeconds,
                                   [path] { return FileSystem::isReadable(path); })
        .value_or(false);
}

std::function<void()> SystemVolumeChecks::linkTargetTouch(const QString &target)
{
    return [target] { (void)FileSystem::exists(target); };
}

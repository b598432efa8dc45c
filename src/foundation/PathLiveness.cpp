/*
 * Answers whether a volume responds, and whether it takes extended attributes, from two
 * process-wide caches keyed by volume root. Each cache is tied to the serial of the installed
 * VolumeChecks; when the serial changes, the next access clears the cache, so its answers never
 * outlive the checks that produced them. Liveness failures expire after a fixed time on
 * Scheduler::main()'s clock, while attribute answers last until the serial changes. Locks are
 * dropped around the slow probe and query and taken again to store the result.
 */
#include "PathLiveness.h"

#include "ExtendedAttributes.h"
#include "FileSystem.h"
#include "Scheduler.h"
#include "TimedProbe.h"
#include "VolumeChecks.h"

#include <QHash>

#include <mutex>

namespace {

// These are the seconds a root probe may take, and the seconds a failed root keeps answering false
// without a new probe.
constexpr double probeLimit = 2.0;
constexpr double failureMemory = 120.0;

struct LivenessState
{
    std::mutex lock;
    std::uint64_t checks = 0;        // the serial of the checks that answered (VolumeChecks)
    QHash<QString, double> failures; // root → time of its last failed probe

    // The failures the checks `serial` reported: forgets those of other checks (locked).
    QHash<QString, double> &failuresOf(std::uint64_t serial)
    {
        // A different serial means other checks are installed, so the old results are discarded
        // before use and each cache holds one serial's answers.
        if (checks != serial) {
            checks = serial;
            failures.clear();
        }
        return failures;
    }
};

LivenessState &liveness()
{
    static LivenessState *state = new LivenessState;
    return *state;
}

struct CapabilityCache
{
    std::mutex lock;
    std::uint64_t checks = 0; // as in LivenessState
    QHash<QString, bool> byRoot;

    QHash<QString, bool> &answersOf(std::uint64_t serial)
    {
        if (checks != serial) {
            checks = serial;
            byRoot.clear();
        }
        return byRoot;
    }
};

CapabilityCache &capabilities()
{
    static CapabilityCache *cache = new CapabilityCache;
    return *cache;
}

} // namespace

bool probePath(const QString &path, double limitSeconds)
{
    // The path is captured by value, so the check's thread holds its own copy.
    return TimedProbe::run(path, limitSeconds, [path] { (void)FileSystem::isAccessible(path); });
}

bool isPathLive(const QString &path) { return isVolumeRootLive(volumeRootOfPath(path)); }

bool isVolumeRootLive(const std::optional<QString> &root)
{
    // With no volume root, the path counts as live without any probe.
    if (!root)
        return true;

    LivenessState &state = liveness();
    VolumeChecks &checks = VolumeChecks::current();
    const std::uint64_t serial = checks.serial(); // read before a probe that may outlast the checks
    {
        std::lock_guard guard(state.lock);
        const QHash<QString, double> &failures = state.failuresOf(serial);
        auto it = failures.constFind(*root);
        // For example, a failure recorded at 1000.0 keeps returning false until 1120.0; from then
        // on the root is probed again.
        if (it != failures.constEnd() && Scheduler::main().now() - it.value() < failureMemory)
            return false;
    }

    // The probe runs without the lock, so lookups for other roots are not held up for up to 2
    // seconds.
    const bool answered = checks.rootAnswers(*root, probeLimit);

    std::lock_guard guard(state.lock);
    QHash<QString, double> &failures = state.failuresOf(serial);
    // Success clears the root's failure; a failure stamps the current time, which restarts the
    // 120-second window.
    if (answered)
        failures.remove(*root);
    else
        failures.insert(*root, Scheduler::main().now());
    return answered;
}

bool volumeSupportsExtendedAttributes(const QString &path)
{
    // Paths with no volume root share the key "/", and so share one answer.
    const QString key = volumeRootOfPath(path).value_or(QStringLiteral("/"));
    CapabilityCache &cache = capabilities();
    const std::uint64_t serial = VolumeChecks::current().serial();
    {
        std::lock_guard guard(cache.lock);
        const QHash<QString, bool> &answers = cache.answersOf(serial);
        auto it = answers.constFind(key);
        if (it != answers.constEnd())
            return it.value();
    }
    // The query runs outside the lock; two threads may both run it, and the later insert's answer
    // is the one kept.
    const bool supported = ExtendedAttributes::isSupported(path);
    std::lock_guard guard(cache.lock);
    cache.answersOf(serial).insert(key, supported);
    return supported;
}

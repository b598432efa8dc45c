#include "PathLiveness.h"

#include "ExtendedAttributes.h"
#include "FileSystem.h"
#include "Scheduler.h"
#include "TimedProbe.h"

#include <QHash>

#include <mutex>

namespace {

constexpr double probeLimit = 2.0;
constexpr double failureMemory = 120.0;

struct LivenessState
{
    std::mutex lock;
    QHash<QString, double> failures; // root → time of its last failed probe
    PathProber prober;
};

LivenessState &liveness()
{
    static LivenessState *state = new LivenessState;
    return *state;
}

struct CapabilityCache
{
    std::mutex lock;
    QHash<QString, bool> byRoot;
};

CapabilityCache &capabilities()
{
    static CapabilityCache *cache = new CapabilityCache;
    return *cache;
}

} // namespace

bool probePath(const QString &path, double limitSeconds)
{
    return TimedProbe::run(path, limitSeconds, [path] { (void)FileSystem::isAccessible(path); });
}

bool isPathLive(const QString &path) { return isVolumeRootLive(volumeRootOfPath(path)); }

bool isVolumeRootLive(const std::optional<QString> &root)
{
    if (!root)
        return true;

    LivenessState &state = liveness();
    PathProber prober;
    {
        std::lock_guard guard(state.lock);
        auto it = state.failures.constFind(*root);
        if (it != state.failures.constEnd() && Scheduler::main().now() - it.value() < failureMemory)
            return false;
        prober = state.prober;
    }

    const bool answered = prober ? prober(*root, probeLimit) : probePath(*root, probeLimit);

    std::lock_guard guard(state.lock);
    if (answered)
        state.failures.remove(*root);
    else
        state.failures.insert(*root, Scheduler::main().now());
    return answered;
}

bool volumeSupportsExtendedAttributes(const QString &path)
{
    const QString key = volumeRootOfPath(path).value_or(QStringLiteral("/"));
    CapabilityCache &cache = capabilities();
    {
        std::lock_guard guard(cache.lock);
        auto it = cache.byRoot.constFind(key);
        if (it != cache.byRoot.constEnd())
            return it.value();
    }
    const bool supported = ExtendedAttributes::isSupported(path);
    std::lock_guard guard(cache.lock);
    cache.byRoot.insert(key, supported);
    return supported;
}

void setPathProberForTesting(PathProber prober)
{
    LivenessState &state = liveness();
    std::lock_guard guard(state.lock);
    state.prober = std::move(prober);
}

void resetPathLivenessForTesting()
{
    {
        LivenessState &state = liveness();
        std::lock_guard guard(state.lock);
        state.failures.clear();
    }
    CapabilityCache &cache = capabilities();
    std::lock_guard guard(cache.lock);
    cache.byRoot.clear();
}

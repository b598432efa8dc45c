/*
 * Each check runs the test's script when one is set and otherwise forwards to the system checks.
 * Scripts are set and cleared under one mutex. Each check copies its script under that lock and
 * calls it after the lock is released, so a slow or blocking script never holds the lock.
 * useSystem() clears every script at once.
 */
#include "ScriptedVolumeChecks.h"

namespace {

// A copy of a script taken under the lock, so that it runs outside it.
template<class Script>
Script copyOf(std::mutex &lock, const Script &script)
{
    std::lock_guard guard(lock);
    return script;
}

} // namespace

void ScriptedVolumeChecks::scriptRoots(RootAnswers answers)
{
    std::lock_guard guard(m_lock);
    m_roots = std::move(answers);
}

void ScriptedVolumeChecks::scriptMountProbes(MountProbe probe)
{
    std::lock_guard guard(m_lock);
    m_mountProbe = std::move(probe);
}

void ScriptedVolumeChecks::scriptReadable(Readable readable)
{
    std::lock_guard guard(m_lock);
    m_readable = std::move(readable);
}

void ScriptedVolumeChecks::scriptLinkTargets(LinkTouch touch, double limitSeconds)
{
    std::lock_guard guard(m_lock);
    m_linkTouch = std::move(touch);
    // The limit is set together with the touch script. useSystem() puts it back to the system's
    // value.
    m_linkLimit = limitSeconds;
}

void ScriptedVolumeChecks::useSystem()
{
    std::lock_guard guard(m_lock);
    m_roots = {};
    m_mountProbe = {};
    m_readable = {};
    m_linkTouch = {};
    // The limit comes from the system checks, not the 2.0 the member starts with.
    m_linkLimit = m_system.linkTargetLimit();
}

bool ScriptedVolumeChecks::rootAnswers(const QString &root, double limitSeconds)
{
    // Copying the script out lets it run unlocked. A test that rescripts meanwhile affects only
    // later calls.
    const RootAnswers answers = copyOf(m_lock, m_roots);
    return answers ? answers(root, limitSeconds) : m_system.rootAnswers(root, limitSeconds);
}

MountProbeResult ScriptedVolumeChecks::probeMountRoot(const QString &path, double limitSeconds)
{
    const MountProbe probe = copyOf(m_lock, m_mountProbe);
    return probe ? probe(path, limitSeconds) : m_system.probeMountRoot(path, limitSeconds);
}

bool ScriptedVolumeChecks::isReadable(const QString &path, bool isLocal, double limitSeconds)
{
    const Readable readable = copyOf(m_lock, m_readable);
    // A scripted answer sees only the path. isLocal and the limit reach only the system check.
    return readable ? readable(path) : m_system.isReadable(path, isLocal, limitSeconds);
}

std::function<void()> ScriptedVolumeChecks::linkTargetTouch(const QString &target)
{
    LinkTouch touch = copyOf(m_lock, m_linkTouch);
    if (!touch)
        return m_system.linkTargetTouch(target);
    // The closure owns its copy of the script and the target, so a later scriptLinkTargets() or
    // useSystem() does not change a touch already handed out.
    return [touch = std::move(touch), target] { touch(target); };
}

double ScriptedVolumeChecks::linkTargetLimit() const
{
    std::lock_guard guard(m_lock);
    return m_linkLimit;
}

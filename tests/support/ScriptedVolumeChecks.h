#pragma once

#include "VolumeChecks.h"

#include <functional>
#include <mutex>

// Volume checks whose answers a test scripts; whatever it was not told is asked of the system.
// TestEnvironment installs one for its lifetime (TestEnvironment::volumeChecks()). Any thread.
class ScriptedVolumeChecks final : public VolumeChecks
{
public:
    using RootAnswers = std::function<bool(const QString &root, double limitSeconds)>;
    using MountProbe = std::function<MountProbeResult(const QString &path, double limitSeconds)>;
    using Readable = std::function<bool(const QString &path)>;
    using LinkTouch = std::function<void(const QString &target)>;

    void scriptRoots(RootAnswers answers);
    void scriptMountProbes(MountProbe probe);
    void scriptReadable(Readable readable);
    // `touch` runs on the probe's own thread and may outlive the test: it holds what it needs.
    void scriptLinkTargets(LinkTouch touch, double limitSeconds);
    // Asks the system everything again.
    void useSystem();

    bool rootAnswers(const QString &root, double limitSeconds) override;
    MountProbeResult probeMountRoot(const QString &path, double limitSeconds) override;
    bool isReadable(const QString &path, bool isLocal, double limitSeconds) override;
    std::function<void()> linkTargetTouch(const QString &target) override;
    double linkTargetLimit() const override;

private:
    mutable std::mutex m_lock;
    RootAnswers m_roots;
    MountProbe m_mountProbe;
    Readable m_readable;
    LinkTouch m_linkTouch;
    double m_linkLimit = 2.0;
    SystemVolumeChecks m_system;
};

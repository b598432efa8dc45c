#pragma once

#include "ProcessWide.h"
#include "VolumeProbe.h"

#include <QString>

#include <cstdint>
#include <functional>

// The questions the program puts to mounted volumes, any of which may hang on a volume that
// stopped answering: each is asked under a time limit. The program installs SystemVolumeChecks;
// what the process remembers of its volumes (PathLiveness, the link targets of DirectoryReading)
// belongs to the checks installed while it was learnt: other checks start afresh.
// Any thread.
class VolumeChecks : public ProcessWide<VolumeChecks>
{
public:
    VolumeChecks();
    virtual ~VolumeChecks() = default;
    VolumeChecks(const VolumeChecks &) = delete;
    VolumeChecks &operator=(const VolumeChecks &) = delete;

    // Whether the file system of the volume root `root` answers an existence check in time.
    virtual bool rootAnswers(const QString &root, double limitSeconds) = 0;
    // How the volume mounted at `path` answers a stat of its root (probeMountRoot).
    virtual MountProbeResult probeMountRoot(const QString &path, double limitSeconds) = 0;
    // Whether this user may read the volume's root; a network volume's root that does not answer
    // within the limit counts as unreadable.
    virtual bool isReadable(const QString &path, bool isLocal, double limitSeconds) = 0;
    // The call that asks the file system about a link's target, run on a thread of its own that
    // may outlive these checks (it holds what it needs); only whether it returns matters.
    virtual std::function<void()> linkTargetTouch(const QString &target) = 0;
    // How long a link's target may take to answer.
    virtual double linkTargetLimit() const { return 2.0; }

    // Tells apart the checks installed over the process's life (never reused).
    std::uint64_t serial() const { return m_serial; }

    // Asks nothing and finds every volume answering and readable.
    static VolumeChecks &none();

private:
    const std::uint64_t m_serial;
};

// The system's own checks: stat and access on a thread of their own where a volume may hang.
class SystemVolumeChecks final : public VolumeChecks
{
public:
    bool rootAnswers(const QString &root, double limitSeconds) override;
    MountProbeResult probeMountRoot(const QString &path, double limitSeconds) override;
    bool isReadable(const QString &path, bool isLocal, double limitSeconds) override;
    std::function<void()> linkTargetTouch(const QString &target) override;
};

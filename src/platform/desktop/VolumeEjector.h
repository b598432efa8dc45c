#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Why an eject failed, in the words an alert shows.
struct EjectFailure
{
    QString message;  // what went wrong
    QString recovery; // what the user may do about it (may be empty)

    bool operator==(const EjectFailure &) const = default;
};

// Unmounting and ejecting volumes.
class VolumeEjector
{
public:
    // Called on the main thread with nothing on success, else the failure.
    using Done = std::function<void(std::optional<EjectFailure>)>;

    virtual ~VolumeEjector() = default;

    // Unmounts the volume whose root is `mountPath` and ejects its device, away from the main
    // thread; `done` follows on the main thread. Main thread.
    virtual void eject(const QString &mountPath, Done done) = 0;

    // The ejector the program uses: the desktop's until another is installed.
    static VolumeEjector &current();
    // Installs `ejector` (not owned); nullptr restores the desktop's.
    static void setCurrent(VolumeEjector *ejector);
};

// The desktop's way: a file system on a block device through UDisks2 on the system bus (unmount
// the file system, then power the drive off when it can, else eject its medium); a share of the
// desktop's virtual file system, or any other mount, through "gio mount -u". The work runs on
// the global queue of default priority. Without UDisks2 on the bus a block device fails with a
// failure saying so.
class DesktopVolumeEjector final : public VolumeEjector
{
public:
    // `bus`: the connection UDisks2 is asked on (the system bus; another one for tests).
    explicit DesktopVolumeEjector(std::function<QDBusConnection()> bus = {});

    void eject(const QString &mountPath, Done done) override;

    // The whole eject on the calling thread (exposed for tests).
    std::optional<EjectFailure> ejectNow(const QString &mountPath) const;

private:
    std::optional<EjectFailure> ejectBlockDevice(const QString &mountPath, const QString &device) const;
    std::function<QDBusConnection()> m_bus;
};

// An ejector for tests: records the requests; the test finishes each when it likes.
class RecordingVolumeEjector final : public VolumeEjector
{
public:
    void eject(const QString &mountPath, Done done) override
    {
        requests.append(mountPath);
        pending.append(std::move(done));
    }

    // Finishes the oldest pending request with `failure` (nothing: success).
    void finishNext(std::optional<EjectFailure> failure)
    {
        if (!pending.isEmpty())
            pending.takeFirst()(std::move(failure));
    }

    QStringList requests;
    QList<Done> pending;
};

#pragma once

#include "VolumeEjector.h"

#include <QDBusConnection>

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

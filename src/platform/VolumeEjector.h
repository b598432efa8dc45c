#pragma once

#include "ProcessWide.h"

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
class VolumeEjector : public ProcessWide<VolumeEjector>
{
public:
    // Called on the main thread with nothing on success, else the failure.
    using Done = std::function<void(std::optional<EjectFailure>)>;

    virtual ~VolumeEjector() = default;

    // Unmounts the volume whose root is `mountPath` and ejects its device, away from the main
    // thread; `done` follows on the main thread. Main thread.
    virtual void eject(const QString &mountPath, Done done) = 0;

    // Fails every request: what current() hands out until the desktop layers install the
    // desktop's.
    static VolumeEjector &none();
};

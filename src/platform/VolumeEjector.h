#pragma once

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

    // The ejector the program uses: the desktop's once the desktop layers are installed; until
    // one is, an ejector that fails every request.
    static VolumeEjector &current();
    // Installs `ejector` (not owned); nullptr restores the default.
    static void setCurrent(VolumeEjector *ejector);
};

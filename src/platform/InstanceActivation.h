#pragma once

#include "ProcessWide.h"

#include <functional>

// Telling the running instance to show itself when the program is started a second time (from
// the application menu, say): the instance that holds the single-instance lock listens, a second
// one asks it before it ends.
class InstanceActivation : public ProcessWide<InstanceActivation>
{
public:
    virtual ~InstanceActivation() = default;

    // In the instance that holds the lock: `show` is called on the main thread each time another
    // start asks. False when nobody can ask (no session bus, the name taken).
    virtual bool listen(std::function<void()> show) = 0;
    // In a second instance: asks the running one to show itself and waits a few seconds at most
    // for its answer. False when it could not be reached.
    virtual bool activateRunning() = 0;

    // Listens to nothing and reaches nobody: what current() hands out until the desktop's is
    // installed.
    static InstanceActivation &none();
};

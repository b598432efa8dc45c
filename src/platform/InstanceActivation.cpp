/*
 * Supplies the fallback whose listen and activateRunning both return false; none() hands out one
 * static instance.
 */
#include "InstanceActivation.h"

namespace {

class NoInstanceActivation final : public InstanceActivation
{
public:
    bool listen(std::function<void()>) override { return false; }
    bool activateRunning() override { return false; }
};

} // namespace

InstanceActivation &InstanceActivation::none()
{
    static NoInstanceActivation none;
    return none;
}

/*
 * Provides the fallback window server, which knows no window, has no active window and ignores
 * transient hints; popupWindows keeps the base class's empty default.
 */
#include "WindowServer.h"

namespace {

class NoWindowServer final : public WindowServer
{
public:
    std::optional<QList<QVariantMap>> windowInfo(quint32) override { return std::nullopt; }
    std::optional<quint32> activeWindow() override { return std::nullopt; }
    void setTransientFor(quint32, quint32) override { }
};

} // namespace

WindowServer &WindowServer::none()
{
    static NoWindowServer none;
    return none;
}

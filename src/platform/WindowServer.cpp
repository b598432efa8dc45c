#include "WindowServer.h"

#include <atomic>

namespace {

class NoWindowServer final : public WindowServer
{
public:
    std::optional<QList<QVariantMap>> windowInfo(quint32) override { return std::nullopt; }
    std::optional<quint32> activeWindow() override { return std::nullopt; }
    void setTransientFor(quint32, quint32) override { }
};

NoWindowServer &noWindowServer()
{
    static NoWindowServer server;
    return server;
}

std::atomic<WindowServer *> g_current{nullptr};

} // namespace

WindowServer &WindowServer::current()
{
    WindowServer *server = g_current.load();
    return server ? *server : noWindowServer();
}

void WindowServer::setCurrent(WindowServer *server) { g_current.store(server); }

WindowServerScope::WindowServerScope(WindowServer *server)
    : m_previous(g_current.load())
{
    WindowServer::setCurrent(server);
}

WindowServerScope::~WindowServerScope() { WindowServer::setCurrent(m_previous); }

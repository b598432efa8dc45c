#pragma once

#include "WindowServer.h"

#include <QHash>

// A window server for tests: a table of window numbers and their dictionaries.
class FakeWindowServer final : public WindowServer
{
public:
    // Sets the dictionary of one window (replacing what was there).
    void setWindow(quint32 windowNumber, const QVariantMap &info) { m_windows.insert(windowNumber, info); }
    void setLayer(quint32 windowNumber, int layer) { setWindow(windowNumber, {{layerKey, layer}}); }
    void removeWindow(quint32 windowNumber) { m_windows.remove(windowNumber); }
    // While unavailable, windowInfo gives absent for every window.
    void setAvailable(bool available) { m_available = available; }
    int requestCount() const { return m_requests; }
    void setActiveWindow(std::optional<quint32> windowNumber) { m_active = windowNumber; }
    // The shown pop-up windows of a process (none: it shows none).
    void setPopups(pid_t pid, const QList<QRect> &popups) { m_popups.insert(pid, popups); }
    // The parent each of our windows was last made transient for (0: cleared).
    QHash<quint32, quint32> transientFor() const { return m_transientFor; }

    std::optional<QList<QVariantMap>> windowInfo(quint32 windowNumber) override
    {
        ++m_requests;
        if (!m_available)
            return std::nullopt;
        auto it = m_windows.constFind(windowNumber);
        if (it == m_windows.constEnd())
            return QList<QVariantMap>{};
        return QList<QVariantMap>{*it};
    }
    std::optional<quint32> activeWindow() override { return m_available ? m_active : std::nullopt; }
    void setTransientFor(quint32 window, quint32 parent) override
    {
        if (m_available)
            m_transientFor.insert(window, parent);
    }

    QList<QRect> popupWindows(pid_t pid) override { return m_available ? m_popups.value(pid) : QList<QRect>{}; }

private:
    QHash<quint32, QVariantMap> m_windows;
    QHash<pid_t, QList<QRect>> m_popups;
    bool m_available = true;
    int m_requests = 0;
    std::optional<quint32> m_active;
    QHash<quint32, quint32> m_transientFor;
};

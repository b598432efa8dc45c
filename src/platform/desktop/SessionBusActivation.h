#pragma once

#include "InstanceActivation.h"

#include <QObject>

// The running instance on the session bus: it owns the name "com.quellar.TrovelNubi" and answers
// "Activate" on "/com/quellar/TrovelNubi" (interface "com.quellar.TrovelNubi"); a second start
// calls that method.
class SessionBusActivation final : public QObject, public InstanceActivation
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quellar.TrovelNubi")

public:
    static const char *const serviceName;
    static const char *const objectPath;

    bool listen(std::function<void()> show) override;
    bool activateRunning() override;

public Q_SLOTS:
    Q_SCRIPTABLE void Activate();

private:
    std::function<void()> m_show;
};

/*
 * Single-instance activation over the session bus. listen exports this object's scriptable slots
 * at the object path and claims the service name. A later start's activateRunning then calls
 * Activate, which runs the stored show callback. Without a session bus, both listen and
 * activateRunning return false.
 */
#include "SessionBusActivation.h"

#include "DebugLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

const char *const SessionBusActivation::serviceName = "com.quellar.TrovelNubi";
const char *const SessionBusActivation::objectPath = "/com/quellar/TrovelNubi";

bool SessionBusActivation::listen(std::function<void()> show)
{
    m_show = std::move(show);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportScriptableSlots))
        return false;
    // The lock says which instance runs: a name left to an ended one is taken over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(QLatin1String(serviceName), QDBusConnectionInterface::ReplaceExistingService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // Only ServiceRegistered counts as holding the lock. A request that was queued or refused
    // leaves the name with another owner, so the object is unexported again and false is returned.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        TN_DEBUG(QStringLiteral("Activation: the session bus name could not be taken: ") + reply.error().message());
        bus.unregisterObject(QLatin1String(objectPath));
        return false;
    }
    return true;
}

bool SessionBusActivation::activateRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                          QLatin1String(serviceName), QStringLiteral("Activate"));
    // No activation by the bus: only an instance that runs is asked.
    message.setAutoStartService(false);
    // Blocks the caller for up to 5000 ms. With no owner and the service start turned off, the
    // call comes back as an error; that and a timeout both return false.
    const QDBusMessage answer = bus.call(message, QDBus::Block, 5000);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        TN_DEBUG(QStringLiteral("Activation: the running instance did not answer: ") + answer.errorMessage());
        return false;
    }
    return true;
}

void SessionBusActivation::Activate()
{
    TN_DEBUG(QStringLiteral("Activation: another start asked to show the program"));
    // If listen was never called, the callback is empty and this call only logs.
    if (m_show)
        m_show();
}

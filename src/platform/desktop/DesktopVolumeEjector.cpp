/*
 * Ejects a mounted volume off the main thread: eject() runs ejectNow() on a global queue and hands
 * its outcome to `done` on the main thread. A volume whose source is a local /dev device goes
 * through UDisks2 on the system bus, which resolves the device, unmounts its file system, then
 * powers off or ejects its drive; any other mount is unmounted by gio mount -u on its URL. Each
 * failure comes back as an EjectFailure whose title names the volume and whose recovery text says
 * why; success is nullopt.
 */
#include "DesktopVolumeEjector.h"

#include "DebugLog.h"
#include "DesktopEntry.h"
#include "Dispatch.h"
#include "MountTable.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QProcess>
#include <QUrl>

namespace {

const QString udisksService = QStringLiteral("org.freedesktop.UDisks2");
const QString udisksManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString blockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");

// Unmounting flushes the file system's caches to the device, which can take long on a slow stick.
constexpr int unmountTimeoutMs = 5 * 60 * 1000;
constexpr int callTimeoutMs = 30 * 1000;

QString tr(const char *text) { return QCoreApplication::translate("VolumeEjector", text); }

// The title uses the mount's last path component, so "/media/u/STICK" gives "STICK"; the root is
// named "/" as it is.
EjectFailure failure(const QString &mountPath, const QString &recovery)
{
    const QString name = mountPath == QLatin1String("/") ? mountPath : QDir(mountPath).dirName();
    return {tr("The volume “%1” can’t be ejected.").arg(name), recovery};
}

// Blocks the worker thread until the reply or the timeout; an error or timeout comes back as an
// error message, which the callers check with isError().
QDBusMessage call(const QDBusConnection &bus, const QString &path, const QString &interface, const QString &method,
                  const QVariantList &arguments, int timeoutMs = callTimeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(udisksService, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, timeoutMs);
}

// Properties.Get answers with a variant; a failed call or an empty answer gives nullopt, which
// callers read as false or as no drive.
std::optional<QVariant> property(const QDBusConnection &bus, const QString &path, const QString &interface,
                                 const QString &name)
{
    const QDBusMessage reply = call(bus, path, propertiesInterface, QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Anything but a method return counts as an error, including the error a timeout gives.
bool isError(const QDBusMessage &reply) { return reply.type() != QDBusMessage::ReplyMessage; }

} // namespace

// An empty function means the system bus; another function can supply a different connection.
DesktopVolumeEjector::DesktopVolumeEjector(std::function<QDBusConnection()> bus)
    : m_bus(bus ? std::move(bus) : [] { return QDBusConnection::systemBus(); })
{
}

void DesktopVolumeEjector::eject(const QString &mountPath, Done done)
{
    // The ejector outlives every request: the desktop layers install one that lives as long as the
    // process, and another installed one is the installer's to keep alive.
    DispatchQueue::global(QoS::Default).async([this, mountPath, done = std::move(done)] {
        // Runs on a worker thread, since ejectNow() blocks on D-Bus and on gio for up to the
        // unmount timeout.
        auto outcome = ejectNow(mountPath);
        // The outcome is copied into the main-thread task, so `done` is only ever called there.
        Dispatch::main([done, outcome] { done(outcome); });
    });
}

std::optional<EjectFailure> DesktopVolumeEjector::ejectNow(const QString &mountPath) const
{
    // The mount table is read fresh for each request, so a volume unmounted since it was shown
    // fails with a message instead of being acted on.
    const auto mounts = MountTable::current();
    const auto entry = mounts->volumeAt(mountPath);
    if (!entry)
        return failure(mountPath, tr("It is no longer mounted."));
    // A network mount whose source begins with /dev/ still goes through gio below.
    if (entry->source.startsWith(QLatin1String("/dev/")) && !entry->isNetwork)
        return ejectBlockDevice(mountPath, entry->source);

    // A share of the desktop's virtual file system, or another mount the user may undo: GIO
    // finds the mount that holds the path and unmounts it.
    const QString gio = Launcher::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        return failure(mountPath, tr("The program “gio” that unmounts it is not installed."));
    QProcess process;
    // The path goes as an encoded file URL, which gio never reads as an option.
    process.start(
        gio,
        {QStringLiteral("mount"), QStringLiteral("-u"), QString::fromUtf8(QUrl::fromLocalFile(mountPath).toEncoded())});
    // A gio still running at the timeout is killed and then reaped, so no process is left behind.
    if (!process.waitForFinished(unmountTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return failure(mountPath, tr("Unmounting did not finish in time."));
    }
    // gio's trimmed standard error becomes the recovery text whenever it said anything.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString detail = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return failure(mountPath, detail.isEmpty() ? tr("Unmounting failed.") : detail);
    }
    return std::nullopt;
}

std::optional<EjectFailure> DesktopVolumeEjector::ejectBlockDevice(const QString &mountPath,
                                                                   const QString &device) const
{
    const QDBusConnection bus = m_bus();
    const QString absent = tr("The disk service UDisks2 is not available, so no volume can be ejected. "
                              "Install and start the package “udisks2”.");
    // A disconnected bus gives the same message as an absent service.
    if (!bus.isConnected())
        return failure(mountPath, absent);

    // ResolveDevice takes a spec dictionary, here only the device path, and an options dictionary,
    // and answers with the matching block objects.
    const QDBusMessage resolved =
        call(bus, udisksManagerPath, QStringLiteral("org.freedesktop.UDisks2.Manager"), QStringLiteral("ResolveDevice"),
             {QVariantMap{{QStringLiteral("path"), device}}, QVariantMap()});
    if (isError(resolved)) {
        const QString name = resolved.errorName();
        // Both errors mean UDisks2 is not on the bus; any other error's own message is passed on.
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return failure(mountPath, absent);
        return failure(mountPath, resolved.errorMessage());
    }
    const auto objects = resolved.arguments().isEmpty()
        ? QList<QDBusObjectPath>()
        : qdbus_cast<QList<QDBusObjectPath>>(resolved.arguments().first());
    if (objects.isEmpty())
        return failure(mountPath, tr("The disk service does not know the device %1.").arg(device));
    // The first object returned is taken as the device's block object.
    const QString block = objects.first().path();

    // Unmounts with no options, waiting up to the unmount timeout; the error's message is what the
    // user then sees.
    const QDBusMessage unmounted = call(bus, block, QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                                        QStringLiteral("Unmount"), {QVariantMap()}, unmountTimeoutMs);
    if (isError(unmounted))
        return failure(mountPath, unmounted.errorMessage());

    // The volume is gone now; powering the drive off (or ejecting its medium) is a courtesy that
    // fails when another of its partitions is still in use, so its failure is no eject failure.
    const auto drive = property(bus, block, blockInterface, QStringLiteral("Drive"));
    // The Drive property is an object path, and "/" stands for no drive; either way, with no drive
    // the eject is over.
    const QString drivePath = drive ? drive->value<QDBusObjectPath>().path() : QString();
    if (drivePath.isEmpty() || drivePath == QLatin1String("/"))
        return std::nullopt;
    QString method;
    // Powering off comes first; a drive that cannot be powered off but whose medium can be ejected
    // is ejected, and with neither nothing more is done. Missing properties read as false.
    if (property(bus, drivePath, driveInterface, QStringLiteral("CanPowerOff")).value_or(false).toBool())
        method = QStringLiteral("PowerOff");
    else if (property(bus, drivePath, driveInterface, QStringLiteral("Ejectable")).value_or(false).toBool())
        method = QStringLiteral("Eject");
    if (!method.isEmpty()) {
        const QDBusMessage reply = call(bus, drivePath, driveInterface, method, {QVariantMap()});
        // A failure here is only logged, and the outcome stays a success.
        if (isError(reply))
            TN_DEBUG(QStringLiteral("VolumeEjector: ") + method + QStringLiteral(" of ") + drivePath
                     + QStringLiteral(": ") + reply.errorMessage());
    }
    return std::nullopt;
}

#include "X11Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QSocketNotifier>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

} // namespace

X11Workspace::X11Workspace(X11Display *display)
    : m_display(display)
{
    if (m_display) {
        m_activeWatch = m_display->watchActiveWindow([this] { activeWindowChanged(); });
        m_frontPid = m_display->activeWindowPid();
    }
    QDBusConnection::sessionBus().connect(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                                          this, SLOT(busNameChanged(QString, QString, QString)));
}

X11Workspace::~X11Workspace()
{
    for (const EndWatch &watch : std::as_const(m_endWatches)) {
        delete watch.notifier;
        ::close(watch.fd);
    }
}

QString X11Workspace::processName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

std::optional<RunningApplication> X11Workspace::frontmostApplication()
{
    if (!m_frontPid)
        return std::nullopt;
    return RunningApplication{*m_frontPid, processName(*m_frontPid), QString(), false};
}

QList<RunningApplication> X11Workspace::runningApplications()
{
    if (m_runningCache)
        return *m_runningCache;
    QList<RunningApplication> apps;
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (bus) {
        const QStringList names = bus->registeredServiceNames().value();
        for (const QString &name : names) {
            if (name.startsWith(QLatin1Char(':')) || name == QLatin1String("org.freedesktop.DBus"))
                continue;
            const QDBusReply<uint> pid = bus->servicePid(name);
            if (!pid.isValid() || pid.value() == 0)
                continue;
            RunningApplication app{pid_t(pid.value()), processName(pid_t(pid.value())), name, false};
            apps.append(app);
            watchEnd(app);
        }
    }
    m_runningCache = apps;
    return apps;
}

Workspace::ObserverId X11Workspace::observeActivation(ApplicationCallback callback)
{
    m_activation.insert(m_next, std::move(callback));
    return m_next++;
}

Workspace::ObserverId X11Workspace::observeTermination(ApplicationCallback callback)
{
    m_termination.insert(m_next, std::move(callback));
    if (m_frontPid)
        watchEnd(*frontmostApplication());
    return m_next++;
}

Workspace::ObserverId X11Workspace::observeRunningApplications(std::function<void()> callback)
{
    m_running.insert(m_next, std::move(callback));
    return m_next++;
}

void X11Workspace::removeObserver(ObserverId id)
{
    m_activation.remove(id);
    m_termination.remove(id);
    m_running.remove(id);
}

void X11Workspace::activeWindowChanged()
{
    const std::optional<pid_t> pid = m_display->activeWindowPid();
    // Only a change of application is an activation: moving between the windows of one
    // application (its dialog opening) is not.
    if (pid == m_frontPid)
        return;
    m_frontPid = pid;
    const std::optional<RunningApplication> app = frontmostApplication();
    if (app && !m_termination.isEmpty())
        watchEnd(*app);
    const auto observers = m_activation;
    for (const auto &callback : observers)
        callback(app);
}

void X11Workspace::busNameChanged(const QString &name, const QString &, const QString &)
{
    if (name.startsWith(QLatin1Char(':')))
        return;
    m_runningCache.reset();
    const auto observers = m_running;
    for (const auto &callback : observers)
        callback();
}

void X11Workspace::watchEnd(const RunningApplication &app)
{
    if (m_endWatches.contains(app.pid) || app.pid <= 0)
        return;
    const int fd = openProcessDescriptor(app.pid);
    if (fd < 0)
        return;
    EndWatch watch{app, fd, new QSocketNotifier(fd, QSocketNotifier::Read, this)};
    const pid_t pid = app.pid;
    connect(watch.notifier, &QSocketNotifier::activated, this, [this, pid] { ended(pid); });
    m_endWatches.insert(pid, watch);
}

void X11Workspace::ended(pid_t pid)
{
    auto it = m_endWatches.find(pid);
    if (it == m_endWatches.end())
        return;
    RunningApplication app = it->app;
    app.isTerminated = true;
    it->notifier->setEnabled(false);
    it->notifier->deleteLater();
    ::close(it->fd);
    m_endWatches.erase(it);
    if (m_frontPid == pid)
        m_frontPid.reset();
    m_runningCache.reset();
    const auto observers = m_termination;
    for (const auto &callback : observers)
        callback(app);
}

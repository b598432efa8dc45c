// The backend's connection to the accessibility bus and what it keeps of the applications on
// it; the right to read them (trust).

#include "AtspiBackendRequests.h"

#include "AtspiWarnings.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusReply>
#include <QDBusVariant>

namespace {

// libatspi asks the bus for every state change of every application. A dialog's file list tells
// the end ("defunct") of each of its cells as it fills and sorts: 89,000 of them for a folder of
// 200,000 files, which the main loop dispatches far slower than they come. They piled up in the
// connection's queue (still 60,000 of them, 20 MB, 20 s after the dialog closed) and the next
// dialog's answers waited behind them. Every other state is still asked for by name; the end of
// an element is asked for where it is registered for (see AtspiObserver).
void leaveOutEndsOfElements(DBusConnection *bus)
{
    // libatspi's connection lives as long as the process, whatever backends come and go.
    static bool done = false;
    if (!bus || done)
        return;
    done = true;
    auto *states = static_cast<GEnumClass *>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
    for (guint i = 0; i < states->n_values; ++i) {
        const char *nick = states->values[i].value_nick;
        if (qstrcmp(nick, "defunct") != 0 && qstrcmp(nick, "invalid") != 0 && qstrcmp(nick, "last-defined") != 0)
            dbus_bus_add_match(bus, stateChangeRule(nick).constData(), nullptr);
    }
    g_type_class_unref(states);
    // Only once the narrower rules are in place: no change of a state goes unseen meanwhile.
    dbus_bus_remove_match(bus, kStateChangeRule, nullptr);
}

} // namespace

// --- elements ---------------------------------------------------------------------------------

AXElement AtspiBackend::Private::wrap(const AccPtr &acc)
{
    if (!acc)
        return {};
    return AXElement(std::make_shared<AtspiElement>(shared_from_this(), AtspiElement::Kind::Object, acc, 0));
}

AXElement AtspiBackend::Private::applicationFor(pid_t pid)
{
    return AXElement(
        std::make_shared<AtspiElement>(shared_from_this(), AtspiElement::Kind::Application, AccPtr(), pid));
}

AccPtr AtspiBackend::Private::findApplication(pid_t pid)
{
    if (AccPtr known = applicationByPid.value(pid)) {
        GErrorBox error;
        atspi_accessible_get_child_count(known.get(), error.out());
        if (!error)
            return known;
        applicationByPid.remove(pid);
    }
    AccPtr found = searchApplication(pid);
    if (found) {
        if (applicationByPid.size() > 256)
            applicationByPid.clear();
        applicationByPid.insert(pid, found);
    }
    return found;
}

AccPtr AtspiBackend::Private::searchApplication(pid_t pid)
{
    AccPtr desktop = adopt(atspi_get_desktop(0));
    if (!desktop)
        return {};
    GErrorBox error;
    for (const AccPtr &app : childList(desktop.get(), error)) {
        if (pidOf(app.get()) == pid)
            return app;
    }
    return {};
}

std::optional<pid_t> AtspiBackend::Private::pidOf(AtspiAccessible *acc)
{
    if (!acc)
        return std::nullopt;
    const QString bus = busName(acc);
    if (bus.isEmpty())
        return std::nullopt;
    auto it = pidByBus.constFind(bus);
    if (it != pidByBus.constEnd()) {
        noteConnection(acc, *it);
        return *it;
    }
    GErrorBox error;
    const guint pid = atspi_accessible_get_process_id(acc, error.out());
    if (error || pid == 0)
        return std::nullopt;
    pidByBus.insert(bus, pid_t(pid));
    noteConnection(acc, pid_t(pid));
    return pid_t(pid);
}

void AtspiBackend::Private::noteConnection(AtspiAccessible *acc, pid_t pid)
{
    AtspiObject *object = ATSPI_OBJECT(acc);
    DBusConnection *connection = object->app ? object->app->bus : nullptr;
    if (!connection || connection == atspi_get_a11y_bus())
        return;
    auto it = pidByConnection.find(connection);
    if (it != pidByConnection.end()) {
        *it = pid;
        return;
    }
    if (pidByConnection.size() > 256)
        pidByConnection.clear();
    pidByConnection.insert(connection, pid);
}

// --- trust ------------------------------------------------------------------------------------

namespace {

const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatus = QStringLiteral("org.a11y.Status");

class TrustReceiver final : public QObject
{
    Q_OBJECT
public:
    explicit TrustReceiver(std::function<void()> changed, QObject *parent)
        : QObject(parent)
        , m_changed(std::move(changed))
    {
    }

public Q_SLOTS:
    void propertiesChanged(const QString &interface, const QVariantMap &, const QStringList &)
    {
        if (interface == kStatus)
            m_changed();
    }

private:
    std::function<void()> m_changed;
};

} // namespace

std::optional<bool> AtspiBackend::Private::readEnabled()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kProperties, QStringLiteral("Get"));
    call << kStatus << QStringLiteral("IsEnabled");
    QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, 1000);
    if (!reply.isValid())
        return std::nullopt;
    const QVariant value = reply.value().variant();
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

void AtspiBackend::Private::trustChanged()
{
    const auto observersCopy = trustObservers;
    for (const auto &callback : observersCopy)
        callback();
}

// --- the backend ------------------------------------------------------------------------------

AtspiBackend::AtspiBackend(X11Display *display)
    : d(std::make_shared<Private>())
{
    d->display = display;
    d->context = new QObject;
    routeAccessibilityLibraryWarnings();
    // atspi_init answers 1 when libatspi was already set up, which is fine.
    const int status = atspi_init();
    // A hung application must not hold the main thread for D-Bus's 25 seconds.
    atspi_set_timeout(kDefaultTimeoutMs, -1);
    d->connected = status == 0 || status == 1;
    if (d->connected) {
        AccPtr desktop = adopt(atspi_get_desktop(0));
        GErrorBox error;
        atspi_accessible_get_child_count(desktop.get(), error.out());
        d->connected = desktop && !error;
    }
    if (d->connected) {
        leaveOutEndsOfElements(atspi_get_a11y_bus());
        d->watchActiveWindow();
    }
    std::weak_ptr<Private> weak = d;
    d->trustReceiver = new TrustReceiver(
        [weak] {
            if (auto self = weak.lock())
                self->trustChanged();
        },
        d->context);
    QDBusConnection::sessionBus().connect(kBusService, kBusPath, kProperties, QStringLiteral("PropertiesChanged"),
                                          d->trustReceiver, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

AtspiBackend::~AtspiBackend()
{
    if (&AccessibilityBackend::current() == this)
        AccessibilityBackend::setCurrent(nullptr);
    QDBusConnection::sessionBus().disconnect(kBusService, kBusPath, kProperties, QStringLiteral("PropertiesChanged"),
                                             d->trustReceiver,
                                             SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    // The receiver goes now, while the bus's thread can still be told so: ended with the
    // application's last events, it would wait on that thread while the thread waits on them.
    delete d->trustReceiver;
    d->trustReceiver = nullptr;
    for (const auto &weak : d->observers) {
        if (auto state = weak.lock()) {
            state->valid = false;
            removeEndRules(*state);
        }
    }
    d->alive = false;
    // Notices still waiting for delivery hold the backend's state: dropped here, it ends with
    // the backend rather than with the application's last events.
    QCoreApplication::removePostedEvents(d->context);
}

bool AtspiBackend::isConnected() const { return d->connected; }

quint64 AtspiBackend::requestCount() const { return d->requests; }

AXElement AtspiBackend::applicationElement(pid_t pid)
{
    if (pid <= 0)
        return {};
    return d->applicationFor(pid);
}

AXElement AtspiBackend::systemWideElement()
{
    return AXElement(std::make_shared<AtspiElement>(d, AtspiElement::Kind::SystemWide, AccPtr(), 0));
}

bool AtspiBackend::isProcessTrusted() { return d->readEnabled().value_or(false); }

bool AtspiBackend::isProcessTrustedWithPrompt(bool prompt)
{
    const bool trusted = isProcessTrusted();
    if (trusted || !prompt)
        return trusted;
    // The prompt of this desktop: switch its accessibility on, as its settings would.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kProperties, QStringLiteral("Set"));
        call << kStatus << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
        bus.call(call, QDBus::Block, 1000);
    }
    return trusted;
}

AccessibilityBackend::TrustObserverId AtspiBackend::observeTrustChanges(std::function<void()> callback)
{
    const TrustObserverId id = d->nextTrustId++;
    if (callback)
        d->trustObservers.insert(id, std::move(callback));
    return id;
}

void AtspiBackend::removeTrustObserver(TrustObserverId id) { d->trustObservers.remove(id); }

#include "AtspiBackend.moc"

bool AtspiBackend::readsCutShort() { return cutShort(); }

std::optional<QString> AtspiBackend::KdePathBox::shownFolder(const std::optional<QString> &named,
                                                             const std::function<bool()> &boxFocused,
                                                             const std::function<bool()> &listHolds)
{
    const std::optional<QString> kept = m_confirmed.isEmpty() ? std::nullopt : std::optional<QString>(m_confirmed);
    if (!named)
        return kept;
    if (*named == m_confirmed)
        return named;
    if (m_typed || boxFocused() || !listHolds())
        return kept;
    m_confirmed = *named;
    return named;
}

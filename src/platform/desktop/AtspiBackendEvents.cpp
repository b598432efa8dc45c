// The notifications: AT-SPI's events and the window manager's, delivered to the observers
// registered for them.

#include "AtspiBackendRequests.h"

#include "Scheduler.h"

#include <QTimer>

namespace {

// Adds a reference of our own (libatspi's "transfer none").
AccPtr retain(AtspiAccessible *acc)
{
    if (!acc)
        return {};
    g_object_ref(acc);
    return adopt(acc);
}

// The registry's desktop, whose children are the applications on the bus.
bool isDesktop(AtspiAccessible *acc)
{
    AtspiObject *object = ATSPI_OBJECT(acc);
    return object->app && object->app->bus_name && object->path
        && qstrcmp(object->app->bus_name, ATSPI_DBUS_NAME_REGISTRY) == 0
        && qstrcmp(object->path, ATSPI_DBUS_PATH_ROOT) == 0;
}

// The toolkits tell a window's activation through AT-SPI 20 to 80 ms after the window manager
// has made it active. Within this time their word is the same activation told again.
constexpr qint64 kActivationEchoMs = 100;

// How long the checks of our own that run on a process's events wait for it, and when they are
// made again after it did not answer in time.
constexpr int kQuickCheckMs = 40;
constexpr int kBusyRecheckMs = 500;

// How often at most the removals of an application's elements have its registered elements
// checked for their end.
constexpr qint64 kRemovalCheckMs = 250;

// How often, and how long apart, the window of an element registered for its moves is looked
// for again when it cannot be told at once.
constexpr int kMoveWatchRetries = 20;
constexpr int kMoveWatchRetryMs = 250;

// The end of one element: what libatspi marks in the states it caches for it.
QByteArray endRule(AtspiAccessible *acc)
{
    AtspiObject *object = ATSPI_OBJECT(acc);
    if (!object->app || !object->app->bus_name || !object->path)
        return {};
    return stateChangeRule("defunct") + ",sender='" + object->app->bus_name + "',path='" + object->path + '\'';
}

} // namespace

// --- notifications ----------------------------------------------------------------------------

namespace {

// Asks the bus for the end of `element` (an element registered for it).
void addEndRule(AtspiBackend::Private::ObserverState &state, const AXElement &element)
{
    auto *impl = dynamic_cast<AtspiElement *>(element.impl());
    const AccPtr acc = impl ? impl->accessible() : AccPtr();
    const QByteArray rule = acc ? endRule(acc.get()) : QByteArray();
    if (rule.isEmpty() || state.endRules.contains(element))
        return;
    dbus_bus_add_match(atspi_get_a11y_bus(), rule.constData(), nullptr);
    state.endRules.insert(element, rule);
}

bool isApplicationElement(const AXElement &element)
{
    auto *impl = dynamic_cast<AtspiElement *>(element.impl());
    if (!impl)
        return false;
    if (impl->kind() == AtspiElement::Kind::Application)
        return true;
    AccPtr acc = impl->accessible();
    return acc && objectPath(acc.get()) == QLatin1String("/org/a11y/atspi/accessible/root");
}

// Moves are not told by AT-SPI: the window manager's ConfigureNotify on the element's window
// is. A window just shown may not be among the window manager's windows yet, so that its number
// cannot be told: it is looked for again a while, as long as the element is registered.
void watchMoves(const std::weak_ptr<AtspiBackend::Private::ObserverState> &weak, QObject *context, X11Display *display,
                const AXElement &element, int retries)
{
    const auto state = weak.lock();
    if (!state || !state->valid || !display || state->moveWatches.contains(element)
        || !state->perElement.value(element).contains(AXNotification::Moved))
        return;
    // Looked for again on a timer, it waits on a busy application no longer than the checks
    // made on its events.
    std::optional<AXQuickReads> quick;
    if (retries < kMoveWatchRetries)
        quick.emplace(kQuickCheckMs / 1000.0);
    const AXResult<quint32> window = element.windowNumber();
    quick.reset();
    if (window.ok() && window.value != 0) {
        state->moveWatches.insert(element, display->watchMoves(window.value, [weak, element](quint32) {
            auto watched = weak.lock();
            if (watched && watched->valid)
                watched->callback(element, AXNotification::Moved);
        }));
        return;
    }
    if (retries > 0 && window.error != AXError::InvalidUIElement) {
        QTimer::singleShot(kMoveWatchRetryMs, context, [weak, context, display, element, retries] {
            watchMoves(weak, context, display, element, retries - 1);
        });
    }
}

class AtspiObserver final : public AXObserver
{
public:
    AtspiObserver(std::shared_ptr<AtspiBackend::Private> d, std::shared_ptr<AtspiBackend::Private::ObserverState> state)
        : m_d(std::move(d))
        , m_state(std::move(state))
    {
    }
    ~AtspiObserver() override { invalidate(); }

    AXError addNotification(const AXElement &element, const QString &notification) override
    {
        if (!m_state->valid)
            return AXError::InvalidUIElementObserver;
        if (element.isNull() || !dynamic_cast<AtspiElement *>(element.impl()))
            return AXError::IllegalArgument;
        if (isApplicationElement(element)) {
            if (m_state->applicationWide.contains(notification))
                return AXError::NotificationAlreadyRegistered;
            m_state->applicationWide.insert(notification);
            return AXError::Success;
        }
        QSet<QString> &names = m_state->perElement[element];
        if (names.contains(notification))
            return AXError::NotificationAlreadyRegistered;
        names.insert(notification);
        if (notification == AXNotification::Moved)
            watchMoves(m_state, m_d->context, m_d->display, element, kMoveWatchRetries);
        if (notification == AXNotification::UIElementDestroyed)
            addEndRule(*m_state, element);
        return AXError::Success;
    }

    AXError removeNotification(const AXElement &element, const QString &notification) override
    {
        if (!m_state->valid)
            return AXError::InvalidUIElementObserver;
        if (isApplicationElement(element))
            return m_state->applicationWide.remove(notification) ? AXError::Success
                                                                 : AXError::NotificationNotRegistered;
        auto it = m_state->perElement.find(element);
        if (it == m_state->perElement.end() || !it->remove(notification))
            return AXError::NotificationNotRegistered;
        if (notification == AXNotification::Moved)
            m_state->moveWatches.remove(element);
        if (notification == AXNotification::UIElementDestroyed) {
            if (const QByteArray rule = m_state->endRules.take(element); !rule.isEmpty())
                dbus_bus_remove_match(atspi_get_a11y_bus(), rule.constData(), nullptr);
        }
        if (it->isEmpty())
            m_state->perElement.erase(it);
        return AXError::Success;
    }

    void invalidate() override
    {
        if (!m_state->valid)
            return;
        m_state->valid = false;
        removeEndRules(*m_state);
        m_state->applicationWide.clear();
        m_state->perElement.clear();
        m_state->moveWatches.clear();
        m_d->observers.removeIf([this](const std::weak_ptr<AtspiBackend::Private::ObserverState> &w) {
            auto s = w.lock();
            return !s || s == m_state;
        });
    }

    pid_t pid() const override { return m_state->pid; }

private:
    std::shared_ptr<AtspiBackend::Private> m_d;
    std::shared_ptr<AtspiBackend::Private::ObserverState> m_state;
};

const char *const kEventTypes[] = {
    "window:activate",
    "window:deactivate",
    "window:create",
    "window:destroy",
    "window:minimize",
    "object:bounds-changed",
    "object:text-changed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-value",
    "object:value-changed",
    "object:selection-changed",
    "object:children-changed",
    // Only the states read below: an application sends only the events some listener asked for,
    // and a dialog's file list would tell the end ("defunct") of each of its hundreds of
    // thousands of cells as it fills. The end of an element registered for it is found by a
    // liveness check, and that of an application by the registry.
    "object:state-changed:active",
    "object:state-changed:showing",
    "object:state-changed:focused",
    "object:state-changed:checked",
};

// Notifications that a dialog's lists and cells send in floods. Told application-wide, they
// say that something in the process changed; which element it was adds nothing.
bool coalescesApplicationWide(const QString &notification)
{
    return notification == AXNotification::RowCountChanged || notification == AXNotification::UIElementDestroyed
        || notification == AXNotification::ValueChanged || notification == AXNotification::TitleChanged
        || notification == AXNotification::SelectedRowsChanged
        || notification == AXNotification::SelectedChildrenChanged || notification == AXNotification::Resized;
}

void onAtspiEvent(AtspiEvent *event, void *userData)
{
    auto *d = static_cast<AtspiBackend::Private *>(userData);
    if (d->alive)
        d->handleEvent(event);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

} // namespace

void AtspiBackend::Private::ensureListener()
{
    if (listener || !connected)
        return;
    listener = atspi_event_listener_new(onAtspiEvent, this, nullptr);
    for (const char *type : kEventTypes) {
        GErrorBox error;
        atspi_event_listener_register(listener, type, error.out());
    }
}

void AtspiBackend::Private::handleEvent(AtspiEvent *event)
{
    if (!event->source || !event->type)
        return;
    const QString type = QString::fromUtf8(event->type);
    AccPtr source = retain(event->source);

    // The registry tells when an application leaves the bus; its windows are gone with it. One
    // that joins brings its windows: GTK 4 joins once its first window is up, and never tells
    // that window's activation.
    if (type.startsWith(QLatin1String("object:children-changed:remove"))
        || type.startsWith(QLatin1String("object:children-changed:add"))) {
        // Told by the object's own address: a dialog's file list tells one of these per row it
        // makes or drops, and a request for each would keep the main thread waiting on the list.
        if (isDesktop(source.get())) {
            if (G_VALUE_HOLDS_OBJECT(&event->any_data)) {
                if (auto *app = static_cast<AtspiAccessible *>(g_value_get_object(&event->any_data))) {
                    if (type.startsWith(QLatin1String("object:children-changed:remove")))
                        applicationRemoved(busName(app));
                    else if (const std::optional<pid_t> pid = pidOf(app))
                        deliver(*pid, retain(app), AXNotification::WindowCreated);
                }
            }
            return;
        }
    }

    bool anyObserver = false;
    for (const auto &weak : observers)
        anyObserver = anyObserver || !weak.expired();
    if (!anyObserver)
        return;
    const std::optional<pid_t> pid = pidOf(source.get());
    if (!pid)
        return;
    bool watched = false;
    for (const auto &weak : observers) {
        if (auto s = weak.lock(); s && s->valid && s->pid == *pid)
            watched = true;
    }
    if (!watched)
        return;
    // The few reads made here for an event wait on a busy application no longer than the checks
    // made on its events do: a dialog listing a large folder sends events all the time while it
    // is too busy to answer.
    const AXQuickReads quick(kQuickCheckMs / 1000.0, kQuickCheckMs / 1000.0);
    const QuickTransport transport(*this, *pid);

    // Some toolkits (Qt) tell a closed window only by its deactivation and its contents no
    // longer showing: check then whether the elements registered for their end still exist.
    if (type.startsWith(QLatin1String("window:deactivate")) || type.startsWith(QLatin1String("window:destroy"))
        || (type.startsWith(QLatin1String("object:state-changed:showing")) && !event->detail1)) {
        scheduleLivenessCheck(*pid);
    } else if (type.startsWith(QLatin1String("object:children-changed:remove"))) {
        // A dialog's file list drops rows all the time while it lists: its removals bring a
        // check no more often than every kRemovalCheckMs, each a request to the busy dialog.
        const auto checked = livenessCheckedAt.constFind(*pid);
        const qint64 since = checked != livenessCheckedAt.constEnd() ? checked->elapsed() : kRemovalCheckMs;
        scheduleLivenessCheck(*pid, int(std::max<qint64>(0, kRemovalCheckMs - since)));
    }

    if (type.startsWith(QLatin1String("object:state-changed:active")) && !event->detail1)
        checkMinimizedLater(*pid, source);
    if (type.startsWith(QLatin1String("window:activate")) || type.startsWith(QLatin1String("window:deactivate"))) {
        // Told again, it would restart the re-evaluation that the first word already asked for.
        if (!echoesActivation(*pid))
            deliver(*pid, source, AXNotification::FocusedWindowChanged);
    } else if (type.startsWith(QLatin1String("window:create"))) {
        deliver(*pid, source, AXNotification::WindowCreated);
    } else if (type.startsWith(QLatin1String("window:destroy"))) {
        deliver(*pid, source, AXNotification::UIElementDestroyed);
    } else if (type.startsWith(QLatin1String("window:minimize"))) {
        deliver(*pid, source, AXNotification::WindowMiniaturized);
    } else if (type.startsWith(QLatin1String("object:bounds-changed"))) {
        deliver(*pid, source, AXNotification::Resized);
    } else if (type.startsWith(QLatin1String("object:text-changed"))
               || type.startsWith(QLatin1String("object:property-change:accessible-value"))
               || type.startsWith(QLatin1String("object:value-changed"))) {
        if (!pathBoxEditors.isEmpty() && type.startsWith(QLatin1String("object:text-changed")))
            pathBoxTextChanged(*pid, source);
        deliver(*pid, source, AXNotification::ValueChanged);
    } else if (type.startsWith(QLatin1String("object:property-change:accessible-name"))) {
        deliver(*pid, source, AXNotification::TitleChanged);
    } else if (type.startsWith(QLatin1String("object:selection-changed"))) {
        const AtspiRole role = eventSourceRole(source);
        const bool rows = role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE || role == ATSPI_ROLE_TREE;
        deliver(*pid, source, rows ? AXNotification::SelectedRowsChanged : AXNotification::SelectedChildrenChanged);
    } else if (type.startsWith(QLatin1String("object:children-changed"))) {
        deliver(*pid, source, AXNotification::RowCountChanged);
    } else if (type.startsWith(QLatin1String("object:state-changed:focused"))) {
        focusChanged(*pid, source, event->detail1 != 0);
        if (event->detail1)
            deliver(*pid, source, AXNotification::FocusedUIElementChanged);
    } else if (type.startsWith(QLatin1String("object:state-changed:checked"))) {
        // A path-bar button becoming checked: the chooser now shows another folder. Where the
        // application does not tell in time whose button it is, something of it changed.
        GErrorBox error;
        if (event->detail1 && atspi_accessible_get_role(source.get(), error.out()) == ATSPI_ROLE_TOGGLE_BUTTON) {
            if (AccPtr top = topLevelOf(source)) {
                GErrorBox topError;
                if (atspi_accessible_get_role(top.get(), topError.out()) == ATSPI_ROLE_FILE_CHOOSER)
                    deliver(*pid, top, AXNotification::ValueChanged);
            }
        }
        if (event->detail1 && transport.leftUnanswered())
            deliver(*pid, source, AXNotification::ValueChanged);
    }
}

AtspiRole AtspiBackend::Private::eventSourceRole(const AccPtr &source)
{
    // An object keeps its role for its life, and its path is not given to another meanwhile.
    const QString key = busName(source.get()) + objectPath(source.get());
    if (const auto known = eventSourceRoles.constFind(key); known != eventSourceRoles.constEnd())
        return *known;
    GErrorBox error;
    const AtspiRole role = atspi_accessible_get_role(source.get(), error.out());
    if (error || cutShort() || role == ATSPI_ROLE_INVALID)
        return ATSPI_ROLE_INVALID;
    if (eventSourceRoles.size() > 1024)
        eventSourceRoles.clear();
    eventSourceRoles.insert(key, role);
    return role;
}

void AtspiBackend::Private::deliver(pid_t pid, const AccPtr &acc, const QString &notification)
{
    deliver(pid, wrap(acc), notification);
}

void AtspiBackend::Private::deliver(pid_t pid, const AXElement &element, const QString &notification)
{
    for (const auto &weak : observers) {
        auto state = weak.lock();
        if (!state || !state->valid || state->pid != pid)
            continue;
        const bool forElement = state->perElement.value(element).contains(notification);
        if (!forElement && !state->applicationWide.contains(notification))
            continue;
        // A dialog's file list changes thousands of rows at once, each told: while one
        // application-wide notice of a kind waits for delivery, more of that kind add nothing
        // for the observer, which learns of a change in the process and reads what it needs.
        // The same notice of the same element, told again before the first was delivered, is
        // told once: a busy application's window tells its bounds many times while the
        // observer's answer to the first waits on that application.
        const bool coalesced = !forElement && coalescesApplicationWide(notification);
        if (coalesced) {
            if (state->pendingApplicationWide.contains(notification))
                continue;
            state->pendingApplicationWide.insert(notification);
        } else if (forElement) {
            QSet<QString> &pending = state->pendingForElement[element];
            if (pending.contains(notification))
                continue;
            pending.insert(notification);
        }
        // Delivered from the event loop rather than from inside libatspi's dispatch, so the
        // callback may make requests of its own; sharing the turn with the scheduler's tasks,
        // so that the requests of several deliveries and tasks do not add up in one turn.
        QtScheduler::postInTurn(context, [state, element, notification, coalesced, forElement] {
            if (coalesced) {
                state->pendingApplicationWide.remove(notification);
            } else if (forElement) {
                auto pending = state->pendingForElement.find(element);
                if (pending != state->pendingForElement.end() && pending->remove(notification) && pending->isEmpty())
                    state->pendingForElement.erase(pending);
            }
            if (!state->valid)
                return;
            if (notification == AXNotification::UIElementDestroyed) {
                if (state->reportedDestroyed.contains(element))
                    return;
                state->reportedDestroyed.insert(element);
            }
            state->callback(element, notification);
        });
    }
}

void AtspiBackend::Private::watchActiveWindow()
{
    if (!display)
        return;
    std::weak_ptr<Private> weak = weak_from_this();
    activeWindowWatch = display->watchActiveWindow([this, weak] {
        // After the other watchers of the same change: the workspace's may start observing the
        // process that became frontmost.
        QTimer::singleShot(0, context, [weak] {
            if (auto self = weak.lock(); self && self->alive)
                self->activeWindowChanged();
        });
    });
}

void AtspiBackend::Private::activeWindowChanged()
{
    const std::optional<pid_t> pid = display->activeWindowPid();
    lastActivation.reset();
    if (!pid)
        return;
    lastActivation = Activation{*pid, {}};
    lastActivation->since.start();
    if (*pid != ::getpid())
        deliver(*pid, applicationFor(*pid), AXNotification::FocusedWindowChanged);
}

bool AtspiBackend::Private::echoesActivation(pid_t pid) const
{
    return lastActivation && lastActivation->pid == pid && lastActivation->since.elapsed() < kActivationEchoMs;
}

bool AtspiBackend::Private::wants(pid_t pid, const AXElement &element, const QString &notification)
{
    for (const auto &weak : observers) {
        auto state = weak.lock();
        if (state && state->valid && state->pid == pid
            && (state->applicationWide.contains(notification)
                || state->perElement.value(element).contains(notification)))
            return true;
    }
    return false;
}

void AtspiBackend::Private::checkMinimizedLater(pid_t pid, const AccPtr &window)
{
    // Toolkits seldom send window:minimize; the window manager's word is the window's hidden
    // state, set around the moment the window loses the focus.
    const QString name = AXNotification::WindowMiniaturized;
    if (!wants(pid, wrap(window), name) || !display)
        return;
    std::weak_ptr<Private> weak = weak_from_this();
    QTimer::singleShot(150, context, [weak, pid, window, name] {
        auto self = weak.lock();
        if (!self || !self->alive)
            return;
        const AXElement element = self->wrap(window);
        // The check waits on a busy application no longer than the other checks made on its
        // events; one it leaves unanswered finds the window not hidden.
        AXResult<quint32> number;
        {
            const AXQuickReads quick(kQuickCheckMs / 1000.0, kQuickCheckMs / 1000.0);
            number = element.windowNumber();
        }
        if (!number.ok())
            return;
        const std::optional<QStringList> states = self->display->windowStates(number.value);
        if (states && states->contains(QStringLiteral("_NET_WM_STATE_HIDDEN")))
            self->deliver(pid, window, name);
    });
}

void AtspiBackend::Private::scheduleLivenessCheck(pid_t pid, int delayMs)
{
    if (livenessChecksPending.contains(pid))
        return;
    livenessChecksPending.insert(pid);
    std::weak_ptr<Private> weak = weak_from_this();
    // The check asks a process that may be busy: at a turn it shares with the scheduler's tasks.
    QTimer::singleShot(delayMs, context, [weak, pid] {
        if (auto owner = weak.lock(); owner && owner->alive)
            QtScheduler::postInTurn(owner->context, [weak, pid] {
                auto self = weak.lock();
                if (!self || !self->alive)
                    return;
                self->livenessChecksPending.remove(pid);
                self->livenessCheckedAt[pid].start();
                // A dialog's file list tells of rows it drops all the time while it lists: the check
                // runs up to every kRemovalCheckMs, and must not wait long on a process that is too
                // busy to answer. It is made again once that process may answer.
                bool unanswered = false;
                QList<std::pair<std::shared_ptr<ObserverState>, AXElement>> ended;
                {
                    const AXQuickReads quick(kQuickCheckMs / 1000.0, kQuickCheckMs / 1000.0);
                    const QuickTransport transport(*self, pid);
                    const auto observersCopy = self->observers;
                    for (const auto &w : observersCopy) {
                        auto state = w.lock();
                        if (!state || !state->valid || state->pid != pid)
                            continue;
                        const auto registrations = state->perElement;
                        for (auto e = registrations.constBegin(); e != registrations.constEnd() && !unanswered; ++e) {
                            if (!e.value().contains(AXNotification::UIElementDestroyed)
                                || state->reportedDestroyed.contains(e.key()))
                                continue;
                            auto *impl = dynamic_cast<AtspiElement *>(e.key().impl());
                            AccPtr acc = impl ? impl->accessible() : AccPtr();
                            AtspiRole role = ATSPI_ROLE_INVALID;
                            const AXError alive = acc ? self->checkAlive(acc.get(), &role) : AXError::Success;
                            unanswered = alive == AXError::CannotComplete;
                            if (alive == AXError::InvalidUIElement)
                                ended.append({state, e.key()});
                        }
                    }
                }
                // Told once the checks are over: an observer may change the registrations.
                for (const auto &[state, element] : std::as_const(ended)) {
                    if (!state->valid || state->reportedDestroyed.contains(element))
                        continue;
                    state->reportedDestroyed.insert(element);
                    state->callback(element, AXNotification::UIElementDestroyed);
                }
                if (unanswered)
                    self->scheduleLivenessCheck(pid, kBusyRecheckMs);
            });
    });
}

void AtspiBackend::Private::applicationRemoved(const QString &bus)
{
    auto it = pidByBus.constFind(bus);
    if (it == pidByBus.constEnd())
        return;
    const pid_t pid = *it;
    pidByBus.remove(bus);
    pidByConnection.removeIf([pid](const auto &entry) { return entry.value() == pid; });
    livenessCheckedAt.remove(pid);
    applicationByPid.remove(pid);
    focusByPid.remove(pid);
    for (const auto &weak : observers) {
        auto state = weak.lock();
        if (!state || !state->valid || state->pid != pid)
            continue;
        for (auto e = state->perElement.constBegin(); e != state->perElement.constEnd(); ++e) {
            if (!e.value().contains(AXNotification::UIElementDestroyed))
                continue;
            const AXElement element = e.key();
            QTimer::singleShot(0, context, [state, element] {
                if (!state->valid || state->reportedDestroyed.contains(element))
                    return;
                state->reportedDestroyed.insert(element);
                state->callback(element, AXNotification::UIElementDestroyed);
            });
        }
    }
}

AtspiBackend::Private::~Private()
{
    alive = false;
    if (listener) {
        for (const char *type : kEventTypes) {
            GErrorBox error;
            atspi_event_listener_deregister(listener, type, error.out());
        }
        g_object_unref(listener);
    }
    delete context;
}

AXResult<std::shared_ptr<AXObserver>> AtspiBackend::createObserver(pid_t pid, AXObserverCallback callback)
{
    using R = AXResult<std::shared_ptr<AXObserver>>;
    if (pid <= 0 || !callback)
        return R::failure(AXError::IllegalArgument);
    if (!d->connected)
        return R::failure(AXError::CannotComplete);
    d->ensureListener();
    auto state = std::make_shared<Private::ObserverState>();
    state->pid = pid;
    state->callback = std::move(callback);
    d->observers.removeIf([](const std::weak_ptr<Private::ObserverState> &w) { return w.expired(); });
    d->observers.append(state);
    return {AXError::Success, std::make_shared<AtspiObserver>(d, state)};
}

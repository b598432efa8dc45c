/*
 * Implements an in-memory accessibility backend for tests, where each process's tree is made of
 * Node objects: parents own their children through shared pointers and point back weakly, while
 * m_apps and m_systemWide own the roots. An Element is a handle that holds one node strongly and
 * passes reads, writes, settable checks and actions to the backend. The backend counts each
 * request, applies the errors scripted for the element and the attribute, and then answers from
 * stored attributes or from the tree. Observers keep weak registrations and are fed synchronously
 * by post(). A shared bool that the backend owns, and that every Element and Observer sees only
 * weakly, tells handles outliving the backend to fail instead of touching it.
 */
#include "ScriptedAccessibility.h"

// Position and size are stored as two ordinary attributes, so read() answers them like any other
// set value; returning the second call keeps the chain going.
AXNode &AXNode::frame(const QRectF &r)
{
    attribute(AXAttribute::Position, AXValue::point(r.topLeft()));
    return attribute(AXAttribute::Size, AXValue::size(r.size()));
}

// enable_shared_from_this lets write() and perform(), which receive the node by reference, wrap it
// again for the records and handlers.
struct ScriptedAccessibility::Node : std::enable_shared_from_this<ScriptedAccessibility::Node>
{
    // Application nodes answer the focus attributes, SystemWide answers the frontmost
    // application's focus and has no children, and only Element nodes answer "AXParent" and borrow
    // "AXToolkitName" from their application.
    enum class Kind { Element, Application, SystemWide };

    Kind kind = Kind::Element;
    QString role;
    QMap<QString, AXAttributeValue> attributes;
    QMap<QString, AXError> errors;
    QSet<QString> settable;
    bool isDefault = false;
    bool isCancel = false;
    // For elements this is copied from the parent at build() time unless the spec names a positive
    // pid of its own.
    pid_t pid = 0;
    // Zero means none; windowNumber() walks up to the nearest ancestor with a nonzero number.
    quint32 windowNumber = 0;
    std::weak_ptr<Node> parent;
    QList<std::shared_ptr<Node>> children;
    // Set on a whole subtree by destroy(); the node object itself lives on while any Element still
    // holds it, and requests on it fail with InvalidUIElement.
    bool destroyed = false;
    bool exists = true; // an application element of a process nobody mentioned does not
    // When not Success, every read, write, settable check and action on the node fails with it,
    // checked after the destroyed flag.
    AXError elementError = AXError::Success;
    // Stored by setMessagingTimeout() and reported by messagingTimeout(); nothing else in the
    // backend reads it.
    std::optional<double> timeout;
    // Applications only.
    std::weak_ptr<Node> focusedWindow;
    // Held weakly, so a dropped node reads as NoValue; read() also treats a destroyed one as
    // absent.
    std::weak_ptr<Node> focusedElement;
};

// Holds its node strongly, so a node taken out of the tree can still be asked and answers
// InvalidUIElement.
class ScriptedAccessibility::Element final : public AXElementImpl
{
public:
    Element(ScriptedAccessibility *backend, std::weak_ptr<bool> alive, std::shared_ptr<Node> node)
        : m_backend(backend)
        , m_alive(std::move(alive))
        , m_node(std::move(node))
    {
    }

    const std::shared_ptr<Node> &node() const { return m_node; }

    AXResult<AXAttributeValue> copyAttributeValue(const QString &attribute) override
    {
        // An expired m_alive means the backend is gone and m_backend dangles, so this check must
        // come before any use of it.
        if (m_alive.expired())
            return AXResult<AXAttributeValue>::failure(AXError::InvalidUIElement);
        return m_backend->read(*m_node, attribute);
    }
    AXError setAttributeValue(const QString &attribute, const AXAttributeValue &value) override
    {
        if (m_alive.expired())
            return AXError::InvalidUIElement;
        return m_backend->write(*m_node, attribute, value);
    }
    AXResult<bool> isAttributeSettable(const QString &attribute) override
    {
        if (m_alive.expired())
            return AXResult<bool>::failure(AXError::InvalidUIElement);
        return m_backend->settable(*m_node, attribute);
    }
    AXError performAction(const QString &action) override
    {
        if (m_alive.expired())
            return AXError::InvalidUIElement;
        return m_backend->perform(*m_node, action);
    }
    // Reads only the node, not the backend, so it still answers after the backend is gone; the
    // system-wide element fails with IllegalArgument.
    AXResult<pid_t> pid() override
    {
        if (m_node->kind == Node::Kind::SystemWide)
            return AXResult<pid_t>::failure(AXError::IllegalArgument);
        return {AXError::Success, m_node->pid};
    }
    AXResult<quint32> windowNumber() override
    {
        if (m_alive.expired() || m_node->destroyed)
            return AXResult<quint32>::failure(AXError::InvalidUIElement);
        // For example, a button with number 0 inside a window numbered 7 answers 7; a
        // free-standing element from makeElement() has no parent, so only its own number counts,
        // and a chain with no number fails.
        for (std::shared_ptr<Node> n = m_node; n; n = n->parent.lock()) {
            if (n->windowNumber != 0)
                return {AXError::Success, n->windowNumber};
        }
        return AXResult<quint32>::failure(AXError::Failure);
    }
    // Zero is accepted and negative values are rejected; the value lives on the node, so every
    // Element of that node sees it.
    AXError setMessagingTimeout(double seconds) override
    {
        if (seconds < 0)
            return AXError::IllegalArgument;
        m_node->timeout = seconds;
        return AXError::Success;
    }
    // Equality is by node identity, so two separate wraps of one node compare equal, and hash()
    // uses the same pointer to stay consistent with it.
    bool isEqual(const AXElementImpl &other) const override
    {
        const auto *o = dynamic_cast<const Element *>(&other);
        return o && o->m_node == m_node;
    }
    size_t hash() const override { return std::hash<const Node *>()(m_node.get()); }
    AXResult<QList<AXElement>> childrenAtOnce() override
    {
        using R = AXResult<QList<AXElement>>;
        if (m_alive.expired())
            return R::failure(AXError::InvalidUIElement);
        // Counted once under childrenAtOnceRequest; the read below is made uncounted so it is not
        // counted again as "AXChildren" and does not add to the handed-out total itself.
        m_backend->count(childrenAtOnceRequest);
        const AXResult<AXAttributeValue> r = m_backend->read(*m_node, AXAttribute::Children, false);
        const std::optional<QList<AXElement>> children = r.ok() ? r.value.toElementArray() : std::nullopt;
        // Errors scripted for "AXChildren" or for the element pass through; a stored "AXChildren"
        // value that is not an element list gives Failure.
        if (!children)
            return R::failure(r.ok() ? AXError::Failure : r.error);
        // The whole list counts: a window with 3 children adds 3 on each call.
        m_backend->m_childrenHandedOut[m_node.get()] += int(children->size());
        return {AXError::Success, *children};
    }
    AXResult<qsizetype> childCount() override
    {
        using R = AXResult<qsizetype>;
        if (m_alive.expired())
            return R::failure(AXError::InvalidUIElement);
        // Counted as a request, but it hands out no elements, so the handed-out total is left
        // unchanged.
        m_backend->count(childCountRequest);
        const AXResult<AXAttributeValue> r = m_backend->read(*m_node, AXAttribute::Children, false);
        const std::optional<QList<AXElement>> children = r.ok() ? r.value.toElementArray() : std::nullopt;
        if (!children)
            return R::failure(r.ok() ? AXError::Failure : r.error);
        return {AXError::Success, children->size()};
    }
    AXResult<AXElement> childAtIndex(qsizetype index) override
    {
        using R = AXResult<AXElement>;
        if (m_alive.expired())
            return R::failure(AXError::InvalidUIElement);
        m_backend->count(childAtIndexRequest);
        const AXResult<AXAttributeValue> r = m_backend->read(*m_node, AXAttribute::Children, false);
        const std::optional<QList<AXElement>> children = r.ok() ? r.value.toElementArray() : std::nullopt;
        if (!children)
            return R::failure(r.ok() ? AXError::Failure : r.error);
        // Checked after the read: with 2 children, index 2 fails with IllegalArgument and adds
        // nothing to the handed-out total.
        if (index < 0 || index >= children->size())
            return R::failure(AXError::IllegalArgument);
        ++m_backend->m_childrenHandedOut[m_node.get()];
        return {AXError::Success, children->at(index)};
    }

private:
    ScriptedAccessibility *m_backend;
    std::weak_ptr<bool> m_alive;
    std::shared_ptr<Node> m_node;
};

// Registrations hold their nodes weakly, so a dropped node silently stops matching; invalidate()
// stops registration changes and delivery.
class ScriptedAccessibility::Observer final : public AXObserver
{
public:
    Observer(ScriptedAccessibility *backend, std::weak_ptr<bool> alive, pid_t pid, AXObserverCallback callback)
        : m_backend(backend)
        , m_alive(std::move(alive))
        , m_pid(pid)
        , m_callback(std::move(callback))
    {
    }

    AXError addNotification(const AXElement &element, const QString &notification) override
    {
        if (!m_valid || m_alive.expired())
            return AXError::InvalidUIElementObserver;
        std::shared_ptr<Node> node = m_backend->nodeOf(element);
        if (!node)
            return AXError::IllegalArgument;
        if (node->destroyed)
            return AXError::InvalidUIElement;
        // Registering the same node and notification twice is refused; registrations whose node
        // has been dropped lock to null and never match a live node.
        for (const auto &r : m_registrations) {
            if (r.first.lock() == node && r.second == notification)
                return AXError::NotificationAlreadyRegistered;
        }
        m_registrations.append({node, notification});
        return AXError::Success;
    }

    AXError removeNotification(const AXElement &element, const QString &notification) override
    {
        if (!m_valid || m_alive.expired())
            return AXError::InvalidUIElementObserver;
        std::shared_ptr<Node> node = m_backend->nodeOf(element);
        // Only the first matching registration is removed.
        for (qsizetype i = 0; i < m_registrations.size(); ++i) {
            if (m_registrations[i].first.lock() == node && m_registrations[i].second == notification) {
                m_registrations.removeAt(i);
                return AXError::Success;
            }
        }
        return AXError::NotificationNotRegistered;
    }

    void invalidate() override { m_valid = false; }
    pid_t pid() const override { return m_pid; }

    bool isValid() const { return m_valid; }

    // A registration on an application node covers every node with the same pid. For example, one
    // on application 42 covers a button in a window of 42, but not an element whose spec gave pid
    // 77.
    bool covers(const std::shared_ptr<Node> &node, const QString &notification) const
    {
        for (const auto &r : m_registrations) {
            if (r.second != notification)
                continue;
            std::shared_ptr<Node> target = r.first.lock();
            if (!target)
                continue;
            if (target == node)
                return true;
            if (target->kind == Node::Kind::Application && target->pid == node->pid)
                return true;
        }
        return false;
    }

    void deliver(const AXElement &element, const QString &notification)
    {
        // Checks validity again, since an earlier callback in the same post() may have invalidated
        // this observer.
        if (m_valid && m_callback)
            m_callback(element, notification);
    }

    // Dropped targets are skipped, and each live one is wrapped afresh.
    QList<Registration> registrations() const
    {
        QList<Registration> out;
        for (const auto &r : m_registrations) {
            if (std::shared_ptr<Node> n = r.first.lock())
                out.append({m_backend->wrap(n), r.second});
        }
        return out;
    }

private:
    ScriptedAccessibility *m_backend;
    std::weak_ptr<bool> m_alive;
    pid_t m_pid;
    AXObserverCallback m_callback;
    bool m_valid = true;
    QList<QPair<std::weak_ptr<Node>, QString>> m_registrations;
};

// m_alive is created here and handed weakly to every Element and Observer; the system-wide node
// keeps pid 0.
ScriptedAccessibility::ScriptedAccessibility()
    : m_alive(std::make_shared<bool>(true))
{
    m_systemWide = std::make_shared<Node>();
    m_systemWide->kind = Node::Kind::SystemWide;
    m_systemWide->role = AXRole::SystemWide;
}

ScriptedAccessibility::~ScriptedAccessibility()
{
    // Reset first, so any handle asked from now on sees the backend as gone; then live observers
    // are invalidated so they stop delivering.
    m_alive.reset();
    for (const auto &weak : m_observers) {
        if (auto o = weak.lock())
            o->invalidate();
    }
}

std::shared_ptr<ScriptedAccessibility::Node> ScriptedAccessibility::nodeOf(const AXElement &element) const
{
    // A null element or one not made by this class gives a null node; the cast does not check
    // which ScriptedAccessibility made it.
    const auto *impl = dynamic_cast<const Element *>(element.impl());
    return impl ? impl->node() : nullptr;
}

AXElement ScriptedAccessibility::wrap(const std::shared_ptr<Node> &node) const
{
    if (!node)
        return AXElement();
    // A new Element is made on every call, and callers compare handles through isEqual();
    // const_cast is needed because the handles call non-const backend methods.
    return AXElement(std::make_shared<Element>(const_cast<ScriptedAccessibility *>(this), m_alive, node));
}

std::shared_ptr<ScriptedAccessibility::Node> ScriptedAccessibility::appNode(pid_t pid)
{
    // operator[] inserts on first mention, so any lookup by pid creates the application with
    // exists false; its reads then fail with CannotComplete until addApplication() or addWindow().
    std::shared_ptr<Node> &app = m_apps[pid];
    if (!app) {
        app = std::make_shared<Node>();
        app->kind = Node::Kind::Application;
        app->role = AXRole::Application;
        app->pid = pid;
        app->exists = false;
    }
    return app;
}

// Recursive: each child is built with the new node as parent and inherits its pid. A repeated tag
// replaces the earlier one in m_tags, which holds nodes weakly.
std::shared_ptr<ScriptedAccessibility::Node>
ScriptedAccessibility::build(const AXNode &spec, const std::shared_ptr<Node> &parent, pid_t pid)
{
    auto node = std::make_shared<Node>();
    node->role = spec.m_role;
    node->attributes = spec.m_attributes;
    node->errors = spec.m_errors;
    node->settable = spec.m_settable;
    node->isDefault = spec.m_isDefault;
    node->isCancel = spec.m_isCancel;
    // For example, a spec with pid 0 under application 42 gets 42, while a spec with pid 77 gets
    // 77, and so do its children.
    node->pid = spec.m_pid > 0 ? spec.m_pid : pid;
    node->windowNumber = spec.m_windowNumber;
    node->parent = parent;
    if (!spec.m_tag.isEmpty())
        m_tags.insert(spec.m_tag, node);
    for (const AXNode &kid : spec.m_children)
        node->children.append(build(kid, node, node->pid));
    return node;
}

AXElement ScriptedAccessibility::addApplication(pid_t pid, const QString &title)
{
    std::shared_ptr<Node> app = appNode(pid);
    app->exists = true;
    // A null title leaves any stored title alone, while an empty one is stored; calling this again
    // keeps the windows already added.
    if (!title.isNull())
        app->attributes.insert(AXAttribute::Title, title);
    return wrap(app);
}

void ScriptedAccessibility::setToolkit(pid_t pid, const QString &name)
{
    appNode(pid)->attributes.insert(AXAttribute::ToolkitName, name);
}

AXElement ScriptedAccessibility::addWindow(pid_t pid, const AXNode &spec)
{
    std::shared_ptr<Node> app = appNode(pid);
    app->exists = true;
    // The application is the window's parent, so the window's "AXParent" is the application
    // element.
    std::shared_ptr<Node> node = build(spec, app, pid);
    app->children.append(node);
    return wrap(node);
}

AXElement ScriptedAccessibility::add(const AXElement &parent, const AXNode &spec)
{
    std::shared_ptr<Node> p = nodeOf(parent);
    // An unknown parent builds nothing and gives a null element.
    if (!p)
        return AXElement();
    std::shared_ptr<Node> node = build(spec, p, p->pid);
    p->children.append(node);
    return wrap(node);
}

AXElement ScriptedAccessibility::makeElement(pid_t pid, const AXNode &spec)
{
    // The node keeps a null parent, so its "AXParent" fails with NoValue; the holder for pid -1
    // stays non-existing.
    std::shared_ptr<Node> loose = appNode(-1); // holds free-standing elements alive; never listed
    std::shared_ptr<Node> node = build(spec, nullptr, pid);
    loose->children.append(node);
    return wrap(node);
}

// An unknown tag or a dropped node gives a null element.
AXElement ScriptedAccessibility::element(const QString &name) const { return wrap(m_tags.value(name).lock()); }

void ScriptedAccessibility::setFocusedWindow(pid_t pid, const AXElement &window)
{
    // An element not made here clears the focus, since nodeOf() gives null.
    appNode(pid)->focusedWindow = nodeOf(window);
}

void ScriptedAccessibility::setFocusedElement(pid_t pid, const AXElement &element)
{
    appNode(pid)->focusedElement = nodeOf(element);
}

// Zero or a negative pid means no frontmost application, since read() only looks it up for
// positive values.
void ScriptedAccessibility::setFrontmost(pid_t pid) { m_frontmost = pid; }

void ScriptedAccessibility::setAttribute(const AXElement &element, const QString &name, const AXAttributeValue &value)
{
    if (auto n = nodeOf(element))
        n->attributes.insert(name, value);
}

void ScriptedAccessibility::removeAttribute(const AXElement &element, const QString &name)
{
    if (auto n = nodeOf(element))
        n->attributes.remove(name);
}

void ScriptedAccessibility::setAttributeError(const AXElement &element, const QString &name, AXError error)
{
    if (auto n = nodeOf(element))
        n->errors.insert(name, error);
}

void ScriptedAccessibility::clearAttributeError(const AXElement &element, const QString &name)
{
    if (auto n = nodeOf(element))
        n->errors.remove(name);
}

void ScriptedAccessibility::setElementError(const AXElement &element, AXError error)
{
    if (auto n = nodeOf(element))
        n->elementError = error;
}

void ScriptedAccessibility::destroy(const AXElement &element)
{
    std::shared_ptr<Node> node = nodeOf(element);
    // A second destroy() does nothing, so it posts no second notification.
    if (!node || node->destroyed)
        return;
    std::function<void(Node &)> mark = [&](Node &n) {
        n.destroyed = true;
        for (const auto &kid : n.children)
            mark(*kid);
    };
    // The whole subtree is marked before the notification, so observers that ask the element then
    // get InvalidUIElement; the children lists are kept.
    mark(*node);
    if (std::shared_ptr<Node> parent = node->parent.lock())
        parent->children.removeAll(node);
    post(element, AXNotification::UIElementDestroyed);
}

void ScriptedAccessibility::post(const AXElement &element, const QString &notification)
{
    std::shared_ptr<Node> node = nodeOf(element);
    // Notifications about unknown elements are dropped.
    if (!node)
        return;
    // Callbacks may add or drop observers; work on a snapshot and re-check each one.
    QList<std::shared_ptr<Observer>> live;
    for (const auto &weak : m_observers) {
        if (auto o = weak.lock())
            live.append(o);
    }
    for (const auto &o : live) {
        if (o->isValid() && o->covers(node, notification))
            o->deliver(element, notification);
    }
}

// Writes and actions are not cleared here.
void ScriptedAccessibility::resetRequestCount()
{
    m_requests = 0;
    m_requestsByAttribute.clear();
    m_childrenHandedOut.clear();
}

int ScriptedAccessibility::childrenHandedOut(const AXElement &parent) const
{
    const std::shared_ptr<Node> node = nodeOf(parent);
    // Keyed by the raw node pointer.
    return node ? m_childrenHandedOut.value(node.get()) : 0;
}

std::optional<double> ScriptedAccessibility::messagingTimeout(const AXElement &element) const
{
    auto n = nodeOf(element);
    return n ? n->timeout : std::nullopt;
}

void ScriptedAccessibility::setObserverCreationError(pid_t pid, AXError error)
{
    // Success removes the scripted error, so creation for that pid works again.
    if (error == AXError::Success)
        m_observerErrors.remove(pid);
    else
        m_observerErrors.insert(pid, error);
}

int ScriptedAccessibility::observerCount(pid_t pid) const
{
    int n = 0;
    for (const auto &weak : m_observers) {
        auto o = weak.lock();
        if (o && o->isValid() && o->pid() == pid)
            ++n;
    }
    return n;
}

QList<ScriptedAccessibility::Registration> ScriptedAccessibility::registrations(pid_t pid) const
{
    QList<Registration> out;
    for (const auto &weak : m_observers) {
        auto o = weak.lock();
        if (o && o->isValid() && o->pid() == pid)
            out += o->registrations();
    }
    return out;
}

void ScriptedAccessibility::setTrusted(bool trusted)
{
    // Callbacks run only when the value actually changes.
    if (trusted == m_trusted)
        return;
    m_trusted = trusted;
    const auto observers = m_trustObservers; // a callback may remove itself
    for (const auto &callback : observers)
        callback();
}

// Returns the value from before the prompt. For example, untrusted with prompt grants on: returns
// false, the count becomes 1, trust flips and the trust observers run; the next call returns true.
bool ScriptedAccessibility::isProcessTrustedWithPrompt(bool prompt)
{
    const bool was = m_trusted;
    if (prompt && !was) {
        ++m_prompts;
        if (m_promptGrants)
            setTrusted(true);
    }
    return was;
}

AccessibilityBackend::TrustObserverId ScriptedAccessibility::observeTrustChanges(std::function<void()> callback)
{
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    const TrustObserverId id = m_nextTrustId++;
    m_trustObservers.insert(id, std::move(callback));
    return id;
}

void ScriptedAccessibility::removeTrustObserver(TrustObserverId id) { m_trustObservers.remove(id); }

AXElement ScriptedAccessibility::applicationElement(pid_t pid) { return wrap(appNode(pid)); }

AXElement ScriptedAccessibility::systemWideElement() { return wrap(m_systemWide); }

AXResult<std::shared_ptr<AXObserver>> ScriptedAccessibility::createObserver(pid_t pid, AXObserverCallback callback)
{
    // A scripted error wins over the pid check, even for pid 0.
    if (m_observerErrors.contains(pid))
        return AXResult<std::shared_ptr<AXObserver>>::failure(m_observerErrors.value(pid));
    if (pid <= 0)
        return AXResult<std::shared_ptr<AXObserver>>::failure(AXError::IllegalArgument);
    auto observer = std::make_shared<Observer>(this, m_alive, pid, std::move(callback));
    // Only weak pointers are kept, so the caller owns the observer; expired entries are purged at
    // each creation.
    m_observers.removeIf([](const std::weak_ptr<Observer> &w) { return w.expired(); });
    m_observers.append(observer);
    return {AXError::Success, observer};
}

void ScriptedAccessibility::count(const QString &attribute)
{
    ++m_requests;
    ++m_requestsByAttribute[attribute];
    // The hook runs once here, for the request's first round trip.
    if (m_requestHook)
        m_requestHook(attribute);
}

namespace {

// The first descendant (pre-order, the node itself excluded) that `match` accepts.
template<typename Node, typename Match>
std::shared_ptr<Node> findDescendant(const Node &node, Match match)
{
    for (const auto &kid : node.children) {
        if (match(*kid))
            return kid;
        if (auto found = findDescendant(*kid, match))
            return found;
    }
    return nullptr;
}

} // namespace

// Order: count, extra round trips, application existence, destroyed, element error, attribute
// error, stored value, computed answer. So stored attributes override computed ones, and errors
// override both.
AXResult<AXAttributeValue> ScriptedAccessibility::read(Node &node, const QString &attribute, bool counted)
{
    using R = AXResult<AXAttributeValue>;
    if (counted) {
        count(attribute);
        // A count of N gives N-1 extra hook calls after the one in count(); the default of 1 gives
        // none. With 3, each of the two extra trips first checks the current quick reads' budget,
        // and a spent budget fails the read even though the request was already counted.
        for (int trip = 1; trip < m_roundTrips.value(attribute, 1); ++trip) {
            if (AXQuickReads *quick = AXQuickReads::current(); quick && quick->budgetSpent())
                return R::failure(AXError::CannotComplete);
            if (m_requestHook)
                m_requestHook(attribute);
        }
    }
    // Applies to uncounted reads as well, so child requests on a non-existing application fail
    // too.
    if (node.kind == Node::Kind::Application && !node.exists)
        return R::failure(AXError::CannotComplete);
    if (node.destroyed)
        return R::failure(AXError::InvalidUIElement);
    if (node.elementError != AXError::Success)
        return R::failure(node.elementError);
    if (node.errors.contains(attribute))
        return R::failure(node.errors.value(attribute));
    if (node.attributes.contains(attribute))
        return {AXError::Success, node.attributes.value(attribute)};

    auto ok = [](const AXAttributeValue &v) { return R{AXError::Success, v}; };
    auto live = [](const std::weak_ptr<Node> &w) {
        std::shared_ptr<Node> n = w.lock();
        return n && !n->destroyed ? n : nullptr;
    };

    if (attribute == AXAttribute::Role)
        return ok(node.role);
    // Plain counted "AXChildren" reads add to the handed-out total here; the child requests read
    // uncounted and keep their own tally.
    if (attribute == AXAttribute::Children && node.kind != Node::Kind::SystemWide) {
        QList<AXElement> kids;
        for (const auto &kid : node.children)
            kids.append(wrap(kid));
        if (counted)
            m_childrenHandedOut[&node] += int(kids.size());
        return ok(kids);
    }
    // Only Element nodes answer; a top-level window answers its application, and an element from
    // makeElement() answers NoValue.
    if (attribute == AXAttribute::Parent && node.kind == Node::Kind::Element) {
        std::shared_ptr<Node> parent = node.parent.lock();
        if (!parent)
            return R::failure(AXError::NoValue);
        return ok(wrap(parent));
    }
    // Default and cancel buttons are looked up only on nodes whose role is window or sheet,
    // searching depth-first below the node.
    const bool isWindow = node.role == AXRole::Window || node.role == AXRole::Sheet;
    if (isWindow && attribute == AXAttribute::DefaultButton) {
        auto button = findDescendant(node, [](const Node &n) { return n.isDefault; });
        return button ? ok(wrap(button)) : R::failure(AXError::NoValue);
    }
    if (isWindow && attribute == AXAttribute::CancelButton) {
        auto button = findDescendant(node, [](const Node &n) { return n.isCancel; });
        return button ? ok(wrap(button)) : R::failure(AXError::NoValue);
    }
    if (node.kind == Node::Kind::Application) {
        if (attribute == AXAttribute::FocusedWindow) {
            auto window = live(node.focusedWindow);
            return window ? ok(wrap(window)) : R::failure(AXError::NoValue);
        }
        if (attribute == AXAttribute::FocusedUIElement) {
            auto focused = live(node.focusedElement);
            return focused ? ok(wrap(focused)) : R::failure(AXError::NoValue);
        }
    }
    if (node.kind == Node::Kind::SystemWide) {
        // value() on an absent pid gives null without inserting an application.
        std::shared_ptr<Node> front = m_frontmost > 0 ? m_apps.value(m_frontmost) : nullptr;
        if (attribute == AXAttribute::FocusedApplication)
            return front && front->exists ? ok(wrap(front)) : R::failure(AXError::NoValue);
        if (attribute == AXAttribute::FocusedUIElement) {
            auto focused = front ? live(front->focusedElement) : nullptr;
            return focused ? ok(wrap(focused)) : R::failure(AXError::NoValue);
        }
    }
    // The toolkit's name is the application's.
    if (attribute == AXAttribute::ToolkitName && node.kind == Node::Kind::Element) {
        // Taken from the application of the node's own pid, which for an element with a spec pid
        // is that other process.
        const std::shared_ptr<Node> app = m_apps.value(node.pid);
        if (app && app->attributes.contains(attribute))
            return ok(app->attributes.value(attribute));
        return R::failure(AXError::NoValue);
    }
    return R::failure(AXError::AttributeUnsupported);
}

// Counted and recorded before any check, so writes() also lists writes that failed on destroyed
// nodes.
AXError ScriptedAccessibility::write(Node &node, const QString &attribute, const AXAttributeValue &value)
{
    count(attribute);
    const AXElement element = wrap(node.shared_from_this());
    m_writes.append({element, attribute, value});
    if (node.destroyed)
        return AXError::InvalidUIElement;
    if (node.elementError != AXError::Success)
        return node.elementError;
    // A handler decides every write, settable or not, and the value is then not stored.
    if (m_writeHandler)
        return m_writeHandler(element, attribute, value);
    if (!node.settable.contains(attribute))
        return AXError::AttributeUnsupported;
    node.attributes.insert(attribute, value);
    return AXError::Success;
}

// Counted under the action's name and recorded before the checks; without a handler every action
// on a live node fails with ActionUnsupported.
AXError ScriptedAccessibility::perform(Node &node, const QString &action)
{
    count(action);
    const AXElement element = wrap(node.shared_from_this());
    m_actions.append({element, action});
    if (node.destroyed)
        return AXError::InvalidUIElement;
    if (node.elementError != AXError::Success)
        return node.elementError;
    if (m_actionHandler)
        return m_actionHandler(element, action);
    return AXError::ActionUnsupported;
}

// Counted like a read, but it does not check whether an application exists and makes no round
// trips.
AXResult<bool> ScriptedAccessibility::settable(Node &node, const QString &attribute)
{
    count(attribute);
    if (node.destroyed)
        return AXResult<bool>::failure(AXError::InvalidUIElement);
    if (node.elementError != AXError::Success)
        return AXResult<bool>::failure(node.elementError);
    return {AXError::Success, node.settable.contains(attribute)};
}

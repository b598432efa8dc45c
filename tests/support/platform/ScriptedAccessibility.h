#pragma once

#include "Accessibility.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>

#include <functional>
#include <memory>

// One element of a scripted tree, written as a literal:
//
//   AXNode(AXRole::Window).title("Open").children({
//       AXNode(AXRole::PopUpButton).value("Documents"),
//       AXNode(AXRole::Outline).children({AXNode(AXRole::Row).url("file:///home/u/Documents/a.txt")}),
//       AXNode(AXRole::Button).title("Open").isDefault(),
//       AXNode(AXRole::Button).title("Cancel").isCancel(),
//   })
//
// A window or sheet answers "AXDefaultButton" / "AXCancelButton" with its first descendant
// marked isDefault() / isCancel(). "AXChildren", "AXParent", "AXRole" and, from frame(),
// "AXPosition" / "AXSize" are answered from the tree; every other attribute from what was set.
// "AXToolkitName" is the one set on the element's application (ScriptedAccessibility::setToolkit).
class AXNode
{
public:
    explicit AXNode(const QString &role)
        : m_role(role)
    {
    }

    AXNode &subrole(const QString &v) { return attribute(AXAttribute::Subrole, v); }
    AXNode &id(const QString &v) { return attribute(AXAttribute::Identifier, v); }
    AXNode &title(const QString &v) { return attribute(AXAttribute::Title, v); }
    AXNode &description(const QString &v) { return attribute(AXAttribute::Description, v); }
    AXNode &value(const AXAttributeValue &v) { return attribute(AXAttribute::Value, v); }
    // "AXDocument" as the text of a URL.
    AXNode &document(const QString &urlText) { return attribute(AXAttribute::Document, urlText); }
    AXNode &url(const QUrl &v) { return attribute(AXAttribute::URL, v); }
    AXNode &frame(const QRectF &r);
    AXNode &attribute(const QString &name, const AXAttributeValue &v)
    {
        m_attributes.insert(name, v);
        return *this;
    }
    // Reading `name` fails with `error` (also for attributes the tree answers, "AXRole" included).
    AXNode &error(const QString &name, AXError error)
    {
        m_errors.insert(name, error);
        return *this;
    }
    // Writing `name` succeeds (and stores the value); other writes fail.
    AXNode &settable(const QString &name)
    {
        m_settable.insert(name);
        return *this;
    }
    AXNode &isDefault()
    {
        m_isDefault = true;
        return *this;
    }
    AXNode &isCancel()
    {
        m_isCancel = true;
        return *this;
    }
    // A name to find the element by afterwards (ScriptedAccessibility::element).
    AXNode &tag(const QString &name)
    {
        m_tag = name;
        return *this;
    }
    // The element is drawn by another process than its window's.
    AXNode &pid(pid_t p)
    {
        m_pid = p;
        return *this;
    }
    // The window number of this element and the elements below it.
    AXNode &windowNumber(quint32 n)
    {
        m_windowNumber = n;
        return *this;
    }
    AXNode &children(const QList<AXNode> &kids)
    {
        m_children += kids;
        return *this;
    }
    AXNode &child(const AXNode &kid)
    {
        m_children.append(kid);
        return *this;
    }

private:
    friend class ScriptedAccessibility;
    QString m_role;
    QMap<QString, AXAttributeValue> m_attributes;
    QMap<QString, AXError> m_errors;
    QSet<QString> m_settable;
    bool m_isDefault = false;
    bool m_isCancel = false;
    QString m_tag;
    pid_t m_pid = 0;
    quint32 m_windowNumber = 0;
    QList<AXNode> m_children;
};

// An accessibility backend over in-memory trees, for tests. Every attribute read, write and
// settable check counts as one request. Notifications are delivered synchronously, on the
// calling thread, to the observers registered for the element or for its application.
class ScriptedAccessibility final : public AccessibilityBackend
{
public:
    struct Write
    {
        AXElement element;
        QString attribute;
        AXAttributeValue value;
    };
    struct Registration
    {
        AXElement element;
        QString notification;
    };
    struct Action
    {
        AXElement element;
        QString action;
    };
    // Decides the result of a write instead of storing it; may change the tree.
    using WriteHandler = std::function<AXError(const AXElement &, const QString &, const AXAttributeValue &)>;
    // Performs an action (without one, every action fails with ActionUnsupported); may change the tree.
    using ActionHandler = std::function<AXError(const AXElement &, const QString &)>;

    ScriptedAccessibility();
    ~ScriptedAccessibility() override;
    ScriptedAccessibility(const ScriptedAccessibility &) = delete;
    ScriptedAccessibility &operator=(const ScriptedAccessibility &) = delete;

    // The application of a process (created on first mention). Until then, reads of its
    // application element fail with CannotComplete.
    AXElement addApplication(pid_t pid, const QString &title = QString());
    // The name the process's toolkit gives itself, as its elements answer "AXToolkitName".
    void setToolkit(pid_t pid, const QString &name);
    // A new top-level window (or other element) of the process, last among its windows.
    AXElement addWindow(pid_t pid, const AXNode &spec);
    // A new element appended to `parent`'s children (a sheet on a window, a row in a list).
    AXElement add(const AXElement &parent, const AXNode &spec);
    // A free-standing element that belongs to no tree (its "AXParent" fails).
    AXElement makeElement(pid_t pid, const AXNode &spec);
    // The element tagged `name` (null when none).
    AXElement element(const QString &name) const;

    // Focus: the application's "AXFocusedWindow" / "AXFocusedUIElement"; the system-wide
    // element answers the frontmost application's focused element.
    void setFocusedWindow(pid_t pid, const AXElement &window);
    void setFocusedElement(pid_t pid, const AXElement &element);
    void setFrontmost(pid_t pid);

    // Changes one attribute without a notification (post one with post()).
    void setAttribute(const AXElement &element, const QString &name, const AXAttributeValue &value);
    void removeAttribute(const AXElement &element, const QString &name);
    void setAttributeError(const AXElement &element, const QString &name, AXError error);
    void clearAttributeError(const AXElement &element, const QString &name);
    // Every request on the element fails with `error` (Success lifts it).
    void setElementError(const AXElement &element, AXError error);
    // The element and everything below it are gone: taken out of their parent, every request
    // on them fails with InvalidUIElement. Posts "AXUIElementDestroyed" for the element.
    void destroy(const AXElement &element);
    // Delivers `notification` about `element` to the observers that registered for it.
    void post(const AXElement &element, const QString &notification);

    // Called at each request (with its attribute or action) before it is answered: a test may
    // let time pass there, as a slow application would.
    void setRequestHook(std::function<void(const QString &)> hook) { m_requestHook = std::move(hook); }
    // A read of `attribute` takes `count` round trips to the application, the hook called at
    // each: as a real backend does, the read gives up with CannotComplete before a round trip
    // that the quick reads' budget no longer allows.
    void setRoundTrips(const QString &attribute, int count) { m_roundTrips.insert(attribute, count); }

    // Requests made so far (reads, writes, settable checks), in total or for one attribute;
    // the children read at once count as one request named `childrenAtOnceRequest`.
    static inline const QString childrenAtOnceRequest = QStringLiteral("childrenAtOnce");
    // A child count, and a child read by its index, count as one request each.
    static inline const QString childCountRequest = QStringLiteral("childCount");
    static inline const QString childAtIndexRequest = QStringLiteral("childAtIndex");
    int requestCount() const { return m_requests; }
    int requestCount(const QString &attribute) const { return m_requestsByAttribute.value(attribute); }
    void resetRequestCount();
    // How many of `parent`'s children the requests since then handed out, counted once per
    // request (a list that makes its rows' elements as they are asked for makes as many).
    int childrenHandedOut(const AXElement &parent) const;

    QList<Write> writes() const { return m_writes; }
    void setWriteHandler(WriteHandler handler) { m_writeHandler = std::move(handler); }
    // Actions performed so far (each counts as a request).
    QList<Action> actions() const { return m_actions; }
    void setActionHandler(ActionHandler handler) { m_actionHandler = std::move(handler); }
    // The messaging timeout last set on the element (the system-wide one for the default); absent when never set.
    std::optional<double> messagingTimeout(const AXElement &element) const;

    // Observers.
    void setObserverCreationError(pid_t pid, AXError error); // Success lifts it
    int observerCount(pid_t pid) const;                      // live (not invalidated, not dropped) observers
    QList<Registration> registrations(pid_t pid) const;      // of the live observers of the process

    // Trust.
    void setTrusted(bool trusted); // tells the trust observers when it changes
    void setPromptGrantsTrust(bool grants) { m_promptGrants = grants; }
    int promptCount() const { return m_prompts; }

    // AccessibilityBackend
    AXElement applicationElement(pid_t pid) override;
    AXElement systemWideElement() override;
    AXResult<std::shared_ptr<AXObserver>> createObserver(pid_t pid, AXObserverCallback callback) override;
    bool isProcessTrusted() override { return m_trusted; }
    bool isProcessTrustedWithPrompt(bool prompt) override;
    TrustObserverId observeTrustChanges(std::function<void()> callback) override;
    void removeTrustObserver(TrustObserverId id) override;

    struct Node;
    class Element;
    class Observer;

private:
    std::shared_ptr<Node> nodeOf(const AXElement &element) const;
    AXElement wrap(const std::shared_ptr<Node> &node) const;
    std::shared_ptr<Node> build(const AXNode &spec, const std::shared_ptr<Node> &parent, pid_t pid);
    std::shared_ptr<Node> appNode(pid_t pid);

    // `counted`: false for the reads that make part of another request.
    AXResult<AXAttributeValue> read(Node &node, const QString &attribute, bool counted = true);
    AXError write(Node &node, const QString &attribute, const AXAttributeValue &value);
    AXResult<bool> settable(Node &node, const QString &attribute);
    AXError perform(Node &node, const QString &action);
    void count(const QString &attribute);

    std::shared_ptr<Node> m_systemWide;
    QHash<pid_t, std::shared_ptr<Node>> m_apps;
    QHash<QString, std::weak_ptr<Node>> m_tags;
    pid_t m_frontmost = 0;
    int m_requests = 0;
    QHash<QString, int> m_requestsByAttribute;
    QHash<const Node *, int> m_childrenHandedOut;
    std::function<void(const QString &)> m_requestHook;
    QHash<QString, int> m_roundTrips;
    QList<Write> m_writes;
    WriteHandler m_writeHandler;
    QList<Action> m_actions;
    ActionHandler m_actionHandler;
    QHash<pid_t, AXError> m_observerErrors;
    QList<std::weak_ptr<Observer>> m_observers;
    bool m_trusted = true;
    bool m_promptGrants = false;
    int m_prompts = 0;
    TrustObserverId m_nextTrustId = 1;
    QMap<TrustObserverId, std::function<void()>> m_trustObservers;
    std::shared_ptr<bool> m_alive;
};

/*
 * Tests ScriptedAccessibility, which builds accessibility trees for process ids out of AXNode
 * descriptions. It answers AXElement reads, writes, actions and observer notifications from those
 * trees, and records requests, writes and actions so tests can count them. AXQuickReads scopes
 * nest through current(). Within a scope a process that left a request unanswered is marked, a
 * time budget can limit how much is asked, and an AXReadMemo can keep full answers for later
 * scopes. Tests that use time install a VirtualClockScope or replace the quick-read clock, and
 * reset what they replaced before they return. The last slots check the default backend and window
 * server, and the scopes that swap them.
 */
#include "FakeWindowServer.h"
#include "ScriptedAccessibility.h"
#include "VirtualScheduler.h"
#include "WindowServer.h"

#include <QSet>
#include <QTest>

namespace {

// Process id under which most tests add their windows.
const pid_t kPid = 4242;

// A failed read or a value that is not a string gives an empty string, so such a result never
// equals a role name.
QString roleOf(const AXElement &e)
{
    return e.copyAttributeValue(AXAttribute::Role).value.toString().value_or(QString());
}

// A failed read gives an empty list, so size checks on it fail instead of dereferencing an empty
// optional.
QList<AXElement> childrenOf(const AXElement &e)
{
    return e.copyAttributeValue(AXAttribute::Children).value.toElementArray().value_or(QList<AXElement>());
}

} // namespace

class ScriptedAccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    // Each childrenOf call creates new reference objects, so equality and qHash must follow the
    // element and not the reference. That is why the four references in the set collapse to two.
    void elementsFromSeparateReadsAreEqualAndHashAlike()
    {
        ScriptedAccessibility ax;
        const AXElement window = ax.addWindow(kPid,
                                              AXNode(AXRole::Window)
                                                  .children({
                                                      AXNode(AXRole::Button).tag("ok"),
                                                      AXNode(AXRole::Button).tag("cancel"),
                                                  }));
        const QList<AXElement> first = childrenOf(window);
        const QList<AXElement> second = childrenOf(window);
        QCOMPARE(first.size(), 2);
        // Distinct reference objects, same elements.
        QVERIFY(first[0].impl() != second[0].impl());
        QVERIFY(first[0] == second[0]);
        QVERIFY(first[0] != first[1]);
        QCOMPARE(qHash(first[0]), qHash(second[0]));
        QSet<AXElement> set{first[0], first[1], second[0], second[1]};
        QCOMPARE(set.size(), 2);
        // element() looks an element up by the tag given to its node.
        QVERIFY(first[0] == ax.element("ok"));

        const auto parent = first[1].copyAttributeValue(AXAttribute::Parent);
        QVERIFY(parent.ok());
        QVERIFY(*parent.value.toElement() == window);
        // The window's parent is its application.
        const auto app = window.copyAttributeValue(AXAttribute::Parent).value.toElement();
        QVERIFY(app && *app == ax.applicationElement(kPid));
        QCOMPARE(roleOf(*app), AXRole::Application);

        // Two default-constructed elements are equal to each other, and any read on one fails with
        // IllegalArgument instead of reaching a process.
        QVERIFY(AXElement() == AXElement());
        QVERIFY(AXElement() != window);
        QCOMPARE(AXElement().copyAttributeValue(AXAttribute::Role).error, AXError::IllegalArgument);
    }

    void attributesErrorsAndRequestCounts()
    {
        ScriptedAccessibility ax;
        const AXElement field = ax.addWindow(kPid,
                                             AXNode(AXRole::TextField)
                                                 .id("name")
                                                 .value("a.txt")
                                                 .frame(QRectF(10, 20, 300, 40))
                                                 .error(AXAttribute::Title, AXError::CannotComplete));
        // Counting starts after the tree is built. The four reads below (Identifier, Title, URL,
        // Position) make 4, failing reads included, and the Title read alone makes 1.
        ax.resetRequestCount();
        QCOMPARE(field.copyAttributeValue(AXAttribute::Identifier).value.toString(), QStringLiteral("name"));
        QCOMPARE(field.copyAttributeValue(AXAttribute::Title).error, AXError::CannotComplete);
        QCOMPARE(field.copyAttributeValue(AXAttribute::URL).error, AXError::AttributeUnsupported);
        const auto position = field.copyAttributeValue(AXAttribute::Position).value.toValue();
        QVERIFY(position);
        QCOMPARE(position->pointValue(), QPointF(10, 20));
        // Position holds a point, so asking the same value for a size gives nullopt. Both
        // accessors read the copied value and add no request.
        QCOMPARE(position->sizeValue(), std::nullopt);
        QCOMPARE(ax.requestCount(), 4);
        QCOMPARE(ax.requestCount(AXAttribute::Title), 1);

        // An attribute error overrides one attribute until it is cleared. An element error makes
        // every read fail, even Identifier, which has a value.
        ax.setAttributeError(field, AXAttribute::Role, AXError::NoValue);
        QCOMPARE(field.copyAttributeValue(AXAttribute::Role).error, AXError::NoValue);
        ax.clearAttributeError(field, AXAttribute::Role);
        QCOMPARE(roleOf(field), AXRole::TextField);
        ax.setElementError(field, AXError::CannotComplete);
        QCOMPARE(field.copyAttributeValue(AXAttribute::Identifier).error, AXError::CannotComplete);

        // A process nobody mentioned does not answer.
        QCOMPARE(ax.applicationElement(999).copyAttributeValue(AXAttribute::Role).error, AXError::CannotComplete);
    }

    // Work that is tried again later does not wait on a process that left one of its requests
    // unanswered: the rest of its requests to that process fail at once, for a short while
    // after too, while other processes and the requests made outside such work still reach
    // theirs.
    void quickReadsGiveUpOnAProcessThatDoesNotAnswer()
    {
        constexpr pid_t kOther = 5151;
        // Installs a virtual scheduler, so the unansweredMemory period can be passed with advance
        // instead of waiting.
        VirtualClockScope clock;
        ScriptedAccessibility ax;
        const AXElement list = ax.addWindow(kPid, AXNode(AXRole::Outline));
        const AXElement field = ax.addWindow(kPid, AXNode(AXRole::TextField).value("a").settable(AXAttribute::Value));
        const AXElement button = ax.addWindow(kPid, AXNode(AXRole::Button));
        const AXElement elsewhere = ax.addWindow(kOther, AXNode(AXRole::Window).title("Other"));
        // The outline answers every read with CannotComplete; this is how the test makes kPid
        // leave a request unanswered.
        ax.setElementError(list, AXError::CannotComplete);
        // Actions succeed when they are sent, so a Failure below can only come from the quick-read
        // scope.
        ax.setActionHandler([](const AXElement &, const QString &) { return AXError::Success; });

        {
            // The constructor makes the scope current; its argument is the timeout that timeout()
            // reports.
            AXQuickReads quick(0.04);
            QCOMPARE(AXQuickReads::current(), &quick);
            QVERIFY(!quick.unanswered());
            QCOMPARE(roleOf(field), AXRole::TextField);
            // The failed read marks kPid but not kOther.
            QCOMPARE(list.copyAttributeValue(AXAttribute::Role).error, AXError::CannotComplete);
            QVERIFY(quick.unanswered(kPid));
            QVERIFY(!quick.unanswered(kOther));

            // From here on no request may reach kPid, so reads, writes, settable checks, actions
            // and window numbers to it must all be refused without a request.
            ax.resetRequestCount();
            QCOMPARE(field.copyAttributeValue(AXAttribute::Value).error, AXError::CannotComplete);
            QCOMPARE(field.setAttributeValue(AXAttribute::Value, QStringLiteral("b")), AXError::CannotComplete);
            QCOMPARE(field.isAttributeSettable(AXAttribute::Value).error, AXError::CannotComplete);
            // A press never sent is told apart from one sent and left unanswered.
            QCOMPARE(button.performAction(AXAction::Press), AXError::Failure);
            QCOMPARE(button.windowNumber().error, AXError::CannotComplete);
            // Zero requests and no recorded write or action: all five calls above were refused in
            // the scope itself.
            QCOMPARE(ax.requestCount(), 0);
            QVERIFY(ax.writes().isEmpty() && ax.actions().isEmpty());
            QCOMPARE(elsewhere.copyAttributeValue(AXAttribute::Title).value.toString(), QStringLiteral("Other"));
            // The other process is still asked, which makes exactly one request.
            QCOMPARE(ax.requestCount(), 1);

            // An inner scope knows what the outer one knew, waits no longer, and hands back
            // what it learned.
            ax.setElementError(elsewhere, AXError::CannotComplete);
            {
                // Asks for 1.0 but reports the outer 0.04, and already sees the outer scope's mark
                // on kPid.
                AXQuickReads inner(1.0);
                QCOMPARE(inner.timeout(), 0.04);
                QVERIFY(inner.unanswered(kPid));
                QCOMPARE(elsewhere.copyAttributeValue(AXAttribute::Title).error, AXError::CannotComplete);
            }
            QCOMPARE(AXQuickReads::current(), &quick);
            // The inner scope has ended, and the outer one now knows that kOther left a request
            // unanswered.
            QVERIFY(quick.unanswered(kOther));
        }
        QCOMPARE(AXQuickReads::current(), nullptr);

        // Outside quick reads (a navigation), the process is asked as ever.
        ax.resetRequestCount();
        QCOMPARE(field.copyAttributeValue(AXAttribute::Value).value.toString(), QStringLiteral("a"));
        QCOMPARE(button.performAction(AXAction::Press), AXError::Success);
        QCOMPARE(ax.requestCount(), 2);

        // The next quick reads right after give up on it at once; a little later they ask again.
        ax.setElementError(elsewhere, AXError::Success);
        ax.resetRequestCount();
        {
            // A new scope right after the last one still knows kPid from before, and refuses
            // without asking.
            AXQuickReads quick(0.04);
            QVERIFY(quick.unanswered(kPid));
            QCOMPARE(field.copyAttributeValue(AXAttribute::Value).error, AXError::CannotComplete);
            QCOMPARE(ax.requestCount(), 0);
        }
        // Once unansweredMemory has passed on the virtual clock, the mark is forgotten and both
        // processes are asked again.
        clock.clock.advance(AXQuickReads::unansweredMemory);
        {
            AXQuickReads quick(0.04);
            QVERIFY(!quick.unanswered());
            QCOMPARE(field.copyAttributeValue(AXAttribute::Value).value.toString(), QStringLiteral("a"));
            QCOMPARE(elsewhere.copyAttributeValue(AXAttribute::Title).value.toString(), QStringLiteral("Other"));
            QCOMPARE(ax.requestCount(), 2);
        }

        // A budget: an application that answers, but slowly, is asked until the budget is
        // spent; past it nothing more is asked, and the work counts as incomplete. The process
        // is not marked for that: the next scope, and requests outside scopes, ask it at once.
        static double slowNow = 0;
        AXQuickReads::setClock([] { return slowNow; });
        ax.setRequestHook([](const QString &) { slowNow += 0.03; });
        ax.resetRequestCount();
        {
            // Budget 0.05. The value read runs from 0 to 0.03. The role read starts at 0.03,
            // inside the budget, and ends at 0.06. The inner scope's read starts at 0.06 and is
            // refused, although the inner scope asked for 10.
            AXQuickReads quick(0.04, 0.05);
            QCOMPARE(field.copyAttributeValue(AXAttribute::Value).value.toString(), QStringLiteral("a"));
            QCOMPARE(roleOf(button), AXRole::Button);
            QVERIFY(!quick.unanswered());
            {
                // An inner scope ends no later than the one around it, and tells it.
                AXQuickReads inner(0.04, 10);
                QCOMPARE(elsewhere.copyAttributeValue(AXAttribute::Title).error, AXError::CannotComplete);
                QVERIFY(inner.outOfTime());
            }
            // unanswered() with no process reports running out of time as well, while neither
            // process is marked.
            QVERIFY(quick.outOfTime() && quick.unanswered());
            QVERIFY(!quick.unanswered(kPid) && !quick.unanswered(kOther));
            // The press is refused past the budget without a request, so the count stays at the
            // two reads.
            QCOMPARE(button.performAction(AXAction::Press), AXError::Failure);
            QCOMPARE(ax.requestCount(), 2);
        }
        {
            // A new scope gets its own budget and asks kPid at once, making the third request. The
            // press outside any scope makes the fourth.
            AXQuickReads quick(0.04, 0.05);
            QVERIFY(!quick.unanswered());
            QCOMPARE(roleOf(field), AXRole::TextField);
        }
        QCOMPARE(button.performAction(AXAction::Press), AXError::Success);
        QCOMPARE(ax.requestCount(), 4);
        // Removes the hook and the replaced clock, so later slots do not run on slowNow.
        ax.setRequestHook({});
        AXQuickReads::setClock(nullptr);
    }

    // Work cut into turns keeps what a turn was told in full and is answered from it in the
    // next turn without a request; a read cut short (refused past the budget, unanswered, or
    // made after either in the same scope) is never kept, so the next turn asks it again.
    void aMemoKeepsOnlyWhatWasToldInFull()
    {
        constexpr pid_t kOther = 5151;
        VirtualClockScope clock;
        ScriptedAccessibility ax;
        const AXElement field = ax.addWindow(kPid, AXNode(AXRole::TextField).value("a"));
        const AXElement button = ax.addWindow(kPid, AXNode(AXRole::Button).title("Go"));
        const AXElement elsewhere = ax.addWindow(kOther, AXNode(AXRole::Window).title("Other"));
        // A separate static that also starts at 0, giving this slot the same 0.03-per-request
        // timing as the one above.
        static double slowNow = 0;
        AXQuickReads::setClock([] { return slowNow; });
        ax.setRequestHook([](const QString &) { slowNow += 0.03; });
        AXReadMemo memo;

        {
            // The second read starts within the budget and ends past it: it was answered in
            // full. The third is refused.
            AXQuickReads quick(0.04, 0.05, &memo);
            QCOMPARE(field.copyAttributeValue(AXAttribute::Value).value.toString(), QStringLiteral("a"));
            QCOMPARE(roleOf(button), AXRole::Button);
            QCOMPARE(button.copyAttributeValue(AXAttribute::Title).error, AXError::CannotComplete);
            QVERIFY(quick.outOfTime());
        }
        QCOMPARE(memo.size(), 2);
        ax.resetRequestCount();
        // Changes the value directly. The reads that follow still see the old value, which shows
        // they come from the memo.
        ax.setAttribute(field, AXAttribute::Value, QStringLiteral("changed meanwhile"));
        {
            AXQuickReads quick(0.04, 0.05, &memo);
            {
                // An inner scope reads through the memo of the one around it.
                AXQuickReads inner(0.04);
                QCOMPARE(field.copyAttributeValue(AXAttribute::Value).value.toString(), QStringLiteral("a"));
                QCOMPARE(roleOf(button), AXRole::Button);
            }
            // Both inner reads were answered from the outer scope's memo, without a request.
            QCOMPARE(ax.requestCount(), 0);
            // The scope starts at slowNow 0.06, yet the read is allowed, so the budget counts from
            // the scope's start. This read is asked, and it is the third entry kept.
            QCOMPARE(button.copyAttributeValue(AXAttribute::Title).value.toString(), QStringLiteral("Go"));
            QCOMPARE(ax.requestCount(), 1);
        }
        QCOMPARE(memo.size(), 3);

        // Unanswered: neither that read nor one of another process after it is kept.
        ax.setRequestHook({});
        ax.setElementError(field, AXError::CannotComplete);
        {
            // noBudget turns the time limit off, so only unanswered requests can stop a read here.
            AXQuickReads quick(0.04, AXQuickReads::noBudget, &memo);
            QCOMPARE(field.copyAttributeValue(AXAttribute::Title).error, AXError::CannotComplete);
            QCOMPARE(elsewhere.copyAttributeValue(AXAttribute::Title).value.toString(), QStringLiteral("Other"));
        }
        // Still three: the unanswered title read was not kept, and neither was the other process's
        // read that came after it in the same scope.
        QCOMPARE(memo.size(), 3);
        // Lets the mark on kPid lapse so the next scope asks it again.
        clock.clock.advance(AXQuickReads::unansweredMemory);
        ax.setElementError(field, AXError::Success);
        ax.resetRequestCount();
        {
            AXQuickReads quick(0.04, AXQuickReads::noBudget, &memo);
            // A text field has no title, so the application answers AttributeUnsupported. Neither
            // read is in the memo, so both are asked.
            QCOMPARE(field.copyAttributeValue(AXAttribute::Title).error, AXError::AttributeUnsupported);
            QCOMPARE(elsewhere.copyAttributeValue(AXAttribute::Title).value.toString(), QStringLiteral("Other"));
            QCOMPARE(ax.requestCount(), 2);
        }
        // A refusal the application told is an answer too; outside quick reads nothing is
        // answered from a memo.
        QCOMPARE(memo.size(), 5);
        ax.resetRequestCount();
        // Outside quick reads the current value is asked from the application, and the memo's
        // older one is not used.
        QCOMPARE(field.copyAttributeValue(AXAttribute::Value).value.toString(), QStringLiteral("changed meanwhile"));
        QCOMPARE(ax.requestCount(), 1);
        AXQuickReads::setClock(nullptr);
    }

    void destroyedElementsAreInvalidWithTheirSubtree()
    {
        ScriptedAccessibility ax;
        // The window number is set on the window only. The button two levels down reports it too,
        // so a window number is found through an element's ancestors.
        const AXElement window =
            ax.addWindow(kPid,
                         AXNode(AXRole::Window)
                             .windowNumber(77)
                             .children({
                                 AXNode(AXRole::Group).children({AXNode(AXRole::Button).tag("deep")}),
                             }));
        const AXElement other = ax.addWindow(kPid, AXNode(AXRole::Window));
        ax.setFocusedWindow(kPid, window);
        const AXElement deep = ax.element("deep");
        QCOMPARE(deep.windowNumber().value, 77u);

        // Destroying the window invalidates it and its whole subtree. It drops out of the
        // application's children and clears the focused window, which then reads NoValue.
        ax.destroy(window);
        QCOMPARE(window.copyAttributeValue(AXAttribute::Role).error, AXError::InvalidUIElement);
        QCOMPARE(deep.copyAttributeValue(AXAttribute::Role).error, AXError::InvalidUIElement);
        QCOMPARE(deep.windowNumber().error, AXError::InvalidUIElement);
        QCOMPARE(deep.pid().value, kPid); // the process is still known
        QCOMPARE(childrenOf(ax.applicationElement(kPid)), QList<AXElement>{other});
        QCOMPARE(ax.applicationElement(kPid).copyAttributeValue(AXAttribute::FocusedWindow).error, AXError::NoValue);
    }

    void windowsAnswerTheirButtonsAndApplicationsTheirFocus()
    {
        ScriptedAccessibility ax;
        const AXElement window =
            ax.addWindow(kPid,
                         AXNode(AXRole::Window)
                             .children({
                                 AXNode(AXRole::Group)
                                     .children({
                                         AXNode(AXRole::Button).title("Cancel").isCancel().tag("cancel"),
                                         AXNode(AXRole::Button).title("Open").isDefault().tag("open"),
                                     }),
                                 AXNode(AXRole::TextField).tag("field"),
                             }));
        const AXElement lone = ax.addWindow(kPid, AXNode(AXRole::Window));
        auto read = [](const AXElement &e, const QString &name) { return e.copyAttributeValue(name); };
        // The default and cancel buttons are found through the group they sit in, not only among
        // the window's own children.
        QVERIFY(*read(window, AXAttribute::DefaultButton).value.toElement() == ax.element("open"));
        QVERIFY(*read(window, AXAttribute::CancelButton).value.toElement() == ax.element("cancel"));
        // A window without such buttons answers NoValue, while a text field does not support the
        // attribute at all.
        QCOMPARE(read(lone, AXAttribute::DefaultButton).error, AXError::NoValue);
        QCOMPARE(read(ax.element("field"), AXAttribute::DefaultButton).error, AXError::AttributeUnsupported);

        const AXElement app = ax.applicationElement(kPid);
        const AXElement systemWide = ax.systemWideElement();
        QCOMPARE(read(app, AXAttribute::FocusedWindow).error, AXError::NoValue);
        ax.setFocusedWindow(kPid, window);
        ax.setFocusedElement(kPid, ax.element("field"));
        QVERIFY(*read(app, AXAttribute::FocusedWindow).value.toElement() == window);
        // The system-wide focused element is answered only for the frontmost application, which
        // setFrontmost names.
        QCOMPARE(read(systemWide, AXAttribute::FocusedUIElement).error, AXError::NoValue); // not frontmost yet
        ax.setFrontmost(kPid);
        QVERIFY(*read(systemWide, AXAttribute::FocusedUIElement).value.toElement() == ax.element("field"));
        QVERIFY(*read(systemWide, AXAttribute::FocusedApplication).value.toElement() == app);
        // The system-wide element belongs to no process, so asking its pid is an illegal argument.
        QCOMPARE(systemWide.pid().error, AXError::IllegalArgument);
    }

    // The toolkit's name is the application's, also for a part drawn by another process.
    void toolkitNameIsTheApplications()
    {
        ScriptedAccessibility ax;
        const pid_t other = kPid + 1;
        ax.setToolkit(kPid, QStringLiteral("GTK"));
        ax.setToolkit(other, QStringLiteral("Qt"));
        ax.addWindow(kPid,
                     AXNode(AXRole::Window)
                         .children({
                             AXNode(AXRole::Group).tag("plain"),
                             AXNode(AXRole::Group).pid(other).tag("embedded"),
                         }));
        // Process other + 1 has no toolkit set, so its element answers NoValue.
        ax.addWindow(other + 1, AXNode(AXRole::Window).tag("no toolkit"));
        auto read = [](const AXElement &e) { return e.copyAttributeValue(AXAttribute::ToolkitName); };
        QCOMPARE(read(ax.element("plain")).value.toString(), QStringLiteral("GTK"));
        QCOMPARE(read(ax.element("embedded")).value.toString(), QStringLiteral("Qt"));
        QCOMPARE(read(ax.element("no toolkit")).error, AXError::NoValue);
    }

    void observersGetWhatTheyRegisteredFor()
    {
        ScriptedAccessibility ax;
        const AXElement window = ax.addWindow(kPid, AXNode(AXRole::Window).children({AXNode(AXRole::Button).tag("b")}));
        // The list sits under the window but is drawn by process 5000, so notifications posted on
        // it are not delivered to an observer of kPid.
        const AXElement remote = ax.add(window, AXNode(AXRole::List).pid(5000));
        QStringList got;
        auto created = ax.createObserver(
            kPid, [&](const AXElement &e, const QString &name) { got << roleOf(e) + QLatin1Char(':') + name; });
        QVERIFY(created.ok());
        std::shared_ptr<AXObserver> observer = created.value;
        const AXElement app = ax.applicationElement(kPid);

        // Registering the same notification on the same element twice is refused, and the refused
        // duplicate is not counted among the two registrations.
        QCOMPARE(observer->addNotification(app, AXNotification::ValueChanged), AXError::Success);
        QCOMPARE(observer->addNotification(app, AXNotification::ValueChanged), AXError::NotificationAlreadyRegistered);
        QCOMPARE(observer->addNotification(window, AXNotification::Moved), AXError::Success);

        // The four posts deliver two calls. ValueChanged on the button reaches the application's
        // registration; Moved on the button is not delivered, because Moved was registered on the
        // window only.
        ax.post(ax.element("b"), AXNotification::ValueChanged); // covered by the application
        ax.post(ax.element("b"), AXNotification::Moved);        // registered on the window only
        ax.post(window, AXNotification::Moved);
        ax.post(remote, AXNotification::ValueChanged); // another process draws it
        QCOMPARE(got, (QStringList{"AXButton:AXValueChanged", "AXWindow:AXMoved"}));
        QCOMPARE(ax.registrations(kPid).size(), 2);

        got.clear();
        // Removing succeeds once; a second removal reports that nothing is registered, and posts
        // no longer arrive.
        QCOMPARE(observer->removeNotification(window, AXNotification::Moved), AXError::Success);
        QCOMPARE(observer->removeNotification(window, AXNotification::Moved), AXError::NotificationNotRegistered);
        ax.post(window, AXNotification::Moved);
        QVERIFY(got.isEmpty());

        // Destruction is announced to the element's own registration before it goes.
        QCOMPARE(observer->addNotification(window, AXNotification::UIElementDestroyed), AXError::Success);
        ax.destroy(window);
        QCOMPARE(got, QStringList{":AXUIElementDestroyed"}); // the element can no longer be read
        // Once the element is destroyed, new registrations on it fail with InvalidUIElement.
        QCOMPARE(observer->addNotification(window, AXNotification::Moved), AXError::InvalidUIElement);

        got.clear();
        // invalidate removes the observer from the process, so the count drops to 0 and nothing
        // more is delivered.
        observer->invalidate();
        QCOMPARE(ax.observerCount(kPid), 0);
        ax.post(app, AXNotification::ValueChanged);
        QVERIFY(got.isEmpty());

        // Dropping the last reference stops deliveries as well.
        auto second = ax.createObserver(kPid, [&](const AXElement &, const QString &n) { got << n; });
        QCOMPARE(second.value->addNotification(app, AXNotification::TitleChanged), AXError::Success);
        QCOMPARE(ax.observerCount(kPid), 1);
        // Resetting the only shared_ptr to the observer ends deliveries without invalidate.
        second.value.reset();
        ax.post(app, AXNotification::TitleChanged);
        QVERIFY(got.isEmpty());

        // With a creation error set, createObserver returns the error, so the empty callback is
        // never stored.
        ax.setObserverCreationError(kPid, AXError::CannotComplete);
        QCOMPARE(ax.createObserver(kPid, {}).error, AXError::CannotComplete);
    }

    void writesGoWhereTheyAreAllowed()
    {
        ScriptedAccessibility ax;
        // Only the field's value is declared settable; the label's is not.
        const AXElement field = ax.addWindow(kPid, AXNode(AXRole::TextField).settable(AXAttribute::Value).value(""));
        const AXElement label = ax.addWindow(kPid, AXNode(AXRole::StaticText).value("Name:"));
        QCOMPARE(field.isAttributeSettable(AXAttribute::Value).value, true);
        QCOMPARE(label.isAttributeSettable(AXAttribute::Value).value, false);
        QCOMPARE(field.setAttributeValue(AXAttribute::Value, QStringLiteral("/tmp/")), AXError::Success);
        QCOMPARE(field.copyAttributeValue(AXAttribute::Value).value.toString(), QStringLiteral("/tmp/"));
        // The refused write to the label still appears in writes(), as the second of two, and the
        // label keeps its value.
        QCOMPARE(label.setAttributeValue(AXAttribute::Value, QStringLiteral("x")), AXError::AttributeUnsupported);
        QCOMPARE(label.copyAttributeValue(AXAttribute::Value).value.toString(), QStringLiteral("Name:"));
        QCOMPARE(ax.writes().size(), 2);
        QVERIFY(ax.writes()[1].element == label);

        // A write handler decides the result; the write is recorded with its value even when the
        // handler fails it.
        ax.setWriteHandler(
            [](const AXElement &, const QString &, const AXAttributeValue &) { return AXError::CannotComplete; });
        QCOMPARE(field.setAttributeValue(AXAttribute::Value, QStringLiteral("/home/")), AXError::CannotComplete);
        QCOMPARE(ax.writes().last().value, AXAttributeValue(QStringLiteral("/home/")));

        // No messaging timeout is known until one is set. Setting it on the system-wide element
        // records 0.25.
        QCOMPARE(ax.messagingTimeout(field), std::nullopt);
        QCOMPARE(ax.systemWideElement().setMessagingTimeout(0.25), AXError::Success);
        QCOMPARE(ax.messagingTimeout(ax.systemWideElement()), 0.25);
    }

    void trustChangesAreAnnounced()
    {
        ScriptedAccessibility ax;
        ax.setTrusted(false);
        int calls = 0;
        const auto id = ax.observeTrustChanges([&] { ++calls; });
        // Asking without a prompt shows none. Asking with one counts a prompt but does not change
        // trust while prompts grant nothing.
        QCOMPARE(ax.isProcessTrustedWithPrompt(false), false);
        QCOMPARE(ax.promptCount(), 0);
        QCOMPARE(ax.isProcessTrustedWithPrompt(true), false);
        QCOMPARE(ax.promptCount(), 1);
        QCOMPARE(calls, 0);
        ax.setPromptGrantsTrust(true);
        QCOMPARE(ax.isProcessTrustedWithPrompt(true), false); // answers the state before the prompt
        QCOMPARE(ax.isProcessTrusted(), true);
        // The prompt granted trust, so the observer was called once for the change.
        QCOMPARE(calls, 1);
        ax.setTrusted(true); // no change, no call
        QCOMPARE(calls, 1);
        // After removal the observer is not called, even for a real change back to untrusted.
        ax.removeTrustObserver(id);
        ax.setTrusted(false);
        QCOMPARE(calls, 1);
    }

    void backendAndWindowServerDefaultsAreOff()
    {
        // With no scope installed the backend reports untrusted and APIDisabled. Its application
        // elements are still equal when their pids are equal.
        AccessibilityBackend &off = AccessibilityBackend::current();
        QCOMPARE(off.isProcessTrusted(), false);
        QCOMPARE(off.applicationElement(1).copyAttributeValue(AXAttribute::Role).error, AXError::APIDisabled);
        QCOMPARE(off.createObserver(1, {}).error, AXError::APIDisabled);
        QVERIFY(off.applicationElement(7) == off.applicationElement(7));
        QVERIFY(off.applicationElement(7) != off.applicationElement(8));
        {
            ScriptedAccessibility ax;
            // The scope makes ax the current backend for its lifetime; afterwards the default
            // backend is current again.
            AccessibilityBackendScope scope(&ax);
            QCOMPARE(&AccessibilityBackend::current(), static_cast<AccessibilityBackend *>(&ax));
        }
        QCOMPARE(&AccessibilityBackend::current(), &off);

        // The default window server knows no windows and answers nullopt.
        QCOMPARE(WindowServer::current().windowInfo(5), std::nullopt);
        FakeWindowServer fake;
        WindowServerScope scope(&fake);
        fake.setLayer(5, 3);
        QCOMPARE(WindowServer::current().windowInfo(5)->first().value(WindowServer::layerKey).toInt(), 3);
        // With the scope installed, an unknown window gives an empty list instead of nullopt.
        QCOMPARE(WindowServer::current().windowInfo(6), QList<QVariantMap>{});
    }

    void elementsOutliveTheirBackendSafely()
    {
        AXElement kept;
        {
            ScriptedAccessibility ax;
            kept = ax.addWindow(kPid, AXNode(AXRole::Window));
        }
        // The backend is gone, yet reading the kept element answers InvalidUIElement.
        QCOMPARE(kept.copyAttributeValue(AXAttribute::Role).error, AXError::InvalidUIElement);
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication.
QTEST_GUILESS_MAIN(ScriptedAccessibilityTest)
#include "tst_scriptedaccessibility.moc"

/*
 * Unit tests for the accessibility helpers, run against a scripted accessibility tree and a fake
 * window server instead of a live desktop. Before every test a fresh `ScriptedAccessibility` is
 * made. Each test adds windows under one process id, reads them through the helpers and checks
 * what comes back and how many requests the reads cost. The tests cover the typed attribute
 * readers, the file-URL reader, the budgeted tree walk, frames and their mapping onto screens, the
 * ancestor search, window layers and element descriptions.
 */
#include "AccessibilityHelpers.h"
#include "FakeWindowServer.h"
#include "ScriptedAccessibility.h"
#include "WindowServer.h"

#include <QTest>

// These types are registered so they can be stored in the data-driven test columns and fetched
// with QFETCH.
Q_DECLARE_METATYPE(AXAttributeValue)
Q_DECLARE_METATYPE(AXError)
Q_DECLARE_METATYPE(ScreenGeometry)

namespace {

// Every scripted window is added under this process id, which is why the descriptions expect
// "pid=321".
const pid_t kPid = 321;

// A chain of `levels` groups below `top`, the innermost one tagged "bottom".
AXNode chain(const QString &top, int levels)
{
    // Built from the inside out. With levels 9, the bottom group is wrapped eight more times, so
    // it ends up nine levels below `top`; with levels 1, it is `top`'s direct child.
    AXNode inner = AXNode(AXRole::Group).tag("bottom");
    for (int i = 1; i < levels; ++i)
        inner = AXNode(AXRole::Group).child(inner);
    return AXNode(top).child(inner);
}

} // namespace

class AccessibilityHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so no scripted element, attribute error or
    // request count carries over between them.
    void init() { ax = std::make_unique<ScriptedAccessibility>(); }

    void typedReadersGiveOnlyTheirOwnType_data()
    {
        QTest::addColumn<AXAttributeValue>("value");
        QTest::addColumn<AXError>("error");
        QTest::addColumn<QString>("present"); // the readers that give a value: s e a v

        const AXElement other = AXElement(); // replaced by a real element in the test
        QTest::newRow("string") << AXAttributeValue(QStringLiteral("x")) << AXError::Success << "s";
        QTest::newRow("empty string is a string") << AXAttributeValue(QString()) << AXError::Success << "s";
        QTest::newRow("element") << AXAttributeValue(other) << AXError::Success << "e";
        QTest::newRow("empty list is a list") << AXAttributeValue(QList<AXElement>{}) << AXError::Success << "a";
        QTest::newRow("point") << AXAttributeValue(AXValue::point({1, 2})) << AXError::Success << "v";
        // Numbers, booleans and empty answers have no typed reader of their own, so all four
        // readers give nothing. The error rows below give nothing even though a string is stored.
        QTest::newRow("number") << AXAttributeValue(3) << AXError::Success << "";
        QTest::newRow("bool") << AXAttributeValue(true) << AXError::Success << "";
        QTest::newRow("empty answer") << AXAttributeValue() << AXError::Success << "";
        QTest::newRow("no value") << AXAttributeValue(QStringLiteral("x")) << AXError::NoValue << "";
        QTest::newRow("gone") << AXAttributeValue(QStringLiteral("x")) << AXError::InvalidUIElement << "";
        QTest::newRow("timeout") << AXAttributeValue(QStringLiteral("x")) << AXError::CannotComplete << "";
    }

    void typedReadersGiveOnlyTheirOwnType()
    {
        QFETCH(AXAttributeValue, value);
        QFETCH(AXError, error);
        QFETCH(QString, present);
        // The button exists first so that an element row can point at a live element rather than
        // the null placeholder from the data function.
        const AXElement target = ax->addWindow(kPid, AXNode(AXRole::Button));
        if (value.isElement())
            value = AXAttributeValue(target);
        const AXElement e = ax->addWindow(kPid, AXNode(AXRole::Group).attribute("X", value));
        if (error != AXError::Success)
            ax->setAttributeError(e, "X", error);

        // The count starts from zero here, so it covers only the four reads below.
        ax->resetRequestCount();
        QCOMPARE(axStringAttribute(e, "X").has_value(), present.contains('s'));
        QCOMPARE(axElementAttribute(e, "X").has_value(), present.contains('e'));
        QCOMPARE(axElementArrayAttribute(e, "X").has_value(), present.contains('a'));
        QCOMPARE(axValueAttribute(e, "X").has_value(), present.contains('v'));
        QCOMPARE(ax->requestCount(), 4); // one request per read, whatever the outcome
        if (present == "e")
            QVERIFY(*axElementAttribute(e, "X") == target);
    }

    void urlAttributeGivesOnlyFileURLs_data()
    {
        QTest::addColumn<AXAttributeValue>("value");
        QTest::addColumn<QUrl>("expected"); // empty: absent

        // An already encoded file URL passes through unchanged.
        QTest::newRow("file URL") << AXAttributeValue(QUrl("file:///tmp/a%20b/c.txt"))
                                  << QUrl("file:///tmp/a%20b/c.txt");
        QTest::newRow("file URL text") << AXAttributeValue("file:///home/u/Dok%C3%BCmente/")
                                       << QUrl("file:///home/u/Dok%C3%BCmente/");
        // Text with a raw space and umlaut is parsed into the same URL that `QUrl::fromLocalFile`
        // builds for that path.
        QTest::newRow("readable file URL text") << AXAttributeValue(QString::fromUtf8("file:///tmp/a b/Dokümente"))
                                                << QUrl::fromLocalFile(QString::fromUtf8("/tmp/a b/Dokümente"));
        QTest::newRow("web URL") << AXAttributeValue(QUrl("https://example.org/a")) << QUrl();
        QTest::newRow("web URL text") << AXAttributeValue("sftp://host/dir") << QUrl();
        // A bare path is text without the file scheme, so it counts as no URL.
        QTest::newRow("bare path text") << AXAttributeValue("/tmp/a") << QUrl();
        QTest::newRow("garbage text") << AXAttributeValue("file://[bad") << QUrl();
        QTest::newRow("number") << AXAttributeValue(7) << QUrl();
    }

    void urlAttributeGivesOnlyFileURLs()
    {
        QFETCH(AXAttributeValue, value);
        QFETCH(QUrl, expected);
        const AXElement e = ax->addWindow(kPid, AXNode(AXRole::Cell).attribute(AXAttribute::URL, value));
        const std::optional<QUrl> url = axURLAttribute(e);
        QCOMPARE(url.value_or(QUrl()), expected);
    }

    void walkVisitsPreOrderWithinBudgetAndDepth()
    {
        // root ─ a ─ a1 ─ a11
        //      │    └ a2
        //      └ b ─ b1
        const AXElement root = ax->addWindow(
            kPid,
            AXNode(AXRole::Window)
                .title("root")
                .children({
                    AXNode(AXRole::Group)
                        .title("a")
                        .children({
                            AXNode(AXRole::Group).title("a1").children({AXNode(AXRole::Group).title("a11")}),
                            AXNode(AXRole::Group).title("a2"),
                        }),
                    AXNode(AXRole::Group).title("b").children({AXNode(AXRole::Group).title("b1")}),
                }));
        // The budget is taken by value and passed by reference into the walk, so what is left
        // after the walk is returned alongside the visited titles. A title listed in `stopAt`
        // makes the visitor return false, which skips that element's children.
        auto walk = [&](int budget, int maxDepth, const QSet<QString> &stopAt = {}) {
            QStringList visited;
            ax->resetRequestCount();
            walkAXTree(root, 0, budget, maxDepth, [&](const AXElement &e, int depth) {
                // The title is read directly from the scripted element; "?" marks an unreadable
                // one.
                const QString title = e.copyAttributeValue(AXAttribute::Title).value.toString().value_or("?");
                visited << QStringLiteral("%1@%2").arg(title).arg(depth);
                return !stopAt.contains(title);
            });
            return std::make_pair(visited, budget);
        };

        auto [all, left] = walk(100, 10);
        QCOMPARE(all, (QStringList{"root@0", "a@1", "a1@2", "a11@3", "a2@2", "b@1", "b1@2"}));
        QCOMPARE(left, 93); // the budget is spent in place, one per visit

        // The budget counts the start element and stops the walk mid-tree.
        auto [four, none] = walk(4, 10);
        QCOMPARE(four, (QStringList{"root@0", "a@1", "a1@2", "a11@3"}));
        QCOMPARE(none, 0);
        // With no budget, not even the start element is visited.
        QCOMPARE(walk(0, 10).first, QStringList{});

        // Elements at the deepest depth are visited, their children never read.
        auto [shallow, _] = walk(100, 1);
        QCOMPARE(shallow, (QStringList{"root@0", "a@1", "b@1"}));
        // Only the root's children are read. `a` and `b` sit at the maximum depth, so their
        // Children attribute is never requested.
        QCOMPARE(ax->requestCount(AXAttribute::Children), 1);

        // A visitor that declines one subtree still sees the siblings.
        QCOMPARE(walk(100, 10, {"a"}).first, (QStringList{"root@0", "a@1", "b@1", "b1@2"}));
        // Declining the start element ends the walk right after it.
        QCOMPARE(walk(100, 10, {"root"}).first, QStringList{"root@0"});
    }

    void walkSurvivesUnreadableAndVanishingChildren()
    {
        // The three children fail in three ways: reading the first one's children fails, the
        // second is destroyed during the walk, and the third one's Children attribute is text
        // rather than a list.
        const AXElement root =
            ax->addWindow(kPid,
                          AXNode(AXRole::Window)
                              .children({
                                  AXNode(AXRole::Group).tag("broken").children({AXNode(AXRole::Group)}),
                                  AXNode(AXRole::Group).tag("gone"),
                                  AXNode(AXRole::Group)
                                      .attribute(AXAttribute::Children, "not a list")
                                      .children({AXNode(AXRole::Group)}),
                              }));
        ax->setAttributeError(ax->element("broken"), AXAttribute::Children, AXError::CannotComplete);
        const AXElement gone = ax->element("gone");
        int visits = 0;
        int budget = 50;
        walkAXTree(root, 0, budget, 10, [&](const AXElement &e, int) {
            ++visits;
            // `gone` is destroyed before the walk reaches it, so the walk visits a stale
            // reference.
            if (e == ax->element("broken"))
                ax->destroy(gone); // the tree changes while it is walked
            return true;
        });
        // root, broken, the stale reference to the gone group, and the group with the bad list.
        QCOMPARE(visits, 4);
    }

    void framesFromPositionAndSize()
    {
        const AXElement framed = ax->addWindow(kPid, AXNode(AXRole::Window).frame(QRectF(100, 50, 400, 300)));
        QCOMPARE(axFrame(framed), QRectF(100, 50, 400, 300));

        const AXElement noSize =
            ax->addWindow(kPid, AXNode(AXRole::Window).attribute(AXAttribute::Position, AXValue::point({1, 2})));
        // A position without a size gives no frame.
        QCOMPARE(axFrame(noSize), std::nullopt);
        const AXElement swapped = ax->addWindow(kPid,
                                                AXNode(AXRole::Window)
                                                    .attribute(AXAttribute::Position, AXValue::size({1, 2}))
                                                    .attribute(AXAttribute::Size, AXValue::size({3, 4})));
        // A position that holds a size value is rejected rather than taken as a point.
        QCOMPARE(axFrame(swapped), std::nullopt);
        ax->destroy(framed);
        // A destroyed element has no frame.
        QCOMPARE(axFrame(framed), std::nullopt);
    }

    void accessibilityFramesMapOntoQtScreens_data()
    {
        QTest::addColumn<QList<ScreenGeometry>>("screens");
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<QRectF>("expected"); // null: absent

        // The accessibility frame is in device pixels relative to each screen's origin. For
        // example, on `doubled` (scale 2) the frame 200,100,800,600 is halved to 100,50,400,300.
        // On `rightDoubled` the offset 1800−1600=200 becomes 100, giving x 1700.
        const ScreenGeometry plain{QRect(0, 0, 1600, 900), 1.0};
        const ScreenGeometry doubled{QRect(0, 0, 1280, 720), 2.0};
        const ScreenGeometry rightDoubled{QRect(1600, 0, 1280, 720), 2.0};
        QTest::newRow("same units, same origin")
            << QList<ScreenGeometry>{plain} << QRectF(100, 50, 400, 300) << QRectF(100, 50, 400, 300);
        QTest::newRow("scaled screen") << QList<ScreenGeometry>{doubled} << QRectF(200, 100, 800, 600)
                                       << QRectF(100, 50, 400, 300);
        QTest::newRow("second screen, scaled from its own origin")
            << QList<ScreenGeometry>{plain, rightDoubled} << QRectF(1800, 100, 800, 600) << QRectF(1700, 50, 400, 300);
        // A frame on no screen uses the first screen's scale: −400 becomes −200.
        QTest::newRow("off every screen: the first one's units")
            << QList<ScreenGeometry>{doubled} << QRectF(-400, 0, 200, 200) << QRectF(-200, 0, 100, 100);
        QTest::newRow("no screens") << QList<ScreenGeometry>{} << QRectF(0, 0, 10, 10) << QRectF();
    }

    void accessibilityFramesMapOntoQtScreens()
    {
        QFETCH(QList<ScreenGeometry>, screens);
        QFETCH(QRectF, frame);
        QFETCH(QRectF, expected);
        const std::optional<QRectF> mapped = accessibilityFrameToScreen(frame, screens);
        QCOMPARE(mapped.value_or(QRectF()), expected);
    }

    void ancestorsAreComparedUpToTheLimit()
    {
        const AXElement window = ax->addWindow(kPid, chain(AXRole::Window, 9));
        const AXElement bottom = ax->element("bottom"); // 9 levels below the window
        const AXElement stranger = ax->addWindow(kPid, AXNode(AXRole::Window));

        // A limit of 9 is just enough to climb from `bottom` to the window; `stranger` is never
        // met.
        QVERIFY(hasAncestorAmong(bottom, {stranger, window}, 9));
        QVERIFY(!hasAncestorAmong(bottom, {window}, 8));
        QVERIFY(!hasAncestorAmong(bottom, {stranger}, 20)); // climbs past the application and stops
        QVERIFY(!hasAncestorAmong(bottom, {bottom}, 8));    // the element itself does not count
        // A limit of 0 checks no ancestor at all.
        QVERIFY(!hasAncestorAmong(bottom, {window}, 0));

        ax->resetRequestCount();
        QVERIFY(!hasAncestorAmong(bottom, {stranger}, 5));
        // Each level climbed costs exactly one Parent request.
        QCOMPARE(ax->requestCount(AXAttribute::Parent), 5);

        const AXElement parentOfBottom = bottom.copyAttributeValue(AXAttribute::Parent).value.toElement().value();
        // Once the parent's own Parent cannot be read, the climb stops there. The parent still
        // matches, but the window above it is out of reach even with a limit of 20.
        ax->setAttributeError(parentOfBottom, AXAttribute::Parent, AXError::CannotComplete);
        QVERIFY(hasAncestorAmong(bottom, {parentOfBottom}, 8));
        QVERIFY(!hasAncestorAmong(bottom, {window}, 20));
    }

    void windowLayerReadsOnlyIntegers_data()
    {
        QTest::addColumn<QVariant>("layer"); // invalid: no such key
        QTest::addColumn<int>("expected");   // -1: absent

        // Only integer values that fit in an int count as a layer. 2 to the 40th is out of range,
        // 3.0 is rejected although it is whole, and "3" is rejected as text.
        QTest::newRow("normal") << QVariant(0) << 0;
        QTest::newRow("kept above") << QVariant(3) << 3;
        QTest::newRow("64-bit") << QVariant(qlonglong(24)) << 24;
        QTest::newRow("out of range") << QVariant(qlonglong(1) << 40) << -1;
        QTest::newRow("floating point") << QVariant(3.0) << -1;
        QTest::newRow("text") << QVariant(QStringLiteral("3")) << -1;
        QTest::newRow("missing key") << QVariant() << -1;
    }

    void windowLayerReadsOnlyIntegers()
    {
        QFETCH(QVariant, layer);
        QFETCH(int, expected);
        FakeWindowServer server;
        WindowServerScope scope(&server);
        // The window always has some information, so the "missing key" row tests a known window
        // that lacks only its layer.
        QVariantMap info{{QStringLiteral("pid"), 12}};
        if (layer.isValid())
            info.insert(WindowServer::layerKey, layer);
        server.setWindow(77, info);
        // -1 stands for an absent layer, as in the data column.
        QCOMPARE(windowLayer(77).value_or(-1), expected);
    }

    void windowLayerOfUnknownWindows()
    {
        FakeWindowServer server;
        WindowServerScope scope(&server);
        server.setLayer(77, 1);
        // An unknown window id gives no layer, and so does a window server that reports itself
        // unavailable, even for a known window.
        QCOMPARE(windowLayer(78), std::nullopt);
        server.setAvailable(false);
        QCOMPARE(windowLayer(77), std::nullopt);
    }

    void descriptions_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("expected");
        // The role is followed by sub=, id= and the quoted title (inner quotes are not escaped),
        // then the pid.
        QTest::newRow("everything") << true << "AXWindow sub=AXDialog id=open-panel title=\"Open \"x\"\" pid=321";
        // An unreadable role prints "?" and the other attributes are left out, but the pid is
        // still printed.
        QTest::newRow("nothing readable") << true << "? pid=321";
        // The system-wide element has no pid, and an empty title is dropped, so only the role
        // remains.
        QTest::newRow("empty title left out") << true << AXRole::Button;
        // A missing element is described as "nil".
        QTest::newRow("absent") << false << "nil";
    }

    void descriptions()
    {
        QFETCH(bool, exists);
        QFETCH(QString, expected);
        // The element is built per row from the data tag, since `ax` is only created in init,
        // after the data function has run.
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        std::optional<AXElement> e;
        if (row == "everything") {
            e = ax->addWindow(kPid,
                              AXNode(AXRole::Window).subrole(AXSubrole::Dialog).id("open-panel").title("Open \"x\""));
        } else if (row == "nothing readable") {
            e = ax->addWindow(kPid, AXNode(AXRole::Window).error(AXAttribute::Role, AXError::CannotComplete));
        } else if (row == "empty title left out") {
            // An element that answers no pid (the system-wide element has none).
            e = ax->systemWideElement();
            ax->setAttribute(*e, AXAttribute::Role, AXRole::Button);
            ax->setAttribute(*e, AXAttribute::Title, QString());
        }
        QVERIFY(e.has_value() == exists);
        QCOMPARE(describeAXElement(e), expected);
    }

private:
    std::unique_ptr<ScriptedAccessibility> ax;
};

QTEST_GUILESS_MAIN(AccessibilityHelpersTest)
#include "tst_accessibilityhelpers.moc"

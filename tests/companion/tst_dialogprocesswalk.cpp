// The walk over a dialog for the other processes that draw parts of it: what it finds within
// its limits, that it never holds the main thread for long, and that a dropped walk is silent.

#include "DialogProcessWalk.h"
#include "ScriptedAccessibility.h"
#include "VirtualScheduler.h"

#include <QTest>

#include <deque>

namespace {

constexpr pid_t kHost = 10;

// A clock that moves a millisecond each time it is read, as if every question to the dialog
// took that long; its tasks run when the test says so, one turn of the event loop at a time.
class SlowDialogClock final : public Scheduler
{
public:
    double now() const override { return m_now += 0.001; }
    // Runs the tasks that were waiting when called; false when there were none.
    bool runTurn()
    {
        std::deque<std::pair<TaskHandle, Task>> turn;
        turn.swap(m_tasks);
        for (auto &[handle, task] : turn) {
            if (!handle.isCancelled())
                task();
        }
        return !turn.empty();
    }

protected:
    void schedule(double, TaskHandle handle, Task task) override { m_tasks.emplace_back(handle, std::move(task)); }

private:
    mutable double m_now = 0;
    std::deque<std::pair<TaskHandle, Task>> m_tasks;
};

// A dialog of the host with a chain of groups `depth` levels deep, the deepest drawn by `owner`.
AXNode chain(int depth, pid_t owner)
{
    AXNode node = AXNode(AXRole::Group).pid(owner);
    for (int level = depth - 1; level > 0; --level)
        node = AXNode(AXRole::Group).children({node});
    return node;
}

} // namespace

class TestDialogProcessWalk : public QObject
{
    Q_OBJECT

private slots:
    // Depth first, down to the deepest level allowed, until the budget of visited elements is
    // spent: what lies beyond either is never asked about.
    void findsTheOtherProcessesWithinItsLimits_data()
    {
        QTest::addColumn<int>("depth");      // of the element of the other process
        QTest::addColumn<int>("rowsBefore"); // host rows visited before it
        QTest::addColumn<bool>("found");
        QTest::newRow("shallow") << 1 << 0 << true;
        QTest::newRow("at the deepest level") << 3 << 0 << true;
        QTest::newRow("below it") << 4 << 0 << false;
        QTest::newRow("within the budget") << 1 << 8 << true;
        QTest::newRow("beyond the budget") << 1 << 9 << false;
    }
    void findsTheOtherProcessesWithinItsLimits()
    {
        QFETCH(int, depth);
        QFETCH(int, rowsBefore);
        QFETCH(bool, found);
        VirtualClockScope clock;
        ScriptedAccessibility ax;
        ax.addApplication(kHost);
        ax.addApplication(20);
        QList<AXNode> children;
        for (int i = 0; i < rowsBefore; ++i)
            children.append(AXNode(AXRole::Row));
        children.append(chain(depth, 20));
        const AXElement dialog = ax.addWindow(kHost, AXNode(AXRole::Window).children(children));

        std::optional<QSet<pid_t>> others;
        // The budget counts the dialog itself: 10 elements are the dialog, 8 rows and one more.
        const auto walk = DialogProcessWalk::start(dialog, kHost, 10, 3, [&](const QSet<pid_t> &o) { others = o; });
        QVERIFY(!others); // not before the next turn
        clock.clock.runDue();
        QVERIFY(others);
        QCOMPARE(*others, found ? QSet<pid_t>{20} : QSet<pid_t>{});
    }

    // A dialog that answers slowly is walked a slice at a time, one per turn of the event loop,
    // and told once, at the end, with what every slice found.
    void aSlowDialogIsWalkedASliceAtATime()
    {
        SlowDialogClock slow;
        Scheduler::setCurrent(&slow);
        ScriptedAccessibility ax;
        ax.addApplication(kHost);
        QList<AXNode> rows;
        for (int i = 0; i < 60; ++i)
            rows.append(AXNode(AXRole::Row).pid(i == 5 ? 21 : i == 55 ? 22 : kHost));
        const AXElement dialog = ax.addWindow(kHost, AXNode(AXRole::Window).children(rows));

        int told = 0;
        QSet<pid_t> others;
        auto walk = DialogProcessWalk::start(dialog, kHost, 200, 6, [&](const QSet<pid_t> &o) {
            ++told;
            others = o;
        });
        int turns = 0;
        while (slow.runTurn())
            ++turns;
        Scheduler::setCurrent(nullptr);
        QVERIFY2(turns > 5, qPrintable(QString::number(turns)));
        QCOMPARE(told, 1);
        QCOMPARE(others, (QSet<pid_t>{21, 22}));

        // Dropped before its end, a walk is never told.
        Scheduler::setCurrent(&slow);
        told = 0;
        walk = DialogProcessWalk::start(dialog, kHost, 200, 6, [&](const QSet<pid_t> &) { ++told; });
        slow.runTurn();
        walk.reset();
        while (slow.runTurn()) { }
        Scheduler::setCurrent(nullptr);
        QCOMPARE(told, 0);
    }

    // A dialog listing a large folder answers each round trip slowly, and an element's children
    // may take several: no turn of the walk goes on asking past its time (the round trip under
    // way ends it), and the walk still ends.
    void noTurnAsksPastTheWalksTime()
    {
        static double requestClock = 0;
        constexpr double kRoundTrip = 0.02;
        AXQuickReads::setClock([] { return requestClock; });
        SlowDialogClock slow;
        Scheduler::setCurrent(&slow);
        ScriptedAccessibility ax;
        ax.addApplication(kHost);
        ax.setRequestHook([](const QString &) { requestClock += kRoundTrip; });
        ax.setRoundTrips(AXAttribute::Children, 5);
        QList<AXNode> rows;
        for (int i = 0; i < 3; ++i)
            rows.append(AXNode(AXRole::Row).pid(i == 1 ? 21 : kHost));
        const AXElement dialog = ax.addWindow(kHost, AXNode(AXRole::Window).children(rows));

        bool told = false;
        const auto walk = DialogProcessWalk::start(dialog, kHost, 50, 3, [&](const QSet<pid_t> &) { told = true; });
        double longest = 0;
        for (int turns = 0; !told && turns < 1000; ++turns) {
            const double before = requestClock;
            if (!slow.runTurn())
                break;
            longest = std::max(longest, requestClock - before);
        }
        Scheduler::setCurrent(nullptr);
        AXQuickReads::setClock(nullptr);
        QVERIFY(told);
        QVERIFY2(longest <= DialogProcessWalk::requestBudget + kRoundTrip, qPrintable(QString::number(longest)));
    }
};

QTEST_GUILESS_MAIN(TestDialogProcessWalk)
#include "tst_dialogprocesswalk.moc"

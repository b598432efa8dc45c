/*
 * Exercises PreferencesSync, which keeps a fixed set of user-default keys in step with a cloud
 * key-value store. Some tests call its static helpers directly: the key set, the section-order
 * merges for push and for pull, and the checking of cloud values. The other tests run scenarios on
 * one or two simulated machines. Each Machine joins a PreferencesSync to a UserDefaults, a cloud
 * store, a scripted first-sync prompt and recording hooks, and its two task queues run only when
 * the test calls drain(), so each step is deterministic. Outcomes are read from the store's write
 * log, the defaults and the recorded hook calls.
 */
#include "FileCloudStore.h"
#include "MemoryCloudStore.h"
#include "ModalState.h"
#include "PreferencesSync.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <deque>
#include <memory>

namespace {

using Choice = SyncDirectionPrompt::Choice;

// The icon is always "folder" and the fourth field always false. An empty label becomes the
// upper-cased id, so item("home", 3) has label "HOME" and colour 3.
TreeOrderItem2 item(const QString &id, int colorIndex = 0, const QString &label = QString())
{
    return TreeOrderItem2{id, label.isEmpty() ? id.toUpper() : label, QStringLiteral("folder"), false, colorIndex};
}

// Keeps order and duplicates, so merge results can be compared as plain string lists.
QStringList idsOf(const QList<TreeOrderItem2> &items)
{
    QStringList ids;
    for (const TreeOrderItem2 &entry : items)
        ids << entry.id;
    return ids;
}

// Colour indices in list order; pullMerge pairs this with idsOf to check order and colour
// together.
QList<int> coloursOf(const QList<TreeOrderItem2> &items)
{
    QList<int> colours;
    for (const TreeOrderItem2 &entry : items)
        colours << entry.colorIndex;
    return colours;
}

// Every item gets colour 0 and a default label, which suits the push-merge rows because they
// compare only ids.
QList<TreeOrderItem2> itemsOf(const QStringList &ids)
{
    QList<TreeOrderItem2> items;
    for (const QString &id : ids)
        items << item(id);
    return items;
}

// Answers the first-sync question as told and remembers how it was asked.
class ScriptedPrompt : public SyncDirectionPrompt
{
public:
    // Records ModalState::modalRunDepth() at the moment of asking, so a test can check that the
    // question was put inside a modal run.
    Choice askFirstSyncDirection() override
    {
        ++asked;
        depthWhileAsked = ModalState::modalRunDepth();
        return answer;
    }
    // Cancel unless a test sets it; in firstSyncAsksInsideTheModalBracket a Cancel answer turns
    // sync back off.
    Choice answer = Choice::Cancel;
    int asked = 0;
    // Stays -1 if the prompt was never asked.
    int depthWhileAsked = -1;
};

// One machine: its user defaults, a cloud store, and a PreferencesSync whose two queues run
// only when the test drains them.
struct Machine : PreferencesSyncHooks
{
    // Both lambdas are PreferencesSync's dispatchers, and each only appends the task to a deque,
    // so no posted work runs before drain(). The prompt and hooks are set here, so they are in
    // place before launch() calls start().
    Machine(UserDefaults &local, CloudKeyValueStore &cloud)
        : local(local)
        , prompt(std::make_shared<ScriptedPrompt>())
    {
        sync = std::make_unique<PreferencesSync>(
            cloud, local, [this](PreferencesSync::Task task) { syncQueue.push_back(std::move(task)); },
            [this](PreferencesSync::Task task) { mainQueue.push_back(std::move(task)); });
        sync->setPrompt(prompt);
        sync->setHooks(this);
    }

    // The hooks only record their calls; scenarios assert how often views were refreshed and with
    // which scheme or section ids.
    void applyAppearance(const QString &scheme) override { appearances << scheme; }
    void reloadOutlines(const QStringList &ids) override { reloadedOrders << ids; }
    void discardPanelIfDetached() override { ++panelDiscards; }

    // Runs both queues until neither holds work.
    void drain()
    {
        // A task on either queue may post more work to either queue, so the outer loop repeats
        // until both are empty. In each round the sync queue is emptied before the main queue.
        while (!syncQueue.empty() || !mainQueue.empty()) {
            while (!syncQueue.empty()) {
                // The task is moved out and popped before it runs, so it is not read from the
                // deque while it appends to that deque.
                auto task = std::move(syncQueue.front());
                syncQueue.pop_front();
                task();
            }
            while (!mainQueue.empty()) {
                auto task = std::move(mainQueue.front());
                mainQueue.pop_front();
                task();
            }
        }
    }

    // Draining after start() lets the whole start-up, including any apply from the cloud, finish
    // before the test continues.
    void launch()
    {
        sync->start();
        drain();
    }

    // Not owned. In the fixture it is UserDefaults::standard(); in the two-machine test the
    // defaults are declared before the Machines, so they outlive them.
    UserDefaults &local;
    // Shared with PreferencesSync through setPrompt, and kept here so tests can set the answer and
    // read the counters.
    std::shared_ptr<ScriptedPrompt> prompt;
    std::unique_ptr<PreferencesSync> sync;
    std::deque<PreferencesSync::Task> syncQueue, mainQueue;
    // Each scheme passed to applyAppearance, in call order.
    QStringList appearances;
    // Each id list passed to reloadOutlines, in call order.
    QList<QStringList> reloadedOrders;
    // Number of discardPanelIfDetached calls.
    int panelDiscards = 0;
};

} // namespace

class PreferencesSyncTest : public QObject
{
    Q_OBJECT

private:
    // Declared in the order init() builds them; cleanup() resets them in reverse.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<MemoryCloudStore> m_cloud;
    std::unique_ptr<Machine> m_machine;

    // The same object that init() hands to the Machine, so values set here are what
    // PreferencesSync reads.
    UserDefaults &local() { return UserDefaults::standard(); }
    Machine &machine() { return *m_machine; }
    MemoryCloudStore &cloud() { return *m_cloud; }

    // Launches with "iCloudSync" as given, then forgets what the launch wrote.
    void launch(bool syncOn)
    {
        local().set(QStringLiteral("iCloudSync"), syncOn);
        machine().launch();
        // A failing QVERIFY returns from this helper only; the calling test keeps running and
        // reports its own failures.
        QVERIFY(machine().sync->didStart());
        // The write log is cleared, so later assertions count only writes made after launch.
        cloud().clearWriteLog();
    }

private slots:
    // Runs before every test function. A fresh environment, an empty memory store and a new
    // Machine keep defaults, cloud contents and queued tasks from leaking between tests. If the
    // environment is invalid, init fails and QTest skips the test function.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(m_env->isValid());
        m_cloud = std::make_unique<MemoryCloudStore>();
        m_machine = std::make_unique<Machine>(local(), *m_cloud);
    }

    void cleanup()
    {
        // The Machine goes first because its PreferencesSync refers to the cloud store and the
        // defaults; the environment goes last.
        m_machine.reset();
        m_cloud.reset();
        m_env.reset();
    }

    // The QSet comparison catches a duplicated key that the list size alone would hide. The loop
    // checks that switch, path, width and similar machine-specific keys are never synchronized.
    void keySetIsTheTwentySevenSettings()
    {
        const QStringList keys = PreferencesSync::synchronizedKeys();
        QCOMPARE(keys.size(), 27);
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), 27);
        for (const char *never : {"iCloudSync", "terminalAppPath", "homePath", "favoritesOrder", "netHistory2",
                                  "dialogCompanionWidth", "showHiddenDirs"})
            QVERIFY2(!keys.contains(QLatin1String(never)), never);
    }

    // In the push merge the cloud list is the frame. For the first row, cloud X A Y B and local B
    // A C share A and B, at cloud positions 1 and 3. Those slots are refilled with the shared ids
    // in local order, B then A, giving X B Y A; the local-only C is appended, giving X B Y A C.
    void pushMerge_data()
    {
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QStringList>("localIds");
        QTest::addColumn<QStringList>("merged");
        QTest::newRow("cloud-only items keep their places")
            << QStringList{"X", "A", "Y", "B"} << QStringList{"B", "A", "C"} << QStringList{"X", "B", "Y", "A", "C"};
        QTest::newRow("empty cloud gives the local list")
            << QStringList{} << QStringList{"B", "A"} << QStringList{"B", "A"};
        QTest::newRow("empty local list keeps the cloud's")
            << QStringList{"A", "B"} << QStringList{} << QStringList{"A", "B"};
        // A and X fill the result and the second A slot is removed, so a repeated cloud id yields
        // one entry.
        QTest::newRow("surplus slots of a repeated cloud id are dropped")
            << QStringList{"A", "X", "A"} << QStringList{"A"} << QStringList{"A", "X"};
        QTest::newRow("no shared ids appends the local items")
            << QStringList{"X", "Y"} << QStringList{"A"} << QStringList{"X", "Y", "A"};
    }

    // Only ids are compared; the itemsOf inputs all carry colour 0.
    void pushMerge()
    {
        QFETCH(QStringList, remote);
        QFETCH(QStringList, localIds);
        QFETCH(QStringList, merged);
        QCOMPARE(idsOf(PreferencesSync::mergeTreeOrderForPush(itemsOf(remote), itemsOf(localIds))), merged);
    }

    // In the pull merge the cloud decides the order and colour of shared ids, and each local-only
    // item follows its local predecessor. In the first row the shared ids come in cloud order,
    // B(3) A(5); C follows A locally and keeps its colour 0, giving B A C with colours 3 5 0. In
    // the third row X has no predecessor, so it leads, and C D follow A as a run.
    void pullMerge_data()
    {
        QTest::addColumn<QList<TreeOrderItem2>>("remote");
        QTest::addColumn<QList<TreeOrderItem2>>("localItems");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QList<int>>("colours");
        QTest::newRow("cloud order and colours, local-only after its neighbour")
            << QList{item("B", 3), item("A", 5)} << QList{item("A"), item("C"), item("B")} << QStringList{"B", "A", "C"}
            << QList<int>{3, 5, 0};
        QTest::newRow("cloud-only sections are dropped")
            << QList{item("Z", 4), item("A", 2)} << QList{item("A")} << QStringList{"A"} << QList<int>{2};
        QTest::newRow("local-only items at the start and in a run")
            << QList{item("B"), item("A")} << QList{item("X"), item("A"), item("C"), item("D"), item("B")}
            << QStringList{"X", "B", "A", "C", "D"} << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("a repeated cloud id keeps its first occurrence")
            << QList{item("A", 1), item("B", 2), item("A", 3)} << QList{item("A"), item("B")} << QStringList{"A", "B"}
            << QList<int>{1, 2};
        QTest::newRow("a repeated local id keeps its first item")
            << QList{item("B"), item("A", 4)} << QList{item("A", 0), item("A", 9), item("B")} << QStringList{"B", "A"}
            << QList<int>{0, 4};
        QTest::newRow("an empty cloud list keeps the local order")
            << QList<TreeOrderItem2>{} << QList{item("A", 1), item("B", 2)} << QStringList{"A", "B"}
            << QList<int>{1, 2};
        // Colours 99 and -1 are refused individually, while the entries are still placed, so A and
        // B keep 6 and 7.
        QTest::newRow("a colour outside the palette keeps the local one")
            << QList{item("A", 99), item("B", -1)} << QList{item("A", 6), item("B", 7)} << QStringList{"A", "B"}
            << QList<int>{6, 7};
    }

    // Ids and colours are checked separately, so a failure shows whether order or colour went
    // wrong.
    void pullMerge()
    {
        QFETCH(QList<TreeOrderItem2>, remote);
        QFETCH(QList<TreeOrderItem2>, localItems);
        QFETCH(QStringList, ids);
        QFETCH(QList<int>, colours);
        const QList<TreeOrderItem2> merged = PreferencesSync::mergeTreeOrderForPull(remote, localItems);
        QCOMPARE(idsOf(merged), ids);
        QCOMPARE(coloursOf(merged), colours);
    }

    // Only order and colour come from the cloud. The remote label, icon and fourth field are
    // discarded, and the result keeps "My Home", "house" and false with the cloud's colour 4.
    void pullMergeKeepsLocalLabelsAndIcons()
    {
        TreeOrderItem2 remote{"home", "Their Home", "cloud", true, 4};
        TreeOrderItem2 mine{"home", "My Home", "house", false, 0};
        const QList<TreeOrderItem2> merged = PreferencesSync::mergeTreeOrderForPull({remote}, {mine});
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged.first(), (TreeOrderItem2{"home", "My Home", "house", false, 4}));
    }

    // Each row gives a key, a raw cloud value and the expected converted value, or an invalid
    // QVariant for refusal. The rows show that switches take bool or integer 0/1 as bool, font
    // size takes finite numbers from -1 to 8 as double, the theme index takes whole numbers 0 to
    // 17 as qint64, and the scheme must match case exactly. An order must be a byte array that
    // decodes within the length and size limits, and unlisted keys are refused.
    void cloudValuesAreCheckedBeforeUse_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("accepted"); // invalid: refused

        QList<TreeOrderItem2> tooLong;
        // The loop makes maximumTreeOrderLength + 1 entries, one past the limit, so refusing this
        // row shows the limit is inclusive.
        for (int i = 0; i <= PreferencesSync::maximumTreeOrderLength; ++i)
            tooLong << item(QStringLiteral("s%1").arg(i));
        const QByteArray order = TreeOrderItem2::encodeList({item("home", 3)});

        QTest::newRow("switch") << "showHome" << QVariant(false) << QVariant(false);
        QTest::newRow("switch as 1") << "expandCS" << QVariant(qint64(1)) << QVariant(true);
        QTest::newRow("switch as 2") << "showHome" << QVariant(qint64(2)) << QVariant();
        QTest::newRow("switch as text") << "showHome" << QVariant(QStringLiteral("no")) << QVariant();
        QTest::newRow("font size integer") << "fontSize" << QVariant(qint64(3)) << QVariant(3.0);
        QTest::newRow("font size top") << "fontSize" << QVariant(8.0) << QVariant(8.0);
        QTest::newRow("font size bottom") << "fontSize" << QVariant(-1.0) << QVariant(-1.0);
        QTest::newRow("font size too big") << "fontSize" << QVariant(8.5) << QVariant();
        QTest::newRow("font size too small") << "fontSize" << QVariant(qint64(-2)) << QVariant();
        QTest::newRow("font size not a number") << "fontSize" << QVariant(std::nan("")) << QVariant();
        QTest::newRow("font size infinite") << "fontSize" << QVariant(INFINITY) << QVariant();
        QTest::newRow("gap bottom") << "treeGap" << QVariant(-2.0) << QVariant(-2.0);
        QTest::newRow("gap too big") << "treeGap" << QVariant(qint64(7)) << QVariant();
        QTest::newRow("theme accent") << "themeColorIndex" << QVariant(qint64(17)) << QVariant(qint64(17));
        // A whole-valued double 0.0 is accepted and returned as qint64 0, while 4.5 below is
        // refused.
        QTest::newRow("theme clear") << "themeColorIndex" << QVariant(0.0) << QVariant(qint64(0));
        QTest::newRow("theme past the palette") << "themeColorIndex" << QVariant(qint64(18)) << QVariant();
        QTest::newRow("theme negative") << "themeColorIndex" << QVariant(qint64(-1)) << QVariant();
        QTest::newRow("theme fraction") << "themeColorIndex" << QVariant(4.5) << QVariant();
        QTest::newRow("theme huge") << "themeColorIndex" << QVariant(1e300) << QVariant();
        QTest::newRow("scheme") << "preferredScheme" << QVariant(QStringLiteral("Dark"))
                                << QVariant(QStringLiteral("Dark"));
        QTest::newRow("scheme none") << "preferredScheme" << QVariant(QStringLiteral("None"))
                                     << QVariant(QStringLiteral("None"));
        QTest::newRow("scheme unknown") << "preferredScheme" << QVariant(QStringLiteral("Blue")) << QVariant();
        QTest::newRow("scheme lower case") << "preferredScheme" << QVariant(QStringLiteral("dark")) << QVariant();
        QTest::newRow("scheme number") << "preferredScheme" << QVariant(qint64(1)) << QVariant();
        QTest::newRow("order") << "treeOrderByType2" << QVariant(order) << QVariant(order);
        // The same bytes wrapped as a QString are refused, so the value's type is checked, not
        // only its content.
        QTest::newRow("order as text") << "treeOrderByType2" << QVariant(QString::fromUtf8(order)) << QVariant();
        QTest::newRow("order not json") << "treeOrderByType2" << QVariant(QByteArray("[{")) << QVariant();
        QTest::newRow("order too long") << "treeOrderByType2" << QVariant(TreeOrderItem2::encodeList(tooLong))
                                        << QVariant();
        // A single entry stays within the count limit, so this refusal rests only on the
        // 70000-character label making the encoding too large.
        QTest::newRow("order too large") << "treeOrderByType2"
                                         << QVariant(TreeOrderItem2::encodeList(
                                                {item("home", 0, QString(70000, QLatin1Char('x')))}))
                                         << QVariant();
        QTest::newRow("terminal never") << "terminalAppPath" << QVariant(QStringLiteral("/usr/bin/xterm"))
                                        << QVariant();
        QTest::newRow("switch itself never") << "iCloudSync" << QVariant(true) << QVariant();
        QTest::newRow("unknown key") << "somethingElse" << QVariant(true) << QVariant();
    }

    void cloudValuesAreCheckedBeforeUse()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QVariant, accepted);
        // An empty optional means refusal; otherwise it holds the value converted to the expected
        // type.
        const std::optional<QVariant> result = PreferencesSync::acceptedCloudValue(key, value);
        if (!accepted.isValid()) {
            // The result is dereferenced only when present, to put the wrongly accepted value into
            // the failure message.
            QVERIFY2(!result, qPrintable(result ? result->toString() : QString()));
            return;
        }
        QVERIFY(result);
        // The failure message adds the type name, so a value that is equal but of the wrong type
        // can be told apart in the output.
        QVERIFY2(CloudKeyValueStore::sameValue(*result, accepted),
                 qPrintable(result->toString() + QStringLiteral(" as ") + QString::fromLatin1(result->typeName())));
    }

    void launchWithSyncOnAppliesTheCloudAndPushesNothing()
    {
        local().set(QStringLiteral("showHome"), true);
        local().set(QStringLiteral("fontSize"), 1.0);
        local().set(QStringLiteral("showHD"), true);
        const QList<TreeOrderItem2> remoteOrder{item("home", 3), item("favorites", 5), item("unknown", 2)};
        // The cloud is filled before launch and its write log then cleared, so only
        // PreferencesSync's own writes are counted. showHD is not in the cloud and must keep its
        // local true.
        cloud().simulateExternalChange({
            {"showHome", false},
            {"fontSize", 2.0},
            {"preferredScheme", QStringLiteral("Dark")},
            {"treeOrderByType2", TreeOrderItem2::encodeList(remoteOrder)},
        });
        cloud().clearWriteLog();
        local().set(QStringLiteral("iCloudSync"), true);

        machine().launch();

        QVERIFY(machine().sync->didStart());
        QVERIFY(machine().sync->lastSyncEnabled());
        QCOMPARE(cloud().writeLog(), QStringList());
        // Launching with sync on synchronizes the store exactly once.
        QCOMPARE(cloud().synchronizeCount(), 1);
        QCOMPARE(local().object("showHome"), QVariant(false));
        QCOMPARE(local().object("fontSize"), QVariant(2.0));
        QCOMPARE(local().object("showHD"), QVariant(true));
        QCOMPARE(local().object("preferredScheme"), QVariant(QStringLiteral("Dark")));
        const auto order = TreeOrderItem2::decodeList(local().object("treeOrderByType2").toByteArray());
        QVERIFY(order);
        // No local order was set, so the pull merges against defaultTreeOrder(); "unknown" is
        // dropped and "favorites" ends last with the cloud's colour 5.
        const QList<TreeOrderItem2> expected = PreferencesSync::mergeTreeOrderForPull(remoteOrder, defaultTreeOrder());
        QCOMPARE(*order, expected);
        // The cloud's sections first in its order, this machine's other sections after their
        // local predecessor ("hd" follows "home"), the unknown cloud section dropped.
        QCOMPARE(order->size(), defaultTreeOrder().size());
        QCOMPARE(idsOf(*order).mid(0, 2), (QStringList{"home", "hd"}));
        QCOMPARE(order->first().colorIndex, 3);
        QCOMPARE(order->last().id, QStringLiteral("favorites"));
        QCOMPARE(order->last().colorIndex, 5);

        // The views were refreshed once, with the new values.
        QCOMPARE(machine().appearances, QStringList{"Dark"});
        QCOMPARE(machine().reloadedOrders, QList<QStringList>{idsOf(expected)});
        QCOMPARE(machine().panelDiscards, 1);

        // The next genuine change is measured against the applied values: only it is pushed.
        local().set(QStringLiteral("showHD"), false);
        machine().drain();
        QCOMPARE(cloud().writeLog(), QStringList{"set:showHD"});
        QCOMPARE(cloud().object("showHD"), QVariant(false));
    }

    void launchWithSyncOffExchangesNothing()
    {
        // With sync off, neither the cloud value at launch nor the later cloud change reaches the
        // defaults, and no hook fires.
        cloud().simulateExternalChange({{"showHome", false}});
        local().set(QStringLiteral("showHome"), true);
        launch(false);
        QCOMPARE(local().object("showHome"), QVariant(true));
        QVERIFY(!machine().sync->lastSyncEnabled());
        // The snapshot still records local values while sync is off.
        QCOMPARE(machine().sync->snapshot().value("showHome"), QVariant(true));

        local().set(QStringLiteral("fontSize"), 4.0);
        cloud().simulateExternalChange({{"fontSize", 5.0}});
        machine().drain();
        QCOMPARE(local().object("fontSize"), QVariant(4.0));
        QCOMPARE(cloud().writeLog(), QStringList());
        QVERIFY(machine().appearances.isEmpty() && machine().panelDiscards == 0);
    }

    void switchingOnWithAnEmptyCloudPushesTheLocalKeysWithoutAsking_data()
    {
        QTest::addColumn<bool>("withOrder");
        QTest::newRow("no local section order") << false;
        QTest::newRow("with a local section order") << true;
    }

    // Turning the switch on only enables syncing. startFirstSync with an empty cloud pushes the
    // synchronized local keys without asking, and the whole-dictionary comparison fails on any
    // extra key, such as terminalAppPath.
    void switchingOnWithAnEmptyCloudPushesTheLocalKeysWithoutAsking()
    {
        QFETCH(bool, withOrder);
        local().set(QStringLiteral("showHome"), false);
        local().set(QStringLiteral("fontSize"), 3.0);
        local().set(QStringLiteral("terminalAppPath"), QStringLiteral("/usr/bin/xterm"));
        const QByteArray order = TreeOrderItem2::encodeList({item("hd", 2), item("home", 1)});
        if (withOrder)
            local().set(QStringLiteral("treeOrderByType2"), order);
        launch(false);

        // The change that switches sync on sends nothing by itself.
        local().set(QStringLiteral("iCloudSync"), true);
        machine().drain();
        QVERIFY(machine().sync->lastSyncEnabled());
        QCOMPARE(cloud().writeLog(), QStringList());

        machine().sync->startFirstSync();
        machine().drain();
        QCOMPARE(machine().prompt->asked, 0);
        QVariantMap expected{{"showHome", false}, {"fontSize", 3.0}};
        if (withOrder)
            expected.insert("treeOrderByType2", order);
        QCOMPARE(cloud().dictionary(), expected);
        // The snapshot now holds what was pushed: a further change sends only itself.
        cloud().clearWriteLog();
        local().set(QStringLiteral("showHome"), true);
        machine().drain();
        QCOMPARE(cloud().writeLog(), QStringList{"set:showHome"});
    }

    void firstSyncAsksInsideTheModalBracket_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("pull") << int(Choice::Pull);
        QTest::newRow("push") << int(Choice::Push);
        QTest::newRow("cancel") << int(Choice::Cancel);
    }

    void firstSyncAsksInsideTheModalBracket()
    {
        QFETCH(int, answer);
        // Cloud and local disagree on both keys, so the first sync has to ask which side wins.
        cloud().simulateExternalChange({{"themeColorIndex", qint64(4)}, {"showHome", true}});
        local().set(QStringLiteral("showHome"), false);
        local().set(QStringLiteral("themeColorIndex"), qint64(9));
        launch(false);
        const QVariantMap cloudBefore = cloud().dictionary();

        local().set(QStringLiteral("iCloudSync"), true);
        machine().prompt->answer = Choice(answer);
        machine().sync->startFirstSync();
        machine().drain();

        QCOMPARE(machine().prompt->asked, 1);
        // Depth 1 while asked and 0 afterwards means startFirstSync opened a modal run around the
        // prompt and closed it.
        QCOMPARE(machine().prompt->depthWhileAsked, 1);
        QCOMPARE(ModalState::modalRunDepth(), 0);
        switch (Choice(answer)) {
        case Choice::Pull:
            QCOMPARE(local().object("themeColorIndex"), QVariant(qint64(4)));
            QCOMPARE(local().object("showHome"), QVariant(true));
            QCOMPARE(cloud().writeLog(), QStringList());
            // After a pull the panel is discarded once.
            QCOMPARE(machine().panelDiscards, 1);
            break;
        case Choice::Push:
            QCOMPARE(local().object("themeColorIndex"), QVariant(qint64(9)));
            QCOMPARE(cloud().object("themeColorIndex"), QVariant(qint64(9)));
            QCOMPARE(cloud().object("showHome"), QVariant(false));
            break;
        case Choice::Cancel:
            // Cancel writes the switch back to false and leaves both the cloud and the local
            // values untouched.
            QCOMPARE(local().object("iCloudSync"), QVariant(false));
            QVERIFY(!machine().sync->lastSyncEnabled());
            QCOMPARE(cloud().writeLog(), QStringList());
            QCOMPARE(cloud().dictionary(), cloudBefore);
            QCOMPARE(local().object("themeColorIndex"), QVariant(qint64(9)));
            // Sync is off again: later changes stay here.
            local().set(QStringLiteral("fontSize"), 2.0);
            machine().drain();
            QCOMPARE(cloud().writeLog(), QStringList());
            break;
        }
    }

    // After launch, one cloud change carries only bad values or keys outside the set. The local
    // dictionary must be unchanged and nothing written back, yet the appearance hook still runs
    // once with the local "Light" scheme.
    void badRemoteValuesAreIgnored()
    {
        local().set(QStringLiteral("preferredScheme"), QStringLiteral("Light"));
        local().set(QStringLiteral("themeColorIndex"), qint64(6));
        local().set(QStringLiteral("fontSize"), 1.0);
        local().set(QStringLiteral("showHome"), true);
        local().set(QStringLiteral("terminalAppPath"), QStringLiteral("/usr/bin/xterm"));
        const QByteArray order = TreeOrderItem2::encodeList({item("home", 1)});
        local().set(QStringLiteral("treeOrderByType2"), order);
        launch(true);
        const QVariantMap before = local().dictionary();

        QList<TreeOrderItem2> tooLong;
        for (int i = 0; i < 1000; ++i)
            tooLong << item(QStringLiteral("s%1").arg(i));
        cloud().simulateExternalChange({
            {"preferredScheme", QStringLiteral("Blue")},
            {"themeColorIndex", qint64(40)},
            {"fontSize", std::nan("")},
            {"showHome", QStringLiteral("no")},
            {"treeOrderByType2", TreeOrderItem2::encodeList(tooLong)},
            {"terminalAppPath", QStringLiteral("/tmp/evil")},
            {"iCloudSync", false},
        });
        machine().drain();

        QCOMPARE(local().dictionary(), before);
        // The appearance is recomputed from the unchanged local value.
        QCOMPARE(machine().appearances, QStringList{"Light"});
        QCOMPARE(cloud().writeLog(), QStringList());
    }

    void appliedRemoteValuesAreNotEchoed()
    {
        local().set(QStringLiteral("showHome"), true);
        local().set(QStringLiteral("treeGap"), 0.0);
        // The local order is A B C. The cloud sends B(2) A(1) Z; the merge keeps C after B and
        // drops Z, giving B C A.
        local().set(QStringLiteral("treeOrderByType2"), TreeOrderItem2::encodeList({item("A"), item("B"), item("C")}));
        launch(true);

        // The merged section order differs from the cloud's (it keeps "C", drops "Z"): sent back,
        // it would change the cloud.
        cloud().simulateExternalChange({
            {"showHome", false},
            {"treeGap", 4.0},
            {"treeOrderByType2", TreeOrderItem2::encodeList({item("B", 2), item("A", 1), item("Z")})},
        });
        machine().drain();
        QCOMPARE(local().object("showHome"), QVariant(false));
        QCOMPARE(local().object("treeGap"), QVariant(4.0));
        const auto order = TreeOrderItem2::decodeList(local().object("treeOrderByType2").toByteArray());
        QVERIFY(order);
        // The merged order differs from the cloud's, so an empty write log shows applied values
        // are not treated as local edits.
        QCOMPARE(idsOf(*order), (QStringList{"B", "C", "A"}));
        QVERIFY(!machine().sync->isApplyingRemote());
        QCOMPARE(cloud().writeLog(), QStringList());
        // The snapshot takes the applied 4.0, so the later 5.0 edit is pushed alone.
        QCOMPARE(machine().sync->snapshot().value("treeGap"), QVariant(4.0));

        local().set(QStringLiteral("treeGap"), 5.0);
        machine().drain();
        QCOMPARE(cloud().writeLog(), QStringList{"set:treeGap"});
    }

    void removalsTravelOnlyFromHereToTheCloud()
    {
        local().set(QStringLiteral("fontSize"), 2.0);
        local().set(QStringLiteral("showHome"), false);
        cloud().simulateExternalChange({{"fontSize", 2.0}, {"showHome", false}});
        launch(true);

        // A local removal is sent to the cloud as a remove.
        local().remove(QStringLiteral("fontSize"));
        machine().drain();
        QCOMPARE(cloud().writeLog(), QStringList{"remove:fontSize"});
        QVERIFY(!cloud().object("fontSize").isValid());

        // The second argument lists keys removed in the cloud; the local showHome stays false.
        cloud().simulateExternalChange({}, {"showHome"});
        machine().drain();
        QCOMPARE(local().object("showHome"), QVariant(false));
    }

    void localOnlySettingsStayLocal()
    {
        launch(true);
        // Neither key is in the synchronized set, so the drain writes nothing.
        local().set(QStringLiteral("terminalAppPath"), QStringLiteral("/usr/bin/xterm"));
        local().set(QStringLiteral("dialogCompanionWidth"), 300.0);
        machine().drain();
        QCOMPARE(cloud().writeLog(), QStringList());
    }

    void aLocalSectionOrderIsMergedIntoTheCloudsOnPush()
    {
        const QList<TreeOrderItem2> cloudOrder{item("X"), item("A"), item("Y"), item("B")};
        cloud().simulateExternalChange({{"treeOrderByType2", TreeOrderItem2::encodeList(cloudOrder)}});
        local().set(QStringLiteral("treeOrderByType2"), TreeOrderItem2::encodeList({item("A"), item("B")}));
        launch(true);

        // Same inputs as the first pushMerge row on the live path: cloud X A Y B merged with local
        // B A C gives X B Y A C.
        local().set(QStringLiteral("treeOrderByType2"), TreeOrderItem2::encodeList({item("B"), item("A"), item("C")}));
        machine().drain();
        const auto pushed = TreeOrderItem2::decodeList(cloud().object("treeOrderByType2").toByteArray());
        QVERIFY(pushed);
        QCOMPARE(idsOf(*pushed), (QStringList{"X", "B", "Y", "A", "C"}));

        // A cloud order that cannot be read counts as empty: the local list goes up as it is.
        cloud().simulateExternalChange({{"treeOrderByType2", QByteArray("garbage")}});
        machine().drain();
        local().set(QStringLiteral("treeOrderByType2"), TreeOrderItem2::encodeList({item("C"), item("A")}));
        machine().drain();
        const auto replaced = TreeOrderItem2::decodeList(cloud().object("treeOrderByType2").toByteArray());
        QVERIFY(replaced);
        QCOMPARE(idsOf(*replaced), (QStringList{"C", "A"}));
    }

    // Two defaults files in one temporary directory and two FileCloudStores on one folder act as
    // two machines sharing a store. Destruction runs in reverse declaration order, so the Machines
    // go before the stores and defaults they refer to.
    void twoMachinesExchangeASettingThroughTheSharedFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/CloudStore");
        QVERIFY(QDir().mkpath(folder));
        UserDefaults defaultsA(QStringLiteral("machine-a"), dir.path());
        UserDefaults defaultsB(QStringLiteral("machine-b"), dir.path());
        FileCloudStore cloudA(folder);
        FileCloudStore cloudB(folder);
        Machine a(defaultsA, cloudA);
        Machine b(defaultsB, cloudB);
        // Both machines start with sync on and showHome true, so their launches find nothing to
        // change.
        for (Machine *m : {&a, &b}) {
            m->local.set(QStringLiteral("iCloudSync"), true);
            m->local.set(QStringLiteral("showHome"), true);
            m->launch();
        }

        a.local.set(QStringLiteral("showHome"), false);
        a.drain();
        QVERIFY(cloudB.synchronize()); // what the file watch does when the file changes
        b.drain();
        QCOMPARE(b.local.object("showHome"), QVariant(false));
        // B applied the change and refreshed once.
        QCOMPARE(b.panelDiscards, 1);
        // Nothing came back to A: it applies nothing from the cloud.
        QVERIFY(cloudA.synchronize());
        a.drain();
        QCOMPARE(a.local.object("showHome"), QVariant(false));
        QCOMPARE(a.panelDiscards, 0);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(PreferencesSyncTest)
#include "tst_preferencessync.moc"

/*
 * Checks how States picks its starting folder and the order in which it announces changes. One
 * TestEnvironment, made once in initTestCase, serves both tests. Through it the tests read the
 * shared tree's home and the showHome setting.
 */
#include "DirTree.h"
#include "States.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QtTest>

namespace {

// Builds a bare node with only its path set, which is all the signal handlers below print.
DirItemPtr node(const QString &path)
{
    DirItemInit init;
    init.path = path;
    return DirItem::make(init);
}

} // namespace

class TestStates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsAtHomeOrRoot();
    void announcesBeforeTheChange();

private:
    std::unique_ptr<TestEnvironment> m_env;
};

void TestStates::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
}

void TestStates::startsAtHomeOrRoot()
{
    States home;
    QVERIFY(home.currDir());
    QCOMPARE(home.currDir()->prefix, QString("home:"));
    QCOMPARE(home.currDir()->nodeType, QString("home"));
    QCOMPARE(home.currDir()->path, QDir::cleanPath(sharedDirTree().homeDir.toLocalFile()));
    QVERIFY(home.currDir()->children() && home.currDir()->children()->isEmpty());
    QCOMPARE(home.replacePath(), QString());
    QVERIFY(!home.showAccessWarning());
    QVERIFY(!home.didRequestMount);

    // With showHome off, the start is the root folder with no prefix and no node type. Its
    // children are never loaded, unlike the home node's loaded empty list. Removing the setting
    // afterwards restores the default for whatever runs later.
    UserDefaults::standard().set("showHome", false);
    States root;
    QCOMPARE(root.currDir()->path, QString("/"));
    QCOMPARE(root.currDir()->prefix, QString());
    QVERIFY(!root.currDir()->children());
    QCOMPARE(root.currDir()->nodeType, QString());
    UserDefaults::standard().remove("showHome");
}

// Each will-signal handler reads the state's current value, so seeing the old value beside the new
// one proves the signal fires before the assignment. The did-signal handler then sees the new
// folder.
void TestStates::announcesBeforeTheChange()
{
    States state(node("/a"));
    QStringList seen;
    connect(&state, &States::currDirWillChange, this,
            [&](const DirItemPtr &next) { seen.append("will " + state.currDir()->path + " -> " + next->path); });
    connect(&state, &States::currDirChanged, this, [&] { seen.append("did " + state.currDir()->path); });
    connect(&state, &States::replacePathWillChange, this,
            [&](const QString &next) { seen.append("will '" + state.replacePath() + "' -> " + next); });
    connect(&state, &States::showAccessWarningWillChange, this,
            [&](bool next) { seen.append(QString("will %1 -> %2").arg(state.showAccessWarning()).arg(next)); });

    state.setCurrDir(node("/b"));
    state.setReplacePath("/new/place");
    state.setShowAccessWarning(true);
    state.setShowAccessWarning(true); // every assignment is announced
    QCOMPARE(seen, (QStringList{"will /a -> /b", "did /b", "will '' -> /new/place", "will 0 -> 1", "will 1 -> 1"}));
}

QTEST_GUILESS_MAIN(TestStates)
#include "tst_states.moc"

#include "DirItemLoading.h"
#include "DirTree.h"
#include "DirectoryReading.h"
#include "Gate.h"
#include "PathLiveness.h"
#include "RecordingTreeView.h"
#include "SpecialFolders.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

DirItemPtr makeNode(const QString &path, const QString &prefix)
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    init.parentIsInTrash = false;
    return DirItem::make(init);
}

QStringList childNames(const DirItemPtr &node)
{
    QStringList names;
    for (const DirItemPtr &child : node->children().value_or(QList<DirItemPtr>{}))
        names.append(child->description());
    return names;
}

} // namespace

// What the shared folder tree hands the foundation when it is created: the folder shown as Home
// and the reload of the nodes that show a folder whose link target answers again.
class TestDirTreeHooks : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_home;

    void makeFolders(const QStringList &relative)
    {
        for (const QString &path : relative)
            QVERIFY(QDir().mkpath(m_home + QLatin1Char('/') + path));
    }

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_home = QDir(m_env->home()).canonicalPath();
    }

    void cleanup()
    {
        QCoreApplication::processEvents();
        m_env.reset();
    }

    // A link whose target timed out is dropped from its folder; when the target answers at last,
    // the loaded nodes showing that folder are listed again, and only those.
    void answeringLinkTargetReloadsTheNodesShowingItsFolder()
    {
        makeFolders({QStringLiteral("shared/a"), QStringLiteral("other/x")});
        const QString shared = m_home + QStringLiteral("/shared");
        const QString other = m_home + QStringLiteral("/other");

        DirTree &tree = sharedDirTree();
        auto view = std::make_shared<RecordingTreeView>();
        tree.addOutlineViewController(view);
        const DirItemPtr loaded = makeNode(shared, QStringLiteral("p:"));
        const DirItemPtr alsoLoaded = makeNode(shared, QStringLiteral("q:"));
        const DirItemPtr neverLoaded = makeNode(shared, QStringLiteral("r:"));
        const DirItemPtr otherFolder = makeNode(other, QStringLiteral("p:"));
        tree.allData.append({loaded, alsoLoaded, neverLoaded, otherFolder});
        for (const DirItemPtr &node : {loaded, alsoLoaded, otherFolder})
            populateDirSync(tree.allData, node->idText());
        QCOMPARE(childNames(loaded), QStringList{QStringLiteral("a")});
        QCOMPARE(childNames(otherFolder), QStringList{QStringLiteral("x")});

        // The folder gains a link into a volume that does not answer, and a plain folder.
        m_env->volumeChecks().scriptRoots([](const QString &, double) { return true; }); // the volume root answers
        auto gate = std::make_shared<Gate>();
        m_env->volumeChecks().scriptLinkTargets([gate](const QString &) { gate->pass(); }, 0.05);
        QVERIFY(QFile::link(QStringLiteral("/mnt/tn-stalled/projects"), shared + QStringLiteral("/net")));
        makeFolders({QStringLiteral("shared/b"), QStringLiteral("other/y")});
        QVERIFY(!symlinkTargetResponds(shared + QStringLiteral("/net")));
        // The probe's thread may start only after the caller has given up on it.
        QTRY_COMPARE(gate->entered.load(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(childNames(loaded), QStringList{QStringLiteral("a")}); // nothing reloads yet
        view->clear();

        gate->release();
        QTRY_VERIFY(childNames(loaded).contains(QStringLiteral("b")));
        QTRY_VERIFY(!loaded->isPopulating());
        QTRY_VERIFY(childNames(alsoLoaded).contains(QStringLiteral("b")) && !alsoLoaded->isPopulating());
        // The views redraw the rows of both nodes with their new children.
        for (const QString &prefix : {QStringLiteral("p:"), QStringLiteral("q:")}) {
            const QString line = QStringLiteral("reloadOutlineItem ") + prefix + shared + QStringLiteral(" children");
            QVERIFY2(view->calls.contains(line), qPrintable(view->calls.join(QLatin1Char('\n'))));
        }

        QCoreApplication::processEvents();
        QVERIFY(!neverLoaded->populated() && !neverLoaded->children().has_value());
        QCOMPARE(childNames(otherFolder), QStringList{QStringLiteral("x")});
        QVERIFY(view->calls.filter(other).isEmpty());
    }

    void treeHomeIsTheSharedTreesHome()
    {
        const QString chosen = m_env->root() + QStringLiteral("/chosen-home");
        UserDefaults::standard().set(QStringLiteral("homePath"), chosen);
        DirTree &tree = sharedDirTree();
        QCOMPARE(urlPathWithoutSlash(tree.homeDir), chosen);
        // The tree reads the setting once; the special folders follow the tree, not the setting.
        UserDefaults::standard().set(QStringLiteral("homePath"), m_env->root() + QStringLiteral("/later"));
        QCOMPARE(treeHomeDir(), chosen);

        // Without a tree the foundation falls back on its own reading of the setting.
        TestEnvironment::dropSharedTree();
        QCOMPARE(treeHomeDir(), m_env->root() + QStringLiteral("/later"));
        UserDefaults::standard().remove(QStringLiteral("homePath"));
        QCOMPARE(urlPathWithoutSlash(sharedDirTree().homeDir), QDir::cleanPath(m_env->home()));
        QCOMPARE(treeHomeDir(), QDir::cleanPath(m_env->home()));
    }
};

QTEST_GUILESS_MAIN(TestDirTreeHooks)
#include "tst_dirtreehooks.moc"

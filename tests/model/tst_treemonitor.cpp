#include "CompanionRoots.h"
#include "DirItemLoading.h"
#include "DirTree.h"
#include "Dispatch.h"
#include "HostileFolderNames.h"
#include "InotifyStream.h"
#include "MainQueue.h"
#include "ModuleGlobals.h"
#include "MonitorPathIndex.h"
#include "TestEnvironment.h"
#include "TreeMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stream that records what it is asked and delivers nothing by itself.
class RecordingStream : public FileEventStream
{
public:
    struct Log
    {
        QMutex lock;
        QStringList watched;
        bool watchedOffTheMonitorQueue = false;
        int starts = 0;
    };

    // An empty `startError`: the start succeeds.
    explicit RecordingStream(std::shared_ptr<Log> log, QString startError = QString())
        : m_log(std::move(log))
        , m_startError(std::move(startError))
    {
    }

    std::optional<QString> start(Handler) override
    {
        QMutexLocker locker(&m_log->lock);
        ++m_log->starts;
        if (m_startError.isEmpty())
            return std::nullopt;
        return m_startError;
    }
    void watchDirectory(const QString &path) override
    {
        QMutexLocker locker(&m_log->lock);
        m_log->watched.append(path);
        if (!DispatchQueue::serial(QStringLiteral("treeMonitor")).isCurrent())
            m_log->watchedOffTheMonitorQueue = true;
    }

private:
    std::shared_ptr<RecordingStream::Log> m_log;
    QString m_startError;
};

QUrl folderUrl(const QString &path) { return QUrl::fromLocalFile(path + QLatin1Char('/')); }

DirItemPtr homeRoot(const DirTree &tree)
{
    for (const DirItemPtr &root : std::as_const(tree.allData)) {
        if (root->prefix == "home:")
            return root;
    }
    return {};
}

void drainMonitorQueue()
{
    DispatchQueue::serial(QStringLiteral("treeMonitor")).sync([] {});
}

} // namespace

class TestTreeMonitor : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QStringList m_refreshed;

    TreeMonitor::RefreshAction recorder()
    {
        return [this](const QString &id) { m_refreshed.append(id); };
    }

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_refreshed.clear();
    }

    void cleanup()
    {
        drainMonitorQueue();
        QCoreApplication::processEvents();
        m_env.reset();
    }

    void batchRefreshesEachDrawnFolderOnce()
    {
        QTemporaryDir dir;
        const QString a = dir.path() + "/a", b = dir.path() + "/b", gone = dir.path() + "/gone",
                      undrawn = dir.path() + "/undrawn";
        for (const QString &path : {a, b, gone, undrawn})
            QVERIFY(QDir().mkpath(path));
        MonitorPathIndex &index = MonitorPathIndex::current();
        index.addDirectory(folderUrl(a));
        index.addDirectory(QUrl::fromLocalFile(b));
        index.addDirectory(folderUrl(gone));
        QVERIFY(QDir().rmdir(gone)); // a drawn folder that was deleted

        // "a" is drawn under two ids (two sections), once with a directory URL, once without.
        drawnItemURLs().insert("home:" + a, folderUrl(a));
        drawnItemURLs().insert("favorites:" + a, QUrl::fromLocalFile(a));
        drawnItemURLs().insert("home:" + b, folderUrl(b));
        drawnItemURLs().insert("home:" + gone, folderUrl(gone));
        drawnItemURLs().insert("home:" + undrawn, folderUrl(undrawn)); // drawn, not in the index

        TreeMonitor monitor([](DispatchQueue &) {
            return std::make_unique<RecordingStream>(std::make_shared<RecordingStream::Log>());
        });
        monitor.setRefreshAction(recorder());
        monitor.handleFSEvents({a + "/", a, undrawn, b, a, gone, dir.path() + "/never-drawn", b + "/"});
        QTRY_VERIFY(!m_refreshed.isEmpty());
        QCoreApplication::processEvents();
        m_refreshed.sort();
        QCOMPARE(m_refreshed, (QStringList{"favorites:" + a, "home:" + a, "home:" + b}));
    }

    void batchOfUndrawnFoldersSendsNothing()
    {
        QTemporaryDir dir;
        drawnItemURLs().insert("home:" + dir.path(), folderUrl(dir.path()));
        TreeMonitor monitor([](DispatchQueue &) {
            return std::make_unique<RecordingStream>(std::make_shared<RecordingStream::Log>());
        });
        monitor.setRefreshAction(recorder());
        monitor.handleFSEvents({dir.path(), dir.path() + "/"}); // drawn but never registered
        QVERIFY(drainMainQueue());                              // what the batch sends is posted before it returns
        QVERIFY(m_refreshed.isEmpty());
    }

    void theRootStaysTheRoot()
    {
        MonitorPathIndex::current().addDirectory(QUrl::fromLocalFile("/"));
        QVERIFY(MonitorPathIndex::current().containsExact("/"));
        drawnItemURLs().insert("/", QUrl::fromLocalFile("/"));
        TreeMonitor monitor([](DispatchQueue &) {
            return std::make_unique<RecordingStream>(std::make_shared<RecordingStream::Log>());
        });
        monitor.setRefreshAction(recorder());
        monitor.handleFSEvents({"/"});
        QTRY_COMPARE(m_refreshed, QStringList{"/"});
    }

    void indexKeepsOneEntryPerFolder()
    {
        MonitorPathIndex &index = MonitorPathIndex::current();
        index.addDirectory(QUrl::fromLocalFile("/tmp/index-test/x/"));
        index.addDirectory(QUrl::fromLocalFile("/tmp/index-test/x"));
        QCOMPARE(index.dirs().values().count("/tmp/index-test/x"), 1);
        QVERIFY(index.containsExact("/tmp/index-test/x"));
        QVERIFY(!index.containsExact("/tmp/index-test/x/"));
        QVERIFY(!index.containsExact("/tmp/index-test"));
    }

    void foldersHandedOverLaterAreRegisteredInOrderOnAWorker()
    {
        QMutex lock;
        QStringList handled;
        bool onCaller = false;
        QThread *const caller = QThread::currentThread();
        {
            MonitorPathIndex index;
            index.setWatchHandler([&](const QString &path) {
                QMutexLocker locker(&lock);
                handled.append(path);
                onCaller = onCaller || QThread::currentThread() == caller;
            });
            index.addDirectoriesLater(
                {QUrl::fromLocalFile("/later/a/"), QUrl::fromLocalFile("/later/b"), QUrl("smb://server/share/")});
            index.addDirectoriesLater({QUrl::fromLocalFile("/later/a")});
            index.addDirectoriesLater({});
            QTRY_VERIFY(index.containsExact("/later/a") && index.containsExact("/later/b"));
            QTRY_VERIFY(index.containsExact("/share")); // listed, but not a folder to watch here
            // Going, the index waits for the folders still on their way.
        }
        QMutexLocker locker(&lock);
        QCOMPARE(handled, (QStringList{"/later/a", "/later/b", "/later/a"}));
        QVERIFY(!onCaller);
    }

    void startWatchesDrawnFoldersOnTheMonitorQueue()
    {
        const auto log = std::make_shared<RecordingStream::Log>();
        int made = 0;
        TreeMonitor monitor([&](DispatchQueue &) {
            ++made;
            return std::make_unique<RecordingStream>(log);
        });
        MonitorPathIndex::current().addDirectory(QUrl::fromLocalFile("/drawn/before/start/"));
        QVERIFY(!monitor.start());
        QVERIFY(!monitor.start()); // running already
        QCOMPARE(made, 1);
        QVERIFY(monitor.isRunning());
        MonitorPathIndex::current().addDirectory(QUrl::fromLocalFile("/drawn/after/start"));
        drainMonitorQueue();
        QMutexLocker locker(&log->lock);
        QCOMPARE(log->starts, 1);
        QVERIFY(log->watched.contains("/drawn/before/start"));
        QVERIFY(log->watched.contains("/drawn/after/start"));
        QVERIFY(!log->watchedOffTheMonitorQueue);
    }

    void failedStartGivesTheErrorText()
    {
        TreeMonitor monitor([](DispatchQueue &) {
            return std::make_unique<RecordingStream>(std::make_shared<RecordingStream::Log>(),
                                                     QStringLiteral("Too many open files"));
        });
        const std::optional<QString> error = monitor.start();
        QVERIFY(error);
        QCOMPARE(*error, QStringLiteral("Too many open files"));
        QVERIFY(!monitor.isRunning());
    }

    // A loaded folder whose rows went with the view that drew them (a panel discarded) still
    // changes: no refresh is sent, but a new view reads it again when it draws it; a folder
    // some row shows is refreshed at once and not marked.
    void changedFolderThatNoRowShowsIsReadWhenDrawnNext()
    {
        DirTree &tree = sharedDirTree();
        const DirItemPtr home = homeRoot(tree);
        QVERIFY(home);
        const QString shown = home->path + "/Shown";
        QVERIFY(QDir().mkpath(shown + "/Inner"));
        populateDirSync(tree.allData, home->idText());
        const QList<DirItemPtr> shownNodes = itemsWithPath(tree.allData, shown);
        QCOMPARE(shownNodes.size(), 1);
        populateDirSync(tree.allData, shownNodes.first()->idText());
        QVERIFY(home->populated() && shownNodes.first()->populated());
        MonitorPathIndex::current().addDirectory(home->destinationUrl());
        MonitorPathIndex::current().addDirectory(shownNodes.first()->destinationUrl());
        drawnItemURLs().insert(shownNodes.first()->idText(), shownNodes.first()->destinationUrl());

        TreeMonitor monitor([](DispatchQueue &) {
            return std::make_unique<RecordingStream>(std::make_shared<RecordingStream::Log>());
        });
        monitor.setRefreshAction(recorder());
        monitor.handleFSEvents({home->path, shown});
        QVERIFY(drainMainQueue());
        QCOMPARE(m_refreshed, QStringList{shownNodes.first()->idText()});
        QVERIFY(home->refreshWhenDrawn);
        QVERIFY(!shownNodes.first()->refreshWhenDrawn);
    }

    // The sections read at start reach a tree only when the first dialog opens. A link that
    // another program puts into the empty Favorites folder meanwhile is noted (through the real
    // stream), and the Favorites section is read again when a tree draws it.
    void sectionsReadAtStartFollowTheDiskBeforeATreeDrawsThem()
    {
        createFavoritesFolder();
        QVERIFY(favoritesFolderURL());
        buildCompanionRoots();
        const QList<DirItemPtr> favorites =
            itemsWithPath(sharedDirTree().allData, urlPathWithoutSlash(*favoritesFolderURL()));
        QCOMPARE(favorites.size(), 1);
        QVERIFY(favorites.first()->populated() && !favorites.first()->children());

        // A link made before the monitor started (the folder was not watched yet) is noted when
        // it starts.
        QTemporaryDir targets;
        const QByteArray links = QFile::encodeName(urlPathWithoutSlash(*favoritesFolderURL())) + '/';
        const QByteArray elsewhere = QFile::encodeName(targets.path()) + '/';
        QVERIFY(::mkdir(elsewhere + "early", 0755) == 0 && ::symlink(elsewhere + "early", links + "early") == 0);
        QStringList expected{targets.path() + QStringLiteral("/early")};
        TreeMonitor monitor;
        monitor.setRefreshAction(recorder());
        QVERIFY(!monitor.start());
        QTRY_VERIFY_WITH_TIMEOUT(favorites.first()->refreshWhenDrawn, 10000);
        favorites.first()->refreshWhenDrawn = false;
        // Links of every hostile name to folders of the same names, and special files: a FIFO,
        // a link to one and a link to nothing, which show as nothing (nor do names that are not
        // UTF-8, as anywhere in the tree).
        for (const HostileFolderName &name : hostileFolderNames()) {
            QVERIFY(::mkdir(elsewhere + name.bytes, 0755) == 0);
            QVERIFY(::symlink(elsewhere + name.bytes, links + name.bytes) == 0);
            // The names as the tree writes them; it leaves out those that are not UTF-8.
            QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            const QString text = strict.decode(name.bytes);
            if (!strict.hasError())
                expected.append(targets.path() + u'/' + text);
        }
        QVERIFY(::mkfifo(links + "fifo", 0644) == 0 && ::mkfifo(elsewhere + "fifo", 0644) == 0);
        QVERIFY(::symlink(elsewhere + "fifo", links + "to-fifo") == 0);
        QVERIFY(::symlink(elsewhere + "missing", links + "dangling") == 0);
        QTRY_VERIFY_WITH_TIMEOUT(favorites.first()->refreshWhenDrawn, 10000);
        QVERIFY(m_refreshed.isEmpty()); // no tree shows it yet

        // What drawing the section does: it is read again.
        refreshItem(sharedDirTree().allData, favorites.first()->idText(), true);
        QTRY_VERIFY_WITH_TIMEOUT(!favorites.first()->isPopulating(), 10000);
        QStringList shown;
        for (const DirItemPtr &child : favorites.first()->children().value_or(QList<DirItemPtr>{}))
            shown.append(child->path);
        shown.sort();
        expected.sort();
        QCOMPARE(shown, expected);
    }

    // Home and a Favorites link's target that could not be read (their listing was refused, so
    // they are forbidden) and changed meanwhile: when their own attributes change (the stream
    // tells the folder itself), they are read anew, with what was made in them. No parent
    // listing would notice: Home is a section root, and the link in the Favorites folder is as
    // it was.
    void forbiddenRootsAreReadAgainWhenTheirAttributesChange()
    {
        DirTree &tree = sharedDirTree();
        const DirItemPtr home = homeRoot(tree);
        QVERIFY(home);
        createFavoritesFolder();
        QTemporaryDir targets;
        const QString target = targets.path() + QStringLiteral("/Target");
        QVERIFY(QDir().mkpath(target + QStringLiteral("/Before")));
        QVERIFY(QFile::link(target, urlPathWithoutSlash(*favoritesFolderURL()) + QStringLiteral("/Target")));
        buildCompanionRoots();
        const QList<DirItemPtr> favorites = itemsWithPath(tree.allData, urlPathWithoutSlash(*favoritesFolderURL()));
        QCOMPARE(favorites.size(), 1);
        populateDirSync(tree.allData, favorites.first()->idText());
        populateDirSync(tree.allData, home->idText());
        const QList<DirItemPtr> targetNodes = itemsWithPath(tree.allData, target);
        QCOMPARE(targetNodes.size(), 1);
        const DirItemPtr linked = targetNodes.first();

        for (const DirItemPtr &node : {home, linked}) {
            node->failLoad(std::nullopt); // as a refused reload leaves it
            QVERIFY(QDir().mkpath(node->path + QStringLiteral("/Made meanwhile")));
            MonitorPathIndex::current().addDirectory(node->destinationUrl());
        }
        TreeMonitor monitor([](DispatchQueue &) {
            return std::make_unique<RecordingStream>(std::make_shared<RecordingStream::Log>());
        });
        monitor.setRefreshAction(recorder());
        monitor.handleFSEvents({home->path, target});
        for (const DirItemPtr &node : {home, linked}) {
            QTRY_VERIFY_WITH_TIMEOUT(!node->isForbidden() && node->populated() && !node->isPopulating(), 10000);
            QStringList names;
            for (const DirItemPtr &child : node->children().value_or(QList<DirItemPtr>{}))
                names.append(QFileInfo(child->path).fileName());
            QVERIFY2(names.contains(QStringLiteral("Made meanwhile")), qPrintable(names.join(u',')));
        }
    }

    // Through the real inotify stream and the real clock: a new subfolder in a drawn folder
    // reaches the refresh of the folder's item.
    void newSubfolderReachesTheRefresh()
    {
        QTemporaryDir dir;
        const QString drawn = dir.path() + "/drawn";
        QVERIFY(QDir().mkpath(drawn));
        drawnItemURLs().insert("home:" + drawn, folderUrl(drawn));
        MonitorPathIndex::current().addDirectory(folderUrl(drawn));

        TreeMonitor monitor;
        monitor.setRefreshAction(recorder());
        QVERIFY(!monitor.start());
        drainMonitorQueue(); // the watch is in place
        QVERIFY(QDir().mkdir(drawn + "/new"));
        QTRY_VERIFY_WITH_TIMEOUT(m_refreshed.contains("home:" + drawn), 10000);
    }

    // The same end to end: the Home root's children follow a folder made on disk.
    void homeFollowsTheDisk()
    {
        DirTree &tree = sharedDirTree();
        const DirItemPtr home = homeRoot(tree);
        QVERIFY(home);
        QVERIFY(QDir().mkpath(home->path + "/Documents")); // an empty folder loads as no list
        populateDirSync(tree.allData, home->idText());
        QVERIFY(home->children());
        drawnItemURLs().insert(home->idText(), home->destinationUrl());
        MonitorPathIndex::current().addDirectory(home->destinationUrl());

        TreeMonitor monitor; // refreshes through refreshItem
        QVERIFY(!monitor.start());
        drainMonitorQueue();
        QVERIFY(QDir().mkdir(home->path + "/Arrived"));
        auto hasArrived = [&] {
            for (const DirItemPtr &child : home->children().value_or(QList<DirItemPtr>())) {
                if (child->path == home->path + "/Arrived")
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(hasArrived(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestTreeMonitor)
#include "tst_treemonitor.moc"

#include "Dispatch.h"
#include "InotifyStream.h"
#include "Scheduler.h"
#include "VirtualScheduler.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <sys/inotify.h>
#include <sys/stat.h>

// The real inotify stream, its batches driven by a virtual clock.
class TestInotifyStream : public QObject
{
    Q_OBJECT

private:
    struct Recorder
    {
        QMutex lock;
        QList<QStringList> batches;

        FileEventStream::Handler handler()
        {
            return [this](const QStringList &paths) {
                QMutexLocker locker(&lock);
                batches.append(paths);
            };
        }
        QList<QStringList> taken()
        {
            QMutexLocker locker(&lock);
            return std::exchange(batches, {});
        }
        int count()
        {
            QMutexLocker locker(&lock);
            return int(batches.size());
        }
    };

    static DispatchQueue &queue() { return DispatchQueue::serial(QStringLiteral("inotify-test")); }

    // Waits for the reader thread to take in the kernel's events (it schedules one flush), then
    // lets the latency pass and waits for the batch on the queue.
    static QList<QStringList> nextBatches(VirtualScheduler &clock, Recorder &recorder)
    {
        if (!QTest::qWaitFor([&] { return clock.pendingCount() > 0; }, 5000))
            return {};
        clock.advance(0.7);
        if (!QTest::qWaitFor([&] { return recorder.count() > 0; }, 5000))
            return {};
        return recorder.taken();
    }

private slots:
    void reportsTheFolderHoldingAChange()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString top = root.path();
        const QString a = top + QStringLiteral("/a");
        const QString unwatched = top + QStringLiteral("/b");
        QVERIFY(QDir().mkpath(a));
        QVERIFY(QDir().mkpath(unwatched));

        VirtualClockScope scope;
        Recorder recorder;
        InotifyStream stream(queue());
        QCOMPARE(stream.start(recorder.handler()), std::nullopt);
        QCOMPARE(stream.start(recorder.handler()), std::nullopt); // running already: nothing new
        stream.watchDirectory(top + QStringLiteral("/"));
        stream.watchDirectory(a);
        stream.watchDirectory(a);
        QCOMPARE(stream.watchCount(), 2);

        // A burst: an entry in "a", a folder in the top, a file in an unwatched folder, and
        // several changes in "a" again. One batch, each folder once, in first-seen order.
        QVERIFY(QDir().mkdir(a + QStringLiteral("/new")));
        QVERIFY(QDir().mkdir(top + QStringLiteral("/c")));
        QFile(unwatched + QStringLiteral("/f")).open(QIODevice::WriteOnly);
        QFile(a + QStringLiteral("/g")).open(QIODevice::WriteOnly);
        QVERIFY(QFile::rename(a + QStringLiteral("/g"), a + QStringLiteral("/h")));

        QVERIFY(QTest::qWaitFor([&] { return scope.clock.pendingCount() > 0; }, 5000));
        QTest::qWait(50); // let the rest of the burst arrive in the same batch
        scope.clock.advance(0.69);
        QTest::qWait(50);
        QCOMPARE(recorder.count(), 0); // still coalescing
        scope.clock.advance(0.01);
        QTRY_COMPARE(recorder.count(), 1);
        QCOMPARE(recorder.taken().first(), (QStringList{a, top}));

        // A change of a watched folder's own attributes reports its parent, and the folder
        // itself: it may have become readable again, which nothing else would tell a folder
        // shown without its parent (a section root, a link's target).
        QVERIFY(::chmod(QFile::encodeName(a).constData(), 0750) == 0);
        QCOMPARE(nextBatches(scope.clock, recorder), (QList<QStringList>{{top, a}}));
    }

    void movedFolderCanBeWatchedAgain()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString a = root.path() + QStringLiteral("/a");
        QVERIFY(QDir().mkpath(a));

        VirtualClockScope scope;
        Recorder recorder;
        InotifyStream stream(queue());
        QCOMPARE(stream.start(recorder.handler()), std::nullopt);
        stream.watchDirectory(a);
        QVERIFY(QDir().rename(a, root.path() + QStringLiteral("/moved")));
        QCOMPARE(nextBatches(scope.clock, recorder), (QList<QStringList>{{root.path()}}));
        QCOMPARE(stream.watchCount(), 0);

        // A new folder at the old path is watched when drawn again.
        QVERIFY(QDir().mkpath(a));
        stream.watchDirectory(a);
        QCOMPARE(stream.watchCount(), 1);
        QVERIFY(QDir().mkdir(a + QStringLiteral("/x")));
        QCOMPARE(nextBatches(scope.clock, recorder), (QList<QStringList>{{a}}));
    }

    void deletedFolderIsForgotten()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString a = root.path() + QStringLiteral("/a");
        QVERIFY(QDir().mkpath(a));

        VirtualClockScope scope;
        Recorder recorder;
        InotifyStream stream(queue());
        QCOMPARE(stream.start(recorder.handler()), std::nullopt);
        stream.watchDirectory(a);
        QVERIFY(QDir().rmdir(a));
        QCOMPARE(nextBatches(scope.clock, recorder), (QList<QStringList>{{root.path()}}));
        QTRY_COMPARE(stream.watchCount(), 0);
    }

    void goesOnPastTheWatchLimit()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QStringList folders;
        for (const char *name : {"a", "b", "c"}) {
            folders.append(root.path() + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(QDir().mkpath(folders.last()));
        }
        VirtualClockScope scope; // both outlive the stream
        Recorder recorder;
        // The kernel allows one watch here.
        int calls = 0;
        InotifyStream stream(queue(), 0.7, [&calls](int fd, const QByteArray &path, quint32 mask) {
            if (++calls > 1) {
                errno = ENOSPC;
                return -1;
            }
            return ::inotify_add_watch(fd, path.constData(), mask);
        });
        QCOMPARE(stream.start(recorder.handler()), std::nullopt);
        for (const QString &folder : folders)
            stream.watchDirectory(folder);
        QVERIFY(stream.watchLimitReached());
        QCOMPARE(stream.watchCount(), 1);

        // The watch that was made still reports.
        QVERIFY(QDir().mkdir(folders.first() + QStringLiteral("/x")));
        QCOMPARE(nextBatches(scope.clock, recorder), (QList<QStringList>{{folders.first()}}));
    }

    void missingFolderIsNotWatched()
    {
        InotifyStream stream(queue());
        stream.watchDirectory(QStringLiteral("/nonexistent-folder-of-this-test"));
        QCOMPARE(stream.watchCount(), 0);
        QVERIFY(!stream.watchLimitReached());
    }
};

QTEST_GUILESS_MAIN(TestInotifyStream)
#include "tst_inotifystream.moc"

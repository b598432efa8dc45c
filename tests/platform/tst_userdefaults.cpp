#include "UserDefaults.h"
#include "VirtualScheduler.h"

#include "PropertyList.h"
#include "Scheduler.h"
#include "SpecialFiles.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    QVERIFY(file.commit());
}

QStringList asideFiles(const QString &directory)
{
    return QDir(directory).entryList({QStringLiteral("*.plist.bad-*")},
                                     QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System);
}

const QString domain = QStringLiteral("com.example.test");

// { "k": "\u00e9\0" } in binary form, as other writers store it: the string in UTF-16.
const QByteArray nulStringFile = QByteArray::fromHex(
    "62706c6973743030d10102516b6200e90000080b0d0000000000000101000000000000000300000000000000000000000000000012");

// Another program: garbage put in place of the file, or no file at all for a moment.
void spoil(const QString &path, int round)
{
    if (round % 3 == 2) {
        QFile::remove(path);
        return;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("garbage " + QByteArray::number(round));
        file.commit();
    }
}

// A small file system of its own (a tmpfs of `kilobytes`), unmounted when done. Mounting needs
// root, as the tests have in CI; elsewhere the test is skipped, saying so.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(int kilobytes)
    {
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0700";
        m_mounted = m_dir.isValid()
            && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
        if (!m_mounted)
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString path() const { return m_dir.path(); }
    bool setReadOnly(bool readOnly)
    {
        return ::mount(nullptr, QFile::encodeName(m_dir.path()).constData(), nullptr,
                       MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr)
            == 0;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
};

// Fills the file system holding `folder` up to its last byte; the filler file is `filler`.
void fillUp(const QString &filler)
{
    QFile file(filler);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (file.write(block) == block.size() && file.flush()) { }
    file.close();
}

} // namespace

class UserDefaultsTest : public QObject
{
    Q_OBJECT

private slots:
    // Every stored kind survives a write and a fresh read of the file, with its kind intact:
    // the readers' conversion rules depend on booleans, integers and reals staying apart.
    void valuesKeepTheirKindThroughTheFile()
    {
        QTemporaryDir dir;
        const QDateTime date(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
        const QVariantMap nested{{QStringLiteral("flag"), true}, {QStringLiteral("n"), qint64(-3)}};
        {
            UserDefaults store(domain, dir.path());
            store.set(QStringLiteral("bool"), true);
            store.set(QStringLiteral("int"), 42); // int is stored as a 64-bit integer
            store.set(QStringLiteral("negative"), qint64(-9000000000));
            store.set(QStringLiteral("real"), 3.0);
            store.set(QStringLiteral("string"), QStringLiteral("h<é>&"));
            store.set(QStringLiteral("data"), QByteArray("\x00\x01{}", 4));
            store.set(QStringLiteral("date"), date.addMSecs(700)); // dates keep whole seconds
            store.set(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
            store.set(QStringLiteral("dict"), nested);
            store.set(QStringLiteral("gone"), 1);
            store.remove(QStringLiteral("gone"));
        }
        UserDefaults reread(domain, dir.path());
        QCOMPARE(reread.object(QStringLiteral("bool")).typeId(), int(QMetaType::Bool));
        QCOMPARE(reread.object(QStringLiteral("bool")).toBool(), true);
        QCOMPARE(reread.object(QStringLiteral("int")).typeId(), int(QMetaType::LongLong));
        QCOMPARE(reread.object(QStringLiteral("int")).toLongLong(), 42);
        QCOMPARE(reread.object(QStringLiteral("negative")).toLongLong(), qint64(-9000000000));
        QCOMPARE(reread.object(QStringLiteral("real")).typeId(), int(QMetaType::Double));
        QCOMPARE(reread.object(QStringLiteral("real")).toDouble(), 3.0);
        QCOMPARE(reread.object(QStringLiteral("string")).typeId(), int(QMetaType::QString));
        QCOMPARE(reread.object(QStringLiteral("string")).toString(), QStringLiteral("h<é>&"));
        QCOMPARE(reread.object(QStringLiteral("data")).typeId(), int(QMetaType::QByteArray));
        QCOMPARE(reread.object(QStringLiteral("data")).toByteArray(), QByteArray("\x00\x01{}", 4));
        QCOMPARE(reread.object(QStringLiteral("date")).toDateTime(), date);
        QCOMPARE(reread.object(QStringLiteral("list")),
                 QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(reread.object(QStringLiteral("dict")), QVariant(nested));
        QVERIFY(!reread.object(QStringLiteral("gone")).isValid());
        QVERIFY(!reread.object(QStringLiteral("never")).isValid());
        // What a store holds in memory equals what it reads back.
        QCOMPARE(reread.dictionary().value(QStringLiteral("date")).toDateTime(), date);
    }

    void valuesWithoutAStoredFormAreRefused()
    {
        QTemporaryDir dir;
        UserDefaults store(domain, dir.path());
        store.set(QStringLiteral("url"), QUrl(QStringLiteral("file:///x")));
        store.set(QStringLiteral("past year 9999"), QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC));
        store.set(QStringLiteral("listWithUrl"), QVariantList{1, QUrl(QStringLiteral("file:///x"))});
        QVERIFY(store.dictionary().isEmpty());
        QVERIFY(!QFile::exists(store.filePath()));
    }

    // Observers of a key run on the writing thread before set() returns, after the value is
    // stored, and with no lock held: an observer may read and write the store itself.
    void observersRunSynchronouslyWithoutALockHeld()
    {
        QTemporaryDir dir;
        UserDefaults store(domain, dir.path());
        QStringList seen;
        int storeWide = 0;
        store.observe(QStringLiteral("a"), [&](const QString &key) {
            seen << key + QLatin1Char('=') + store.object(key).toString();
            store.set(QStringLiteral("b"), QStringLiteral("from observer"));
        });
        const auto bId = store.observe(QStringLiteral("b"), [&](const QString &key) { seen << key; });
        store.observeAll([&] { ++storeWide; });

        store.set(QStringLiteral("a"), QStringLiteral("1"));
        QCOMPARE(seen, (QStringList{QStringLiteral("a=1"), QStringLiteral("b")}));
        QCOMPARE(storeWide, 2); // once for each write
        QCOMPARE(store.object(QStringLiteral("b")).toString(), QStringLiteral("from observer"));

        store.removeObserver(bId);
        seen.clear();
        store.remove(QStringLiteral("b"));
        QVERIFY(seen.isEmpty());
        QCOMPARE(storeWide, 3);
    }

    // Two stores on one folder: a write by one is reported to the other's observers of exactly
    // the keys that changed, and neither loses the other's keys when it writes next.
    // Writers on several threads, through two stores on one file: every key survives, and an
    // observer of a key written through its own store runs on the thread that wrote it.
    void concurrentWritersLoseNothing()
    {
        QTemporaryDir dir;
        UserDefaults shared(domain, dir.path());
        UserDefaults other(domain, dir.path());
        std::atomic<int> wrongThread{0};
        std::atomic<int> calls{0};
        QHash<QString, Qt::HANDLE> writerOf;
        QMutex writerLock;
        shared.observeAll([&] { ++calls; });
        constexpr int threads = 4, perThread = 25;
        for (int t = 0; t < threads; t += 2) { // the threads that write through `shared`
            for (int i = 0; i < perThread; ++i) {
                shared.observe(QStringLiteral("t%1-%2").arg(t).arg(i), [&](const QString &key) {
                    QMutexLocker locker(&writerLock);
                    if (writerOf.value(key) != QThread::currentThreadId())
                        ++wrongThread;
                });
            }
        }
        QList<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            workers << QThread::create([&, t] {
                UserDefaults &target = t % 2 ? other : shared;
                for (int i = 0; i < perThread; ++i) {
                    const QString key = QStringLiteral("t%1-%2").arg(t).arg(i);
                    {
                        QMutexLocker locker(&writerLock);
                        writerOf.insert(key, QThread::currentThreadId());
                    }
                    target.set(key, i);
                }
            });
            workers.last()->start();
        }
        for (QThread *worker : workers) {
            QVERIFY(worker->wait(30000));
            delete worker;
        }
        QCOMPARE(wrongThread.load(), 0);
        QCOMPARE(calls.load() >= threads / 2 * perThread, true);
        shared.flush();
        other.flush();
        UserDefaults reread(domain, dir.path());
        QCOMPARE(reread.dictionary().size(), threads * perThread);
    }

    void twoStoresOnOneFolderSeeEachOthersWrites()
    {
        QTemporaryDir dir;
        UserDefaults first(domain, dir.path());
        UserDefaults second(domain, dir.path());
        first.set(QStringLiteral("same"), 1);
        QTRY_COMPARE(second.object(QStringLiteral("same")).toLongLong(), 1);
        second.synchronize(); // its report of "same" is out before the observers below come

        QStringList reported;
        int storeWide = 0;
        for (const char *key : {"same", "shared", "other"})
            second.observe(QString::fromLatin1(key), [&](const QString &k) { reported << k; });
        second.observeAll([&] { ++storeWide; });

        first.set(QStringLiteral("shared"), QStringLiteral("from first"));
        QTRY_COMPARE(second.object(QStringLiteral("shared")).toString(), QStringLiteral("from first"));
        QCOMPARE(reported, QStringList{QStringLiteral("shared")});
        QVERIFY(storeWide >= 1);

        // Writes right after each other, before any event loop turn, keep each other's keys.
        first.set(QStringLiteral("fromFirst"), true);
        second.set(QStringLiteral("other"), 2.5);
        first.flush();
        second.flush();
        UserDefaults third(domain, dir.path());
        QCOMPARE(third.object(QStringLiteral("fromFirst")).toBool(), true);
        QCOMPARE(third.object(QStringLiteral("other")).toDouble(), 2.5);
        QCOMPARE(third.object(QStringLiteral("shared")).toString(), QStringLiteral("from first"));
    }

    // Another process replacing the file is noticed and reported per changed key.
    void aReplacedFileIsReloadedAndReported()
    {
        QTemporaryDir dir;
        UserDefaults store(domain, dir.path());
        store.set(QStringLiteral("kept"), 1);
        store.set(QStringLiteral("changed"), 1);
        store.set(QStringLiteral("dropped"), 1);
        store.flush();
        QStringList reported;
        for (const char *key : {"kept", "changed", "dropped", "added"})
            store.observe(QString::fromLatin1(key), [&](const QString &k) { reported << k; });

        writeAtomically(store.filePath(), R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>kept</key><integer>1</integer>
<key>changed</key><integer>2</integer>
<key>added</key><string>x</string>
</dict></plist>)");
        QTRY_COMPARE(store.object(QStringLiteral("changed")).toLongLong(), 2);
        // The report comes from the store's worker in a call of its own.
        const auto sortedReport = [&] {
            QStringList sorted = reported;
            sorted.sort();
            return sorted;
        };
        QTRY_COMPARE(sortedReport(),
                     (QStringList{QStringLiteral("added"), QStringLiteral("changed"), QStringLiteral("dropped")}));
        QVERIFY(!store.object(QStringLiteral("dropped")).isValid());
    }

    void badFilesAreKeptAsideAndTheStoreStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("special"); // no regular file: never waited on, kept aside
        QTest::newRow("garbage") << QByteArray("this is no property list <<<") << QString();
        QTest::newRow("truncated") << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("array at the top")
            << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><true/></array></plist>") << QString();
        for (const QString &kind : specialFileKinds())
            QTest::newRow(qPrintable(kind)) << QByteArray() << kind;
    }

    void badFilesAreKeptAsideAndTheStoreStartsEmpty()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, special);
        QTemporaryDir dir;
        const QString path = dir.path() + QLatin1Char('/') + domain + QStringLiteral(".plist");
        if (!special.isEmpty()) {
            makeSpecialFile(path, special);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        // A bad regular file goes aside once it has stayed as it is for a moment with nobody
        // writing it; anything else at once.
        UserDefaults store(domain, dir.path());
        QVERIFY(store.dictionary().isEmpty());
        if (!special.isEmpty())
            QCOMPARE(asideFiles(dir.path()).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(asideFiles(dir.path()).size(), 1, 30000);
        const QStringList aside = asideFiles(dir.path());
        if (special.isEmpty())
            QCOMPARE(readAll(dir.path() + QLatin1Char('/') + aside.first()), content);

        // The store is usable and writes a good file in the bad one's place.
        store.set(QStringLiteral("after"), true);
        store.flush();
        UserDefaults reread(domain, dir.path());
        QCOMPARE(reread.object(QStringLiteral("after")).toBool(), true);
        QCOMPARE(asideFiles(dir.path()).size(), 1);
    }

    // A bad file dropped over a running store's file is kept aside too, and what the store
    // holds is written back rather than lost.
    void aBadReplacementKeepsTheSettingsInMemory()
    {
        QTemporaryDir dir;
        UserDefaults store(domain, dir.path());
        store.set(QStringLiteral("value"), 7);
        store.flush();
        writeAtomically(store.filePath(), "garbage");
        store.synchronize();
        QCOMPARE(store.object(QStringLiteral("value")).toLongLong(), 7);
        QCOMPARE(asideFiles(dir.path()).size(), 1);
        // Written back at the next turn of the event loop.
        QTRY_VERIFY(QFile::exists(store.filePath()));
        UserDefaults reread(domain, dir.path());
        QCOMPARE(reread.object(QStringLiteral("value")).toLongLong(), 7);
    }

    // A valid file with U+0000 inside a UTF-16 string made the reader abort at every start. It
    // loads whole, is not set aside, and is written back with the string intact.
    void stringsHoldingNulLoadWhole()
    {
        QTemporaryDir dir;
        writeAtomically(dir.filePath(domain + QStringLiteral(".plist")), nulStringFile);
        const QString expected = QStringLiteral("\u00e9") + QChar(0);
        UserDefaults store(domain, dir.path());
        QCOMPARE(store.object(QStringLiteral("k")).toString(), expected);
        store.set(QStringLiteral("other"), 1);
        store.flush();
        QVERIFY(asideFiles(dir.path()).isEmpty());
        QCOMPARE(UserDefaults(domain, dir.path()).object(QStringLiteral("k")).toString(), expected);
    }

    // Another program edits the file without the lock while the store writes, either putting
    // whole new files in place (atomic renames) or rewriting the file in place: neither side
    // loses a key, and no valid file is taken for a bad one.
    void anotherProgramEditingTheFileLosesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("replacing the file") << QStringLiteral("replace");
        QTest::newRow("rewriting it in place") << QStringLiteral("rewrite");
    }

    void anotherProgramEditingTheFileLosesNothing()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        UserDefaults store(domain, dir.path());
        store.set(QStringLiteral("start"), true);
        store.flush();
        constexpr int peerRounds = 60;
        QProcess peer;
        peer.start(QStringLiteral("python3"),
                   {QFINDTESTDATA("plistpeer.py"), how, store.filePath(), QString::number(peerRounds),
                    QStringLiteral("peer")});
        QVERIFY(peer.waitForStarted());
        int ours = 0;
        // At least 50 rounds of our own, and on until the other program is done.
        for (bool done = false; ours < 50 || !done;) {
            store.set(QStringLiteral("ours-%1").arg(ours), ours);
            ++ours;
            store.flush();
            if (!done)
                done = peer.waitForFinished(1);
        }
        QCOMPARE(peer.exitCode(), 0);
        store.synchronize();
        store.flush();
        const QVariantMap inFile = PropertyList::readFile(store.filePath()).values;
        for (const QVariantMap &values : {store.dictionary(), inFile}) {
            QStringList lost;
            for (int i = 0; i < ours; ++i) {
                if (!values.contains(QStringLiteral("ours-%1").arg(i)))
                    lost << QStringLiteral("ours-%1").arg(i);
            }
            for (int i = 0; i < peerRounds; ++i) {
                if (!values.contains(QStringLiteral("peer-%1").arg(i)))
                    lost << QStringLiteral("peer-%1").arg(i);
            }
            QVERIFY2(lost.isEmpty(),
                     qPrintable(QStringLiteral("%1 of %2 keys lost: %3")
                                    .arg(lost.size())
                                    .arg(ours + peerRounds)
                                    .arg(lost.join(QLatin1Char(' ')))));
        }
        QCOMPARE(asideFiles(dir.path()), QStringList());
    }

    // Two stores on one file while another program now and then drops garbage in its place or
    // removes it: no store loses a key from memory, both keep saving, and in the end every key
    // of both is in the file. The garbage they found, read or swapped out, is kept aside, and
    // nothing else is.
    void twoStoresAndGarbageLoseNothing()
    {
        QTemporaryDir dir;
        UserDefaults first(domain, dir.path());
        UserDefaults second(domain, dir.path());
        std::atomic<bool> stop{false};
        QThread *spoiler = QThread::create([&] {
            for (int round = 0; !stop; ++round) {
                spoil(first.filePath(), round);
                QThread::msleep(7);
            }
        });
        spoiler->start();
        constexpr int keys = 80;
        for (int i = 0; i < keys; ++i) {
            first.set(QStringLiteral("first-%1").arg(i), i);
            first.flush();
            second.set(QStringLiteral("second-%1").arg(i), i);
            second.flush();
            if (i % 10 == 0) {
                first.synchronize();
                second.synchronize();
            }
            // Memory never loses the store's own keys.
            QVERIFY(first.dictionary().contains(QStringLiteral("first-%1").arg(i)));
            QVERIFY(second.dictionary().contains(QStringLiteral("second-%1").arg(i)));
        }
        stop = true;
        QVERIFY(spoiler->wait(10000));
        delete spoiler;

        for (UserDefaults *store : {&first, &second, &first}) {
            store->synchronize();
            store->flush();
        }
        const QVariantMap inFile = PropertyList::readFile(first.filePath()).values;
        for (int i = 0; i < keys; ++i) {
            QVERIFY2(inFile.contains(QStringLiteral("first-%1").arg(i)), qPrintable(QString::number(i)));
            QVERIFY2(inFile.contains(QStringLiteral("second-%1").arg(i)), qPrintable(QString::number(i)));
            QVERIFY(first.dictionary().contains(QStringLiteral("first-%1").arg(i)));
            QVERIFY(second.dictionary().contains(QStringLiteral("second-%1").arg(i)));
        }
        const QStringList aside = asideFiles(dir.path());
        QVERIFY2(!aside.isEmpty(), "no garbage was kept aside");
        for (const QString &name : aside) {
            const QByteArray kept = readAll(dir.filePath(name));
            QVERIFY2(kept.startsWith("garbage "),
                     qPrintable(name + QStringLiteral(": ") + QString::fromLatin1(kept.left(40).toHex())));
        }
    }

    // Changes arriving one per event-loop turn gather for a short delay and go to the file
    // together: 1,000 changes over one second cost about one write per delay, not 1,000. A
    // store destroyed with changes pending writes them at once.
    void changesOverTurnsAreWrittenOncePerDelay()
    {
        QTemporaryDir dir;
        VirtualClockScope scope;
        auto store = std::make_unique<UserDefaults>(domain, dir.path());
        const QString path = store->filePath();

        store->set(QStringLiteral("first"), 1);
        scope.clock.advance(0.03);
        QVERIFY(store->waitUntilIdle(30));
        QVERIFY2(!QFile::exists(path), "written before the delay ran out");
        scope.clock.advance(0.03);
        QVERIFY(store->waitUntilIdle(30));
        QCOMPARE(PropertyList::readFile(path).values.value(QStringLiteral("first")), QVariant(qint64(1)));

        constexpr int changes = 1000;
        int writes = 0;
        QByteArray last = readAll(path);
        for (int i = 0; i < changes; ++i) {
            store->set(QStringLiteral("key-%1").arg(i), i);
            scope.clock.advance(0.001);
            QVERIFY(store->waitUntilIdle(30));
            const QByteArray now = readAll(path);
            if (now != last)
                ++writes;
            last = now;
        }
        scope.clock.advance(0.1);
        QVERIFY(store->waitUntilIdle(30));
        writes += readAll(path) != last ? 1 : 0;
        QVERIFY2(writes >= 15 && writes <= 25, qPrintable(QString::number(writes)));
        QCOMPARE(PropertyList::readFile(path).values.size(), changes + 1);

        store->set(QStringLiteral("pending"), true);
        store.reset();
        QCOMPARE(PropertyList::readFile(path).values.value(QStringLiteral("pending")), QVariant(true));
        scope.clock.advance(0.1); // the pending task finds its store gone and does nothing
    }

    // Another program rewriting the file in place is caught half-way: the store waits for the
    // file to settle and takes the edit in, rather than setting it aside as bad.
    void aFileCaughtHalfWrittenIsWaitedFor()
    {
        QTemporaryDir dir;
        UserDefaults store(domain, dir.path());
        store.set(QStringLiteral("k"), QStringLiteral("old"));
        store.flush();
        const QByteArray edited = *PropertyList::encode({{QStringLiteral("k"), QStringLiteral("edited")}});
        QFile file(store.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(edited.left(edited.size() / 2));
        file.flush();
        // A joined std::thread: the thread sanitizer sees the join, not the end of a QThread::wait.
        std::thread rest([&] {
            QThread::msleep(120);
            file.write(edited.mid(edited.size() / 2));
            file.close();
        });
        store.synchronize();
        rest.join();
        QCOMPARE(store.object(QStringLiteral("k")).toString(), QStringLiteral("edited"));
        QVERIFY(asideFiles(dir.path()).isEmpty());
    }

    // Another program holding the lock (as the protocol has it, while it reads and writes) never
    // holds the thread that changes a setting: memory has the change at once, the write waits
    // off that thread and is tried again until the lock is free, and then both programs' keys
    // are in the file. A held lock is no failure to save.
    void aLockHeldElsewhereIsWaitedForAndTheSaveRetried()
    {
        QTemporaryDir dir;
        VirtualClockScope scope;
        UserDefaults store(domain, dir.path());
        int savingReports = 0;
        store.observeSaving([&] { ++savingReports; });
        store.set(QStringLiteral("before"), 1);
        QVERIFY(store.flush());
        const QString lockPath = dir.filePath(QStringLiteral(".") + domain + QStringLiteral(".plist.lock"));

        auto holder = std::make_unique<PropertyList::FileLock>(lockPath, PropertyList::FileLock::Target::LockFile);
        QVERIFY(holder->isLocked());
        store.set(QStringLiteral("ours"), 2);
        scope.clock.advance(0.06); // the write falls due; the worker finds the lock held
        QCOMPARE(store.object(QStringLiteral("ours")).toLongLong(), 2);
        QVERIFY2(!store.flush(0.3), "saved while another program held the lock");
        for (int i = 0; i < 20; ++i) { // tried again and again meanwhile
            scope.clock.advance(0.1);
            QTest::qWait(5);
        }
        QVERIFY(!PropertyList::readFile(store.filePath()).values.contains(QStringLiteral("ours")));
        // The other program's write, under its lock.
        QVariantMap theirs = PropertyList::readFile(store.filePath()).values;
        theirs.insert(QStringLiteral("theirs"), QStringLiteral("x"));
        writeAtomically(store.filePath(), *PropertyList::encode(theirs));
        holder.reset();

        QTRY_VERIFY_WITH_TIMEOUT((scope.clock.advance(0.1),
                                  PropertyList::readFile(store.filePath()).values.contains(QStringLiteral("ours"))),
                                 30000);
        const QVariantMap inFile = PropertyList::readFile(store.filePath()).values;
        QCOMPARE(inFile.value(QStringLiteral("theirs")).toString(), QStringLiteral("x"));
        QCOMPARE(inFile.value(QStringLiteral("before")).toLongLong(), 1);
        QCOMPARE(store.object(QStringLiteral("theirs")).toString(), QStringLiteral("x"));
        QCOMPARE(store.saveProblem(), QString());
        QCOMPARE(savingReports, 0);
        QVERIFY(asideFiles(dir.path()).isEmpty());
    }

    // Another program rewrites the file in place slowly (longer than any fixed wait would allow):
    // holding the lock, as the protocol has it (the file closed between its writes), or without
    // the lock but with the file open. Its file,
    // half-written meanwhile, is never set aside; once it is done its change is taken in, and a
    // change made here meanwhile is written with it.
    void aSlowWriterIsWaitedForHoweverLongItTakes_data()
    {
        QTest::addColumn<bool>("locking");
        QTest::newRow("holding the lock") << true;
        QTest::newRow("without the lock, the file open") << false;
    }

    void aSlowWriterIsWaitedForHoweverLongItTakes()
    {
        QFETCH(bool, locking);
        QTemporaryDir dir;
        VirtualClockScope scope;
        UserDefaults store(domain, dir.path());
        store.set(QStringLiteral("k"), QStringLiteral("old"));
        QVERIFY(store.flush());
        const QString lockPath = dir.filePath(QStringLiteral(".") + domain + QStringLiteral(".plist.lock"));
        std::unique_ptr<PropertyList::FileLock> holder;
        if (locking)
            holder = std::make_unique<PropertyList::FileLock>(lockPath, PropertyList::FileLock::Target::LockFile);

        const QByteArray edited =
            *PropertyList::encode({{QStringLiteral("k"), QStringLiteral("edited")}, {QStringLiteral("theirs"), true}});
        QFile file(store.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(edited.left(edited.size() / 2));
        QVERIFY(file.flush());
        // A writer by the protocol may close the file between its writes: its lock tells.
        if (locking)
            file.close();
        store.set(QStringLiteral("mine"), 1);
        // Three seconds of the real clock, and more of the virtual one: longer than the file
        // would have been waited for before it was taken for a bad one.
        QElapsedTimer slow;
        slow.start();
        while (slow.elapsed() < 3000) {
            scope.clock.advance(0.1);
            QTest::qWait(50);
        }
        QCOMPARE(asideFiles(dir.path()), QStringList());
        QCOMPARE(store.object(QStringLiteral("k")).toString(), QStringLiteral("old"));
        QCOMPARE(store.object(QStringLiteral("mine")).toLongLong(), 1);

        if (locking)
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(edited.mid(edited.size() / 2));
        file.close();
        holder.reset();
        QTRY_VERIFY_WITH_TIMEOUT((scope.clock.advance(0.1),
                                  PropertyList::readFile(store.filePath()).values.contains(QStringLiteral("mine"))),
                                 30000);
        const QVariantMap inFile = PropertyList::readFile(store.filePath()).values;
        QCOMPARE(inFile.value(QStringLiteral("k")).toString(), QStringLiteral("edited"));
        QCOMPARE(inFile.value(QStringLiteral("theirs")).toBool(), true);
        QCOMPARE(store.object(QStringLiteral("k")).toString(), QStringLiteral("edited"));
        QCOMPARE(asideFiles(dir.path()), QStringList());
    }

    // The program quits (or the store is closed) while another program holds the lock for good:
    // the wait is bounded, the store ends, and what was saved before stays whole.
    void closingWithTheLockHeldElsewhereEndsInTime()
    {
        QTemporaryDir dir;
        auto store = std::make_unique<UserDefaults>(domain, dir.path());
        store->set(QStringLiteral("saved"), 1);
        QVERIFY(store->flush());
        const QString path = store->filePath();
        const PropertyList::FileLock holder(dir.filePath(QStringLiteral(".") + domain + QStringLiteral(".plist.lock")),
                                            PropertyList::FileLock::Target::LockFile);
        QVERIFY(holder.isLocked());
        store->set(QStringLiteral("unsaved"), 2);
        UserDefaults::flushAll();
        QVERIFY(!store->flush(0.1));
        store.reset(); // waits two seconds at most, then says what it could not write
        const QVariantMap inFile = PropertyList::readFile(path).values;
        QCOMPARE(inFile.value(QStringLiteral("saved")).toLongLong(), 1);
        QVERIFY(!inFile.contains(QStringLiteral("unsaved")));
    }

    // Temporary files name their writer's process: one whose process is gone is removed at once,
    // whether or not the lock can be had (another program holds it, or something that is no file
    // stands in its place); a live writer's file stays, and so does an old file of the earlier
    // kind while the lock cannot be had.
    void temporaryFilesOfGoneWritersAreRemovedAtOnce_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::newRow("free lock") << QString();
        QTest::newRow("lock held elsewhere") << QStringLiteral("held");
        QTest::newRow("named pipe as the lock") << QStringLiteral("named pipe");
    }

    void temporaryFilesOfGoneWritersAreRemovedAtOnce()
    {
        QFETCH(QString, lock);
        QTemporaryDir dir;
        const QString file = domain + QStringLiteral(".plist");
        const QString lockPath = dir.filePath(QStringLiteral(".") + file + QStringLiteral(".lock"));
        QProcess ended;
        ended.start(QStringLiteral("true"), {});
        QVERIFY(ended.waitForStarted());
        const qint64 gonePid = ended.processId();
        QVERIFY(ended.waitForFinished());
        const QString gone = file + QStringLiteral(".tmp-%1-aB3xYz").arg(gonePid);
        const QStringList live{file + QStringLiteral(".tmp-%1-aB3xYz").arg(QCoreApplication::applicationPid()),
                               file + QStringLiteral(".tmp-1-aB3xYz")};
        const QString oldKind = file + QStringLiteral(".qW2eR4");
        for (const QString &name : QStringList{gone, oldKind} + live) {
            QFile temporary(dir.filePath(name));
            QVERIFY(temporary.open(QIODevice::WriteOnly));
            temporary.write("half a file");
            QVERIFY(temporary.flush());
            if (name == oldKind)
                QVERIFY(temporary.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                              QFileDevice::FileModificationTime));
        }
        std::unique_ptr<PropertyList::FileLock> holder;
        if (lock == QLatin1String("held"))
            holder = std::make_unique<PropertyList::FileLock>(lockPath, PropertyList::FileLock::Target::LockFile);
        else if (!lock.isEmpty())
            makeSpecialFile(lockPath, lock);

        UserDefaults store(domain, dir.path());
        QVERIFY(!QFile::exists(dir.filePath(gone)));
        for (const QString &name : live)
            QVERIFY2(QFile::exists(dir.filePath(name)), qPrintable(name));
        QCOMPARE(QFile::exists(dir.filePath(oldKind)), !lock.isEmpty());
    }

    // A writer killed while writing leaves its temporary file beside the settings file. The next
    // store removes those that are its own kind and old as it starts, writing or not; nothing
    // else goes.
    void temporaryFilesOfKilledWritersAreRemoved()
    {
        QTemporaryDir dir;
        const QString file = domain + QStringLiteral(".plist");
        const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
        const QStringList stale{file + QStringLiteral(".aB3xYz"), file + QStringLiteral(".000000")};
        const QStringList kept{file + QStringLiteral(".fresh1"), // being written, for all we know
                               file + QStringLiteral(".abc"),    // no name a writer gives
                               file + QStringLiteral(".bad-20240101-000000"),
                               QStringLiteral("org.other.plist.aB3xYz"), // another domain's
                               file + QStringLiteral(".ab-1_2")};
        for (const QString &name : stale + kept) {
            QFile temporary(dir.filePath(name));
            QVERIFY(temporary.open(QIODevice::WriteOnly));
            temporary.write("half a file");
            QVERIFY(temporary.flush()); // written now, not when closed after its time is set
            if (name != kept.first())
                QVERIFY(temporary.setFileTime(old, QFileDevice::FileModificationTime));
        }
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(file + QStringLiteral(".link12"))));

        UserDefaults store(domain, dir.path());
        QStringList expected = kept + QStringList{file + QStringLiteral(".link12")};
        expected.sort();
        QStringList inFolder = QDir(dir.path()).entryList(QDir::Files | QDir::System);
        inFolder.sort();
        QCOMPARE(inFolder, expected);
    }

    // Changes that cannot be saved (no space left, a read-only folder) stay in memory, the old
    // file stays whole, saving is reported as failing once (not at every write), and everything
    // is written by itself once it can be, without another change.
    void settingsThatCannotBeSavedAreWrittenOnceTheyCan_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("no space left") << false;
        QTest::newRow("read-only folder") << true;
    }

    void settingsThatCannotBeSavedAreWrittenOnceTheyCan()
    {
        QFETCH(bool, readOnly);
        SmallFileSystem disk(128);
        if (!disk.isMounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs for the settings (%1): this test needs root")
                                 .arg(disk.error())));
        VirtualClockScope scope;
        UserDefaults store(domain, disk.path());
        int reports = 0;
        store.observeSaving([&] { ++reports; });
        store.set(QStringLiteral("before"), true);
        store.flush();
        QCOMPARE(store.saveProblem(), QString());
        const QByteArray old = readAll(store.filePath());

        const QString filler = disk.path() + QStringLiteral("/filler");
        if (readOnly)
            QVERIFY(disk.setReadOnly(true));
        else
            fillUp(filler);
        constexpr int keys = 20;
        for (int i = 0; i < keys; ++i) {
            store.set(QStringLiteral("key-%1").arg(i), QString(200, QLatin1Char('v')));
            scope.clock.advance(0.1);
        }
        store.flush();
        QVERIFY(!store.saveProblem().isEmpty());
        QCOMPARE(reports, 1);
        QCOMPARE(readAll(store.filePath()), old);
        QCOMPARE(store.dictionary().size(), keys + 1);
        // Tried again and again meanwhile, still reported once.
        scope.clock.advance(30);
        QCOMPARE(reports, 1);

        if (readOnly)
            QVERIFY(disk.setReadOnly(false));
        else
            QVERIFY(QFile::remove(filler));
        scope.clock.advance(10);
        QTRY_COMPARE_WITH_TIMEOUT(store.saveProblem(), QString(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(reports, 2, 30000);
        QCOMPARE(PropertyList::readFile(store.filePath()).values.size(), keys + 1);
        const QStringList left =
            QDir(disk.path())
                .entryList({domain + QStringLiteral(".plist.*")}, QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(left, QStringList()); // no temporary file of a failed write stays behind
    }

    // A file near the size cap, in the wordier XML form other programs write, loads and is saved
    // back with the store's own change.
    void aFileNearTheSizeCapIsSavedBack()
    {
        QTemporaryDir dir;
        QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
        const QByteArray filler(400, 'x');
        int entries = 0;
        while (xml.size() < PropertyList::maximumFileSize - 1024)
            xml += "<key>k" + QByteArray::number(entries++) + "</key><string>" + filler + "</string>";
        xml += "</dict></plist>";
        writeAtomically(dir.filePath(domain + QStringLiteral(".plist")), xml);
        UserDefaults store(domain, dir.path());
        QCOMPARE(store.dictionary().size(), entries);
        store.set(QStringLiteral("added"), true);
        store.flush();
        UserDefaults reread(domain, dir.path());
        QCOMPARE(reread.dictionary().size(), entries + 1);
        QVERIFY(asideFiles(dir.path()).isEmpty());
    }

    // Until a store is installed, the standard store keeps nothing and has no other domains; an
    // installed store is the standard one while it is installed, and other domains live beside it.
    void theStandardStoreIsTheOneInstalled()
    {
        QTemporaryDir dir;
        const QString key = QStringLiteral("k");
        QCOMPARE(&UserDefaults::standard(), &UserDefaults::none());
        UserDefaults::standard().set(key, 1);
        QVERIFY(!UserDefaults::standard().object(key).isValid());
        QVERIFY(UserDefaults::standard().dictionary().isEmpty());
        QVERIFY(!UserDefaults::forDomain(QStringLiteral("org.example.files")));
        {
            UserDefaults installed(UserDefaults::standardDomain(), dir.path());
            const UserDefaults::Scope scope(&installed);
            QCOMPARE(&UserDefaults::standard(), &installed);
            UserDefaults::standard().set(key, 1);
            QCOMPARE(installed.object(key).toLongLong(), 1);
            const auto other = UserDefaults::forDomain(QStringLiteral("org.example.files"));
            QVERIFY(other);
            QCOMPARE(other->filePath(), dir.filePath(QStringLiteral("org.example.files.plist")));
        }
        QCOMPARE(&UserDefaults::standard(), &UserDefaults::none());
        QVERIFY(!UserDefaults::standard().object(key).isValid());
        QCOMPARE(UserDefaults(UserDefaults::standardDomain(), dir.path()).object(key).toLongLong(), 1);
    }

    // A closed store writes what it held, answers still, and no longer follows its file (nor
    // keeps a watcher): it takes changes in only when asked to.
    void aClosedStoreStopsFollowingItsFile()
    {
        QTemporaryDir dir;
        const QString pending = QStringLiteral("pending"), later = QStringLiteral("later");
        UserDefaults open(domain, dir.path());
        UserDefaults closed(domain, dir.path());
        closed.set(pending, 1);
        closed.close();
        QCOMPARE(UserDefaults(domain, dir.path()).object(pending).toLongLong(), 1);
        QCOMPARE(closed.object(pending).toLongLong(), 1);

        UserDefaults writer(domain, dir.path());
        writer.set(later, 2);
        writer.flush();
        QTRY_COMPARE(open.object(later).toLongLong(), 2);
        QTest::qWait(100);
        QVERIFY(!closed.object(later).isValid());
        closed.synchronize();
        QCOMPARE(closed.object(later).toLongLong(), 2);
    }

    void standardAndOtherDomainsLiveUnderTheConfigFolder()
    {
        TestEnvironment env;
        UserDefaults &standard = UserDefaults::standard();
        QCOMPARE(standard.filePath(), env.defaultsDirectory() + QStringLiteral("/com.quellar.trovel-nubi.plist"));
        standard.set(QStringLiteral("k"), 1);
        QTRY_VERIFY(QFile::exists(standard.filePath()));

        // A domain that has no file reads absent and creates nothing.
        auto other = UserDefaults::forDomain(QStringLiteral("org.example.files"));
        QVERIFY(!other->object(QStringLiteral("FXSomething")).isValid());
        QVERIFY(!QFile::exists(other->filePath()));
        QCOMPARE(UserDefaults::forDomain(QStringLiteral("org.example.files")).get(), other.get());
        QCOMPARE(UserDefaults::forDomain(UserDefaults::standardDomain()).get(), &standard);

        // A domain name never leads out of the folder.
        auto escape = UserDefaults::forDomain(QStringLiteral("../escape"));
        escape->set(QStringLiteral("k"), 1);
        QVERIFY(!QFile::exists(env.configHome() + QStringLiteral("/escape.plist")));
    }
};

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "tst_userdefaults.moc"

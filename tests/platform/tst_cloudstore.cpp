#include "FileCloudStore.h"
#include "MemoryCloudStore.h"
#include "PropertyList.h"
#include "SpecialFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Records every change report of a store.
struct ChangeRecorder
{
    explicit ChangeRecorder(CloudKeyValueStore &store)
        : m_store(store)
    {
        m_id = store.observeExternalChanges([this](const CloudStoreChange &change) { changes.append(change); });
    }
    ~ChangeRecorder() { m_store.removeObserver(m_id); }

    QStringList keysOf(CloudChangeReason reason) const
    {
        QStringList keys;
        for (const CloudStoreChange &change : changes) {
            if (change.reason == reason)
                keys += change.changedKeys;
        }
        return keys;
    }

    QList<CloudStoreChange> changes;

private:
    CloudKeyValueStore &m_store;
    CloudKeyValueStore::ObserverId m_id = 0;
};

} // namespace

class CloudStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void twoStoresOnOneFolderExchangeChangesThroughTheFile()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/CloudStore");
        QVERIFY(QDir().mkpath(folder));
        FileCloudStore machineA(folder);
        FileCloudStore machineB(folder);
        ChangeRecorder seenByA(machineA);
        ChangeRecorder seenByB(machineB);

        QVERIFY(machineA.set(QStringLiteral("showHome"), false));
        QVERIFY(machineA.set(QStringLiteral("fontSize"), 2.0));
        // A store's own writes are no external change.
        machineA.synchronize();
        QVERIFY(seenByA.changes.isEmpty());

        // The other store notices through its file watch, without being asked.
        QTRY_VERIFY_WITH_TIMEOUT(!seenByB.changes.isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(seenByB.keysOf(CloudChangeReason::InitialSyncChange)
                                      + seenByB.keysOf(CloudChangeReason::ServerChange),
                                  (QStringList{"fontSize", "showHome"}), 5000);
        QCOMPARE(machineB.object(QStringLiteral("showHome")), QVariant(false));
        QCOMPARE(machineB.object(QStringLiteral("fontSize")), QVariant(2.0));

        // A removal travels as a change of that key only.
        seenByB.changes.clear();
        machineA.remove(QStringLiteral("showHome"));
        QVERIFY(machineB.synchronize());
        QCOMPARE(seenByB.keysOf(CloudChangeReason::ServerChange), QStringList{"showHome"});
        QVERIFY(!machineB.object(QStringLiteral("showHome")).isValid());
        QCOMPARE(machineB.object(QStringLiteral("fontSize")), QVariant(2.0));
    }

    void aStoreMadeOffTheMainThreadStillWatchesTheFile()
    {
        // The program makes its store on a worker queue at start-up.
        QTemporaryDir dir;
        std::unique_ptr<FileCloudStore> store;
        std::thread maker([&] { store = std::make_unique<FileCloudStore>(dir.path()); });
        maker.join();
        ChangeRecorder seen(*store);
        // Let the queued watch start before the other machine writes.
        QCoreApplication::processEvents();
        FileCloudStore other(dir.path());
        QVERIFY(other.set(QStringLiteral("treeGap"), 1.0));
        QTRY_COMPARE_WITH_TIMEOUT(store->object(QStringLiteral("treeGap")), QVariant(1.0), 5000);
        QCOMPARE(seen.changes.size(), 1);
        QCOMPARE(seen.changes.first().changedKeys, QStringList{"treeGap"});
    }

    void aWriterKeepsTheKeysAnotherWriterLeftInTheFile()
    {
        QTemporaryDir dir;
        FileCloudStore machineA(dir.path());
        FileCloudStore machineB(dir.path());
        ChangeRecorder seenByB(machineB);
        QVERIFY(machineA.set(QStringLiteral("a"), QStringLiteral("from A")));
        // B writes without having synchronised: it must take in A's key, not drop it.
        QVERIFY(machineB.set(QStringLiteral("b"), QStringLiteral("from B")));
        QCOMPARE(seenByB.keysOf(CloudChangeReason::InitialSyncChange) + seenByB.keysOf(CloudChangeReason::ServerChange),
                 QStringList{"a"});

        FileCloudStore reader(dir.path());
        QCOMPARE(reader.dictionary(), (QVariantMap{{"a", QStringLiteral("from A")}, {"b", QStringLiteral("from B")}}));
    }

    // The sync tool puts another machine's file in place after this store last looked and
    // before it writes: the write finds it as the file it replaced and takes it in as any file
    // from another machine, removals included (a machine removes a key from the cloud when its
    // user removes the setting, and a key kept here would come back there). The key being
    // written keeps this store's value.
    void aFileSwappedInWhileWritingIsTakenInWithItsRemovals()
    {
        QTemporaryDir dir;
        FileCloudStore store(dir.path());
        ChangeRecorder seen(store);
        for (const char *key : {"kept", "gone", "mine"})
            QVERIFY(store.set(QLatin1String(key), QLatin1String(key).left(1) + QStringLiteral("1")));

        // Another machine removed "gone", added "come" and changed "mine". Written in place at
        // the same size and time, it looks to the store like the file it read, as a file put in
        // place just before the store writes does.
        const QString path = store.filePath();
        struct stat before
        { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        const std::optional<QByteArray> theirs = PropertyList::encode(
            {{"kept", QStringLiteral("k1")}, {"come", QStringLiteral("c1")}, {"mine", QStringLiteral("m2")}});
        QVERIFY(theirs);
        QCOMPARE(qint64(theirs->size()), qint64(before.st_size));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(*theirs), qint64(theirs->size()));
        file.close();
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

        QVERIFY(store.set(QStringLiteral("mine"), QStringLiteral("m3")));
        const QVariantMap expected{
            {"kept", QStringLiteral("k1")}, {"come", QStringLiteral("c1")}, {"mine", QStringLiteral("m3")}};
        QCOMPARE(store.dictionary(), expected);
        QCOMPARE(FileCloudStore(dir.path()).dictionary(), expected);
        QStringList reported = seen.keysOf(CloudChangeReason::ServerChange);
        reported.sort();
        QCOMPARE(reported, (QStringList{"come", "gone"}));
    }

    void valuesKeepTheirTypesThroughTheFile()
    {
        QTemporaryDir dir;
        const QVariantMap values{
            {"flag", true},
            {"negative", qint64(-2)},
            {"large", qint64(1) << 40},
            {"real", -1.5},
            {"text", QStringLiteral("Zoë ✓")},
            {"data", QByteArray("[{\"id\":\"home\"}]\0x", 17)},
            {"date", QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)},
            {"list", QVariantList{qint64(1), QStringLiteral("two")}},
            {"map", QVariantMap{{"inner", false}}},
        };
        {
            FileCloudStore writer(dir.path());
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                QVERIFY2(writer.set(it.key(), it.value()), qPrintable(it.key()));
        }
        FileCloudStore reader(dir.path());
        const QVariantMap read = reader.dictionary();
        QCOMPARE(read.keys(), values.keys());
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            QVERIFY2(CloudKeyValueStore::sameValue(read.value(it.key()), it.value()),
                     qPrintable(it.key() + QStringLiteral(": ") + read.value(it.key()).toString()));
        }
        // An integer 1 and a boolean true are different stored values.
        QVERIFY(!CloudKeyValueStore::sameValue(QVariant(true), QVariant(qint64(1))));
        QVERIFY(!CloudKeyValueStore::sameValue(QVariant(qint64(1)), QVariant(1.0)));
    }

    void theFolderIsTheAccount()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/Trovel Nubi/CloudStore");
        FileCloudStore store(folder);
        ChangeRecorder seen(store);
        QVERIFY(!store.hasAccount());
        QVERIFY(!store.synchronize());

        // Signed out: values stay in memory and nothing is created on disk.
        QVERIFY(store.set(QStringLiteral("local"), qint64(1)));
        QCOMPARE(store.object(QStringLiteral("local")), QVariant(qint64(1)));
        QVERIFY(!QFileInfo::exists(folder));

        // The sync tool brings the folder with another machine's file: an account change that
        // replaces the values.
        QVERIFY(QDir().mkpath(folder));
        {
            FileCloudStore other(folder);
            QVERIFY(other.set(QStringLiteral("treeGap"), 3.0));
        }
        QVERIFY(store.synchronize());
        QCOMPARE(seen.changes.size(), 1);
        QCOMPARE(seen.changes.first().reason, CloudChangeReason::AccountChange);
        QCOMPARE(seen.changes.first().changedKeys, (QStringList{"local", "treeGap"}));
        QCOMPARE(store.dictionary(), (QVariantMap{{"treeGap", 3.0}}));

        // The folder replaced by another one is another account.
        seen.changes.clear();
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(store.synchronize());
        QCOMPARE(seen.changes.size(), 1);
        QCOMPARE(seen.changes.first().reason, CloudChangeReason::AccountChange);
        QCOMPARE(seen.changes.first().changedKeys, QStringList{"treeGap"});
        QVERIFY(store.dictionary().isEmpty());

        // Removing the folder signs out.
        QVERIFY(store.set(QStringLiteral("x"), true));
        seen.changes.clear();
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(!store.synchronize());
        QCOMPARE(seen.changes.size(), 1);
        QCOMPARE(seen.changes.first().reason, CloudChangeReason::AccountChange);
        QCOMPARE(seen.changes.first().changedKeys, QStringList{"x"});
    }

    void anUnreadableFileIsIgnoredAndKeptAside()
    {
        QTemporaryDir dir;
        FileCloudStore store(dir.path());
        ChangeRecorder seen(store);
        QVERIFY(store.set(QStringLiteral("kept"), QStringLiteral("yes")));

        const QString path = store.filePath();
        for (const QByteArray &garbage :
             {QByteArray("not a property list"),
              QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>")}) {
            QFile file(path + QStringLiteral(".tmp"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
            file.close();
            QFile::remove(path);
            QVERIFY(QFile::rename(file.fileName(), path));

            QVERIFY(store.synchronize());
            QVERIFY(seen.changes.isEmpty());
            QCOMPARE(store.object(QStringLiteral("kept")), QVariant(QStringLiteral("yes")));
        }

        // The next write keeps the bad file beside and writes a good one.
        QVERIFY(store.set(QStringLiteral("next"), true));
        const QStringList aside = QDir(dir.path()).entryList({FileCloudStore::fileName() + ".bad-*"});
        QCOMPARE(aside.size(), 1);
        FileCloudStore reader(dir.path());
        QCOMPARE(reader.dictionary(), (QVariantMap{{"kept", QStringLiteral("yes")}, {"next", true}}));
    }

    // No file at all in the file's place (a named pipe would block a read for good): the store
    // starts without waiting on it, and the next write keeps it aside and writes a good file.
    void aSpecialFileInPlaceIsKeptAside_data()
    {
        QTest::addColumn<QString>("kind");
        for (const QString &kind : specialFileKinds())
            QTest::newRow(qPrintable(kind)) << kind;
    }

    void aSpecialFileInPlaceIsKeptAside()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        makeSpecialFile(dir.filePath(FileCloudStore::fileName()), kind);
        FileCloudStore store(dir.path());
        QVERIFY(store.dictionary().isEmpty());
        QVERIFY(store.set(QStringLiteral("k"), true));
        const QStringList aside =
            QDir(dir.path())
                .entryList({FileCloudStore::fileName() + ".bad-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(FileCloudStore(dir.path()).dictionary(), (QVariantMap{{"k", true}}));
    }

    void writesPastTheLimitsAreRefused_data()
    {
        QTest::addColumn<bool>("fileBacked");
        QTest::newRow("file") << true;
        QTest::newRow("memory") << false;
    }

    void writesPastTheLimitsAreRefused()
    {
        QFETCH(bool, fileBacked);
        QTemporaryDir dir;
        std::unique_ptr<CloudKeyValueStore> store;
        if (fileBacked)
            store = std::make_unique<FileCloudStore>(dir.path());
        else
            store = std::make_unique<MemoryCloudStore>();
        ChangeRecorder seen(*store);

        QVERIFY(store->set(QStringLiteral("small"), QByteArray(1000, 'x')));
        QVERIFY(!store->set(QStringLiteral("big"), QByteArray(CloudKeyValueStore::maximumTotalBytes, 'x')));
        QVERIFY(!store->set(QString(65, QLatin1Char('k')), true));
        QVERIFY(!store->set(QStringLiteral("pointer"), QVariant::fromValue(static_cast<void *>(nullptr))));
        QVERIFY(!store->object(QStringLiteral("big")).isValid());
        QCOMPARE(store->dictionary().keys(), QStringList{"small"});
        QCOMPARE(seen.changes.size(), 2);
        for (const CloudStoreChange &change : seen.changes) {
            QCOMPARE(change.reason, CloudChangeReason::QuotaViolationChange);
            QVERIFY(change.changedKeys.isEmpty());
        }
    }

    void memoryStoreReportsOnlyKeysThatReallyChanged()
    {
        MemoryCloudStore store;
        ChangeRecorder seen(store);
        QVERIFY(store.set(QStringLiteral("same"), true));
        store.simulateExternalChange({{"same", true}, {"new", qint64(4)}}, {"absent"});
        QCOMPARE(seen.changes.size(), 1);
        QCOMPARE(seen.changes.first().changedKeys, QStringList{"new"});
        store.simulateExternalChange({}, {"same"});
        QCOMPARE(seen.changes.last().changedKeys, QStringList{"same"});
        QCOMPARE(store.writeLog(), QStringList{"set:same"});
    }
};

QTEST_GUILESS_MAIN(CloudStoreTest)
#include "tst_cloudstore.moc"

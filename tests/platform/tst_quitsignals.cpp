#include "PropertyList.h"
#include "QuitSignals.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <cstdio>

namespace {

const QString domain = QStringLiteral("com.example.quit");
const char childFlag[] = "--settings-writer";

// The child: writes a counter into its settings every millisecond, as a busy session would,
// until a signal quits it; then tells the last value it set and the value in the file while the
// store is still alive (the quit itself must have saved it). Exits with exec()'s status.
int runChild(const QString &directory)
{
    int argc = 1;
    char name[] = "child";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QuitSignals::install([](int) { QCoreApplication::exit(0); });
    UserDefaults store(domain, directory);
    qint64 counter = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        store.set(QStringLiteral("counter"), ++counter);
        if (counter == 1) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    timer.start(1);
    const int status = QCoreApplication::exec();
    const qint64 saved = PropertyList::readFile(store.filePath()).values.value(QStringLiteral("counter")).toLongLong();
    std::printf("last %lld saved %lld\n", static_cast<long long>(counter), static_cast<long long>(saved));
    std::fflush(stdout);
    return status;
}

} // namespace

class QuitSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    // A session ending or Ctrl+C: the process exits 0 and its last setting is in the file.
    void aSignalSavesPendingSettingsAndExitsCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void aSignalSavesPendingSettingsAndExitsCleanly()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childFlag), dir.path()});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 10000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        QTest::qWait(50); // a few hundred writes under way
        ::kill(pid_t(child.processId()), signal);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(words.size(), 4);
        const qint64 last = words.at(1).toLongLong();
        QVERIFY(last > 1);
        QCOMPARE(words.at(3).toLongLong(), last);
        UserDefaults reread(domain, dir.path());
        QCOMPARE(reread.object(QStringLiteral("counter")).toLongLong(), last);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], childFlag) == 0)
        return runChild(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    QuitSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quitsignals.moc"

#include "InstanceLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

class InstanceLockTest : public QObject
{
    Q_OBJECT

    // The program itself, built beside the tests.
    static QString programPath()
    {
        return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi"));
    }

    // A private desktop-less environment: its own runtime, config and data folders, no bus.
    static QProcessEnvironment isolated(const QTemporaryDir &dir)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("TROVEL_NUBI_DEBUG"), QStringLiteral("1"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("DISPLAY"));
        for (const char *folder : {"home", "runtime", "config", "data", "state", "cache"})
            QDir(dir.path()).mkpath(QLatin1String(folder));
        return environment;
    }

    static QString favoritesPath(const QTemporaryDir &dir)
    {
        return dir.filePath(QStringLiteral("data/Trovel Nubi/Favorites"));
    }

private slots:
    void createsAPrivateFileAndLocksIt()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(InstanceLock::fileName());
        const InstanceLock::Result first = InstanceLock::acquire(path);
        QCOMPARE(first.outcome, InstanceLock::Outcome::Acquired);
        struct stat status
        { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0600));

        // Another open file description is another holder, even in this process.
        const InstanceLock::Result second = InstanceLock::acquire(path);
        QCOMPARE(second.outcome, InstanceLock::Outcome::HeldElsewhere);
        QVERIFY(second.error.isEmpty());

        // Once the holder ends, the file it left behind is taken again.
        ::close(first.fd);
        ::close(second.fd);
        QVERIFY(QFile::exists(path));
        const InstanceLock::Result stale = InstanceLock::acquire(path);
        QCOMPARE(stale.outcome, InstanceLock::Outcome::Acquired);
        QCOMPARE(QFile(path).size(), 0);
        ::close(stale.fd);
    }

    void refusesWhatIsNoLockFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("directory") << "directory"
                                   << "is a directory";
        QTest::newRow("dangling link") << "dangling"
                                       << "symbolic link";
        QTest::newRow("link to a file") << "link"
                                        << "symbolic link";
        QTest::newRow("fifo") << "fifo"
                              << "not a regular file";
        QTest::newRow("read-only folder") << "readonly"
                                          << "cannot open";
    }

    void refusesWhatIsNoLockFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        if (kind == QLatin1String("readonly") && ::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + InstanceLock::fileName();
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(target, path));
        else if (kind == QLatin1String("link")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("readonly"))
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

        const InstanceLock::Result result = InstanceLock::acquire(path);
        QCOMPARE(result.outcome, InstanceLock::Outcome::Refused);
        QCOMPARE(result.fd, -1);
        QVERIFY2(result.error.contains(message), qPrintable(result.error));
        if (kind == QLatin1String("dangling"))
            QVERIFY(!QFile::exists(target)); // a link never makes us create its target
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void refusesAFileOfAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QTemporaryDir dir;
        const QString path = dir.filePath(InstanceLock::fileName());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        const InstanceLock::Result result = InstanceLock::acquire(path);
        QCOMPARE(result.outcome, InstanceLock::Outcome::Refused);
        QVERIFY2(result.error.contains(QStringLiteral("another user")), qPrintable(result.error));
    }

    // Without a runtime folder the lock is in the temporary folder all users share: each user
    // has a file of their own there, so another user's lock file stops nobody.
    void withoutARuntimeFolderEachUserHasALockOfTheirOwn()
    {
        QTemporaryDir dir;
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray temporary = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        const QString path = InstanceLock::defaultPath();
        for (const auto &[name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime}, std::pair{"TMPDIR", temporary}}) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }

        QCOMPARE(path, dir.filePath(QStringLiteral("com.quellar.trovel-nubi-%1.lock").arg(::getuid())));
        // Another user's lock under the name users once shared.
        QFile theirs(dir.filePath(InstanceLock::fileName()));
        QVERIFY(theirs.open(QIODevice::WriteOnly));
        theirs.close();
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(theirs.fileName()).constData(), 65534, 65534), 0);
        const InstanceLock::Result result = InstanceLock::acquire(path);
        QCOMPARE(result.outcome, InstanceLock::Outcome::Acquired);
        ::close(result.fd);
    }

    void aSecondProgramEndsBeforeItTouchesAnything()
    {
        QTemporaryDir dir;
        const QProcessEnvironment environment = isolated(dir);
        const InstanceLock::Result first =
            InstanceLock::acquire(dir.filePath(QStringLiteral("runtime/") + InstanceLock::fileName()));
        QCOMPARE(first.outcome, InstanceLock::Outcome::Acquired);

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(programPath());
        QVERIFY2(second.waitForFinished(60000), "a second instance kept running");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QByteArray errors = second.readAllStandardError();
        QVERIFY2(errors.contains("already running"), errors.constData());
        QVERIFY2(!errors.contains("system tray"), errors.constData()); // never got to the tray icon
        QVERIFY(!QFile::exists(favoritesPath(dir)));
        QVERIFY(QDir(dir.filePath(QStringLiteral("state"))).isEmpty()); // nor to the reporter
        ::close(first.fd);
    }

    void aProgramTakesAStaleLockAndStarts()
    {
        QTemporaryDir dir;
        const QProcessEnvironment environment = isolated(dir);
        QFile stale(dir.filePath(QStringLiteral("runtime/") + InstanceLock::fileName()));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        QVERIFY(stale.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(programPath());
        QVERIFY(program.waitForStarted());
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(favoritesPath(dir)); }, 60000),
                 "start-up did not reach the Favorites folder");
        // Whoever comes next finds the lock held.
        const InstanceLock::Result next = InstanceLock::acquire(stale.fileName());
        QCOMPARE(next.outcome, InstanceLock::Outcome::HeldElsewhere);
        ::close(next.fd);
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
    }

    // The session ending (SIGTERM) or Ctrl+C while the program is still starting, before it can
    // handle the signal, waits: the program finishes starting and then quits normally. The test
    // holds the program inside its start-up (in QApplication's construction) by giving it a pipe
    // for its platform's configuration file, and sends the signal while the program waits for
    // that file's content.
    void aQuitSignalWhileStartingWaitsForTheStartUp_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void aQuitSignalWhileStartingWaitsForTheStartUp()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        QProcessEnvironment environment = isolated(dir);
        const QString configuration = dir.filePath(QStringLiteral("platform.json"));
        QCOMPARE(::mkfifo(QFile::encodeName(configuration).constData(), 0600), 0);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + configuration);
        // The exit status is what is read here; leak reports of the whole program would change it.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(programPath());
        QVERIFY(program.waitForStarted());
        const pid_t pid = pid_t(program.processId());

        // A writer gets the pipe without waiting once the program has opened it to read; the
        // program then waits in its read until the writer closes.
        int writer = -1;
        const bool opened = QTest::qWaitFor(
            [&] {
                writer = ::open(QFile::encodeName(configuration).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return writer >= 0 || program.state() == QProcess::NotRunning;
            },
            60000);
        QVERIFY2(opened && writer >= 0, program.readAllStandardError().constData());
        auto closeWriter = qScopeGuard([&] { ::close(writer); });
        // The main thread's blocked and handled signals, as the kernel shows them: the signal
        // is held, and not handled yet.
        const auto signalMask = [&](const QByteArray &field) -> quint64 {
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            if (!status.open(QIODevice::ReadOnly))
                return 0;
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith(field + ':'))
                    return line.mid(field.size() + 1).trimmed().toULongLong(nullptr, 16);
            }
            return 0;
        };
        const quint64 bit = quint64(1) << (signal - 1);
        QVERIFY(signalMask("SigBlk") & bit);
        QVERIFY(!(signalMask("SigCgt") & bit));
        QCOMPARE(::kill(pid, signal), 0);
        QCOMPARE(::write(writer, "{}", 2), ssize_t(2));
        closeWriter.dismiss();
        ::close(writer);

        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
        // It quit once the start-up was done, not in the middle of it.
        QVERIFY(QFile::exists(favoritesPath(dir)));
    }

    // A named pipe where the settings file and the cloud store's file belong (with no writer, a
    // read of it would wait for good): the program starts without waiting on them, keeps the
    // settings one aside, and a SIGTERM still ends it normally.
    void namedPipesForSettingsFilesNeitherHangNorHoldAQuit()
    {
        QTemporaryDir dir;
        QProcessEnvironment environment = isolated(dir);
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        const QString settings = dir.filePath(QStringLiteral("config/trovel-nubi"));
        const QString cloud = dir.filePath(QStringLiteral("data/Trovel Nubi/CloudStore"));
        const QString name = QStringLiteral("com.quellar.trovel-nubi.plist");
        for (const QString &folder : {settings, cloud}) {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::mkfifo(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), 0600), 0);
        }
        const auto pipesIn = [](const QString &folder) {
            QStringList pipes;
            for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::System | QDir::Hidden)) {
                struct stat status
                { };
                if (::lstat(QFile::encodeName(entry.filePath()).constData(), &status) == 0 && S_ISFIFO(status.st_mode))
                    pipes << entry.fileName();
            }
            return pipes;
        };

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(programPath());
        QVERIFY(program.waitForStarted());
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QStringList pipes = pipesIn(settings);
                         return QFile::exists(favoritesPath(dir)) && pipes.size() == 1
                             && pipes.first().startsWith(name + QStringLiteral(".bad-"));
                     },
                     60000),
                 qPrintable(pipesIn(settings).join(QLatin1Char(' '))));
        QCOMPARE(pipesIn(cloud).size(), 1); // left or kept aside, never removed
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY2(program.waitForFinished(30000), "SIGTERM did not end the program");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
    }

    void aRefusedLockFileStopsTheProgramWithAMessage()
    {
        QTemporaryDir dir;
        const QProcessEnvironment environment = isolated(dir);
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("runtime/") + InstanceLock::fileName())));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(programPath());
        // Said on standard error, and in a notice that stays until the user closes it (or the
        // session ends): the program then ends, with the failure's exit code.
        QByteArray errors;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         program.waitForReadyRead(100);
                         errors += program.readAllStandardError();
                         return errors.contains("is a directory");
                     },
                     60000),
                 errors.constData());
        QVERIFY2(program.state() == QProcess::Running, "the program ended before the notice was read");
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 1);
        errors += program.readAllStandardError();
        QVERIFY2(errors.contains("Trovel Nubi cannot start: the lock file") && errors.contains("is a directory"),
                 errors.constData());
        QVERIFY(!QFile::exists(favoritesPath(dir)));
    }
};

QTEST_MAIN(InstanceLockTest)
#include "tst_instancelock.moc"

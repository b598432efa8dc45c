#include "CompanionAppDelegate.h"
#include "LocalHttpServer.h"
#include "ModalState.h"
#include "RecordingCompanion.h"
#include "RecordingStartupServices.h"
#include "ReportUploader.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <thread>

// The places the reports' stacks must name. Exported and never inlined, so that they keep
// their own frames and names. The crash is a real invalid write: the sanitizers must not turn it
// into a report of their own, nor the compiler into a trap, nor drop it (a write through a null
// pointer is undefined, and the thread-sanitizer build at -O2 did drop it; a volatile one stays).
extern "C" Q_DECL_EXPORT Q_NEVER_INLINE __attribute__((no_sanitize("address", "undefined", "thread"))) void
trovelTestCrashHere()
{
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

// Something after the call keeps an optimised build from turning it into a jump to sleep(),
// which would leave this function out of the stack.
extern "C" Q_DECL_EXPORT Q_NEVER_INLINE void trovelTestHangHere(unsigned seconds)
{
    ::sleep(seconds);
    asm volatile("" ::: "memory");
}

namespace {

const char *const childModeVariable = "TN_REPORT_CHILD";
const char *const reportsVariable = "TN_REPORTS_DIR";
const char *const lockVariable = "TN_LOCK_PATH";

// The report of a hang is slow to pass the filter, so the child has long quit before it is
// written unless quitting waits for it.
class SlowReporting : public RecordingStartupServices
{
public:
    using RecordingStartupServices::RecordingStartupServices;

    void startCrashReporter(const CrashReporterOptions &options) override
    {
        CrashReporterOptions slow = options;
        slow.beforeSend = [filter = options.beforeSend](const ReportEvent &event) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return filter ? filter(event) : std::optional<ReportEvent>(event);
        };
        CrashReporter::start(slow);
    }
};

// A child process: the real start of crash reporting, then a crash or a hang of the main thread.
int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QByteArray mode = qgetenv(childModeVariable);
    CompanionAppDelegate::Configuration configuration;
    configuration.lockPath = qEnvironmentVariable(lockVariable);
    configuration.reportsDirectory = qEnvironmentVariable(reportsVariable);
    QStringList calls;
    SlowReporting services(calls);
    RecordingCompanion companion(calls);
    CompanionAppDelegate delegate(configuration, services, companion);
    if (!delegate.startCompanionApp())
        return 3;
    if (mode == "hang-modal")
        ModalState::beginModalRun();
    QTimer::singleShot(300, [mode] {
        if (mode == "crash")
            trovelTestCrashHere();
        else
            // Well past the 7 s threshold, even on a busy machine; the signal that takes the
            // stack ends the sleep, so the child quits while its report is being written.
            trovelTestHangHere(11);
        QCoreApplication::quit();
    });
    return app.exec();
}

QStringList reportsIn(const QString &folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class CrashReportsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_children = 0;

    QProcess *startChild(const QByteArray &mode, const QString &reports)
    {
        auto *child = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(childModeVariable), QString::fromLatin1(mode));
        environment.insert(QLatin1String(reportsVariable), reports);
        environment.insert(QLatin1String(lockVariable), m_dir.filePath(QStringLiteral("lock-%1").arg(++m_children)));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        child->setProcessEnvironment(environment);
        child->start(QCoreApplication::applicationFilePath());
        return child;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void aCrashWritesAReportWithItsStack()
    {
        const QString reports = m_dir.filePath(QStringLiteral("crash"));
        QProcess *child = startChild("crash", reports);
        QVERIFY(child->waitForFinished(60000));
        QVERIFY(child->exitStatus() == QProcess::CrashExit || child->exitCode() != 0);

        const QStringList files = reportsIn(reports);
        QCOMPARE(files.size(), 1);
        QVERIFY(files.first().startsWith(QStringLiteral("crash-")));
        const QByteArray report = contents(reports + QLatin1Char('/') + files.first());
        QVERIFY2(QRegularExpression(QStringLiteral("^Trovel Nubi crash report\nversion: 0.1\nbuild id: [0-9a-f]{16,}\n"
                                                   "signal: 11 \\(SIGSEGV\\)\nstack:\n#0 0x[0-9a-f]+ in /"))
                     .match(QString::fromUtf8(report))
                     .hasMatch(),
                 report.constData());
        QVERIFY2(report.contains("trovelTestCrashHere"), report.constData());
        QCOMPARE(QFile(reports + QLatin1Char('/') + files.first()).permissions()
                     & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
    }

    // Three children hang at once: a plain hang, one during a modal run (the filter drops it)
    // and one whose reports folder cannot exist (the report is dropped and the program runs on).
    void hangsOfTheMainThread()
    {
        const QString plain = m_dir.filePath(QStringLiteral("hang"));
        const QString modal = m_dir.filePath(QStringLiteral("hang-modal"));
        QFile blocker(m_dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString impossible = blocker.fileName() + QStringLiteral("/reports");

        QProcess *plainChild = startChild("hang", plain);
        QProcess *modalChild = startChild("hang-modal", modal);
        QProcess *droppingChild = startChild("hang", impossible);
        for (QProcess *child : {plainChild, modalChild, droppingChild}) {
            QVERIFY(child->waitForFinished(60000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QVERIFY2(child->exitCode() == 0, child->readAllStandardError().constData());
        }

        const QStringList files = reportsIn(plain);
        QCOMPARE(files.size(), 1);
        QVERIFY(files.first().startsWith(QStringLiteral("hang-")));
        const QByteArray report = contents(plain + QLatin1Char('/') + files.first());
        QVERIFY2(QRegularExpression(QStringLiteral("^Trovel Nubi hang report\nversion: 0.1\nbuild id: [0-9a-f]{16,}\n"
                                                   "hang: The main thread did not answer for 7\\."))
                     .match(QString::fromUtf8(report))
                     .hasMatch(),
                 report.constData());
        QVERIFY2(report.contains("stack of the main thread:\n") && report.contains("trovelTestHangHere"),
                 report.constData());

        QVERIFY(reportsIn(modal).isEmpty());
        QVERIFY(!QFile::exists(impossible));
    }

    // A program built as a release names none of its own functions in a report; the report
    // names each frame's module, offset and build id, which the debug file kept apart turns
    // back into the crashing or hanging function with the README's command.
    void reportsOfAReleaseBuildAreSymbolised_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("function");
        QTest::newRow("crash") << QByteArray("crash") << QStringLiteral("crashInTheReleaseChild");
    }

    void reportsOfAReleaseBuildAreSymbolised()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, function);
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/tn_reportchild");
        const QString debugFile = program + QStringLiteral(".debug");
        QVERIFY(QFile::exists(program) && QFile::exists(debugFile));
        const QString reports = m_dir.filePath(QStringLiteral("release-") + QString::fromLatin1(mode));
        QProcess child;
        child.start(program, {QString::fromLatin1(mode), reports});
        QVERIFY(child.waitForFinished(60000));

        const QStringList files = reportsIn(reports);
        QCOMPARE(files.size(), 1);
        const QString reportPath = reports + QLatin1Char('/') + files.first();
        const QString report = QString::fromUtf8(contents(reportPath));
        QVERIFY2(!report.contains(function), qPrintable(report)); // the program itself cannot name it
        const QRegularExpressionMatch buildId =
            QRegularExpression(QStringLiteral("^build id: ([0-9a-f]{16,})$"), QRegularExpression::MultilineOption)
                .match(report);
        QVERIFY2(buildId.hasMatch(), qPrintable(report));
        const QString canonicalProgram = QFileInfo(program).canonicalFilePath();
        QVERIFY2(report.contains(QStringLiteral("\nmodules:\n"))
                     && report.contains(QLatin1Char('\n') + buildId.captured(1) + QLatin1Char(' ') + canonicalProgram
                                        + QLatin1Char('\n')),
                 qPrintable(report));

        QProcess symbolize;
        symbolize.start(QFINDTESTDATA("../../scripts/symbolize-report"), {reportPath, debugFile});
        QVERIFY(symbolize.waitForFinished(60000));
        QCOMPARE(symbolize.exitCode(), 0);
        const QString symbolized = QString::fromUtf8(symbolize.readAllStandardOutput());
        // The function, right under the frame of the child's own module, with its source line.
        const QRegularExpression frame(QStringLiteral("\n#\\d+ 0x[0-9a-f]+ in %1(?: \\([^()]*\\))?\n        "
                                                      "[^\n]*\\b%2\\([^\n]* at \\S*reportchild\\.cpp:\\d+")
                                           .arg(QRegularExpression::escape(canonicalProgram), function));
        QVERIFY2(frame.match(symbolized).hasMatch(), qPrintable(symbolized));
    }

    void dataSourceNames_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("endpoint"); // empty: refused
        const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("https") << QStringLiteral("https://%1@ingest.example.org/4504123412341234").arg(key)
                               << "https://ingest.example.org/api/4504123412341234/reports";
        QTest::newRow("loopback http") << QStringLiteral("http://%1@127.0.0.1:8080/7").arg(key)
                                       << "http://127.0.0.1:8080/api/7/reports";
        QTest::newRow("remote http") << QStringLiteral("http://%1@ingest.example.org/7").arg(key) << "";
        QTest::newRow("upper-case key") << QStringLiteral("https://%1@ingest.example.org/7").arg(key.toUpper()) << "";
        QTest::newRow("short key") << QStringLiteral("https://0123@ingest.example.org/7") << "";
        QTest::newRow("key with password") << QStringLiteral("https://%1:secret@ingest.example.org/7").arg(key) << "";
        QTest::newRow("project not a number") << QStringLiteral("https://%1@ingest.example.org/abc").arg(key) << "";
        QTest::newRow("project too long")
            << QStringLiteral("https://%1@ingest.example.org/12345678901234567").arg(key) << "";
        QTest::newRow("empty") << QString() << "";
    }

    void dataSourceNames()
    {
        QFETCH(QString, dsn);
        QFETCH(QString, endpoint);
        const std::optional<ReportUploader::Endpoint> parsed = ReportUploader::parseDataSourceName(dsn);
        QCOMPARE(parsed.has_value(), !endpoint.isEmpty());
        if (parsed) {
            QCOMPARE(parsed->url, QUrl(endpoint));
            QCOMPARE(parsed->publicKey, QByteArray("0123456789abcdef0123456789abcdef"));
        }
    }

    // The home folder goes in every form and only as a whole path: "~" where a path begins with
    // it, its user-name component inside a longer path. The user's name stays everywhere else,
    // so that module paths keep naming files the report's reader can find (a user called "lib").
    void personalDataIsRemoved_data()
    {
        QTest::addColumn<QStringList>("homes");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray stack =
            "#2 0x00000001a2b4 in /opt/al/lib/libqt.so (al+0x10)\nhang: did not answer for 7.0 s\n";
        QTest::newRow("given and real home") << QStringList{"/home/al", "/data/users/al"} << QStringLiteral("al")
                                             << "/home/al/x.so /data/users/al/y.so /home/alice/z.so\n" + stack
                                             << "~/x.so ~/y.so /home/alice/z.so\n" + stack;
        QTest::newRow("user named lib")
            << QStringList{"/home/lib"} << QStringLiteral("lib")
            << QByteArray("#0 0x7f00 in /usr/lib/x86_64-linux-gnu/libc.so.6 (libc.so.6+0x2a0)\n"
                          "#1 0x5500 in /home/lib/bin/trovel-nubi\nmodule /lib/ld-linux.so.2 cwd=/home/lib\n")
            << QByteArray("#0 0x7f00 in /usr/lib/x86_64-linux-gnu/libc.so.6 (libc.so.6+0x2a0)\n"
                          "#1 0x5500 in ~/bin/trovel-nubi\nmodule /lib/ld-linux.so.2 cwd=~\n");
        QTest::newRow("home inside a longer path")
            << QStringList{"/home/s"} << QStringLiteral("s")
            << QByteArray("/mnt/backup/home/s/a file:///home/s/b /media/s/USB (/home/s)\n")
            << QByteArray("/mnt/backup/home/<user>/a file:///home/<user>/b /media/s/USB (~)\n");
        QTest::newRow("long name elsewhere")
            << QStringList{"/home/maria"} << QStringLiteral("maria") << QByteArray("/srv/maria-files/x mariadb\n")
            << QByteArray("/srv/maria-files/x mariadb\n");
        QTest::newRow("home at the end, root home")
            << QStringList{"/", "/home/bo"} << QStringLiteral("bo") << QByteArray("in /home/bo") << QByteArray("in ~");
    }

    void personalDataIsRemoved()
    {
        QFETCH(QStringList, homes);
        QFETCH(QString, user);
        QFETCH(QByteArray, report);
        QFETCH(QByteArray, expected);
        QCOMPARE(ReportUploader::withoutPersonalData(report, homes, user), expected);
    }

    // HOME may be a link to where the home folder really is: paths in a report name the latter.
    void aLinkedHomeIsRemovedInBothForms()
    {
        const QString real = m_dir.filePath(QStringLiteral("real-home"));
        const QString link = m_dir.filePath(QStringLiteral("home-link"));
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, link));
        const QByteArray saved = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(link));
        const QByteArray cleaned =
            ReportUploader::withoutPersonalData("#1 0x1 in " + QFile::encodeName(QFileInfo(real).canonicalFilePath())
                                                + "/build/app\n#2 0x2 in " + QFile::encodeName(link) + "/lib/x.so\n");
        qputenv("HOME", saved);
        QCOMPARE(cleaned, QByteArray("#1 0x1 in ~/build/app\n#2 0x2 in ~/lib/x.so\n"));
    }

    void reportsAreSentOnlyToASetService()
    {
        const QString reports = m_dir.filePath(QStringLiteral("outbox"));
        QVERIFY(QDir().mkpath(reports));
        const QByteArray home = QFile::encodeName(QDir::homePath());
        const auto writeReport = [&](const QString &name) {
            QFile file(reports + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Trovel Nubi crash report\nversion: 0.1\nstack:\n" + home + "/build/trovel-nubi(main+0x10)\n");
        };
        writeReport(QStringLiteral("crash-1.txt"));
        writeReport(QStringLiteral("hang-2.txt"));
        writeReport(QStringLiteral("notes.txt")); // not a report: stays

        LocalHttpServer server;
        server.respond(200, "{}", "application/json");

        // Without a data source name nothing leaves.
        ReportUploader silent(QString(), reports);
        QVERIFY(!silent.isEnabled());
        silent.uploadPending();
        QTest::qWait(200);
        QVERIFY(server.requests.isEmpty());
        QCOMPARE(reportsIn(reports).size(), 3);

        // A refusing service keeps the reports for the next start.
        const QString dsn =
            QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:%1/42").arg(server.port());
        server.respond(503, "busy", "text/plain");
        ReportUploader refused(dsn, reports);
        QSignalSpy refusedDone(&refused, &ReportUploader::finished);
        refused.uploadPending();
        QVERIFY(refusedDone.wait(10000));
        QCOMPARE(refusedDone.first().at(1).toInt(), 2);
        QCOMPARE(reportsIn(reports).size(), 3);

        server.requests.clear();
        server.respond(200, "{}", "application/json");
        ReportUploader uploader(dsn, reports);
        QSignalSpy done(&uploader, &ReportUploader::finished);
        uploader.uploadPending();
        QVERIFY(done.wait(10000));
        QCOMPARE(done.first().at(0).toInt(), 2);
        QCOMPARE(server.requests.size(), 2);
        for (const LocalHttpServer::Request &request : std::as_const(server.requests)) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.path, QByteArray("/api/42/reports"));
            QCOMPARE(request.headers.value("x-report-key"), QByteArray("0123456789abcdef0123456789abcdef"));
            QVERIFY(request.body.startsWith("Trovel Nubi crash report"));
            QVERIFY2(!request.body.contains(home) && request.body.contains("~/build/trovel-nubi"),
                     request.body.constData());
        }
        QCOMPARE(reportsIn(reports), QStringList{QStringLiteral("notes.txt")});
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childModeVariable))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    CrashReportsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashreports.moc"

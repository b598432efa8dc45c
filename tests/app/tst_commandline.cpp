// The command line: --help and --version print and end the program without a display, an
// option it does not know ends it with a message and a failure status, and the toolkit's own
// options still reach the toolkit.
#include "BuildSettings.h"
#include "CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class CommandLineTest : public QObject
{
    Q_OBJECT

    static QString programPath()
    {
        // The built program is looked for at ../src/app relative to the test's own folder, so the
        // test depends on that build layout.
        return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi"));
    }

private slots:
    // Each row gives the arguments without the program path (parsesArguments adds one), the
    // expected action and a part of the printed text.
    void parsesArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("text");

        const int run = int(CommandLine::Outcome::Action::Run);
        const int print = int(CommandLine::Outcome::Action::Print);
        const int fail = int(CommandLine::Outcome::Action::Fail);
        // With no arguments the program runs; the empty text matches any output, as contains of an
        // empty string is true.
        QTest::newRow("nothing") << QStringList{} << run << QString();
        // Parsing ends at the first option that prints, so --bogus after --help is never judged.
        QTest::newRow("help first wins") << QStringList{QStringLiteral("--help"), QStringLiteral("--bogus")} << print
                                         << QStringLiteral("Usage: trovel-nubi");
        // -v prints the version line, the same as --version.
        QTest::newRow("short version") << QStringList{QStringLiteral("-v")} << print << QStringLiteral("Trovel Nubi ");
        // The toolkit's options, with their value apart, joined or after two dashes.
        QTest::newRow("toolkit options")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style=Fusion"),
                           QStringLiteral("--display"), QStringLiteral(":1"),        QStringLiteral("-reverse")}
            << run << QString();
        // A toolkit option's value is never read as an option of ours.
        QTest::newRow("value like an option")
            << QStringList{QStringLiteral("-name"), QStringLiteral("--help")} << run << QString();
        // An unknown option fails, and the message quotes it.
        QTest::newRow("unknown long") << QStringList{QStringLiteral("--frobnicate")} << fail
                                      << QStringLiteral("unknown option '--frobnicate'");
        // A toolkit option before it does not excuse an unknown option after it.
        QTest::newRow("unknown after a good one") << QStringList{QStringLiteral("-reverse"), QStringLiteral("-x")}
                                                  << fail << QStringLiteral("unknown option '-x'");
        // Plain arguments such as a path are refused, not opened.
        QTest::newRow("a file") << QStringList{QStringLiteral("/tmp")} << fail
                                << QStringLiteral("unexpected argument '/tmp'");
    }

    void parsesArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, text);
        // The list has the program path first, as QCoreApplication::arguments() gives it, so parse
        // looks from the second entry on.
        arguments.prepend(QStringLiteral("/usr/bin/trovel-nubi"));
        const CommandLine::Outcome outcome = CommandLine::parse(arguments);
        QCOMPARE(int(outcome.action), action);
        QVERIFY2(outcome.text.contains(text), qPrintable(outcome.text));
        // Failures exit with 2; printing and running give 0.
        QCOMPARE(outcome.exitCode, action == int(CommandLine::Outcome::Action::Fail) ? 2 : 0);
    }

    // The program itself, with no display, no bus and no toolkit platform chosen: it answers and
    // ends before it needs any, and touches none of the user's folders.
    void programAnswersWithoutADisplay_data()
    {
        // out is matched in full when it ends with a newline and as a part otherwise; an empty out
        // or err means nothing may be printed there.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("  -v, --version")
                              << QString();
        // The version line is compared exactly, newline included.
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("Trovel Nubi %1\n").arg(BuildSettings::version()) << QString();
        // An unknown option writes nothing to standard output and exactly these two lines to
        // standard error.
        QTest::newRow("unknown") << QStringList{QStringLiteral("--frobnicate")} << 2 << QString()
                                 << QStringLiteral("trovel-nubi: unknown option '--frobnicate'\n"
                                                   "Try 'trovel-nubi --help' for more information.\n");
    }

    void programAnswersWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);

        // One empty temporary folder serves as home and as every XDG folder, so the last check
        // sees any file the program makes.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without display, platform or session bus variables, the program can reach neither a
        // display nor a session bus.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("HOME"), dir.path());
        for (const char *name :
             {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            environment.insert(QLatin1String(name), dir.path());

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(programPath(), arguments);
        // A program that waited for a display or a bus would still be running after two minutes
        // and fail here.
        QVERIFY2(program.waitForFinished(120000), "the program kept running");
        const QString standardOutput = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString standardError = QString::fromLocal8Bit(program.readAllStandardError());
        // Normal exit, not a crash; the exit code is compared next, with standard error shown if
        // it differs.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == exitCode, qPrintable(standardError));
        if (out.isEmpty())
            QCOMPARE(standardOutput, QString());
        else if (out.endsWith(QLatin1Char('\n')))
            QCOMPARE(standardOutput, out);
        else
            QVERIFY2(standardOutput.contains(out), qPrintable(standardOutput));
        // Standard error must match exactly, empty for help and version.
        QCOMPARE(standardError, err);
        // Not even the instance lock or a settings folder was made.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

// Only a QCoreApplication is made, so the test itself needs no display either.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"

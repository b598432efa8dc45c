#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One report before it is kept: what went wrong (a list of exceptions, the first being the
// cause) and the text of the report. Hangs carry one exception whose mechanism type is
// "AppHang".
struct ReportMechanism
{
    QString type;
};

struct ReportException
{
    QString type;
    QString value;
    std::optional<ReportMechanism> mechanism;
};

struct ReportEvent
{
    std::optional<QList<ReportException>> exceptions;
    QString text;
};

struct CrashReporterOptions
{
    // Where reports are sent; empty: they are only kept on this machine.
    QString dataSourceName;
    bool debug = false;
    bool sendDefaultPersonalData = false;
    // Uncaught C++ exceptions end in std::terminate, whose abort is reported as a crash.
    bool reportUncaughtExceptions = true;
    // The main thread answering nothing for this long is a hang.
    double appHangTimeoutSeconds = 7.0;
    // Decides, on the watchdog's thread, whether a hang report is kept: the event itself, or
    // nothing to drop it. Crash reports never pass through it: a signal handler may call nothing
    // that is not async-signal-safe.
    std::function<std::optional<ReportEvent>(const ReportEvent &)> beforeSend;
    QString release;          // the program's version, written into every report
    QString reportsDirectory; // created 0700 when missing
};

// The crash and hang reporter. Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) write a
// report holding the version, the signal and the stack of the crashing thread, then let the
// signal take its course. A watchdog thread asks the main thread's event loop for an answer
// every half second; when none comes within the hang threshold it takes the main thread's stack
// and writes a hang report with the time the loop has been blocked, once per hang. Reports are
// "crash-*.txt" and "hang-*.txt" files in the reports folder. When that folder cannot be
// created or written, reports are dropped and the program runs on.
class CrashReporter
{
public:
    // Starts the reporter once per process (later calls return false and change nothing).
    // Needs a QCoreApplication; call it on the main thread.
    static bool start(const CrashReporterOptions &options);

    // $XDG_STATE_HOME/trovel-nubi/reports
    static QString defaultReportsDirectory();
};

// A program built as a release is: optimised, its functions not exported, its debug information
// moved to a separate file and the program stripped. It starts crash reporting and then crashes
// or hangs its main thread, so that a test can turn its report back into function names.

#include "CrashReporter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <unistd.h>

namespace {

// Kept out of line and ended by something after the call, so that each keeps a frame of its own.
Q_NEVER_INLINE __attribute__((no_sanitize("address", "undefined", "thread"))) void crashInTheReleaseChild()
{
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
    asm volatile("" ::: "memory");
}

Q_NEVER_INLINE void hangInTheReleaseChild(unsigned seconds)
{
    ::sleep(seconds);
    asm volatile("" ::: "memory");
}

} // namespace

// reportchild crash|hang REPORTS-FOLDER
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QByteArray mode = argv[1];
    CrashReporterOptions options;
    options.release = QStringLiteral("0.1");
    options.reportsDirectory = QFile::decodeName(argv[2]);
    options.appHangTimeoutSeconds = 1;
    CrashReporter::start(options);
    QTimer::singleShot(100, [mode] {
        if (mode == "crash")
            crashInTheReleaseChild();
        else
            hangInTheReleaseChild(4);
        QCoreApplication::quit();
    });
    return app.exec();
}

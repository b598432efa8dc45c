#pragma once

// What the benchmarks that drive real dialogs share: they run inside tests/desktop-session (Xvfb,
// a private session bus, AT-SPI and a window manager), re-running themselves there when started
// from a plain shell.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// Set by tests/desktop-session for the programs it runs.
inline bool insideDesktopSession() { return !qEnvironmentVariableIsEmpty("TN_DESKTOP_SESSION"); }

// Re-runs this program inside a private desktop session; returns only when that fails.
inline int runInsideDesktopSession(int argc, char **argv)
{
    // The source folder comes from the build: __FILE__ may be relative to where it was compiled.
    const QString script = QStringLiteral(TN_SOURCE_DIR "/tests/desktop-session");
    if (!QFileInfo(script).isExecutable()) {
        std::fprintf(stderr, "%s: %s not found\n", argv[0], qPrintable(script));
        return 1;
    }
    QByteArray scriptPath = QFile::encodeName(QFileInfo(script).canonicalFilePath());
    std::vector<char *> args{scriptPath.data()};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(scriptPath.constData(), args.data());
    std::perror("exec desktop-session");
    return 1;
}

// Runs the event loop until `condition` holds, checking every `pollMs` and idling `idleUs`
// between turns; the elapsed time of `clock` when it did, or -1 after `ms`. The checks ask the
// X server or the dialog itself: too many would slow down what is measured.
inline double waitFor(const std::function<bool()> &condition, const QElapsedTimer &clock, int ms, int pollMs,
                      int idleUs)
{
    QElapsedTimer limit;
    limit.start();
    QElapsedTimer sinceCheck;
    sinceCheck.start();
    bool first = true;
    while (limit.elapsed() < ms) {
        if (first || sinceCheck.elapsed() >= pollMs) {
            first = false;
            sinceCheck.restart();
            if (condition())
                return double(clock.nsecsElapsed()) / 1e6;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        usleep(useconds_t(idleUs));
    }
    return -1;
}

} // namespace bench

#pragma once

#include <functional>

// SIGTERM (the desktop session ending) and SIGINT (Ctrl+C) as events of the main thread's event
// loop rather than a sudden end: the signal handler only writes the signal's number into a pipe,
// and a socket notifier on the main thread reads it and calls back there, where the program can
// save its settings and quit normally.
class QuitSignals
{
public:
    // Call once, on the main thread, with a QCoreApplication. `onSignal` runs on the main thread
    // with the signal's number each time one arrives. False when the pipe or the handlers cannot
    // be set up (the signals then keep their default action).
    // Lets the signals handled here wait, blocked, until install() is done, so that one that
    // arrives while the program starts (before it can handle it) is not its sudden end. Call it
    // first thing in main(), before any thread starts: the threads started meanwhile keep them
    // blocked, and the main thread takes them.
    static void holdUntilInstalled();
    static bool install(std::function<void(int signal)> onSignal);
};

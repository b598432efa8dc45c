#pragma once

#include <QString>

#include <functional>

// Runs a file-system call that may hang (a dead network mount) on a thread of its own and waits
// for it at most a given time. A call that never returns keeps only its own thread; it is never
// cancelled or joined.
//
// With a non-empty key, at most one call per key is in flight: a caller that finds a call of the
// same key still running waits for that one (up to its own limit) instead of starting another
// thread, so a dead volume costs one stuck thread, not one per question.
class TimedProbe
{
public:
    // True when `call` (or the joined call of the same key) returned within `limitSeconds`.
    // False as well when no thread could be started.
    static bool run(const QString &key, double limitSeconds, std::function<void()> call);

    // Whether a call of `key` is still running (tests and diagnostics).
    static bool isInFlight(const QString &key);
};

#pragma once

#include <QString>

#include <functional>

// How a volume's root answered a stat within a time limit.
enum class MountProbeResult {
    Answered, // it answered (an error other than a connection error included)
    Dead,     // it failed at once with ETIMEDOUT or ENOTCONN
    TimedOut, // it did not answer in time
};

// The errno value of a stat of `path`, or 0 when it succeeds.
using RootStatCall = std::function<int(const QString &path)>;

// Stats the root on a thread of its own and waits at most `limitSeconds`. At most one stat per
// path is in flight: a later call joins the one still running and reads its outcome, so a dead
// root costs one stuck thread however often it is asked about. `statCall` replaces stat() (tests).
// Any thread.
MountProbeResult probeMountRoot(const QString &path, double limitSeconds, RootStatCall statCall = {});

#pragma once

#include <QString>

#include <functional>

// The errno value of a stat of `path`, or 0 when it succeeds.
using RootStatCall = std::function<int(const QString &path)>;

// Whether the root of a network volume fails at once with a connection error (ETIMEDOUT or
// ENOTCONN): a dead mount. The stat runs on a thread of its own; the caller waits at most
// `timeoutSeconds`. A root that does not answer in time is not reported dead by this probe, and
// every other outcome (success, ENOENT, EACCES, ...) is false. Any thread.
bool rootStatFailsFast(const QString &path, double timeoutSeconds);
// The same with the stat replaced (tests).
bool rootStatFailsFast(const QString &path, double timeoutSeconds, RootStatCall statCall);

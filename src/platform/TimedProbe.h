#pragma once

#include <QString>

#include <any>
#include <functional>
#include <optional>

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

    // The value `call` returned within `limitSeconds`, nothing when it did not return in time.
    // A caller that joined a call of the same key gets the value of that call, never one of
    // another caller's; calls of one key must therefore return the same type.
    template<typename T>
    static std::optional<T> value(const QString &key, double limitSeconds, std::function<T()> call)
    {
        const std::optional<std::any> result =
            runForValue(key, limitSeconds, [call = std::move(call)] { return std::any(call()); });
        const T *typed = result ? std::any_cast<T>(&*result) : nullptr;
        return typed ? std::optional<T>(*typed) : std::nullopt;
    }

    // Whether a call of `key` is still running (tests and diagnostics).
    static bool isInFlight(const QString &key);

private:
    static std::optional<std::any> runForValue(const QString &key, double limitSeconds, std::function<std::any()> call);
};

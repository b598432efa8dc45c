#include "TimedProbe.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace {

struct ProbeState
{
    std::mutex lock;
    std::condition_variable finishedSignal;
    bool finished = false;
    std::any result; // what the call returned, set before `finished`
};

struct InFlight
{
    std::mutex lock;
    QHash<QString, std::shared_ptr<ProbeState>> byKey;
};

// Never destroyed: abandoned probe threads may still reach it while the process exits.
InFlight &inFlight()
{
    static InFlight *table = new InFlight;
    return *table;
}

// Takes the call of `key` off the table, unless a later call of the key stands there already.
void forget(const QString &key, const std::shared_ptr<ProbeState> &state)
{
    if (key.isEmpty())
        return;
    InFlight &table = inFlight();
    std::lock_guard guard(table.lock);
    auto it = table.byKey.find(key);
    if (it != table.byKey.end() && it.value() == state)
        table.byKey.erase(it);
}

} // namespace

bool TimedProbe::run(const QString &key, double limitSeconds, std::function<void()> call)
{
    return runForValue(key, limitSeconds,
                       [call = std::move(call)] {
                           call();
                           return std::any();
                       })
        .has_value();
}

std::optional<std::any> TimedProbe::runForValue(const QString &key, double limitSeconds, std::function<std::any()> call)
{
    std::shared_ptr<ProbeState> state;
    bool start = true;
    {
        InFlight &table = inFlight();
        std::lock_guard guard(table.lock);
        if (!key.isEmpty()) {
            auto it = table.byKey.constFind(key);
            if (it != table.byKey.constEnd()) {
                // A call that has returned but whose thread has not yet taken it off the table
                // is no call to join: this caller's own function would never run. Its entry is
                // replaced below.
                std::lock_guard stateGuard(it.value()->lock);
                if (!it.value()->finished) {
                    state = it.value();
                    start = false;
                }
            }
        }
        if (start) {
            state = std::make_shared<ProbeState>();
            if (!key.isEmpty())
                table.byKey.insert(key, state);
        }
    }

    if (start) {
        try {
            std::thread([state, key, call = std::move(call)] {
                ::pthread_setname_np(::pthread_self(), "tn-probe");
                std::any result = call();
                {
                    std::lock_guard guard(state->lock);
                    state->result = std::move(result);
                    state->finished = true;
                }
                state->finishedSignal.notify_all();
                forget(key, state);
            }).detach();
        } catch (const std::system_error &) {
            forget(key, state);
            return std::nullopt;
        }
    }

    // A limit that is no finite positive number means "do not wait"; a huge one is capped.
    const double seconds = limitSeconds > 0 ? std::min(limitSeconds, 1.0e6) : 0.0;
    const auto limit = std::chrono::duration<double>(seconds);
    std::unique_lock guard(state->lock);
    if (!state->finishedSignal.wait_for(guard, limit, [&] { return state->finished; }))
        return std::nullopt;
    return state->result;
}

bool TimedProbe::isInFlight(const QString &key)
{
    InFlight &table = inFlight();
    std::lock_guard guard(table.lock);
    return table.byKey.contains(key);
}

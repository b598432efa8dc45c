#pragma once

#include <chrono>
#include <optional>

// Whether the main thread is at work or waiting for events, readable from any thread at no cost
// to the main thread: the watch sits where the main thread's event loop waits (the poll of the
// GLib main context that Qt's event loop runs on), so an idle program is never woken to tell that
// it is alive. A hang watchdog reads how long the present turn has gone on; with the debug log
// on, each turn that held the main thread 16 ms or more is told there
// ("[MainLoop] a turn held the main thread N ms").
//
// Under an event loop that does not run on GLib's main context nothing is watched, and
// isWatching() says so.
namespace MainLoopWatch {

using Clock = std::chrono::steady_clock;

// Turns at least this long are told in the debug log: one frame at 60 Hz.
inline constexpr std::chrono::milliseconds longTurn{16};

// Watches the main thread's loop from now on, counting the main thread as at work until its loop
// first waits. Call on the main thread, with the application object made; later calls change
// nothing. Answers isWatching().
bool install();

// Whether the main thread's loop is watched.
bool isWatching();

// When the main thread's present turn began; absent while it waits for events (or when nothing
// is watched).
std::optional<Clock::time_point> busySince();

} // namespace MainLoopWatch

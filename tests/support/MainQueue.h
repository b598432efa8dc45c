#pragma once

#include "Dispatch.h"

#include <QTest>

#include <memory>

// Waits until everything posted to the main queue before this call has run: the queue runs its
// work in order, so a marker posted now runs after all of it. A test that asserts that something
// did not happen drains the queue first instead of waiting a while, which could not catch a late
// delivery. False when the marker did not run within ten seconds.
inline bool drainMainQueue()
{
    auto ran = std::make_shared<bool>(false);
    Dispatch::main([ran] { *ran = true; });
    return QTest::qWaitFor([ran] { return *ran; }, 10000);
}

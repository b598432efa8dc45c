#pragma once

// Include in exactly one file of a test program that starts threads.
//
// The distribution's Qt is not built for the thread sanitizer, which therefore cannot see Qt's own
// locking: memory that Qt copies or frees for another thread, and the test library's watchdog
// thread, would be reported. Calls that Qt makes into the C library are treated as uninstrumented;
// everything compiled in this project stays checked. (Hand work between threads through locks the
// sanitizer can see, such as std::mutex, not through Qt's event loop or thread pool.)
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Test.so.6\n";
}
#endif

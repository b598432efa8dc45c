#pragma once

#include "ProcessWide.h"

#include <QObject>

#include <memory>
#include <optional>

// Process-wide state that the hang filter of the crash reporter reads to drop hang reports while
// the main thread is legitimately blocked: the depth of application-modal runs in progress, the
// menus being tracked, and the system uptime at launch. One lock guards the depth and the menus,
// another the launch uptime; the filter never holds both at once.
//
// The state lives in the installed object: a process keeps it in none()'s, kept until the
// process ends (the filter may run late); a test installs a fresh one, which starts as a launch
// does (ModalState::setCurrent: the Scope below brackets a modal run).
class ModalState : public ProcessWide<ModalState>
{
public:
    ModalState();
    ~ModalState();
    ModalState(const ModalState &) = delete;
    ModalState &operator=(const ModalState &) = delete;

    // Brackets an application-modal run (a modal alert, a modal file dialog). The depth never
    // falls below 0: an unbalanced end leaves it at 0.
    static void beginModalRun();
    static void endModalRun();
    static int modalRunDepth();

    // begin on creation, end on destruction.
    class Scope
    {
    public:
        Scope() { beginModalRun(); }
        ~Scope() { endModalRun(); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };

    // A menu started or stopped being tracked. Only objects that are menus (inherit "QMenu")
    // count; anything else, or null, is ignored. Menus are kept by identity and never
    // dereferenced later, so a menu destroyed while tracked is harmless (it stays counted, as a
    // menu whose end never comes).
    static void menuBeganTracking(const QObject *menu);
    static void menuEndedTracking(const QObject *menu);
    static int trackedMenuCount();

    // Records the system uptime once, when crash reporting starts; later calls do nothing.
    static void recordLaunch();
    static void recordLaunch(double uptimeSeconds);
    static std::optional<double> launchUptime();

    // Seconds since the system started (a monotonic clock; only differences are used).
    static double systemUptime();

    // The hang filter: drop while a modal run is in progress, else while a menu is tracked,
    // else within 6.5 seconds of the recorded launch.
    static bool shouldDropHangReport();
    static bool shouldDropHangReport(double nowUptime);

    static ModalState &none();

private:
    struct ModalItems;
    struct LaunchItems;
    static ModalItems &modalItems();
    static LaunchItems &launchItems();

    std::unique_ptr<ModalItems> m_modal;
    std::unique_ptr<LaunchItems> m_launch;
};

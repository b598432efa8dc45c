#pragma once

#include "Accessibility.h"
#include "Scheduler.h"

#include <QList>
#include <QSet>

#include <functional>
#include <memory>

// The walk over an attached dialog for the other processes that draw parts of it (a portal's
// file list, an embedded widget): their content events matter as much as the dialog's own.
//
// The walk asks the dialog up to `budget` questions, which a dialog still being built answers
// slowly, so it runs a slice at a time on the main scheduler: the panel's reveal and the
// dialog's own events never wait behind it. Depth first, every element visited, children read
// down to `maxDepth`, until the budget is spent. Main thread only.
class DialogProcessWalk : public std::enable_shared_from_this<DialogProcessWalk>
{
public:
    // Called once, with the processes other than the host's that own elements of the dialog.
    using Done = std::function<void(const QSet<pid_t> &others)>;

    // How long one slice may hold the main thread (seconds): a dialog still being built takes
    // up to 10 ms to tell an element's children.
    static constexpr double slice = 0.004;
    // How long the requests of one slice may go on (seconds): one element's children may take
    // many round trips, each slow while the dialog lists a large folder. A slice that ran out of
    // this time goes on at the next turn; an element whose read alone does not fit waits as for
    // a dialog that does not answer.
    static constexpr double requestBudget = 0.03;
    // A dialog that does not answer (busy listing a large folder) is asked again after this
    // long, up to so many times for the walk.
    static constexpr double busyRetry = 0.5;
    static constexpr int busyPauses = 40;

    // Starts a walk from `dialog` at the next turn of the event loop. Dropping the last
    // reference to the walk ends it: `done` is then never called.
    static std::shared_ptr<DialogProcessWalk> start(const AXElement &dialog, pid_t host, int budget, int maxDepth,
                                                    Done done);
    ~DialogProcessWalk();

    DialogProcessWalk(const DialogProcessWalk &) = delete;
    DialogProcessWalk &operator=(const DialogProcessWalk &) = delete;

private:
    struct Level
    {
        QList<AXElement> elements;
        qsizetype next = 0;
        int depth = 0;
    };

    DialogProcessWalk(pid_t host, int budget, int maxDepth, Done done);
    void scheduleStep(double delay = 0);
    void step();

    pid_t m_host = 0;
    int m_budget = 0;
    int m_maxDepth = 0;
    Done m_done;
    QList<Level> m_pending; // the elements still to visit, by level, deepest last
    QSet<pid_t> m_others;
    int m_pauses = 0; // waits for a dialog that did not answer
    TaskHandle m_next;
};

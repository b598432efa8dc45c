#pragma once

#include "DirItem.h"
#include "Scheduler.h"
#include "VolumeFacts.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>

class UserDefaults;

// Follows the remembered network locations ("netHistory2"): after a change, and a quiet half
// second, it rechecks the mounted network volumes off the main thread, removes the roots of shares
// that are now hidden, adds roots for mounted shares that may now be shown, and has every tree
// view reload its roots in the section order. The program's assembly owns the one the program
// starts (never stopped).
class HiddenSharesWatch
{
public:
    explicit HiddenSharesWatch(VolumeReads reads = VolumeReads::OffMainThread);
    ~HiddenSharesWatch();
    HiddenSharesWatch(const HiddenSharesWatch &) = delete;
    HiddenSharesWatch &operator=(const HiddenSharesWatch &) = delete;

    // Start-up: observe "netHistory2" in `store` (the standard user defaults when null). Once.
    void observeNetHistory(UserDefaults *store = nullptr);

    // The observation's entry (any thread): hands scheduleHiddenSharesRefresh to the main thread.
    void netHistoryChanged();
    // Main thread: (re)starts the 0.5-second quiet period; a newer change cancels the pending one.
    void scheduleHiddenSharesRefresh();
    // Main thread: collects the shown network roots and starts the recheck.
    void refreshHiddenShares();

    struct Recheck
    {
        QList<QUrl> hide;                    // mounted volumes whose roots go
        QList<QPair<QUrl, DirItemPtr>> show; // mounted volumes and their new roots
    };
    // Utility queue: the mounted network volumes against the roots shown (standardized paths).
    static Recheck recheckNetworkMounts(const QSet<QString> &shownNetworkPaths);
    // Main thread.
    void applyHiddenShares(const Recheck &recheck);

    bool hasPendingRefresh() const { return m_pending.isValid() && !m_pending.isCancelled(); }

private:
    const VolumeReads m_reads; // where the recheck runs
    TaskHandle m_pending;
    UserDefaults *m_store = nullptr;
    quint64 m_observerId = 0;
    std::shared_ptr<HiddenSharesWatch *> m_self; // held weakly by work queued elsewhere
};

#pragma once

#include "DirItem.h"

#include <QList>
#include <QUrl>

// Values a new node starts with provisionally (its tags not read yet, whether it has anything to
// expand only guessed) are settled in the background and applied on the main thread in batches:
// everything that arrives during one turn of the main event loop is applied together, and the
// open trees are updated once per batch, only where something visible changed.

// A child a synchronous load left unprobed, with the URL it was listed under.
struct PendingExpandability
{
    DirItemPtr item;
    QUrl url;
};

struct ExpandabilityResult
{
    DirItemPtr item;
    bool hasSubDirs = false;
    bool error = false;
};

// Probes the pending children concurrently on the probe pool; each result comes back through
// queueExpandabilityResult. Main thread (it snapshots the URLs there).
void probePendingExpandability(const QList<PendingExpandability> &pending);

// Main thread: collects one probe result into the current batch.
void queueExpandabilityResult(const DirItemPtr &item, bool hasSubDirs, bool error);
// Main thread: settles the nodes of one batch and refreshes the views.
void applyExpandabilityResults(const QList<ExpandabilityResult> &results);

// Main thread: stores the read values in the nodes whose read is still pending and redraws the
// rows whose tags, label or (deferred) icon changed, keeping each tree's scroll position.
void applyXattrResults(const QList<QPair<DirItemPtr, DirItem::XattrValues>> &results);

// Tests: the number of reads waiting for the next drain, and whether a drain is scheduled.
qsizetype pendingXattrReadCount();
bool isXattrDrainScheduled();

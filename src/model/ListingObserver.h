#pragma once

#include "ProcessWide.h"

#include <QUrl>

// Told of each folder the tree's loads are about to list, before the listing starts. The
// program runs with none() (it watches nothing); a test installs one for a Scope to count,
// hold back or change the folders as the loads reach them.
class ListingObserver : public ProcessWide<ListingObserver>
{
public:
    virtual ~ListingObserver() = default;

    // On the worker, right before an asynchronous load or a walk down a path lists `folder`.
    virtual void aboutToList(const QUrl &folder) = 0;
    // On the main thread, right before a synchronous load lists `folder`.
    virtual void aboutToListOnMain(const QUrl &folder) = 0;

    // Watches nothing.
    static ListingObserver &none();
    // Whether one that watches is installed (a URL made only for it need not be made otherwise).
    static bool isWatching() { return &current() != &none(); }
};

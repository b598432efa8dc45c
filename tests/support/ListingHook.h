#pragma once

#include "ListingObserver.h"

#include <QUrl>

#include <functional>

// Runs a test's function right before each folder the tree's loads list, for its own lifetime:
// `onWorker` on the worker (asynchronous loads and walks), `onMain` on the main thread
// (synchronous loads). The functions may run on a worker until that load ends: what they reach
// must outlive the hook or be held by them.
class ListingHook final : public ListingObserver
{
public:
    using Call = std::function<void(const QUrl &folder)>;

    explicit ListingHook(Call onWorker, Call onMain = {})
        : m_onWorker(std::move(onWorker))
        , m_onMain(std::move(onMain))
    {
    }

    void aboutToList(const QUrl &folder) override
    {
        if (m_onWorker)
            m_onWorker(folder);
    }
    void aboutToListOnMain(const QUrl &folder) override
    {
        if (m_onMain)
            m_onMain(folder);
    }

private:
    const Call m_onWorker;
    const Call m_onMain;
    Scope m_installed{this};
};

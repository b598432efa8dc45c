/*
 * Supplies the do-nothing observer that none() returns, one function-local instance built on first
 * use.
 */
#include "ListingObserver.h"

namespace {

class NoListingObserver final : public ListingObserver
{
public:
    void aboutToList(const QUrl &) override { }
    void aboutToListOnMain(const QUrl &) override { }
};

} // namespace

ListingObserver &ListingObserver::none()
{
    static NoListingObserver none;
    return none;
}

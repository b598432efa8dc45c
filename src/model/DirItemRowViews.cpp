/*
 * Tells every live outline view, on the main thread, that a node's loading state changed; a load
 * that has just ended also restores remembered expansion and runs a reload that was put off.
 */
#include "DirItem.h"

#include "DirTree.h"
#include "Dispatch.h"
#include "TreeViewService.h"

void DirItem::updateRowViews(bool previousIsPopulating)
{
    // Worked out now, since m_isPopulating may change before the queued block runs.
    const bool finished = previousIsPopulating && !m_isPopulating;
    DirItemPtr self = weak_from_this().lock();
    if (!self)
        return;
    Dispatch::main([self, finished] {
        DirTree &tree = sharedDirTree();
        for (const TreeViewServicePtr &view : tree.liveOutlineViewControllers()) {
            view->updateDisclosure(self.get());
            // A finished load re-expands a row the view remembers as expanded.
            if (finished && view->listsExpandedItem(*self) && !view->isItemExpanded(self))
                view->applyExpandedItemIds();
        }
        // Checked again because a new load may have begun before the block ran.
        if (finished && !self->isPopulating() && self->takeDeferredReload())
            refreshItem(tree.allData, self->idText(), true);
    });
}

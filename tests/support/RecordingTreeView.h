#pragma once

#include "States.h"
#include "TreeViewService.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>

// A tree view that only records what the model asks of it, for tests of the model without an
// outline. Every call is logged in `calls` as one line: the operation's name and its arguments,
// nodes written as their identifier text ("reloadItem home:/h/a"). Answers come from the public
// fields, which a test sets beforehand.
class RecordingTreeView : public TreeViewService
{
public:
    QStringList calls;

    // Answers.
    QStringList expandedIds;          // expandedItemIds()
    QSet<QString> expandedRows;       // identifier texts whose rows report expanded
    DirItemPtr selected;              // selectedItem()
    double scrollOffset = 0;          // verticalScrollOffset()
    bool selectPendingResult = false; // selectPendingSelection()
    bool selectByIdResult = false;    // selectItemById()
    QPointer<States> state;           // global()
    // applyExpandedItemIds() marks every listed id as expanded, as a real outline would.
    bool applyExpands = true;

    // rememberPendingSelection() follows the rule of the real view: first matching pair wins,
    // never over a pending id already held.
    std::optional<QString> pendingSelection;

    // Calls whose line begins with `operation`.
    QStringList callsOf(const QString &operation) const;
    void clear() { calls.clear(); }

    States *global() const override;
    QStringList expandedItemIds() const override;
    void applyExpandedItemIds() override;
    bool isItemExpanded(const DirItemPtr &item) const override;
    void reloadOutlineItem(const DirItemPtr &item, bool reloadChildren) override;
    void updateDisclosure(const DirItem *item) override;
    DirItemPtr selectedItem() const override;
    double verticalScrollOffset() const override;
    void restoreScrollOffset(double offset) override;
    void reloadRoots(const QList<DirItemPtr> &roots) override;
    void reloadAll(bool rebuildRoots) override;
    void reloadItem(const DirItemPtr &item) override;
    bool selectPendingSelection() override;
    bool rememberPendingSelection(const DirItemPtr &selectedNode,
                                  const QList<QPair<DirItemPtr, DirItemPtr>> &renamed) override;
    bool selectItemById(const QString &idText) override;

private:
    void log(const QString &line) const { const_cast<RecordingTreeView *>(this)->calls.append(line); }
};

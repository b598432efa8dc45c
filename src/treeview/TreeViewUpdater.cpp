/*
 * Compares a parent's old and new child lists, each filtered by the visibility rules before and
 * after a settings change, and turns the difference in node ids into single-row removals and
 * insertions on an UpdatableOutline. It then recurses into the expanded rows that stayed, one
 * level at a time. When the outline shows a different number of rows than the old visible list,
 * that level is reloaded whole instead of edited. oldSettings holds the section switches the
 * outline currently reflects; only the top-level call replaces it, and only once its whole descent
 * or reload is done.
 */
#include "TreeViewUpdater.h"

#include "ChildDiff.h"
#include "Preferences.h"
#include "TreeViewDataSource.h"

#include <QHash>
#include <QSet>

#include <algorithm>

TreeViewUpdater::TreeViewUpdater(const PreferencesCopy &settings)
    : oldSettings(settings)
{
}

namespace {

// An absent list gives an empty result, so a node with no child list counts as having no visible
// children.
QList<TreeViewItem> filtered(const std::optional<QList<TreeViewItem>> &items,
                             const std::function<bool(const TreeViewItem &)> &visible)
{
    QList<TreeViewItem> result;
    if (!items)
        return result;
    for (const TreeViewItem &item : *items) {
        if (visible(item))
            result.append(item);
    }
    return result;
}

QList<QUuid> nodeIds(const QList<TreeViewItem> &items)
{
    QList<QUuid> ids;
    ids.reserve(items.size());
    for (const TreeViewItem &item : items)
        ids.append(item.value()->id());
    return ids;
}

// A row that stays, with its children before and after.
struct Pair
{
    std::optional<QList<TreeViewItem>> oldGrandchildren;
    std::optional<QList<TreeViewItem>> newGrandchildren;
    TreeViewItem parent;
};

// The rows of `oldVisible` that stay in `newVisible` (by chain; of two items with one chain the
// first one counts), in the old visible order, so that the descent is the same on every run.
// Short lists, such as each level of a deep folder, are searched without hash tables: the
// descent keeps what each level made until it returns.
QList<Pair> survivors(const QList<TreeViewItem> &oldVisible, const QList<TreeViewItem> &newVisible,
                      const QSet<QUuid> &removedChains)
{
    QList<Pair> pairs;
    // With at most 16 entries on each side, a linear scan is used instead of a hash and a set. For
    // example, 10 old and 12 new items cost about 10·(10+12) comparisons.
    constexpr qsizetype searchedInLine = 16;
    if (oldVisible.size() <= searchedInLine && newVisible.size() <= searchedInLine) {
        for (qsizetype i = 0; i < oldVisible.size(); ++i) {
            const QUuid chain = oldVisible[i].chainId();
            const auto sameChain = [&chain](const TreeViewItem &item) { return item.chainId() == chain; };
            // Skips a chain already met earlier in the old list, so the first occurrence counts as
            // in the hashed branch. Also skips rows removed at this level, even if their chain
            // reappears in the new list, because the outline has already taken those rows out.
            if (std::any_of(oldVisible.cbegin(), oldVisible.cbegin() + i, sameChain) || removedChains.contains(chain))
                continue;
            const auto newItem = std::find_if(newVisible.cbegin(), newVisible.cend(), sameChain);
            if (newItem != newVisible.cend())
                pairs.append({oldVisible[i].wrappedChildren(), newItem->wrappedChildren(), *newItem});
        }
        return pairs;
    }
    QHash<QUuid, const TreeViewItem *> newByChain;
    // Walked backwards, so that of two items with one chain the first one stays.
    for (auto it = newVisible.crbegin(); it != newVisible.crend(); ++it)
        newByChain.insert(it->chainId(), &*it);
    QSet<QUuid> seen;
    for (const TreeViewItem &oldItem : oldVisible) {
        const QUuid chain = oldItem.chainId();
        if (seen.contains(chain))
            continue;
        seen.insert(chain);
        if (removedChains.contains(chain))
            continue;
        // Gives nullptr for a chain that is absent from the new list.
        const TreeViewItem *newItem = newByChain.value(chain);
        if (!newItem)
            continue;
        pairs.append({oldItem.wrappedChildren(), newItem->wrappedChildren(), *newItem});
    }
    return pairs;
}

} // namespace

void TreeViewUpdater::updateChildren(UpdatableOutline &outline, const std::optional<QList<TreeViewItem>> &oldChildren,
                                     const std::optional<QList<TreeViewItem>> &newChildren, const Flags &flags,
                                     const std::optional<TreeViewItem> &parent, bool topLevel)
{
    // There is nothing to compare when neither side has a child list.
    if (!oldChildren && !newChildren)
        return;
    const bool hide = outline.hidesNonDestinations();

    QList<TreeViewItem> oldVisible;
    QList<TreeViewItem> newVisible;
    if (parent) {
        const bool inTrash = parent->value()->isInTrash;
        // "before" uses the flags' old values and oldSettings' text-tag switch, while "after" uses
        // the new values and the current preference. A switch flipped between two updates
        // therefore shows up as a row difference.
        const TreeViewDataSource::ChildVisibility before{
            inTrash, flags.oldShowHiddenDir, flags.oldShowPackages, flags.oldShowZipDir, oldSettings.showTextTags,
            hide};
        const TreeViewDataSource::ChildVisibility after{inTrash,
                                                        flags.newShowHiddenDir,
                                                        flags.newShowPackages,
                                                        flags.newShowZipDir,
                                                        Preferences::value(Settings::showTextTags),
                                                        hide};
        oldVisible = filtered(
            oldChildren, [&](const TreeViewItem &item) { return TreeViewDataSource::isChildVisible(item, before); });
        newVisible = filtered(
            newChildren, [&](const TreeViewItem &item) { return TreeViewDataSource::isChildVisible(item, after); });
    } else {
        const auto before = TreeViewDataSource::RootVisibility::fromCopy(oldSettings, hide);
        const auto after = TreeViewDataSource::rootVisibilityFromSettings(hide);
        oldVisible = filtered(
            oldChildren, [&](const TreeViewItem &item) { return TreeViewDataSource::isRootVisible(item, before); });
        newVisible = filtered(newChildren,
                              [&](const TreeViewItem &item) { return TreeViewDataSource::isRootVisible(item, after); });
    }

    // Only the visible lists are compared, so removal indices are positions in oldVisible and
    // insertion indices are positions in newVisible.
    const ChildDifference difference = childDifference(nodeIds(oldVisible), nodeIds(newVisible));

    // The outline must show what the old list says, or single-row edits would land on wrong rows.
    if (!difference.isEmpty()) {
        // A collapsed parent, or one with no row, answers none, and its edits go ahead unchecked.
        // On a mismatch the whole subtree is reloaded from current data and nothing further runs
        // at this level.
        const std::optional<int> shown = outline.countShownChildRows(parent);
        if (shown && *shown != oldVisible.size()) {
            outline.reloadItem(parent, true);
            if (topLevel)
                oldSettings = Preferences::sectionVisibility();
            return;
        }
    }

    // Reloads the parent's own row when the visible rows change, when its child list appears or
    // disappears, or when the unfiltered lists differ. A change confined to hidden children
    // therefore still refreshes the parent row.
    const QList<TreeViewItem> noItems;
    if (!difference.isEmpty() || oldChildren.has_value() != newChildren.has_value()
        || oldChildren.value_or(noItems) != newChildren.value_or(noItems))
        outline.reloadItem(parent, false);

    QSet<QUuid> removedChains;
    // Removes from the highest index down, so each index still names its old row. Removing index 2
    // first would shift old row 5 to 4.
    for (auto it = difference.removals.crbegin(); it != difference.removals.crend(); ++it) {
        outline.removeItem(*it, parent, oldVisible[*it]);
        removedChains.insert(oldVisible[*it].chainId());
    }
    for (const int index : difference.insertions)
        outline.insertItem(index, parent, newVisible[index]);
    // After the edits the rows match newVisible one for one, which lets each row take its new
    // item.
    outline.adoptChildren(parent, newVisible);

    // Only an expanded parent has child rows whose own children are shown and need updating.
    if (outline.isItemExpanded(parent)) {
        const QList<Pair> pairs = survivors(oldVisible, newVisible, removedChains);
        for (const Pair &pair : pairs)
            updateChildren(outline, pair.oldGrandchildren, pair.newGrandchildren, flags, pair.parent, false);
    }

    // This runs after the descent, because the recursive calls read oldSettings as the "before"
    // state.
    if (topLevel)
        oldSettings = Preferences::sectionVisibility();
}

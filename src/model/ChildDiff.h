#pragma once

#include <QHash>
#include <QList>

#include <algorithm>
#include <vector>

// The smallest set of removals and insertions that turns one child list into another, the children
// compared by key (their ids). Applying it: remove the `removals` offsets of the old list from the
// highest down, then insert the new list's elements at the `insertions` offsets from the lowest up.
// Everything not removed is kept in place, so unchanged children keep their objects.
struct ChildDifference
{
    QList<int> removals;   // offsets in the old list, ascending
    QList<int> insertions; // offsets in the new list, ascending

    bool isEmpty() const { return removals.isEmpty() && insertions.isEmpty(); }
};

// A longest common subsequence of the two lists, found by the Hunt-Szymanski method: every
// (old, new) pair with equal keys feeds a longest-increasing-subsequence pass. With unique keys (the
// normal case for the children of one folder) there is at most one pair per child, so the cost is
// O(n log n) however different the lists are; duplicated keys only add pairs, never a wrong result.
template<typename Key>
ChildDifference childDifference(const QList<Key> &oldKeys, const QList<Key> &newKeys)
{
    ChildDifference result;
    const int oldCount = int(oldKeys.size());
    const int newCount = int(newKeys.size());

    // Equal heads and tails are matched directly; most refreshes change a few children only.
    int head = 0;
    while (head < oldCount && head < newCount && oldKeys[head] == newKeys[head])
        ++head;
    int tail = 0;
    while (tail < oldCount - head && tail < newCount - head
           && oldKeys[oldCount - 1 - tail] == newKeys[newCount - 1 - tail])
        ++tail;
    const int oldEnd = oldCount - tail;
    const int newEnd = newCount - tail;

    QHash<Key, std::vector<int>> positions; // key -> old offsets in the middle part, descending
    positions.reserve(oldEnd - head);
    for (int i = oldEnd - 1; i >= head; --i)
        positions[oldKeys[i]].push_back(i);

    struct Link
    {
        int oldIndex;
        int newIndex;
        int previous; // index into links, -1 at a chain's start
    };
    std::vector<Link> links;
    std::vector<int> pileTops;    // index into links of the top of each pile
    std::vector<int> pileOldTops; // oldIndex of each pile top, ascending
    for (int j = head; j < newEnd; ++j) {
        const auto found = positions.constFind(newKeys[j]);
        if (found == positions.constEnd())
            continue;
        // Descending old offsets, so that one new element never extends a chain of its own.
        for (const int i : *found) {
            const auto pile = std::lower_bound(pileOldTops.begin(), pileOldTops.end(), i);
            const size_t k = size_t(pile - pileOldTops.begin());
            const int previous = k == 0 ? -1 : pileTops[k - 1];
            links.push_back({i, j, previous});
            const int linkIndex = int(links.size()) - 1;
            if (k == pileOldTops.size()) {
                pileOldTops.push_back(i);
                pileTops.push_back(linkIndex);
            } else {
                pileOldTops[k] = i;
                pileTops[k] = linkIndex;
            }
        }
    }

    std::vector<char> oldKept(size_t(oldCount), 0);
    std::vector<char> newKept(size_t(newCount), 0);
    for (int i = 0; i < head; ++i) {
        oldKept[size_t(i)] = 1;
        newKept[size_t(i)] = 1;
    }
    for (int t = 0; t < tail; ++t) {
        oldKept[size_t(oldCount - 1 - t)] = 1;
        newKept[size_t(newCount - 1 - t)] = 1;
    }
    for (int at = pileTops.empty() ? -1 : pileTops.back(); at >= 0; at = links[size_t(at)].previous) {
        oldKept[size_t(links[size_t(at)].oldIndex)] = 1;
        newKept[size_t(links[size_t(at)].newIndex)] = 1;
    }
    for (int i = 0; i < oldCount; ++i)
        if (!oldKept[size_t(i)])
            result.removals.append(i);
    for (int j = 0; j < newCount; ++j)
        if (!newKept[size_t(j)])
            result.insertions.append(j);
    return result;
}

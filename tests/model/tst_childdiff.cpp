#include "ChildDiff.h"

#include <QRandomGenerator>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>

namespace {

// Length of a longest common subsequence by the plain quadratic table.
int lcsLength(const QList<int> &a, const QList<int> &b)
{
    std::vector<std::vector<int>> table(size_t(a.size() + 1), std::vector<int>(size_t(b.size() + 1), 0));
    for (qsizetype i = 1; i <= a.size(); ++i)
        for (qsizetype j = 1; j <= b.size(); ++j)
            table[size_t(i)][size_t(j)] = a[i - 1] == b[j - 1]
                ? table[size_t(i - 1)][size_t(j - 1)] + 1
                : std::max(table[size_t(i - 1)][size_t(j)], table[size_t(i)][size_t(j - 1)]);
    return table[size_t(a.size())][size_t(b.size())];
}

// Applies the difference the way the merge does: removals from the highest offset down, then
// insertions from the lowest up. Returns an empty optional when an offset is out of range.
std::optional<QList<int>> applied(QList<int> list, const ChildDifference &d, const QList<int> &newList)
{
    for (qsizetype k = d.removals.size() - 1; k >= 0; --k) {
        if (d.removals[k] < 0 || d.removals[k] >= list.size())
            return std::nullopt;
        list.removeAt(d.removals[k]);
    }
    for (const int offset : d.insertions) {
        if (offset < 0 || offset > list.size() || offset >= newList.size())
            return std::nullopt;
        list.insert(offset, newList[offset]);
    }
    return list;
}

QList<int> randomList(QRandomGenerator &rng, int length, int alphabet)
{
    QList<int> list;
    for (int i = 0; i < length; ++i)
        list.append(int(rng.bounded(alphabet)));
    return list;
}

// A folder-like pair: unique keys, the new list the old one with some removed, some added and a
// few moved.
std::pair<QList<int>, QList<int>> editedUniqueLists(QRandomGenerator &rng)
{
    const int length = int(rng.bounded(60));
    QList<int> oldList(length);
    std::iota(oldList.begin(), oldList.end(), 0);
    std::shuffle(oldList.begin(), oldList.end(), rng);
    QList<int> newList;
    int nextKey = 1000;
    for (const int key : oldList) {
        const quint32 roll = rng.bounded(10);
        if (roll == 0)
            continue; // removed
        if (roll == 1)
            newList.append(nextKey++); // inserted before it
        newList.append(key);
    }
    for (int moves = int(rng.bounded(3)); moves > 0 && newList.size() > 1; --moves) {
        const int from = int(rng.bounded(int(newList.size())));
        const int to = int(rng.bounded(int(newList.size())));
        newList.move(from, to);
    }
    return {oldList, newList};
}

} // namespace

class TestChildDiff : public QObject
{
    Q_OBJECT

private slots:
    void matchesLcsOracle_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("folder-like edits of unique keys") << 0;
        QTest::newRow("random lists, small alphabet (many duplicates)") << 1;
        QTest::newRow("random lists, large alphabet") << 2;
    }

    void matchesLcsOracle()
    {
        QFETCH(int, kind);
        QRandomGenerator rng(0x5eed + kind);
        for (int round = 0; round < 1500; ++round) {
            QList<int> oldList, newList;
            if (kind == 0) {
                std::tie(oldList, newList) = editedUniqueLists(rng);
            } else {
                const int alphabet = kind == 1 ? 4 : 200;
                oldList = randomList(rng, int(rng.bounded(40)), alphabet);
                newList = randomList(rng, int(rng.bounded(40)), alphabet);
            }
            const ChildDifference d = childDifference(oldList, newList);
            const int lcs = lcsLength(oldList, newList);
            QVERIFY2(std::is_sorted(d.removals.begin(), d.removals.end()), qPrintable(QString::number(round)));
            QVERIFY(std::is_sorted(d.insertions.begin(), d.insertions.end()));
            // Shortest: exactly the elements outside one longest common subsequence change.
            QCOMPARE(d.removals.size(), oldList.size() - lcs);
            QCOMPARE(d.insertions.size(), newList.size() - lcs);
            const auto result = applied(oldList, d, newList);
            QVERIFY(result.has_value());
            QCOMPARE(*result, newList);
            QCOMPARE(d.isEmpty(), oldList == newList);
        }
    }

    void keepsTheMatchedElementsInPlace()
    {
        // The middle element moves to the front: one removal and one insertion, the other two kept.
        const QList<QUuid> a = {QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
        const ChildDifference d = childDifference(QList<QUuid>{a[0], a[1], a[2]}, QList<QUuid>{a[2], a[0], a[1]});
        QCOMPARE(d.removals, QList<int>{2});
        QCOMPARE(d.insertions, QList<int>{0});

        const ChildDifference fromEmpty = childDifference(QList<QUuid>{}, a);
        QCOMPARE(fromEmpty.insertions, (QList<int>{0, 1, 2}));
        QVERIFY(fromEmpty.removals.isEmpty());
    }

    void disjointListsReplaceEverything()
    {
        // A large folder whose every child changed: all removed, all inserted.
        QList<int> oldList(100000), newList(100000);
        std::iota(oldList.begin(), oldList.end(), 0);
        std::iota(newList.begin(), newList.end(), 100000);
        const ChildDifference d = childDifference(oldList, newList);
        QCOMPARE(d.removals.size(), 100000);
        QCOMPARE(d.insertions.size(), 100000);
    }
};

QTEST_GUILESS_MAIN(TestChildDiff)
#include "tst_childdiff.moc"

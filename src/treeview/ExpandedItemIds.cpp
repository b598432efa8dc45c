/*
 * Keeps expanded-row identifier texts as entries of prefix, path and name-based id, with a
 * multi-hash from id to entry position. A lookup finds candidates by id, then confirms each by
 * comparing the two-piece texts, so no joined string is built. Every change drops the cached
 * joined list, which texts() rebuilds on the next read.
 */
#include "ExpandedItemIds.h"

#include "DirItem.h"
#include "Identifiers.h"

#include <algorithm>

namespace {

// A text held in two pieces, read as one without putting it together.
struct Pieces
{
    QStringView first;
    QStringView second;

    qsizetype size() const { return first.size() + second.size(); }
    // Indexes run through first and then on into second: with first "ab" and second "cd", at(3) is
    // second[1], 'd'. i must be below size().
    QChar at(qsizetype i) const { return i < first.size() ? first[i] : second[i - first.size()]; }
    Pieces left(qsizetype n) const
    {
        // When n fits in first, the second piece is left empty; otherwise all of first is kept
        // with the rest taken from second. n must not exceed size().
        if (n <= first.size())
            return {first.first(n), {}};
        return {first, second.first(n - first.size())};
    }
};

bool operator==(Pieces a, Pieces b)
{
    if (a.size() != b.size())
        return false;
    // Compared run by run: each run ends where a piece of either text ends.
    for (;;) {
        if (a.first.isEmpty()) {
            if (a.second.isEmpty())
                return true; // the sizes are equal: b is used up too
            a = {a.second, {}};
        }
        if (b.first.isEmpty())
            b = {b.second, {}};
        const qsizetype n = std::min(a.first.size(), b.first.size());
        if (a.first.first(n) != b.first.first(n))
            return false;
        a.first = a.first.sliced(n);
        b.first = b.first.sliced(n);
    }
}

} // namespace

ExpandedItemIds::ExpandedItemIds(const QStringList &texts)
{
    for (const QString &text : texts)
        append(text);
}

bool ExpandedItemIds::contains(const QString &prefix, const QString &path, const QUuid &id) const
{
    // Several entries may share an id. Each one is confirmed by its full text, so two entries with
    // the same id never count as a match unless their texts are equal.
    for (auto it = m_index.constFind(id); it != m_index.cend() && it.key() == id; ++it) {
        const Entry &entry = m_entries.at(it.value());
        if (Pieces{entry.prefix, entry.path} == Pieces{prefix, path})
            return true;
    }
    return false;
}

bool ExpandedItemIds::contains(const DirItem &node) const { return contains(node.prefix, node.path, node.id()); }

// A plain text is looked up with an empty prefix, as append(QString) stores it. It still equals an
// entry whose prefix and path join to the same text.
bool ExpandedItemIds::contains(const QString &text) const { return contains(QString(), text, nameBasedUUID(text)); }

void ExpandedItemIds::add(Entry entry)
{
    // The recorded position is the one the entry takes by the append below.
    m_index.insert(entry.id, m_entries.size());
    m_entries.append(std::move(entry));
    m_texts.reset();
}

bool ExpandedItemIds::append(const DirItem &node)
{
    if (contains(node))
        return false;
    add({node.prefix, node.path, node.id()});
    return true;
}

bool ExpandedItemIds::append(const QString &text)
{
    const QUuid id = nameBasedUUID(text);
    if (contains(QString(), text, id))
        return false;
    add({QString(), text, id});
    return true;
}

bool ExpandedItemIds::removeWithDescendants(const DirItem &node)
{
    const Pieces text{node.prefix, node.path};
    // Matches the node's own text or any text continuing with "/" right after it. For node "/a/b"
    // it matches "/a/b" and "/a/b/c" but not "/a/bc".
    const auto below = [&](const Entry &entry) {
        const Pieces candidate{entry.prefix, entry.path};
        if (candidate.size() == text.size())
            return candidate == text;
        return candidate.size() > text.size() && candidate.at(text.size()) == QLatin1Char('/')
            && candidate.left(text.size()) == text;
    };
    // When nothing matches, the entries, index and cache stay untouched and the call returns
    // false.
    if (std::none_of(m_entries.cbegin(), m_entries.cend(), below))
        return false;
    m_entries.removeIf(below);
    // Removal shifts positions, so the id index is rebuilt from the remaining entries.
    m_index.clear();
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries.at(i).id, i);
    m_texts.reset();
    return true;
}

const QStringList &ExpandedItemIds::texts() const
{
    if (!m_texts) {
        QStringList texts;
        texts.reserve(m_entries.size());
        for (const Entry &entry : m_entries)
            texts.append(entry.prefix.isEmpty() ? entry.path : entry.prefix + entry.path);
        m_texts = std::move(texts);
    }
    return *m_texts;
}

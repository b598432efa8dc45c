#pragma once

#include <QList>
#include <QMultiHash>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class DirItem;

// The identifier texts (prefix followed by path) of the expanded rows of an outline, in the order
// they were expanded. An entry added for a node shares the node's prefix and path rather than
// copying them, and entries are found by the node's id (the name-based identifier of the text),
// so that opening the rows down a deep path costs each row a constant amount rather than the
// length of its path. Texts are compared exactly: two texts that only normalise alike are two
// entries. Copies share their data until one of them changes.
class ExpandedItemIds
{
public:
    ExpandedItemIds() = default;
    explicit ExpandedItemIds(const QStringList &texts);

    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    bool contains(const DirItem &node) const;
    bool contains(const QString &text) const;
    // Appends the text unless it is listed; false when it was.
    bool append(const DirItem &node);
    bool append(const QString &text);
    // Drops the entries equal to the identifier text of `node` or beginning with it followed by
    // "/"; the others keep their order. False when nothing was dropped.
    bool removeWithDescendants(const DirItem &node);
    // The texts, in order (put together on the first read after a change).
    const QStringList &texts() const;

private:
    // The text is prefix followed by path; an entry made from a text has it all in `path`.
    struct Entry
    {
        QString prefix;
        QString path;
        QUuid id;
    };
    bool contains(const QString &prefix, const QString &path, const QUuid &id) const;
    void add(Entry entry);

    QList<Entry> m_entries;
    QMultiHash<QUuid, qsizetype> m_index; // id -> index in m_entries
    mutable std::optional<QStringList> m_texts;
};

#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class TaggedItemQuery;

// Keeps FileItem::textTagNames() current: the names of the tags without a colour number that the
// items of the tagged-items query carry, sorted. The program's assembly owns the one the program
// starts (never stopped).
class TextTagsWatch
{
public:
    // A watch over `query` (the shared query when null).
    explicit TextTagsWatch(TaggedItemQuery *query = nullptr);
    TextTagsWatch(const TextTagsWatch &) = delete;
    TextTagsWatch &operator=(const TextTagsWatch &) = delete;

    // Main thread, once: starts the query; each of its notifications runs collectTaggedPaths.
    void startTagQuery();
    // Main thread: disables the query's updates and reads the tags of its items off the main thread.
    void collectTaggedPaths();
    // Any thread: the text-tag names the items carry (links in the paths resolved; unreadable and
    // undecodable items skipped; a tag with a line break has a colour number and is left out).
    static QSet<QString> readTextTags(const QStringList &paths);
    // Main thread: publishes the names sorted and enables the query's updates again.
    void publishTextTags(const QSet<QString> &names);

    // The order the names are published in: the file manager's (case-insensitive, digits as
    // numbers), exact text breaking ties.
    static QStringList sortedTagNames(const QSet<QString> &names);

private:
    TaggedItemQuery *m_query;
    std::shared_ptr<TextTagsWatch *> m_self; // held weakly by work queued elsewhere
};

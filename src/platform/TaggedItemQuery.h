#pragma once

#include "ProcessWide.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The files and folders that carry user tags. There is no index of that attribute to ask, so the
// query gathers its results with a bounded crawl of one folder (the home folder) and then keeps
// them current with every item the program itself is told about: the tags it reads while showing
// folders and the tags it writes (noteTaggedItem).
//
// The crawl, on a utility thread, lists folders breadth-first from the root and reads the tags
// attribute of every entry. It stays on the root's file system (other mounts, network shares
// above all, are never touched), never follows a symbolic link, skips hidden folders (names
// beginning with "."), and stops at whichever cap comes first: `maxEntries` entries looked at,
// `maxSeconds` of crawling, `maxResults` tagged items, `maxDepth` folder levels below the root.
// Items past a cap are found only when the program meets them later.
//
// Notifications, on the main thread: once when the crawl has finished ("gathered"), and then
// whenever new items arrive ("updated"), unless updates are disabled; updates that arrive while
// they are disabled are announced once when they are enabled again.
class TaggedItemQuery : public ProcessWide<TaggedItemQuery>
{
public:
    struct Limits
    {
        qint64 maxEntries = 200000;
        double maxSeconds = 15.0;
        qint64 maxResults = 20000;
        int maxDepth = 40;
    };

    struct CrawlResult
    {
        QStringList paths; // tagged items, in crawl order
        qint64 entriesSeen = 0;
        bool stoppedByCap = false; // some cap ended the crawl early
    };

    using Notify = std::function<void()>;

    // Tells the program's query, current(), that `path` carries tags (any thread). Cheap when
    // already known.
    static void noteTaggedItem(const QString &path);
    // Finds nothing and keeps nothing: what current() hands out until the program installs its
    // query over the home folder.
    static TaggedItemQuery &none();

    // A query over `root` ($HOME when empty, read at start()).
    explicit TaggedItemQuery(QString root = {});
    TaggedItemQuery(QString root, Limits limits);
    ~TaggedItemQuery();
    TaggedItemQuery(const TaggedItemQuery &) = delete;
    TaggedItemQuery &operator=(const TaggedItemQuery &) = delete;

    // Starts the crawl once; `notify` runs on the main thread as described above. Main thread.
    void start(Notify notify);
    // The items found so far (paths), first the crawl's, then those noted, each once. Any thread.
    QStringList results() const;
    bool isGathering() const;
    // Main thread.
    void disableUpdates();
    void enableUpdates();
    // Adds one item (any thread).
    void addItem(const QString &path);

    // The crawl itself, synchronous (exposed for tests).
    static CrawlResult crawl(const QString &root, const Limits &limits);

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

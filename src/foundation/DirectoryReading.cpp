#include "DirectoryReading.h"

#include "DebugLog.h"
#include "DirectoryReader.h"
#include "FileNames.h"
#include "FileSystem.h"
#include "PathLiveness.h"
#include "Preferences.h"
#include "Scheduler.h"
#include "SpecialFolders.h"
#include "VolumeChecks.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// ---- names ------------------------------------------------------------------------------------

// How names and paths are decoded: each on its own, and a leading U+FEFF kept as the character it
// is (Qt's decoders drop it as a byte-order mark, which would name another file).
constexpr QStringDecoder::Flags nameDecoding =
    QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;

// The text of a file name, or nothing when its bytes are not valid UTF-8 (such a name cannot be
// turned into a path and back, so no part of the program could reach the entry).
std::optional<QString> decodeName(const char *bytes, qsizetype length)
{
    QStringDecoder strict(QStringDecoder::Utf8, nameDecoding);
    QString text = strict.decode(QByteArrayView(bytes, length));
    if (strict.hasError())
        return std::nullopt;
    return text;
}

QUrl fileUrl(const QString &path, bool isDirectory)
{
    if (isDirectory && !path.endsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(path + QLatin1Char('/'));
    return QUrl::fromLocalFile(path);
}

// Whether the file URL of `path` can be made by setting the path on another file URL: setting
// it in tolerant mode gives what QUrl::fromLocalFile gives, at a fraction of its cost, for an
// absolute path that holds no "%" (the only character the two modes read differently) and does
// not start with "//" (a host's name).
bool takesPathAsIs(QStringView path)
{
    return path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("//"))
        && !path.contains(QLatin1Char('%'));
}

QUrl withPath(const QUrl &urlTemplate, const QString &path)
{
    QUrl url = urlTemplate;
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

// The file URL of `path`, made from a file URL of the same folder.
QUrl childUrl(const QUrl &urlTemplate, const QString &path)
{
    return takesPathAsIs(path) ? withPath(urlTemplate, path) : QUrl::fromLocalFile(path);
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

std::optional<QString> realPath(const QString &path)
{
    const std::optional<QByteArray> resolved = FileSystem::canonicalPath(path);
    if (!resolved)
        return std::nullopt;
    return decodeName(resolved->constData(), resolved->size());
}

// A link's target made absolute against the link's folder and normalised as text: empty
// components and "." dropped, ".." removing the component before it (nothing above "/").
std::optional<QString> normalizedTarget(const QByteArray &target, const QString &linkPath)
{
    std::optional<QString> text = decodeName(target.constData(), target.size());
    if (!text)
        return std::nullopt;
    QString absolute;
    if (text->startsWith(QLatin1Char('/'))) {
        absolute = std::move(*text);
    } else {
        const qsizetype slash = linkPath.lastIndexOf(QLatin1Char('/'));
        absolute = (slash >= 0 ? linkPath.left(slash) : QString()) + QLatin1Char('/') + *text;
    }
    QString out;
    out.reserve(absolute.size() + 1);
    const qsizetype size = absolute.size();
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = absolute.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = size;
        const QStringView component = QStringView(absolute).mid(start, end - start);
        const bool isDot = component.size() == 1 && component[0] == QLatin1Char('.');
        const bool isDotDot =
            component.size() == 2 && component[0] == QLatin1Char('.') && component[1] == QLatin1Char('.');
        if (component.isEmpty() || isDot) {
            // skipped
        } else if (isDotDot) {
            const qsizetype previous = out.lastIndexOf(QLatin1Char('/'));
            out.truncate(previous < 0 ? 0 : previous);
        } else {
            out.append(QLatin1Char('/')).append(component);
        }
        start = end + 1;
    }
    if (out.isEmpty())
        out = QStringLiteral("/");
    return out;
}

// ---- unresponsive link targets ----------------------------------------------------------------

struct LinkProbes
{
    std::mutex lock;
    std::uint64_t checks = 0;   // the serial of the VolumeChecks that found them
    QSet<QString> unresponsive; // targets whose probe timed out and has not returned yet
    std::function<void(const QString &)> reloadHandler;

    // The unresponsive targets the checks `serial` found (locked): forgets those of other checks.
    QSet<QString> &unresponsiveOf(std::uint64_t serial)
    {
        if (checks != serial) {
            checks = serial;
            unresponsive.clear();
        }
        return unresponsive;
    }
};

LinkProbes &linkProbes()
{
    static LinkProbes *probes = new LinkProbes; // abandoned probe threads may outlive main()
    return *probes;
}

struct Signal
{
    std::mutex lock;
    std::condition_variable condition;
    bool signalled = false;
};

void scheduleReload(const QString &folderPath)
{
    Scheduler::main().after(0, [folderPath] {
        std::function<void(const QString &)> handler;
        {
            LinkProbes &probes = linkProbes();
            std::lock_guard guard(probes.lock);
            handler = probes.reloadHandler;
        }
        if (handler)
            handler(folderPath);
    });
}

// Probes `target` (the resolved target of the link at `linkPath`) on a thread of its own for
// the probe limit. A time-out enters the target into the unresponsive set; the probe thread takes
// it out when its call finally returns and then has the link's folder reloaded. `finished` is
// read and written only under the set's lock, so a probe that returns just after the time-out is
// either seen as finished or finds the target already entered.
bool probeLinkTarget(const QString &target, const QString &linkPath)
{
    LinkProbes &probes = linkProbes();
    VolumeChecks &checks = VolumeChecks::current();
    const std::uint64_t serial = checks.serial();
    const double limit = checks.linkTargetLimit();
    {
        std::lock_guard guard(probes.lock);
        if (probes.unresponsiveOf(serial).contains(target))
            return false;
    }

    auto finished = std::make_shared<bool>(false);
    auto signal = std::make_shared<Signal>();
    try {
        std::thread([target, linkPath, finished, signal, touch = checks.linkTargetTouch(target), serial] {
            touch();
            bool wasUnresponsive;
            {
                LinkProbes &probes = linkProbes();
                std::lock_guard guard(probes.lock);
                *finished = true;
                wasUnresponsive = probes.checks == serial && probes.unresponsive.remove(target);
            }
            {
                std::lock_guard guard(signal->lock);
                signal->signalled = true;
            }
            signal->condition.notify_all();
            if (wasUnresponsive)
                scheduleReload(parentOf(linkPath));
        }).detach();
    } catch (const std::system_error &) {
        return false;
    }

    {
        std::unique_lock guard(signal->lock);
        if (signal->condition.wait_for(guard, std::chrono::duration<double>(limit), [&] { return signal->signalled; }))
            return true;
    }
    std::lock_guard guard(probes.lock);
    if (!*finished)
        probes.unresponsiveOf(serial).insert(target);
    return *finished;
}

bool targetResponds(const std::optional<QString> &target, const QString &linkPath)
{
    if (!target)
        return true;
    if (!volumeRootOfPath(*target))
        return true;
    if (!isPathLive(*target))
        return false;
    return probeLinkTarget(*target, linkPath);
}

// ---- listings ---------------------------------------------------------------------------------

// Entries handed out at a time while a large folder is still being read.
constexpr qsizetype listingPartSize = 1024;

FileResult<QList<URLResolution>> mergedListing(const QString &folderPath)
{
    FileResult<QList<QUrl>> urls = contentsWithSpecialFolders(fileUrl(folderPath, true));
    if (!urls)
        return FileResult<QList<URLResolution>>::failure(urls.error());

    QList<URLResolution> result;
    QSet<QString> seen;
    for (const QUrl &u : urls.value()) {
        const QString path = plainPath(u);
        std::optional<std::uint64_t> fileID;
        QString resolved;
        if (const std::optional<FileSystem::Status> st = FileSystem::linkStatus(path); !st) {
            resolved = realPath(path).value_or(path);
        } else {
            fileID = st->fileID;
            if (st->isSymbolicLink) {
                if (!symlinkTargetResponds(path))
                    continue;
                resolved = path;
            } else {
                resolved = realPath(path).value_or(path);
            }
        }
        if (seen.contains(resolved))
            continue;
        if (FileSystem::isDirectory(resolved)) {
            seen.insert(resolved);
            result.append({fileUrl(resolved, true), u, resolved != path && resolved != folderPath, fileID});
        } else {
            if (!archiveKindOfName(resolved.mid(resolved.lastIndexOf(QLatin1Char('/')) + 1)))
                continue;
            seen.insert(resolved);
            result.append({fileUrl(resolved, false), u, resolved != path, fileID});
        }
    }
    return result;
}

// Where a link leads, for the plain listing: the kind of file it reaches, like stat(), and the
// file's canonical path.
struct LinkTarget
{
    bool isDirectory = false;
    QString resolved;
};

// The plain listing shows a link that leads to a folder, or that is named like an archive.
struct WantedLink
{
    bool hasArchiveName = false;
    bool operator()(bool isDirectory) const { return isDirectory || hasArchiveName; }
};

std::optional<LinkTarget> followLink(const FileSystem::FolderLinks &folder, const QByteArray &name, WantedLink wanted)
{
    const std::optional<FileSystem::FolderLinks::Target> target = folder.follow(name, wanted);
    if (!target)
        return std::nullopt;
    std::optional<QString> resolved = decodeName(target->canonicalPath.constData(), target->canonicalPath.size());
    if (!resolved)
        return std::nullopt;
    return LinkTarget{target->isDirectory, std::move(*resolved)};
}

// Whether a link's raw target holds a ".." component.
bool hasDotDotComponent(const QByteArray &target)
{
    qsizetype from = 0;
    while ((from = target.indexOf("..", from)) >= 0) {
        const bool startsComponent = from == 0 || target.at(from - 1) == '/';
        const bool endsComponent = from + 2 == target.size() || target.at(from + 2) == '/';
        if (startsComponent && endsComponent)
            return true;
        from += 2;
    }
    return false;
}

// The folders the links of one listing lead into. The first few on the system's own disk are
// held open, so that the targets in each are looked up from there rather than by their whole
// paths; folders on mounted volumes are not, as an open descriptor would keep the volume from
// being unmounted while the listing waits on other links. Each folder's canonical path is read
// once, when it is first needed.
class TargetFolders
{
public:
    struct Folder
    {
        QString path;
        std::unique_ptr<FileSystem::Folder> handle; // null: targets are looked up by whole paths
        bool canonicalRead = false;
        std::optional<QString> canonical;
    };

    Folder &at(const QString &path)
    {
        auto it = m_folders.find(path);
        if (it != m_folders.end())
            return it->second;
        Folder folder{path, nullptr, false, std::nullopt};
        if (m_held < maxHeld && !volumeRootOfPath(path)) {
            folder.handle = std::make_unique<FileSystem::Folder>(path);
            if (folder.handle->isOpen())
                ++m_held;
            else
                folder.handle.reset();
        }
        return m_folders.emplace(path, std::move(folder)).first->second;
    }

    static const std::optional<QString> &canonicalPath(Folder &folder)
    {
        if (!folder.canonicalRead) {
            folder.canonicalRead = true;
            if (!folder.handle) {
                folder.canonical = realPath(folder.path);
            } else if (const std::optional<QByteArray> bytes = folder.handle->canonicalPath()) {
                folder.canonical = decodeName(bytes->constData(), bytes->size());
            }
        }
        return folder.canonical;
    }

private:
    // Enough for the folders links usually gather in, few enough to leave descriptors to others.
    static constexpr int maxHeld = 32;
    std::unordered_map<QString, Folder> m_folders;
    int m_held = 0;
};

// The short way for the common link whose target holds no ".." component: the lexically
// normalised target then names the same file the kernel reaches, so one lstat of it stands for
// the stat of the link, and its canonical path is the canonical path of its folder and its name.
// Answers nothing when this way cannot decide (a target that is itself a link, or a folder whose
// canonical path cannot be read); an empty LinkTarget with an empty path means "leave the link
// out".
std::optional<LinkTarget> followLexically(const QString &target, TargetFolders &folders, WantedLink wanted)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    TargetFolders::Folder *folder = nullptr;
    std::optional<FileSystem::Status> st;
    if (target == QLatin1String("/")) {
        st = FileSystem::linkStatus(target);
    } else {
        folder = &folders.at(slash > 0 ? target.left(slash) : QStringLiteral("/"));
        st = folder->handle ? folder->handle->linkStatus(QFile::encodeName(target.mid(slash + 1)))
                            : FileSystem::linkStatus(target);
    }
    if (!st)
        return LinkTarget{}; // dangling or unreachable: stat of the link would fail as well
    if (st->isSymbolicLink)
        return std::nullopt;
    if (!wanted(st->isDirectory))
        return LinkTarget{};
    if (!folder)
        return LinkTarget{st->isDirectory, target};
    const std::optional<QString> &canonical = TargetFolders::canonicalPath(*folder);
    if (!canonical)
        return std::nullopt;
    return LinkTarget{st->isDirectory,
                      *canonical == QLatin1String("/") ? target.mid(slash) : *canonical + target.mid(slash)};
}

// The listing of the folder whose path, followed by "/", is `prefix`.
// `byPath`: when given, each child goes there as well, with its path; the plain ones without URLs
// (they are then not in the result).
FileResult<QList<URLResolution>> plainListing(const QString &prefix, const ListingPartHandler *onPart,
                                              const FileSystem::Folder *opened, QList<ListedChildPath> *byPath)
{
    struct Link
    {
        QByteArray name;
        QString path;
        std::uint64_t fileID;
    };
    QList<URLResolution> result;
    std::vector<Link> links;
    const auto folderPath = [&prefix] { return prefix.size() > 1 ? prefix.chopped(1) : prefix; };
    QStringDecoder decoder(QStringDecoder::Utf8, nameDecoding);
    // Names hold no "/": when the folder's path takes the short way to a URL, a child's does
    // unless its name holds a "%". The URLs are then made from a file URL whose path is set
    // anew, so any file URL without a host serves (the folder's own is long in a deep folder).
    const bool prefixTakesPathAsIs = takesPathAsIs(prefix);
    static const QUrl rootTemplate = QUrl::fromLocalFile(QStringLiteral("/"));
    const QUrl urlTemplate = prefixTakesPathAsIs ? rootTemplate : QUrl::fromLocalFile(prefix);
    qsizetype handedOut = 0;

    const auto visit = [&](const DirectoryReader::EntryView &entry) {
        const bool isDirectory = entry.type == DirectoryReader::Directory;
        if (!isDirectory && entry.type != DirectoryReader::SymbolicLink) {
            if (entry.type != DirectoryReader::RegularFile
                || !archiveKindOfName(QByteArrayView(entry.name, qsizetype(entry.nameLength))))
                return true;
        }
        // The child's path decoded straight into one string, with room for the "/" of a folder.
        const qsizetype length = qsizetype(entry.nameLength);
        QString child(prefix.size() + length + 1, Qt::Uninitialized);
        std::copy(prefix.constBegin(), prefix.constEnd(), child.begin());
        QChar *end = decoder.appendToBuffer(child.data() + prefix.size(), QByteArrayView(entry.name, length));
        if (decoder.hasError()) {
            decoder.resetState();
            TN_DEBUG(QStringLiteral("listChildren: skipped a name that is not UTF-8 in ") + folderPath());
            return true;
        }
        child.truncate(end - child.constData());
        if (entry.type == DirectoryReader::SymbolicLink) {
            links.push_back({QByteArray(entry.name, qsizetype(entry.nameLength)), std::move(child), entry.fileID});
            return true;
        }
        if (byPath) {
            ListedChildPath &added = byPath->emplaceBack();
            added.entry.fileID = entry.fileID;
            added.path = std::move(child);
            added.isDirectory = isDirectory;
            added.isEntry = true;
            return true;
        }
        if (isDirectory)
            child.append(QLatin1Char('/'));
        URLResolution &added = result.emplaceBack();
        added.url = prefixTakesPathAsIs && !std::memchr(entry.name, '%', entry.nameLength)
            ? withPath(urlTemplate, child)
            : QUrl::fromLocalFile(child);
        added.oldUrl = added.url;
        added.fileID = entry.fileID;
        if (onPart && result.size() - handedOut >= listingPartSize) {
            (*onPart)(handedOut, result);
            handedOut = result.size();
        }
        return true;
    };
    const int error =
        opened ? DirectoryReader::forEach(*opened, ".", visit) : DirectoryReader::forEach(folderPath(), visit);
    if (error != 0)
        return FileResult<QList<URLResolution>>::failure(error);
    if (links.empty())
        return result;

    const FileSystem::FolderLinks folder =
        opened ? FileSystem::FolderLinks(*opened) : FileSystem::FolderLinks(folderPath());
    if (!folder.isOpen())
        return result; // the folder went away after it was read: its links with it

    // A link is left out when its target was listed already: a folder or archive read directly
    // above (their paths are the prefix and a name), or the target of an earlier link. The names
    // read directly are gathered only when some link leads back into this folder.
    const qsizetype directCount = byPath ? byPath->size() : result.size();
    std::optional<QSet<QString>> directNames;
    QSet<QString> linkTargets;
    linkTargets.reserve(qsizetype(links.size()));
    TargetFolders targetFolders;
    for (const Link &link : links) {
        std::optional<QString> target;
        const std::optional<QByteArray> raw = folder.readLink(link.name);
        if (raw)
            target = normalizedTarget(*raw, link.path);
        if (!targetResponds(target, link.path))
            continue;
        const WantedLink wanted{archiveKindOfName(QByteArrayView(link.name)).has_value()};
        std::optional<LinkTarget> followed;
        if (target && !hasDotDotComponent(*raw))
            followed = followLexically(*target, targetFolders, wanted);
        if (!followed)
            followed = followLink(folder, link.name, wanted);
        if (!followed || followed->resolved.isEmpty())
            continue;
        const QString &resolved = followed->resolved;
        if (linkTargets.contains(resolved))
            continue;
        if (resolved.size() > prefix.size() && resolved.startsWith(prefix)
            && resolved.indexOf(QLatin1Char('/'), prefix.size()) < 0) {
            if (!directNames) {
                directNames.emplace();
                directNames->reserve(directCount);
                for (qsizetype i = 0; i < directCount; ++i) {
                    if (byPath) {
                        directNames->insert(byPath->at(i).path.mid(prefix.size()));
                        continue;
                    }
                    QString childPath = result.at(i).url.toLocalFile();
                    if (childPath.size() > 1 && childPath.endsWith(QLatin1Char('/')))
                        childPath.chop(1);
                    directNames->insert(childPath.mid(prefix.size()));
                }
            }
            if (directNames->contains(resolved.mid(prefix.size())))
                continue;
        }
        linkTargets.insert(resolved);
        const QUrl url =
            childUrl(urlTemplate,
                     followed->isDirectory && resolved != QLatin1String("/") ? resolved + QLatin1Char('/') : resolved);
        const QUrl oldUrl = prefixTakesPathAsIs && !link.name.contains('%') ? withPath(urlTemplate, link.path)
                                                                            : QUrl::fromLocalFile(link.path);
        result.append({url, oldUrl, resolved != link.path, link.fileID});
        if (byPath)
            byPath->append(ListedChildPath::of(result.constLast()));
    }
    return result;
}

} // namespace

namespace {

FileResult<QList<URLResolution>> listFolder(const QString &urlPath, const ListingPartHandler *onPart,
                                            const FileSystem::Folder *opened, QList<ListedChildPath> *byPath = nullptr);

} // namespace

FileResult<QList<URLResolution>> listChildren(const QUrl &folder)
{
    return listFolder(folder.path(), nullptr, nullptr);
}

FileResult<QList<URLResolution>> listChildren(const QUrl &folder, const ListingPartHandler &onPart)
{
    return listFolder(folder.path(), onPart ? &onPart : nullptr, nullptr);
}

FileResult<QList<URLResolution>> listChildren(const QUrl &folder, const FileSystem::Folder &opened,
                                              const ListingPartHandler &onPart)
{
    return listFolder(folder.path(), onPart ? &onPart : nullptr, &opened);
}

FileResult<QList<URLResolution>> listChildrenOfPath(const QString &folderPath, const FileSystem::Folder *opened)
{
    FileResult<QList<ListedChildPath>> listing = listChildPathsOfPath(folderPath, opened);
    if (!listing)
        return FileResult<QList<URLResolution>>::failure(listing.error());
    QList<URLResolution> result;
    result.reserve(listing.value().size());
    for (const ListedChildPath &child : listing.value()) {
        URLResolution &entry = result.emplaceBack(child.entry);
        if (!entry.isResolved) {
            entry.url = child.url();
            entry.oldUrl = entry.url;
        }
    }
    return result;
}

FileResult<QList<ListedChildPath>> listChildPathsOfPath(const QString &folderPath, const FileSystem::Folder *opened)
{
    if (!folderPath.startsWith(QLatin1Char('/')))
        return QList<ListedChildPath>();
    QList<ListedChildPath> children;
    FileResult<QList<URLResolution>> listing = listFolder(
        folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/'), nullptr, opened, &children);
    if (!listing)
        return FileResult<QList<ListedChildPath>>::failure(listing.error());
    return children;
}

QUrl ListedChildPath::url() const
{
    if (entry.isResolved || !entry.url.isEmpty())
        return entry.url;
    static const QUrl rootTemplate = QUrl::fromLocalFile(QStringLiteral("/"));
    return childUrl(rootTemplate, isDirectory && path != QLatin1String("/") ? path + QLatin1Char('/') : path);
}

ListedChildPath ListedChildPath::of(const URLResolution &resolution)
{
    ListedChildPath child{resolution,
                          resolution.url.isLocalFile() ? resolution.url.toLocalFile() : resolution.url.path(), false};
    child.isDirectory = child.path.endsWith(QLatin1Char('/'));
    while (child.path.size() > 1 && child.path.endsWith(QLatin1Char('/')))
        child.path.chop(1);
    return child;
}

namespace {

// `urlPath`: the path of the folder's directory URL (with its trailing "/").
FileResult<QList<URLResolution>> listFolder(const QString &urlPath, const ListingPartHandler *onPart,
                                            const FileSystem::Folder *opened, QList<ListedChildPath> *byPath)
{
    if (!urlPath.endsWith(QLatin1Char('/')))
        return QList<URLResolution>();

    // The path as cleaning makes it, without cleaning (a copy of the path) when it is clean.
    const QStringView withoutSlash = QStringView(urlPath).chopped(1);
    const QString cleaned = FileSystem::isCleanAbsolutePath(withoutSlash) ? QString() : QDir::cleanPath(urlPath);
    const QStringView standardized = cleaned.isNull() ? withoutSlash : QStringView(cleaned);
    const std::optional<QString> trash = trashFolderPath();
    bool merged = standardized == QLatin1String("/") || (trash && standardized == *trash);
    if (!merged
        && (standardized == QLatin1String("/Applications") || standardized == QLatin1String("/Applications/Utilities")
            || standardized == iCloudDriveRootPath()))
        merged = containersInICloudSetting();
    if (merged) {
        FileResult<QList<URLResolution>> listing = mergedListing(standardized.toString());
        if (byPath && listing) {
            for (const URLResolution &entry : listing.value())
                byPath->append(ListedChildPath::of(entry));
        }
        return listing;
    }

    return plainListing(urlPath, onPart, opened, byPath);
}

// Whether the folder at `urlPath()` (a directory URL's path, with its trailing "/") has anything
// the tree would show; `read(visit)` reads its entries. The path is only made for the links
// among them: in a deep folder it is long.
template<typename UrlPath, typename Read>
SubfolderProbe probeSubfolders(const UrlPath &folderUrlPath, const Read &read)
{
    bool found = false;
    std::vector<QString> linkNames;
    const int error = read([&](const DirectoryReader::EntryView &entry) {
        if (entry.type == DirectoryReader::Directory
            || archiveKindOfName(QByteArrayView(entry.name, qsizetype(entry.nameLength)))) {
            found = true;
            return false;
        }
        if (entry.type == DirectoryReader::SymbolicLink) {
            if (auto name = decodeName(entry.name, qsizetype(entry.nameLength)))
                linkNames.push_back(std::move(*name));
        }
        return true;
    });
    if (found)
        return {true, false};
    if (error != 0)
        return {false, true};

    const QString urlPath = linkNames.empty() ? QString() : folderUrlPath();
    for (const QString &name : linkNames) {
        const QString link = urlPath + name;
        if (!symlinkTargetResponds(link))
            continue;
        const std::optional<FileSystem::Status> st = FileSystem::status(link);
        if (!st)
            continue;
        if (st->isDirectory || archiveKindOfName(name))
            return {true, false};
    }
    return {};
}

} // namespace

SubfolderProbe hasSubfolders(const QUrl &folder)
{
    const QString urlPath = folder.path();
    if (!urlPath.endsWith(QLatin1Char('/')))
        return {};
    return probeSubfolders([&urlPath] { return urlPath; },
                           [&urlPath](const auto &visit) {
                               return DirectoryReader::forEach(urlPath.size() > 1 ? urlPath.chopped(1) : urlPath,
                                                               visit);
                           });
}

SubfolderProbe hasSubfolders(const QUrl &folder, const FileSystem::Folder &parent, const QByteArray &name)
{
    const QString urlPath = folder.path();
    if (!urlPath.endsWith(QLatin1Char('/')))
        return {};
    return probeSubfolders(
        [&urlPath] { return urlPath; },
        [&](const auto &visit) { return DirectoryReader::forEach(parent, name.constData(), visit); });
}

SubfolderProbe hasSubfolders(const QString &folderPath, const FileSystem::Folder &parent, const QByteArray &name)
{
    return probeSubfolders(
        [&folderPath] { return folderPath == QLatin1String("/") ? folderPath : folderPath + QLatin1Char('/'); },
        [&](const auto &visit) { return DirectoryReader::forEach(parent, name.constData(), visit); });
}

std::optional<QList<BulkDirectoryEntry>> bulkReadDirectory(const QString &path)
{
    QList<BulkDirectoryEntry> entries;
    const int error = DirectoryReader::forEach(path, [&](const DirectoryReader::EntryView &entry) {
        if (auto name = decodeName(entry.name, qsizetype(entry.nameLength)))
            entries.append({*name, entry.type, entry.fileID});
        return true;
    });
    if (error != 0)
        return std::nullopt;
    return entries;
}

std::optional<QString> resolveSymlinkPath(const QString &linkPath)
{
    const std::optional<QByteArray> target = FileSystem::readLink(linkPath);
    if (!target)
        return std::nullopt;
    return normalizedTarget(*target, linkPath);
}

bool symlinkTargetResponds(const QString &linkPath) { return targetResponds(resolveSymlinkPath(linkPath), linkPath); }

bool isDirectoryURL(const QUrl &url) { return url.isLocalFile() && FileSystem::isDirectory(plainPath(url)); }

void setReloadNodesShowingPathHandler(std::function<void(const QString &folderPath)> handler)
{
    LinkProbes &probes = linkProbes();
    std::lock_guard guard(probes.lock);
    probes.reloadHandler = std::move(handler);
}

#include "DirectoryReading.h"

#include "DebugLog.h"
#include "DirectoryReader.h"
#include "FileNames.h"
#include "PathLiveness.h"
#include "Scheduler.h"
#include "SpecialFolders.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- names ------------------------------------------------------------------------------------

// The text of a file name, or nothing when its bytes are not valid UTF-8 (such a name cannot be
// turned into a path and back, so no part of the program could reach the entry).
std::optional<QString> decodeName(const char *bytes, qsizetype length)
{
    QString text = QString::fromUtf8(bytes, length);
    if (!text.contains(QChar::ReplacementCharacter))
        return text;
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = strict.decode(QByteArrayView(bytes, length));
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

// The path of a URL without trailing "/" (except for "/" itself).
QString plainPath(const QUrl &url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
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
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::optional<QString> text = decodeName(resolved, qsizetype(qstrlen(resolved)));
    std::free(resolved);
    return text;
}

bool statPath(const QString &path, struct stat *st)
{
    return ::stat(QFile::encodeName(path).constData(), st) == 0;
}

bool containersInICloud()
{
    const QVariant value = UserDefaults::standard().object(QStringLiteral("containersInICloud"));
    return value.typeId() == QMetaType::Bool ? value.toBool() : true;
}

// ---- unresponsive link targets ----------------------------------------------------------------

struct LinkProbes {
    std::mutex lock;
    QSet<QString> unresponsive; // targets whose probe timed out and has not returned yet
    std::function<void(const QString &)> call; // test replacement of stat()
    double limit = 2.0;
    std::function<void(const QString &)> reloadHandler;
};

LinkProbes &linkProbes()
{
    static LinkProbes *probes = new LinkProbes; // abandoned probe threads may outlive main()
    return *probes;
}

struct Signal {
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
    std::function<void(const QString &)> call;
    double limit;
    {
        std::lock_guard guard(probes.lock);
        if (probes.unresponsive.contains(target))
            return false;
        call = probes.call;
        limit = probes.limit;
    }

    auto finished = std::make_shared<bool>(false);
    auto signal = std::make_shared<Signal>();
    try {
        std::thread([target, linkPath, finished, signal, call] {
            if (call) {
                call(target);
            } else {
                struct stat st;
                (void)::stat(QFile::encodeName(target).constData(), &st);
            }
            bool wasUnresponsive;
            {
                LinkProbes &probes = linkProbes();
                std::lock_guard guard(probes.lock);
                *finished = true;
                wasUnresponsive = probes.unresponsive.remove(target);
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
        probes.unresponsive.insert(target);
    return *finished;
}

// ---- listings ---------------------------------------------------------------------------------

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
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            resolved = realPath(path).value_or(path);
        } else {
            fileID = std::uint64_t(st.st_ino);
            if (S_ISLNK(st.st_mode)) {
                if (!symlinkTargetResponds(path))
                    continue;
                resolved = path;
            } else {
                resolved = realPath(path).value_or(path);
            }
        }
        if (seen.contains(resolved))
            continue;
        struct stat target;
        const bool isDirectory = statPath(resolved, &target) && S_ISDIR(target.st_mode);
        if (isDirectory) {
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

FileResult<QList<URLResolution>> plainListing(const QString &path)
{
    struct Link {
        QString path;
        std::uint64_t fileID;
    };
    QList<URLResolution> result;
    QSet<QString> seen;
    std::vector<Link> links;
    const QString prefix = path == QLatin1String("/") ? path : path + QLatin1Char('/');

    const int error = DirectoryReader::forEach(path, [&](const DirectoryReader::EntryView &entry) {
        const bool isDirectory = entry.type == DirectoryReader::Directory;
        if (!isDirectory && entry.type != DirectoryReader::SymbolicLink) {
            if (entry.type != DirectoryReader::RegularFile
                || !archiveKindOfName(QByteArrayView(entry.name, qsizetype(entry.nameLength))))
                return true;
        }
        const std::optional<QString> name = decodeName(entry.name, qsizetype(entry.nameLength));
        if (!name) {
            TN_DEBUG(QStringLiteral("listChildren: skipped a name that is not UTF-8 in ") + path);
            return true;
        }
        QString child = prefix + *name;
        if (entry.type == DirectoryReader::SymbolicLink) {
            links.push_back({std::move(child), entry.fileID});
            return true;
        }
        result.append({fileUrl(child, isDirectory), fileUrl(child, isDirectory), false, entry.fileID});
        seen.insert(std::move(child));
        return true;
    });
    if (error != 0)
        return FileResult<QList<URLResolution>>::failure(error);

    for (const Link &link : links) {
        if (!symlinkTargetResponds(link.path))
            continue;
        struct stat st;
        if (!statPath(link.path, &st))
            continue; // dangling, a loop, or unreadable
        const bool isDirectory = S_ISDIR(st.st_mode);
        if (!isDirectory && !archiveKindOfName(link.path.mid(link.path.lastIndexOf(QLatin1Char('/')) + 1)))
            continue;
        const std::optional<QString> resolved = realPath(link.path);
        if (!resolved || seen.contains(*resolved))
            continue;
        seen.insert(*resolved);
        result.append({fileUrl(*resolved, isDirectory), QUrl::fromLocalFile(link.path), *resolved != link.path,
                       link.fileID});
    }
    return result;
}

} // namespace

FileResult<QList<URLResolution>> listChildren(const QUrl &folder)
{
    const QString urlPath = folder.path();
    if (!urlPath.endsWith(QLatin1Char('/')))
        return QList<URLResolution>();

    const QString standardized = QDir::cleanPath(urlPath);
    const std::optional<QString> trash = trashFolderPath();
    bool merged = standardized == QLatin1String("/") || (trash && standardized == *trash);
    if (!merged && (standardized == QLatin1String("/Applications")
                    || standardized == QLatin1String("/Applications/Utilities")
                    || standardized == iCloudDriveRootPath()))
        merged = containersInICloud();
    if (merged)
        return mergedListing(standardized);

    QString path = urlPath;
    if (path.size() > 1)
        path.chop(1);
    return plainListing(path);
}

SubfolderProbe hasSubfolders(const QUrl &folder)
{
    const QString urlPath = folder.path();
    if (!urlPath.endsWith(QLatin1Char('/')))
        return {};
    QString path = urlPath;
    if (path.size() > 1)
        path.chop(1);
    const QString prefix = path == QLatin1String("/") ? path : path + QLatin1Char('/');

    bool found = false;
    std::vector<QString> links;
    const int error = DirectoryReader::forEach(path, [&](const DirectoryReader::EntryView &entry) {
        if (entry.type == DirectoryReader::Directory
            || archiveKindOfName(QByteArrayView(entry.name, qsizetype(entry.nameLength)))) {
            found = true;
            return false;
        }
        if (entry.type == DirectoryReader::SymbolicLink) {
            if (auto name = decodeName(entry.name, qsizetype(entry.nameLength)))
                links.push_back(prefix + *name);
        }
        return true;
    });
    if (found)
        return {true, false};
    if (error != 0)
        return {false, true};

    for (const QString &link : links) {
        if (!symlinkTargetResponds(link))
            continue;
        struct stat st;
        if (!statPath(link, &st))
            continue;
        if (S_ISDIR(st.st_mode) || archiveKindOfName(link.mid(link.lastIndexOf(QLatin1Char('/')) + 1)))
            return {true, false};
    }
    return {};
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
    // Read the whole target, however long: a buffer that comes back full may have cut it.
    const QByteArray link = QFile::encodeName(linkPath);
    QByteArray buffer(1024, Qt::Uninitialized);
    ssize_t length;
    for (;;) {
        length = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
        if (length < 1)
            return std::nullopt;
        if (length < buffer.size())
            break;
        if (buffer.size() >= 1024 * 1024)
            return std::nullopt;
        buffer.resize(buffer.size() * 4);
    }
    std::optional<QString> target = decodeName(buffer.constData(), qsizetype(length));
    if (!target)
        return std::nullopt;

    QString absolute = *target;
    if (!absolute.startsWith(QLatin1Char('/'))) {
        const qsizetype slash = linkPath.lastIndexOf(QLatin1Char('/'));
        absolute = (slash >= 0 ? linkPath.left(slash) : QString()) + QLatin1Char('/') + absolute;
    }
    QStringList components;
    for (const QString &component : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String("."))
            continue;
        if (component == QLatin1String("..")) {
            if (!components.isEmpty())
                components.removeLast();
            continue;
        }
        components.append(component);
    }
    return QLatin1Char('/') + components.join(QLatin1Char('/'));
}

bool symlinkTargetResponds(const QString &linkPath)
{
    const std::optional<QString> target = resolveSymlinkPath(linkPath);
    if (!target)
        return true;
    if (!volumeRootOfPath(*target))
        return true;
    if (!isPathLive(*target))
        return false;
    return probeLinkTarget(*target, linkPath);
}

bool isDirectoryURL(const QUrl &url)
{
    struct stat st;
    return url.isLocalFile() && statPath(plainPath(url), &st) && S_ISDIR(st.st_mode);
}

void setReloadNodesShowingPathHandler(std::function<void(const QString &folderPath)> handler)
{
    LinkProbes &probes = linkProbes();
    std::lock_guard guard(probes.lock);
    probes.reloadHandler = std::move(handler);
}

void setLinkTargetProbeForTesting(std::function<void(const QString &target)> call, double limitSeconds)
{
    LinkProbes &probes = linkProbes();
    std::lock_guard guard(probes.lock);
    probes.limit = call ? limitSeconds : 2.0;
    probes.call = std::move(call);
    probes.unresponsive.clear();
}

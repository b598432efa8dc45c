#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The plain questions the layers above ask of the file system, so that only this layer makes
// the calls. Paths are encoded with QFile::encodeName. Blocking; any thread.
namespace FileSystem {

struct Status
{
    bool isDirectory = false;
    bool isSymbolicLink = false;
    std::uint64_t fileID = 0; // the inode number
};

// Whether QDir::cleanPath gives `path` back unchanged: absolute, without an empty, "." or ".."
// component, and without a "/" at the end unless it is "/". Reads the text once, copies nothing.
bool isCleanAbsolutePath(QStringView path);

// stat (links followed); nothing when the call fails.
std::optional<Status> status(const QString &path);
// lstat (a link itself); nothing when the call fails.
std::optional<Status> linkStatus(const QString &path);

// Whether stat succeeds (links followed).
bool exists(const QString &path);
// Whether lstat succeeds: a dangling link counts.
bool existsNoFollow(const QString &path);
// Whether `path` is a folder (links followed).
bool isDirectory(const QString &path);
// Whether the folder can be opened for listing.
bool canListFolder(const QString &path);
// access() for reading, for writing, or for existence only; the answers of the real user.
bool isReadable(const QString &path);
bool isWritable(const QString &path);
bool isAccessible(const QString &path);

// realpath: the canonical path's bytes, or nothing when it cannot be worked out.
std::optional<QByteArray> canonicalPath(const QString &path);
// The whole target of the symbolic link at `path`; nothing for an error or an empty target.
std::optional<QByteArray> readLink(const QString &path);

// Makes the folder (mode 0777 before the umask). 0 when it was made or a folder stands there
// already; else the errno value, EEXIST when something else than a folder has the name.
int makeFolder(const QString &path);

// A folder held open so that names in it are looked up from there: the kernel walks the folder's
// own path once, not once for each name (the links of a folder often lead into one other folder).
class Folder
{
public:
    explicit Folder(const QString &path);
    // Opens the entry `name` (one path component) of `parent` as a folder, looked up from the
    // parent's descriptor: the kernel walks one name rather than the whole path. Links are
    // followed, as in a path. Not open when `parent` is not.
    Folder(const Folder &parent, const QByteArray &name);
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // False when the folder could not be opened (it does not exist, is no folder, or no
    // descriptor was left).
    bool isOpen() const { return m_folder >= 0; }

    // lstat of the entry `name` (one path component) of the folder.
    std::optional<Status> linkStatus(const QByteArray &name) const;

    // The canonical path of the folder that was opened, as the kernel names it through /proc;
    // without /proc, realpath() of the path it was opened by. Nothing when neither can tell.
    std::optional<QByteArray> canonicalPath() const;

    // Whether `path` names this very folder now (same device and inode): false once the folder,
    // or a folder above it, was renamed or replaced after it was opened.
    bool isAt(const QString &path) const;

    // The path the folder was opened by (for a folder opened in another: that one's path and
    // the name), encoded.
    const QByteArray &path() const { return m_path; }
    // The descriptor (O_PATH), for the readers of this layer; -1 when not open.
    int descriptor() const { return m_folder; }

private:
    QByteArray m_path;
    int m_folder = -1;
};

// The symbolic links of one folder, looked up by name relative to one descriptor of the folder,
// so that the kernel walks the folder's own path once for all of them.
class FolderLinks
{
public:
    explicit FolderLinks(const QString &folderPath);
    // The links of a folder already open.
    explicit FolderLinks(const Folder &folder);
    ~FolderLinks();
    FolderLinks(const FolderLinks &) = delete;
    FolderLinks &operator=(const FolderLinks &) = delete;

    // False when the folder could not be opened (it went away, or is no folder).
    bool isOpen() const { return m_folder >= 0; }

    // The whole target of the link `name`; nothing for an error or an empty target.
    std::optional<QByteArray> readLink(const QByteArray &name) const;

    struct Target
    {
        bool isDirectory = false;
        QByteArray canonicalPath;
    };
    // Follows the link `name` like stat does. Nothing when it leads nowhere (dangling, a loop,
    // unreachable), when `wanted(isDirectory)` declines it (before its canonical path is read),
    // or when that path cannot be read. One open with O_PATH walks the link once; the canonical
    // path is then read back from /proc, or, without /proc, from realpath().
    std::optional<Target> follow(const QByteArray &name, const std::function<bool(bool isDirectory)> &wanted) const;

private:
    QByteArray m_path;
    int m_folder = -1;
    int m_procFds = -1;
};

} // namespace FileSystem

/*
 * Reads the kernel's mount table and turns each mount into a MountEntry with the facts a volume
 * needs. parse splits each mountinfo line and undoes its escapes. It classes the file system by
 * type, asks a BlockDeviceInfo for the removability, label and UUID of local devices, and for
 * network mounts builds a URL to mount again with remountUrlFor. The lookups pick entries by mount
 * point, and a path under the GVFS fuse folder gets a MountEntry made from its share folder's name
 * by gvfsShareEntry. ProcessMountTable keeps /proc/self/mountinfo open under a mutex, parses it
 * again only when poll reports a change, and hands out shared pointers so each reader keeps the
 * table it got.
 */
#include "MountTable.h"

#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QUrlQuery>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Loop devices carry disk images; they are treated like a removable disk.
constexpr quint32 loopMajor = 7;

// The type sets are read by the mount watcher's thread, which may still be parsing while the
// process exits: they are never destroyed, so exit cannot free them under it.
const QSet<QString> &networkTypes()
{
    // Membership is by the exact type string, subtype included. Plain "fuse" is not listed here;
    // isWebDAVType catches the davfs2 mounts of that type.
    static const auto &types = *new const QSet<QString>{
        "nfs",
        "nfs4",
        "cifs",
        "smb3",
        "smbfs",
        "9p",
        "ceph",
        "afs",
        "coda",
        "ncpfs",
        "davfs",
        "glusterfs",
        "lustre",
        "gpfs",
        "beegfs",
        "orangefs",
        "pvfs2",
        "fuse.sshfs",
        "fuse.rclone",
        "fuse.davfs2",
        "fuse.davfs",
        "fuse.glusterfs",
        "fuse.s3fs",
        "fuse.gcsfuse",
        "fuse.curlftpfs",
        "fuse.afpfs",
        "fuse.smbnetfs",
        "fuse.ceph-fuse",
        "fuse.juicefs",
        "fuse.goofys",
        "fuse.blobfuse",
        "fuse.blobfuse2",
        "fuse.sshfs-fuse",
    };
    return types;
}

const QSet<QString> &virtualTypes()
{
    // The GVFS fuse folder is listed as virtual because it has no storage of its own; the shares
    // below it get entries of their own from gvfsShareEntry.
    static const auto &types = *new const QSet<QString>{
        "proc",     "sysfs",      "devtmpfs",        "devpts",      "tmpfs",    "ramfs",       "cgroup",
        "cgroup2",  "securityfs", "pstore",          "efivarfs",    "bpf",      "debugfs",     "tracefs",
        "configfs", "fusectl",    "mqueue",          "hugetlbfs",   "autofs",   "binfmt_misc", "rpc_pipefs",
        "nsfs",     "selinuxfs",  "fuse.gvfsd-fuse", "fuse.portal", "fuse.doc",
    };
    return types;
}

bool isWebDAVType(const QString &fsType, const QString &source)
{
    if (fsType == "davfs" || fsType == "fuse.davfs2" || fsType == "fuse.davfs")
        return true;
    // davfs2 also shows up as a plain fuse mount whose source is the server's address.
    return (fsType == "fuse" || fsType.startsWith("fuse."))
        && (source.startsWith("http://", Qt::CaseInsensitive) || source.startsWith("https://", Qt::CaseInsensitive));
}

// "host", "[v6]" or a bare IPv6 address (with an optional zone) to a URL host; none when empty or
// not a host QUrl accepts.
std::optional<QString> hostText(QString host)
{
    // Brackets around an IPv6 literal are stripped before the probe, so "[::1]" and "::1" give the
    // same host.
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return std::nullopt;
    // QUrl is the judge here. A host it rejects leaves the URL invalid or the host empty, and a
    // host it accepts is returned as QUrl gives it back.
    QUrl probe;
    probe.setScheme("smb");
    probe.setHost(host, QUrl::DecodedMode);
    if (!probe.isValid() || probe.host().isEmpty())
        return std::nullopt;
    return probe.host();
}

std::optional<QUrl> makeUrl(const QString &scheme, const QString &host, const QString &path, const QString &user = {},
                            int port = -1)
{
    const auto h = hostText(host);
    if (!h)
        return std::nullopt;
    QUrl url;
    url.setScheme(scheme);
    if (!user.isEmpty())
        url.setUserName(user, QUrl::DecodedMode);
    url.setHost(*h, QUrl::DecodedMode);
    // Only a positive port is set, so -1, gvfsFolderUrl's value for no port, leaves the URL
    // without one.
    if (port > 0)
        url.setPort(port);
    // An empty path becomes "/" and a relative one gets a leading slash, so "share" and "/share"
    // give the same URL path.
    QString p = path.isEmpty() ? QStringLiteral("/") : path;
    if (!p.startsWith('/'))
        p.prepend('/');
    url.setPath(p, QUrl::DecodedMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Splits "host:/path" or "[v6]:/path" at the colon that ends the host.
std::optional<std::pair<QString, QString>> splitHostColonPath(const QString &text)
{
    if (text.startsWith('[')) {
        const int close = text.indexOf(']');
        // For "[fe80::1]:/export", close is 8 and the text splits into "[fe80::1]" and "/export".
        // A closing bracket not followed by ':' is rejected.
        if (close < 0 || close + 1 >= text.size() || text.at(close + 1) != ':')
            return std::nullopt;
        return std::make_pair(text.left(close + 1), text.mid(close + 2));
    }
    // A bare IPv6 address holds colons itself; the path begins at the first ":/".
    int colon = text.indexOf(":/");
    // For "fe80::1:/export" the first ":/" is at 7, which gives host "fe80::1". With no ":/" the
    // last colon is used, so "host:export" splits into "host" and "export". A leading colon or no
    // colon at all is rejected.
    if (colon < 0)
        colon = text.lastIndexOf(':');
    if (colon <= 0)
        return std::nullopt;
    return std::make_pair(text.left(colon), text.mid(colon + 1));
}

QString decodeUdevName(const QString &name)
{
    // udev writes unsafe characters of labels as \xHH.
    QByteArray out;
    const QByteArray in = name.toUtf8();
    for (int i = 0; i < in.size(); ++i) {
        // For "Data\x20Disk", the two hex digits after the x are read as 0x20 and appended as one
        // byte, and i skips past them, giving "Data Disk". Bytes are gathered first so that
        // escaped UTF-8 sequences rejoin before decoding.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

QString lastComponent(const QString &path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

// ---- block devices ----

SysfsBlockDeviceInfo::SysfsBlockDeviceInfo(QString sysRoot, QString devDiskRoot)
    : m_sysRoot(std::move(sysRoot))
    , m_devDiskRoot(std::move(devDiskRoot))
{
}

static QString sysDevicePath(const QString &sysRoot, quint32 major, quint32 minor)
{
    // /sys/dev/block/<major>:<minor> is a symlink into the device tree, and its canonical path
    // names the device, e.g. ending in .../sdb/sdb1 for a partition. The result is empty when no
    // such device exists.
    const QFileInfo link(QStringLiteral("%1/dev/block/%2:%3").arg(sysRoot).arg(major).arg(minor));
    if (!link.exists())
        return {};
    return link.canonicalFilePath();
}

std::optional<bool> SysfsBlockDeviceInfo::isRemovable(quint32 major, quint32 minor) const
{
    QString device = sysDevicePath(m_sysRoot, major, minor);
    if (device.isEmpty())
        return std::nullopt;
    // Loop devices count as removable without any flag being read.
    if (major == loopMajor || lastComponent(device).startsWith("loop"))
        return true;
    // A partition's flags live on its disk, one folder up.
    if (QFileInfo::exists(device + "/partition"))
        device = QFileInfo(device).path();
    // The disk's removable attribute must read exactly "1". A missing or unreadable file falls
    // through to the bus check below.
    QFile removable(device + "/removable");
    if (removable.open(QIODevice::ReadOnly) && removable.readAll().trimmed() == "1")
        return true;
    // USB disks often report themselves as fixed; the bus tells the truth.
    return device.contains("/usb");
}

std::optional<QString> SysfsBlockDeviceInfo::linkNameFor(const QString &folder, quint32 major, quint32 minor) const
{
    const QString device = sysDevicePath(m_sysRoot, major, minor);
    if (device.isEmpty())
        return std::nullopt;
    const QString deviceName = lastComponent(device);
    const QDir dir(m_devDiskRoot + '/' + folder);
    // Each link in the folder is followed, and its target's last component (e.g. "sdb1") is
    // compared with the sysfs device name. Links are listed by name, so when two point to the
    // device, the first by name wins.
    const auto names = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString target = QFile::symLinkTarget(dir.filePath(name));
        if (!target.isEmpty() && lastComponent(target) == deviceName)
            return decodeUdevName(name);
    }
    return std::nullopt;
}

std::optional<QString> SysfsBlockDeviceInfo::label(quint32 major, quint32 minor) const
{
    return linkNameFor(QStringLiteral("by-label"), major, minor);
}

std::optional<QString> SysfsBlockDeviceInfo::uuid(quint32 major, quint32 minor) const
{
    return linkNameFor(QStringLiteral("by-uuid"), major, minor);
}

const BlockDeviceInfo &BlockDeviceInfo::system()
{
    // Built on first use with the default roots /sys and /dev/disk.
    static const SysfsBlockDeviceInfo info;
    return info;
}

// ---- parsing ----

QString MountTable::unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    // The field "/mnt/Data\040Disk" yields "/mnt/Data Disk". A backslash is decoded only when
    // three octal digits follow it; otherwise it is copied as is. Bytes are gathered first so
    // multi-byte UTF-8 names decode whole.
    for (int i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool octal = digits.size() == 3;
            for (char d : digits)
                octal = octal && d >= '0' && d <= '7';
            if (octal) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QString::fromUtf8(out);
}

bool MountTable::isNetworkType(const QString &fsType) { return networkTypes().contains(fsType); }

bool MountTable::isVirtualType(const QString &fsType) { return virtualTypes().contains(fsType); }

std::optional<QUrl> MountTable::remountUrlFor(const QString &fsType, const QString &source)
{
    if (fsType == "cifs" || fsType == "smb3" || fsType == "smbfs") {
        QString unc = source;
        unc.replace('\\', '/');
        if (!unc.startsWith("//"))
            return std::nullopt;
        unc = unc.mid(2);
        const int slash = unc.indexOf('/');
        const QString host = slash < 0 ? unc : unc.left(slash);
        const QString path = slash < 0 ? QString() : unc.mid(slash);
        return makeUrl(QStringLiteral("smb"), host, path);
    }
    if (fsType == "nfs" || fsType == "nfs4") {
        const auto parts = splitHostColonPath(source);
        if (!parts)
            return std::nullopt;
        // nfs sources are "host:/path"; splitHostColonPath finds the right colon even when the
        // host is an IPv6 address.
        return makeUrl(QStringLiteral("nfs"), parts->first, parts->second);
    }
    if (fsType == "fuse.sshfs" || fsType == "fuse.sshfs-fuse") {
        QString text = source;
        QString user;
        // The user name ends at the last '@' before the host, which begins before any ':' or '['.
        int limit = text.size();
        for (QChar c : {QChar(':'), QChar('[')}) {
            const int i = text.indexOf(c);
            if (i >= 0)
                limit = std::min(limit, i);
        }
        // at > 0 ignores an '@' at the very start, which would leave an empty user name.
        const int at = limit > 0 ? text.lastIndexOf('@', limit - 1) : -1;
        if (at > 0) {
            user = text.left(at);
            text = text.mid(at + 1);
        }
        const auto parts = splitHostColonPath(text);
        if (!parts)
            return std::nullopt;
        QString path = parts->second;
        // A relative path starts in the user's home folder on the server.
        if (!path.isEmpty() && !path.startsWith('/'))
            path = "/~/" + path;
        return makeUrl(QStringLiteral("sftp"), parts->first, path, user);
    }
    if (isWebDAVType(fsType, source)) {
        // The source is taken as the URL itself, parsed strictly, and kept only when it is http or
        // https with a host.
        const QUrl url(source, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
            return std::nullopt;
        return url;
    }
    return std::nullopt;
}

std::optional<QUrl> MountTable::gvfsFolderUrl(const QString &folderName)
{
    const int colon = folderName.indexOf(':');
    if (colon <= 0)
        return std::nullopt;
    const QString type = folderName.left(colon);
    QHash<QString, QString> keys;
    const QStringList pairs = folderName.mid(colon + 1).split(',', Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const int eq = pair.indexOf('=');
        if (eq <= 0)
            return std::nullopt;
        keys.insert(pair.left(eq), QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8()));
    }
    bool portOk = false;
    // A missing or non-numeric port leaves portOk false, so no port is set.
    const int port = keys.value("port").toInt(&portOk);
    const int portOrNone = portOk ? port : -1;
    const QString user = keys.value("user");
    if (type == "smb-share") {
        if (!keys.contains("share"))
            return std::nullopt;
        return makeUrl("smb", keys.value("server"), '/' + keys.value("share"), user, portOrNone);
    }
    if (type == "afp-volume") {
        if (!keys.contains("volume"))
            return std::nullopt;
        return makeUrl("afp", keys.value("host"), '/' + keys.value("volume"), user, portOrNone);
    }
    // "ftpis" is mapped to the ftps scheme, and the other FTP and SFTP types keep their own name
    // as the scheme.
    if (type == "sftp" || type == "ftp" || type == "ftps" || type == "ftpis")
        return makeUrl(type == "ftpis" ? "ftps" : type, keys.value("host"), keys.value("prefix"), user, portOrNone);
    if (type == "dav" || type == "davs") {
        // davs, or dav with ssl=true, gives https; otherwise http.
        const bool ssl = type == "davs" || keys.value("ssl") == "true";
        return makeUrl(ssl ? "https" : "http", keys.value("host"), keys.value("prefix"), user, portOrNone);
    }
    if (type == "nfs")
        return makeUrl("nfs", keys.value("host"), keys.value("prefix"), user, portOrNone);
    return std::nullopt;
}

// In a line such as "29 1 8:1 / /home rw,relatime shared:1 - ext4 /dev/sda1 rw", the fields before
// "-" are id, parent, major:minor, root, mount point, options and any optional fields. After it
// come type, source and super options.
MountTable MountTable::parse(const QByteArray &mountInfo, const BlockDeviceInfo &devices)
{
    MountTable table;
    const QList<QByteArray> lines = mountInfo.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        const int dash = fields.indexOf("-");
        // The separator must follow at least the six fixed fields and be followed by type and
        // source. Lines failing that, or whose ids or device numbers do not parse, are dropped.
        if (dash < 6 || fields.size() < dash + 3)
            continue;
        MountEntry e;
        bool ok1 = false, ok2 = false;
        e.mountId = fields[0].toInt(&ok1);
        e.parentId = fields[1].toInt(&ok2);
        const QList<QByteArray> device = fields[2].split(':');
        bool ok3 = device.size() == 2, ok4 = false;
        if (ok3) {
            e.major = device[0].toUInt(&ok3);
            e.minor = device[1].toUInt(&ok4);
        }
        if (!ok1 || !ok2 || !ok3 || !ok4)
            continue;
        e.root = unescape(fields[3]);
        e.mountPoint = unescape(fields[4]);
        // Only absolute mount points are kept, because every lookup below compares paths that
        // begin with '/'.
        if (!e.mountPoint.startsWith('/'))
            continue;
        e.mountOptions = QString::fromUtf8(fields[5]).split(',', Qt::SkipEmptyParts);
        e.fsType = unescape(fields[dash + 1]);
        e.source = unescape(fields[dash + 2]);
        // Either the mount or the file system itself can be read-only: a read-only medium (a disc
        // image, a file system the kernel switched to read-only after an error) mounted "rw" still
        // takes no writes.
        const bool superblockReadOnly = fields.size() > dash + 3 && fields[dash + 3].split(',').contains("ro");
        e.readOnly = e.mountOptions.contains("ro") || superblockReadOnly;

        e.isBind = e.root != "/";
        e.isNetwork = isNetworkType(e.fsType) || isWebDAVType(e.fsType, e.source);
        // Network is decided first and wins: an entry marked network is never also marked virtual.
        e.isVirtual = !e.isNetwork && isVirtualType(e.fsType);
        e.isWebDAV = isWebDAVType(e.fsType, e.source);
        // Network mounts are ejectable and not internal whatever device numbers they carry. Only
        // other mounts with a nonzero major ask for block device facts, so a major-0 mount such as
        // tmpfs keeps the defaults: internal, not ejectable, no label.
        if (e.isNetwork) {
            e.isInternal = false;
            e.isEjectable = true;
            e.remountUrl = remountUrlFor(e.fsType, e.source);
        } else if (e.major != 0) {
            // When sysfs does not know the device, only a loop major counts as removable.
            const bool removable = devices.isRemovable(e.major, e.minor).value_or(e.major == loopMajor);
            e.isInternal = !removable;
            e.isEjectable = removable;
            e.label = devices.label(e.major, e.minor);
            e.uuid = devices.uuid(e.major, e.minor);
        }
        // The root mount is named by its label when it has one, else "File System". Other mounts
        // fall back to their folder's name when the label is missing or empty, e.g. "/media/usb"
        // gives "usb".
        if (e.mountPoint == "/")
            e.name = e.label.value_or(QStringLiteral("File System"));
        else
            e.name = e.label && !e.label->isEmpty() ? *e.label : lastComponent(e.mountPoint);
        table.m_entries.append(e);
    }
    return table;
}

// ---- lookups ----

static QString cleanedPath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // Most paths asked about are clean already: they are shared rather than cleaned again.
    return FileSystem::isCleanAbsolutePath(path) ? path : QDir::cleanPath(path);
}

std::optional<MountEntry> MountTable::entryAt(const QString &path) const
{
    const QString p = cleanedPath(path);
    // Scanning from the end returns the latest line among those sharing a mount point, which is
    // the mount on top.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if (it->mountPoint == p)
            return *it;
    }
    return std::nullopt;
}

std::optional<QString> MountTable::gvfsRoot() const
{
    // With several GVFS mounts, the last one listed wins.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if (it->fsType == "fuse.gvfsd-fuse")
            return it->mountPoint;
    }
    return std::nullopt;
}

std::optional<MountEntry> MountTable::gvfsShareEntry(const MountEntry &gvfs, const QString &shareFolder) const
{
    // The share folder's type is the part before its first colon; a name without one is not a
    // share.
    const int colon = shareFolder.indexOf(':');
    if (colon <= 0)
        return std::nullopt;
    const QString type = shareFolder.left(colon);
    // google-drive and onedrive count as network here, but gvfsFolderUrl makes no URL for them, so
    // their remountUrl stays empty.
    static const auto &networkShareTypes = *new const QSet<QString>{
        "smb-share", "afp-volume", "sftp", "ftp", "ftps", "ftpis", "dav", "davs", "nfs", "google-drive", "onedrive"};
    MountEntry e;
    // The entry made here borrows ids, device numbers, options and read-only state from the GVFS
    // mount. Its mount point is the share folder and its type is "gvfs.<type>".
    e.mountId = gvfs.mountId;
    e.parentId = gvfs.mountId;
    e.major = gvfs.major;
    e.minor = gvfs.minor;
    e.root = "/";
    e.mountPoint = gvfs.mountPoint + '/' + shareFolder;
    e.fsType = "gvfs." + type;
    e.source = shareFolder;
    e.mountOptions = gvfs.mountOptions;
    e.readOnly = gvfs.readOnly;
    e.isNetwork = networkShareTypes.contains(type);
    e.isInternal = false;
    e.isEjectable = true;
    e.isWebDAV = type == "dav" || type == "davs";
    e.remountUrl = gvfsFolderUrl(shareFolder);
    // The folder name holds no display name; the share (or host) stands for it.
    QHash<QString, QString> keys;
    for (const QString &pair : shareFolder.mid(colon + 1).split(',', Qt::SkipEmptyParts)) {
        const int eq = pair.indexOf('=');
        if (eq > 0)
            keys.insert(pair.left(eq), QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8()));
    }
    for (const char *key : {"share", "volume", "host", "server"}) {
        if (!keys.value(key).isEmpty()) {
            e.name = keys.value(key);
            break;
        }
    }
    if (e.name.isEmpty())
        e.name = shareFolder;
    return e;
}

std::optional<MountEntry> MountTable::entryContaining(const QString &path) const
{
    const QString p = cleanedPath(path);
    if (!p.startsWith('/'))
        return std::nullopt;
    const MountEntry *best = nullptr;
    for (const MountEntry &e : m_entries) {
        // "/" contains every path. The '/' added to the prefix test keeps "/media/usb2/x" from
        // matching "/media/usb". Using >= lets a later entry of equal length replace an earlier
        // one, so the top mount wins, as in entryAt.
        const bool contains = e.mountPoint == "/" || p == e.mountPoint || p.startsWith(e.mountPoint + '/');
        if (contains && (!best || e.mountPoint.size() >= best->mountPoint.size()))
            best = &e;
    }
    if (!best)
        return std::nullopt;
    // Below the GVFS folder, the first component after it is the share folder. For
    // "<gvfs>/smb-share:server=nas,share=media/docs" the share entry for
    // "smb-share:server=nas,share=media" is returned. The GVFS folder itself is returned as it is.
    if (best->fsType == "fuse.gvfsd-fuse" && p != best->mountPoint) {
        const QString rest = p.mid(best->mountPoint.size() + 1);
        if (auto share = gvfsShareEntry(*best, rest.section('/', 0, 0)))
            return share;
    }
    return *best;
}

std::optional<MountEntry> MountTable::volumeAt(const QString &path) const
{
    const QString p = cleanedPath(path);
    // An exact mount point is returned before any share folder is looked for.
    if (auto e = entryAt(p))
        return e;
    const int slash = p.lastIndexOf('/');
    // slash <= 0 covers a path with no slash and a path like "/x" whose parent is "/". Neither can
    // be a share folder.
    if (slash <= 0)
        return std::nullopt;
    // A share folder directly inside the GVFS folder: the parent is looked for among the GVFS
    // entries only, without making its path.
    const QStringView parentPath = QStringView(p).first(slash);
    // Only the top entry at the parent is checked. If it is not the GVFS folder, the path is an
    // ordinary folder and not a volume.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if (it->mountPoint == parentPath)
            return it->fsType == "fuse.gvfsd-fuse" ? gvfsShareEntry(*it, p.mid(slash + 1)) : std::nullopt;
    }
    return std::nullopt;
}

// ---- the process's table ----

QByteArray MountTable::readMountInfo()
{
    // O_CLOEXEC keeps the descriptor from passing into programs started with exec.
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text = readMountInfo(fd);
    ::close(fd);
    return text;
}

QByteArray MountTable::readMountInfo(int fd)
{
    QByteArray text;
    // Rewinding first lets one kept descriptor be read again on every call.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char buffer[16384];
    // Reads to the end of the file and retries after a signal interrupt. On any other error, the
    // text read so far is returned.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    return text;
}

namespace {

// The table of this process, parsed again only when the kernel flags the file as changed.
class ProcessMountTable final : public MountTableSource
{
public:
    std::shared_ptr<const MountTable> table() override
    {
        // The mutex guards the descriptor and the cached table, so concurrent callers neither open
        // two descriptors nor parse the table twice.
        QMutexLocker lock(&m_mutex);
        // The descriptor is opened once and kept, because its poll state is what reports changes.
        if (m_fd < 0)
            m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        // Without a descriptor, the last table is returned, or an empty one if none was ever
        // parsed.
        if (m_fd < 0)
            return m_table ? m_table : std::make_shared<const MountTable>();
        bool changed = !m_table;
        if (!changed) {
            // The kernel flags the file when the table changed since it was last read.
            pollfd p{m_fd, POLLPRI, 0};
            // The zero timeout makes this a check that never waits.
            changed = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
        }
        if (changed)
            m_table = std::make_shared<const MountTable>(MountTable::parse(MountTable::readMountInfo(m_fd)));
        return m_table;
    }

private:
    QMutex m_mutex;
    int m_fd = -1;
    std::shared_ptr<const MountTable> m_table;
};

} // namespace

MountTableSource &MountTableSource::none()
{
    // Never destroyed: the mount watcher's thread can still read it while the program exits.
    static MountTableSource &processTable = *new ProcessMountTable;
    return processTable;
}

std::shared_ptr<const MountTable> MountTable::current() { return MountTableSource::current().table(); }

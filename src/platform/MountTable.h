#pragma once

#include "ProcessWide.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

// Facts about block devices that live outside the mount table (sysfs and /dev/disk). Reading them
// never touches a mounted file system.
class BlockDeviceInfo
{
public:
    virtual ~BlockDeviceInfo() = default;
    // The device is removable, hot-pluggable (USB, memory card) or a loop device: it can be ejected
    // and is not internal. None when the device is unknown.
    virtual std::optional<bool> isRemovable(quint32 major, quint32 minor) const = 0;
    virtual std::optional<QString> label(quint32 major, quint32 minor) const = 0;
    virtual std::optional<QString> uuid(quint32 major, quint32 minor) const = 0;

    // The machine's own: /sys/dev/block and /dev/disk/by-label, /dev/disk/by-uuid (roots can be
    // moved for tests).
    static const BlockDeviceInfo &system();
};

class SysfsBlockDeviceInfo : public BlockDeviceInfo
{
public:
    explicit SysfsBlockDeviceInfo(QString sysRoot = QStringLiteral("/sys"),
                                  QString devDiskRoot = QStringLiteral("/dev/disk"));
    std::optional<bool> isRemovable(quint32 major, quint32 minor) const override;
    std::optional<QString> label(quint32 major, quint32 minor) const override;
    std::optional<QString> uuid(quint32 major, quint32 minor) const override;

private:
    std::optional<QString> linkNameFor(const QString &folder, quint32 major, quint32 minor) const;
    QString m_sysRoot;
    QString m_devDiskRoot;
};

// One mounted file system (or one share inside the GVFS folder) with the facts a volume node needs.
struct MountEntry
{
    int mountId = -1;
    int parentId = -1;
    quint32 major = 0;
    quint32 minor = 0;
    QString root;       // folder of the file system that is mounted here ("/" unless a bind)
    QString mountPoint; // unescaped
    QString fsType;     // with subtype: "ext4", "nfs4", "fuse.sshfs"
    QString source;     // unescaped mount source: "/dev/sda1", "//host/share", "host:/path"
    QStringList mountOptions;
    bool readOnly = false;

    bool isNetwork = false;   // nfs, cifs/smb3, 9p, ceph, sshfs, davfs, rclone, GVFS shares, ...
    bool isVirtual = false;   // no storage of its own: proc, sysfs, cgroup, tmpfs, the GVFS root, ...
    bool isBind = false;      // a folder of another file system mounted again (root != "/")
    bool isInternal = true;   // not removable; network volumes are not internal
    bool isEjectable = false; // removable, loop device or network
    bool isWebDAV = false;
    QString name; // label, else the mount folder's name; "/" has its own
    std::optional<QString> label;
    std::optional<QString> uuid;
    std::optional<QUrl> remountUrl;

    bool isLocal() const { return !isNetwork; }
};

// The mounted file systems, parsed from /proc/self/mountinfo. Parsing never stats a mount, so a
// dead network mount cannot hang it.
class MountTable
{
public:
    MountTable() = default;

    // Parses mountinfo text. Malformed lines are skipped.
    static MountTable parse(const QByteArray &mountInfo, const BlockDeviceInfo &devices = BlockDeviceInfo::system());
    // The raw text of /proc/self/mountinfo (empty when it cannot be read).
    static QByteArray readMountInfo();
    // The whole text behind an open mountinfo descriptor, read again from its start. Kept open,
    // one descriptor tells by POLLPRI when the table changed since it was last read.
    static QByteArray readMountInfo(int fd);
    // The table of this process (MountTableSource::current()'s). Any thread.
    static std::shared_ptr<const MountTable> current();

    const QList<MountEntry> &entries() const { return m_entries; }

    // The entry mounted at exactly this path (the last one mounted over it wins).
    std::optional<MountEntry> entryAt(const QString &path) const;
    // The entry whose mount point is the longest one containing the path. A path inside the GVFS
    // folder gets the share folder that holds it as its own volume.
    std::optional<MountEntry> entryContaining(const QString &path) const;
    // The path is the root of a volume (a mount point or a share folder inside the GVFS folder).
    bool isVolumeRoot(const QString &path) const { return volumeAt(path).has_value(); }
    // The volume whose root is this path, GVFS share folders included.
    std::optional<MountEntry> volumeAt(const QString &path) const;

    // --- pieces, exposed for reuse and tests ---
    // Undoes the octal escapes of mountinfo (\040 space, \011 tab, \012 newline, \134 backslash).
    static QString unescape(const QByteArray &field);
    // The URL to mount a network file system again, from its type and source; none when the
    // source is not understood.
    static std::optional<QUrl> remountUrlFor(const QString &fsType, const QString &source);
    // The URL of a share folder of GVFS ("smb-share:server=h,share=s" -> smb://h/s); none when not
    // understood.
    static std::optional<QUrl> gvfsFolderUrl(const QString &folderName);
    static bool isNetworkType(const QString &fsType);
    static bool isVirtualType(const QString &fsType);
    // /run/user/<uid>/gvfs of the mount table's GVFS root, when mounted.
    std::optional<QString> gvfsRoot() const;

private:
    std::optional<MountEntry> gvfsShareEntry(const MountEntry &gvfs, const QString &shareFolder) const;
    QList<MountEntry> m_entries;
};

// Where MountTable::current() takes the table from. Until another source is installed (a test's
// table of its own), the process's own table, read again only after the kernel reported a change.
class MountTableSource : public ProcessWide<MountTableSource>
{
public:
    virtual ~MountTableSource() = default;

    // The table as it is now. Any thread.
    virtual std::shared_ptr<const MountTable> table() = 0;

    // The process's own table (/proc/self/mountinfo). It lives as long as the process: the mount
    // watcher's thread can still read it while the program exits.
    static MountTableSource &none();
};

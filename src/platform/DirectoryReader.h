#pragma once

#include "FileSystem.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Bulk directory reads: the kernel's getdents64 on one descriptor with a large buffer, giving
// each entry's name, type and inode number without a stat per entry. Where the file system
// answers "type unknown", that entry alone is looked up with fstatat (links not followed), so
// folders never silently vanish on such file systems. "." and ".." are never reported.
//
// Entry types use the directory-entry codes: 8 regular file, 4 directory, 10 symbolic link,
// 0 anything else (devices, sockets, pipes, or an entry that could not be looked up).
class DirectoryReader
{
public:
    enum Type : int { Other = 0, Directory = 4, RegularFile = 8, SymbolicLink = 10 };

    // One entry as the kernel gave it; `name` points into the reader's buffer and is valid only
    // during the callback (not NUL-terminated for the caller's purposes: use `nameLength`).
    struct EntryView
    {
        const char *name;
        std::size_t nameLength;
        int type;
        std::uint64_t fileID;
    };

    struct Entry
    {
        QByteArray name; // the raw bytes; not necessarily valid UTF-8
        int type = Other;
        std::uint64_t fileID = 0;
    };

    // Calls `visit` for every entry in the order the file system gives them; `visit` returns
    // false to stop early. Returns 0, or the errno value of the failure (opening the folder,
    // reading it, or EIO for a malformed record). Entries already visited before a failure stay
    // visited; callers that need all-or-nothing use readAll().
    template<typename Visitor>
    static int forEach(const QString &path, Visitor &&visit);
    // The same for the entry `name` of an open folder ("." for the folder itself), looked up from
    // the folder's descriptor rather than by a whole path.
    template<typename Visitor>
    static int forEach(const FileSystem::Folder &folder, const char *name, Visitor &&visit);

    // Every entry, or nothing with `*error` set to the errno value.
    static std::optional<std::vector<Entry>> readAll(const QString &path, int *error = nullptr);

    // The type code of a stat mode (for callers that looked an entry up themselves).
    static int typeOfMode(unsigned mode);

    // Walks `filled` bytes of kernel directory records (linux_dirent64) in `buffer`; entries of
    // unknown type are looked up with fstatat relative to `dirfd`. Returns false when the visitor
    // stopped or a record is malformed (then *error is EIO). The reading loop uses it; tests feed
    // it records of their own.
    template<typename Visitor>
    static bool walkRecords(const char *buffer, long filled, int dirfd, Visitor &visit, int *error);
    // The type of the entry `name` of `dirfd`, looked up without following links.
    static int typeOfEntry(int dirfd, const char *name);

private:
    class Stream;
};

// The reading loop, inline so that the per-entry callback costs no indirect call.
class DirectoryReader::Stream
{
public:
    explicit Stream(const QString &path);
    Stream(int dirfd, const char *name);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    int error() const { return m_error; }
    // Fills the buffer with the next batch; false at the end or on failure (see error()).
    bool fill();
    // Walks the current batch; returns false when the visitor stopped or a record is malformed.
    template<typename Visitor>
    bool walk(Visitor &visit);

private:
    // After the open: the error, or the buffer to read into.
    void startReading();

    int m_fd = -1;
    int m_error = 0;
    char *m_buffer = nullptr;
    long m_filled = 0;
};

template<typename Visitor>
bool DirectoryReader::walkRecords(const char *buffer, long filled, int dirfd, Visitor &visit, int *error)
{
    // Layout of a linux_dirent64 record: u64 inode, s64 offset, u16 record length, u8 type,
    // then the NUL-terminated name.
    constexpr long headerSize = 8 + 8 + 2 + 1;
    constexpr int malformed = 5; // EIO
    long offset = 0;
    while (offset < filled) {
        const char *record = buffer + offset;
        if (filled - offset < headerSize) {
            *error = malformed;
            return false;
        }
        std::uint64_t inode;
        unsigned short length;
        __builtin_memcpy(&inode, record, 8);
        __builtin_memcpy(&length, record + 16, 2);
        const unsigned char rawType = static_cast<unsigned char>(record[18]);
        if (length <= headerSize || offset + length > filled) {
            *error = malformed;
            return false;
        }
        const char *name = record + headerSize;
        const std::size_t maxName = std::size_t(length - headerSize);
        const std::size_t nameLength = __builtin_strnlen(name, maxName);
        if (nameLength == maxName) { // no terminating NUL inside the record
            *error = malformed;
            return false;
        }
        offset += length;
        if (nameLength == 0 || (name[0] == '.' && (nameLength == 1 || (nameLength == 2 && name[1] == '.'))))
            continue;
        int type;
        switch (rawType) {
        case 8: type = RegularFile; break;
        case 4: type = Directory; break;
        case 10: type = SymbolicLink; break;
        case 0: type = typeOfEntry(dirfd, name); break; // DT_UNKNOWN: this file system gives no type
        default: type = Other; break;
        }
        if (!visit(EntryView{name, nameLength, type, inode}))
            return false;
    }
    return true;
}

template<typename Visitor>
bool DirectoryReader::Stream::walk(Visitor &visit)
{
    return walkRecords(m_buffer, m_filled, m_fd, visit, &m_error);
}

template<typename Visitor>
int DirectoryReader::forEach(const QString &path, Visitor &&visit)
{
    Stream stream(path);
    while (stream.fill()) {
        if (!stream.walk(visit))
            break;
    }
    return stream.error();
}

template<typename Visitor>
int DirectoryReader::forEach(const FileSystem::Folder &folder, const char *name, Visitor &&visit)
{
    Stream stream(folder.descriptor(), name);
    while (stream.fill()) {
        if (!stream.walk(visit))
            break;
    }
    return stream.error();
}

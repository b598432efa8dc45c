#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class MountTable;

// What node construction asks of a file beyond its name, the Linux way:
// - hidden: the name begins with "." (there is no hidden flag of its own);
// - application, package: folders are never bundles here;
// - label number: bits 1-3 of byte 9 of the attribute "com.apple.FinderInfo" (32 bytes), the
//   label the file manager of the other layout keeps, 0 when there is none;
// - volume: the path is the root of a volume of the mount table.
struct FileResourceValues
{
    bool isHidden = false;
    bool isApplication = false;
    bool isPackage = false;
    bool isVolume = false;
    std::optional<qint64> labelNumber; // absent when not read
};

class FileMetadata
{
public:
    static constexpr const char *finderInfoAttribute = "com.apple.FinderInfo";

    // Reads the values above; the label only when `readLabel` (it touches the file).
    static FileResourceValues resourceValues(const QString &path, bool readLabel);
    // The same, judging the volume by `mounts` (a caller making many nodes takes one table).
    static FileResourceValues resourceValues(const QString &path, bool readLabel, const MountTable &mounts);

    // The label number 0-7 of a file; 0 when it has none or the attribute cannot be read.
    static qint64 labelNumber(const QString &path);
    // Label number from the attribute's bytes (0 when too short).
    static qint64 labelNumberFromFinderInfo(const QByteArray &finderInfo);
    // The attribute's bytes with the label set (other bits and bytes kept; padded to 32 bytes).
    static QByteArray finderInfoWithLabel(const QByteArray &finderInfo, qint64 label);
    // Sets the label number (0 removes an attribute that then holds only zeros). False on failure,
    // and when the attribute is there but is not the 32 bytes this layout knows: it is left as is.
    static bool setLabelNumber(const QString &path, qint64 label);

    // The birth time of a file in milliseconds since the epoch; nothing when the file system
    // keeps none or the file cannot be read.
    using BirthTimeCall = std::function<std::optional<qint64>(const QString &path)>;

    // Creation time of a volume's root, asked with a time limit since the root may be a dead
    // network mount; absent when unknown or not answered in time. At most one read per root is in
    // flight: while one hangs, later calls wait for it instead of leaving a thread each.
    // `birthTime` replaces the read of the file system (tests).
    static std::optional<QDateTime> rootCreationDate(const QString &rootPath, double limitSeconds = 2.0,
                                                     BirthTimeCall birthTime = {});
};

/*
 * Answers what node construction needs of a file: hidden and volume come from the path and the
 * mount table, and a label number sits in bits 1-3 of byte 9 of an extended attribute that is read
 * and written through ExtendedAttributes. The label helpers work on bytes alone, so they can be
 * checked without a file. rootCreationDate asks for a root's birth time through TimedProbe, so
 * that a dead mount cannot stall the caller.
 */
#include "FileMetadata.h"

#include "DebugLog.h"
#include "ExtendedAttributes.h"
#include "MountTable.h"
#include "TimedProbe.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int finderInfoSize = 32;
constexpr int finderFlagsLowByte = 9;

} // namespace

FileResourceValues FileMetadata::resourceValues(const QString &path, bool readLabel)
{
    return resourceValues(path, readLabel, *MountTable::current());
}

FileResourceValues FileMetadata::resourceValues(const QString &path, bool readLabel, const MountTable &mounts)
{
    FileResourceValues values;
    // The name is what follows the last "/": "/a/.b" gives ".b", which is hidden, while "/" and a
    // path ending in "/" give an empty name, which never is.
    const int slash = path.lastIndexOf('/');
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    values.isHidden = name.startsWith('.');
    values.isVolume = !path.isEmpty() && mounts.isVolumeRoot(path);
    if (readLabel)
        values.labelNumber = labelNumber(path);
    return values;
}

qint64 FileMetadata::labelNumberFromFinderInfo(const QByteArray &finderInfo)
{
    if (finderInfo.size() <= finderFlagsLowByte)
        return 0;
    // Takes bits 1-3 of the byte: 0xFB shifted right once is 0x7D, and masked with 7 it gives
    // label 5.
    return (quint8(finderInfo.at(finderFlagsLowByte)) >> 1) & 0x7;
}

QByteArray FileMetadata::finderInfoWithLabel(const QByteArray &finderInfo, qint64 label)
{
    // Longer input is cut to 32 bytes and shorter input is padded with zeros, so the result is
    // always exactly 32 bytes.
    QByteArray bytes = finderInfo.left(finderInfoSize);
    if (bytes.size() < finderInfoSize)
        bytes.append(QByteArray(finderInfoSize - bytes.size(), '\0'));
    const quint8 old = quint8(bytes.at(finderFlagsLowByte));
    // Only bits 1-3 change. An old byte 0xFF with label 5 gives (0xFF & 0xF1) | 0x0A = 0xFB, and
    // any bits of `label` above 7 are dropped.
    bytes[finderFlagsLowByte] = char((old & ~0x0E) | ((quint8(label) & 0x7) << 1));
    return bytes;
}

qint64 FileMetadata::labelNumber(const QString &path)
{
    const auto bytes = ExtendedAttributes::read(path, QString::fromLatin1(finderInfoAttribute), finderInfoSize);
    return bytes ? labelNumberFromFinderInfo(*bytes) : 0;
}

bool FileMetadata::setLabelNumber(const QString &path, qint64 label)
{
    if (label < 0 || label > 7)
        return false;
    const QString name = QString::fromLatin1(finderInfoAttribute);
    // Only a missing attribute or one of exactly 32 bytes is understood; anything else belongs to
    // another writer and is never replaced by what little we could make of it.
    int error = 0;
    const auto old = ExtendedAttributes::read(path, name, ExtendedAttributes::defaultReadLimit, true, &error);
    // A read that failed for any reason other than the attribute being absent (ENODATA) leaves the
    // file untouched.
    if (!old && error != ENODATA)
        return false;
    if (old && old->size() != finderInfoSize) {
        TN_DEBUG(QStringLiteral("setLabelNumber(): left %1 alone: its %2 attribute has %3 bytes, not %4")
                     .arg(path, name)
                     .arg(old->size())
                     .arg(finderInfoSize));
        return false;
    }
    // With no attribute the label goes into 32 zero bytes, so label 0 then leaves all zeros, which
    // the next step removes.
    const QByteArray bytes = finderInfoWithLabel(old.value_or(QByteArray()), label);
    // An attribute of nothing but zeros means no Finder information at all: remove it.
    if (bytes.count('\0') == bytes.size())
        return ExtendedAttributes::remove(path, name);
    return ExtendedAttributes::write(path, name, bytes);
}

std::optional<QDateTime> FileMetadata::rootCreationDate(const QString &rootPath, double limitSeconds,
                                                        BirthTimeCall birthTime)
{
    const std::optional<std::optional<qint64>> birthMs = TimedProbe::value<std::optional<qint64>>(
        QStringLiteral("root-birth:") + rootPath, limitSeconds, [rootPath, birthTime]() -> std::optional<qint64> {
            if (birthTime)
                return birthTime(rootPath);
            struct statx sx
            { };
            // STATX_BTIME is only a request: the call can succeed without a birth time, which
            // stx_mask tells, so both are checked.
            if (::statx(AT_FDCWD, QFile::encodeName(rootPath).constData(), 0, STATX_BTIME, &sx) != 0
                || !(sx.stx_mask & STATX_BTIME))
                return std::nullopt;
            // Converts seconds and nanoseconds to milliseconds: 10 s and 999999999 ns give 10999
            // ms, and the part below a millisecond is dropped.
            return qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000;
        });
    // Gives nothing unless both levels hold a value: the outer one is what the probe returned, the
    // inner one the birth time the read found.
    if (!birthMs || !*birthMs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(**birthMs, Qt::UTC);
}

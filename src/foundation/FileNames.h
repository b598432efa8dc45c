#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

// The kinds of archive the tree shows beside folders, recognised from a file name's last two
// extensions. The numbers matter: the read-only test is defined on them. One byte, so that an
// optional kind comes back from a function in a register.
enum class ArchiveKind : std::uint8_t {
    zip = 0,
    sevenZip = 1,
    xz = 2,
    tar = 3,
    tarXz = 4,
    tarSevenZip = 5,
    rar = 6,
    sevenZipSplit = 7,
    gzip = 8,
    bzip2 = 9,
    lz4 = 10,
    zlib = 11,
    tarGzip = 12,
    tarBzip2 = 13,
    tarLz4 = 14,
    tarZlib = 15,
};

// Where a number is needed, "not an archive" is 16.
constexpr int noArchiveKindNumber = 16;

// The kind of the file a URL names, judged on its name only (the disk is never touched);
// nothing when the name is not an archive's, or the URL is a folder's (its path ends with "/":
// a folder named "x.zip" is a folder). Extensions are compared in lower case.
std::optional<ArchiveKind> archiveKind(const QUrl &url);
// The same for a bare file name (the last path component), as UTF-8 bytes or text.
std::optional<ArchiveKind> archiveKindOfName(QByteArrayView utf8Name);
std::optional<ArchiveKind> archiveKindOfName(const QString &name);

// xz, rar, sevenZipSplit, gzip, bzip2, lz4 and zlib archives can only be read.
bool isReadOnlyArchiveKind(std::optional<ArchiveKind> kind);

// The next name of the copy sequence: "Report" → "Report copy" → "Report copy 2" → "Report
// copy 3"… The number never overflows: it is counted in decimal text.
QString nextCopyName(const QString &name);

// The path of a URL (the local file path of a file URL) without trailing "/", except for "/".
QString plainPath(const QUrl &url);

// `text` without any "/" at its end ("/" alone becomes empty): identifier texts and addresses
// compared or joined whether or not they were written with a trailing slash.
QString withoutTrailingSlash(QString text);

// A URL in the same folder as `url`, with its extension, at which nothing exists yet (a
// dangling symbolic link counts as existing: its name is taken). Names tried: the given one,
// then the copy sequence of its base name. Checks only; nothing is reserved.
QUrl uniqueDestinationURL(const QUrl &url);

// Every non-overlapping match of `pattern` in `text`, in order; empty for an invalid pattern.
QStringList regexMatches(const QString &pattern, const QString &text);

// Text form of array settings: compact JSON ("[]" when it cannot be made).
QString arrayToText(const QJsonArray &array);
// The array a text holds, or nothing when the text is not a JSON array.
std::optional<QJsonArray> arrayFromText(const QString &text);
// A list of byte sequences stored as a JSON array of Base64 strings ("bookmarks").
QString byteArraysToText(const QList<QByteArray> &list);
std::optional<QList<QByteArray>> byteArraysFromText(const QString &text);

// Name of the notification a click in the tree's outline posts ("trovel-request-search-reset").
QString searchResetNotification();

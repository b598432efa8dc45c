#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

// The JSON conventions of the stored lists: compact output, a URL as its absolute
// (percent-encoded) string, a date as a number of seconds since 2001-01-01 00:00:00 UTC.
class StoredJson
{
public:
    // Parses any JSON text, a bare null or number included; absent when it is no JSON.
    static std::optional<QJsonValue> parse(const QByteArray &json);
    static QByteArray encode(const QJsonValue &value);

    static QJsonValue fromUrl(const QUrl &url);
    // Absent unless the value is a string holding a valid URL.
    static std::optional<QUrl> toUrl(const QJsonValue &value);

    static QJsonValue fromDate(const QDateTime &date);
    static std::optional<QDateTime> toDate(const QJsonValue &value);

    // Absent unless the value is a number with an exact integer value that fits an int.
    static std::optional<int> toInt(const QJsonValue &value);
};

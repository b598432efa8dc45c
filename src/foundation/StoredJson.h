#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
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

    // A stored list of records: a JSON array of T::toJson(). Decoding takes every element
    // through T::fromJson(); one bad element, or no array, rejects the whole list.
    template<typename T>
    static QByteArray encodeList(const QList<T> &items)
    {
        QJsonArray array;
        for (const T &item : items)
            array.append(item.toJson());
        return encode(array);
    }
    template<typename T>
    static std::optional<QList<T>> decodeList(const QByteArray &json)
    {
        const std::optional<QJsonValue> value = parse(json);
        if (!value || !value->isArray())
            return std::nullopt;
        QList<T> items;
        for (const QJsonValue &element : value->toArray()) {
            std::optional<T> item = T::fromJson(element);
            if (!item)
                return std::nullopt;
            items.append(std::move(*item));
        }
        return items;
    }
};

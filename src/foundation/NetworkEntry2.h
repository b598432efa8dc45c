#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// A remembered network or remote location, read (never written by the program) from the JSON
// list under "netHistory2": "name" (string), "url" (absolute URL string), "pinned" (boolean),
// and the optional "hidden" (boolean) and "rootCreated" (seconds since 2001-01-01 00:00:00 UTC).
struct NetworkEntry2
{
    QString name;
    QUrl url;
    bool pinned = false;
    std::optional<bool> hidden;
    std::optional<QDateTime> rootCreated;

    bool operator==(const NetworkEntry2 &) const = default;

    // Omits the optional keys when absent.
    QJsonObject toJson() const;
    static std::optional<NetworkEntry2> fromJson(const QJsonValue &value);

    static QByteArray encodeList(const QList<NetworkEntry2> &entries);
    static std::optional<QList<NetworkEntry2>> decodeList(const QByteArray &json);
};

size_t qHash(const NetworkEntry2 &entry, size_t seed = 0);

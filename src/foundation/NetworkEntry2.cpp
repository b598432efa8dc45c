/*
 * Converts a NetworkEntry2 to and from a JSON object, using StoredJson for the URL and date
 * encodings, and hands list coding to StoredJson's generic helpers. fromJson rejects the whole
 * entry when a required key is missing or mistyped, or when an optional key has the wrong type.
 * qHash mixes in every field that the defaulted operator== compares.
 */
#include "NetworkEntry2.h"

#include "StoredJson.h"

#include <QJsonArray>

QJsonObject NetworkEntry2::toJson() const
{
    QJsonObject object{
        {QStringLiteral("name"), name},
        {QStringLiteral("url"), StoredJson::fromUrl(url)},
        {QStringLiteral("pinned"), pinned},
    };
    if (hidden)
        object.insert(QStringLiteral("hidden"), *hidden);
    if (rootCreated)
        object.insert(QStringLiteral("rootCreated"), StoredJson::fromDate(*rootCreated));
    return object;
}

std::optional<NetworkEntry2> NetworkEntry2::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(QStringLiteral("name"));
    const std::optional<QUrl> url = StoredJson::toUrl(object.value(QStringLiteral("url")));
    const QJsonValue pinned = object.value(QStringLiteral("pinned"));
    if (!name.isString() || !url || !pinned.isBool())
        return std::nullopt;
    // The optional fields start absent and are filled only from keys that are present and
    // well-typed.
    NetworkEntry2 entry{name.toString(), *url, pinned.toBool(), std::nullopt, std::nullopt};

    // Optional keys: missing or null means absent; any other type rejects the entry.
    const QJsonValue hidden = object.value(QStringLiteral("hidden"));
    if (hidden.isBool())
        entry.hidden = hidden.toBool();
    else if (!hidden.isUndefined() && !hidden.isNull())
        return std::nullopt;
    const QJsonValue created = object.value(QStringLiteral("rootCreated"));
    // A present rootCreated that toDate cannot read rejects the entry; the date is not just
    // dropped.
    if (!created.isUndefined() && !created.isNull()) {
        entry.rootCreated = StoredJson::toDate(created);
        if (!entry.rootCreated)
            return std::nullopt;
    }
    return entry;
}

QByteArray NetworkEntry2::encodeList(const QList<NetworkEntry2> &entries) { return StoredJson::encodeList(entries); }

std::optional<QList<NetworkEntry2>> NetworkEntry2::decodeList(const QByteArray &json)
{
    return StoredJson::decodeList<NetworkEntry2>(json);
}

size_t qHash(const NetworkEntry2 &entry, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, entry.name);
    seed = combine(seed, entry.url);
    seed = combine(seed, entry.pinned);
    // Three values keep absent, false and true apart: absent mixes in 0, false 1, true 2.
    seed = combine(seed, entry.hidden ? (*entry.hidden ? 2 : 1) : 0);
    // An absent date mixes in -1, and the presence flag on the next line is mixed in too, so an
    // absent date still hashes apart from a date whose millisecond value is -1.
    seed = combine(seed, entry.rootCreated ? entry.rootCreated->toMSecsSinceEpoch() : qint64(-1));
    seed = combine(seed, bool(entry.rootCreated));
    return seed;
}

/*
 * Stores a file's tags as a property-list array of strings in one extended attribute, and tells
 * TaggedItemQuery of each file that is given tags.
 */
#include "FileTags.h"

#include "ExtendedAttributes.h"
#include "PropertyList.h"
#include "TaggedItemQuery.h"

#include <cerrno>

QString FileTags::attributeName() { return QStringLiteral("com.apple.metadata:_kMDItemUserTags"); }

std::optional<QByteArray> FileTags::encode(const QStringList &tags)
{
    QVariantList items;
    for (const QString &tag : tags) {
        // A tag containing a NUL character rejects the whole list instead of being dropped.
        if (tag.contains(QChar(u'\0')))
            return std::nullopt;
        items.append(tag);
    }
    return PropertyList::encodeValue(items);
}

bool FileTags::write(const QString &path, const QStringList &tags, int *error)
{
    const auto bytes = encode(tags);
    if (!bytes) {
        if (error)
            *error = EINVAL;
        return false;
    }
    if (!ExtendedAttributes::write(path, attributeName(), *bytes, true, error))
        return false;
    // An empty list is still written, as an empty array, but it is not reported to
    // TaggedItemQuery.
    if (!tags.isEmpty())
        TaggedItemQuery::noteTaggedItem(path);
    return true;
}

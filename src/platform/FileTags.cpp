#include "FileTags.h"

#include "ExtendedAttributes.h"
#include "TaggedItemQuery.h"

#include <plist/plist.h>

#include <cerrno>
#include <memory>

namespace {

struct PlistDeleter
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};

} // namespace

QString FileTags::attributeName()
{
    return QStringLiteral("com.apple.metadata:_kMDItemUserTags");
}

std::optional<QByteArray> FileTags::encode(const QStringList &tags)
{
    std::unique_ptr<void, PlistDeleter> array(plist_new_array());
    for (const QString &tag : tags) {
        if (tag.contains(QChar(u'\0')))
            return std::nullopt;
        plist_array_append_item(static_cast<plist_t>(array.get()), plist_new_string(tag.toUtf8().constData()));
    }
    char *buffer = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(array.get()), &buffer, &length);
    if (!buffer)
        return std::nullopt;
    QByteArray bytes(buffer, qsizetype(length));
    plist_to_bin_free(buffer);
    return bytes;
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
    if (!tags.isEmpty())
        TaggedItemQuery::noteTaggedItem(path);
    return true;
}

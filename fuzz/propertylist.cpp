// Fuzz target: the property-list decoder. Whatever it reads must write and read back the same,
// and whatever it refuses must say why.

#include "PropertyList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString problem;
    const std::optional<QVariant> value = PropertyList::decodeValue(bytes, &problem);
    if (!value) {
        if (problem.isEmpty())
            std::abort();
        return 0;
    }
    const std::optional<QByteArray> written = PropertyList::encodeValue(*value);
    if (!written)
        std::abort();
    QString again;
    const std::optional<QVariant> reread = PropertyList::decodeValue(*written, &again);
    if (!reread || !PropertyList::sameValue(*value, *reread))
        std::abort();
    // The settings files' own entry: a dictionary that loads must also save within the cap.
    if (const std::optional<QVariantMap> map = PropertyList::decode(bytes, &problem)) {
        const std::optional<QByteArray> saved = PropertyList::encode(*map);
        if (!saved || saved->size() > PropertyList::maximumFileSize)
            std::abort();
    }
    return 0;
}

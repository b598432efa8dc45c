// Fuzz target: the decoder of the tags attribute (binary, XML and text lists of strings). A list
// it reads is written again and must read back the same whenever the written form is within the
// attribute's size cap.

#include "DirItem.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QStringList> tags = decodeTagsPropertyList(bytes);
    if (!tags)
        return 0;
    const QByteArray written = encodeTagsPropertyList(*tags);
    if (written.isEmpty())
        std::abort();
    if (written.size() <= 64 * 1024) {
        const std::optional<QStringList> reread = decodeTagsPropertyList(written);
        if (!reread || *reread != *tags)
            std::abort();
    }
    return 0;
}

#include "DirItem.h"

#include "ExtendedAttributes.h"
#include "FileItem.h"
#include "FileMetadata.h"
#include "PathLiveness.h"
#include "TaggedItemQuery.h"
#include "TagsPropertyList.h"

#include <QHash>

#include <algorithm>

namespace {

const QString tagsAttribute = QStringLiteral("com.apple.metadata:_kMDItemUserTags");

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// The text before the first line break, or none when there is no line break.
std::optional<QString> nameBeforeLineBreak(const QString &tag)
{
    for (qsizetype i = 0; i < tag.size(); ++i) {
        if (isLineBreak(tag.at(i)))
            return tag.left(i);
    }
    return std::nullopt;
}

QString composed(const QString &text) { return text.normalized(QString::NormalizationForm_C); }

// Colour name (NFC) -> label number, from the file manager's label names first, then from the
// colour names in many languages. Built once.
const QHash<QString, int> &colorNumbersByName()
{
    // Never destroyed: folder attributes are read on worker threads while the program exits.
    static const QHash<QString, int> &table = *new QHash<QString, int>([] {
        QHash<QString, int> byName;
        const QMap<int, QStringList> &names = FileItem::colorNamesByNumber();
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            for (const QString &name : it.value())
                byName.insert(composed(name), it.key());
        }
        // The label names win over a colour name that happens to be spelt the same.
        const QMap<int, QString> &labels = FileItem::labelTagsByNumber();
        for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
            const QString tag = it.value();
            const QString name = nameBeforeLineBreak(tag).value_or(tag);
            byName.insert(composed(name), it.key());
        }
        return byName;
    }());
    return table;
}

} // namespace

DirItem::XattrValues colorTagsOf(const QStringList &tags, std::optional<qint64> labelNumber)
{
    DirItem::XattrValues values;
    values.tags = tags;
    const QHash<QString, int> &byName = colorNumbersByName();
    const QMap<QString, int> &paletteIndexes = FileItem::labelColors();
    for (const QString &tag : tags) {
        const auto name = nameBeforeLineBreak(tag);
        if (!name)
            continue; // a text tag
        const int number = byName.value(composed(*name), 0);
        if (number == 0 || values.colorTagNumbers.contains(number))
            continue;
        values.colorTags.append(paletteIndexes.value(QString::number(number)));
        values.colorTagNumbers.append(number);
    }
    if (values.colorTagNumbers.isEmpty() || (labelNumber && values.colorTagNumbers.contains(*labelNumber)))
        values.labelNumber = labelNumber;
    else
        values.labelNumber = values.colorTagNumbers.last();
    return values;
}

namespace {

// The read of tags and icon. `listed`: the file's attribute names, listed just before by the
// caller; when null they are listed here. One listing spares asking for each attribute that is not
// there; when the names cannot be listed, every attribute is asked for.
DirItem::XattrValues readXattrValuesOf(const QUrl &url, std::optional<qint64> labelNumber, bool readIcon,
                                       const QStringList *listed)
{
    DirItem::XattrValues empty;
    empty.labelNumber = labelNumber;
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !isPathLive(path) || !volumeSupportsExtendedAttributes(path))
        return empty;
    const std::optional<QStringList> names =
        listed ? std::optional<QStringList>(*listed) : ExtendedAttributes::list(path);

    // A node whose label was not read yet (its read was put off the main thread) gets it here.
    if (!labelNumber) {
        labelNumber = !names || names->contains(QLatin1String(FileMetadata::finderInfoAttribute))
            ? FileMetadata::labelNumber(path)
            : 0;
    }

    // The custom icon is kept in an attribute whose name holds "com.apple.icon".
    std::optional<QString> icon;
    const auto isIconName = [](const QString &name) { return name.contains(QLatin1String("com.apple.icon")); };
    if (readIcon && (!names || std::any_of(names->cbegin(), names->cend(), isIconName)))
        icon = readCustomIcon(url);

    DirItem::XattrValues values;
    const auto data = !names || names->contains(tagsAttribute)
        ? ExtendedAttributes::read(path, tagsAttribute, maxTagsAttributeSize)
        : std::nullopt;
    if (data) {
        if (const auto tags = decodeTagsPropertyList(*data)) {
            values = colorTagsOf(*tags, labelNumber);
            // The tagged-items query learns of tags met while browsing, not only by its crawl.
            if (!tags->isEmpty())
                TaggedItemQuery::noteTaggedItem(path);
        } else
            values.labelNumber = labelNumber;
    } else {
        values.labelNumber = labelNumber;
    }
    values.customIcon = icon;
    values.isIconCustomized = icon.has_value();
    return values;
}

} // namespace

DirItem::XattrValues readXattrValues(const QUrl &url, std::optional<qint64> labelNumber, bool readIcon)
{
    return readXattrValuesOf(url, labelNumber, readIcon, nullptr);
}

DirItem::XattrValues readXattrValues(const QUrl &url, std::optional<qint64> labelNumber, bool readIcon,
                                     const QStringList &attributeNames)
{
    return readXattrValuesOf(url, labelNumber, readIcon, &attributeNames);
}

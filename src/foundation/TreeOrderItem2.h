#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One root section of the tree in the user's order. The list is stored as JSON under
// "treeOrderByType2": one object per section with the keys "id", "label", "icon" (strings),
// "disabled" (boolean) and "colorIndex" (integer), all five required.
struct TreeOrderItem2
{
    QString id;    // the section's node type, one of SectionId
    QString label; // English name as stored
    QString icon;  // symbol name
    bool disabled = false;
    int colorIndex = 0; // index into the label colour palette

    bool operator==(const TreeOrderItem2 &) const = default;

    QJsonObject toJson() const;
    // Absent when a key is missing or holds a value of another type.
    static std::optional<TreeOrderItem2> fromJson(const QJsonValue &value);

    // A whole list as stored: compact JSON; absent when any element does not decode.
    static QByteArray encodeList(const QList<TreeOrderItem2> &items);
    static std::optional<QList<TreeOrderItem2>> decodeList(const QByteArray &json);
};

size_t qHash(const TreeOrderItem2 &item, size_t seed = 0);

// The 14 sections in their default order; the default of "treeOrderByType2".
const QList<TreeOrderItem2> &defaultTreeOrder();

// The translated display title of a section, or absent for an id outside the default list.
// Titles come from two translation contexts: "Localizable" and, for "trash" and "idevice",
// "Standalone"; the English text is the source text.
std::optional<QString> sectionTitle(const QString &sectionId);

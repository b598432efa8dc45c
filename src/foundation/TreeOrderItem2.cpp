/*
 * Converts section-order records to and from the stored JSON, supplies the built-in order of the
 * fourteen root sections, and maps a section id to its translated title. toJson and fromJson
 * handle one record. encodeList and decodeList pass whole lists through StoredJson's templates,
 * which call back into toJson and fromJson for each element. The default list and the title table
 * are separate static tables keyed by the same SectionId values, so a section added to one needs
 * an entry in the other before sectionTitle can answer for it.
 */
#include "TreeOrderItem2.h"

#include "SectionIds.h"
#include "StoredJson.h"

#include <QCoreApplication>
#include <QJsonArray>

// Writes all five fields every time, so any record written here passes fromJson's checks when it
// is read back.
QJsonObject TreeOrderItem2::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("label"), label},
        {QStringLiteral("icon"), icon},
        {QStringLiteral("disabled"), disabled},
        {QStringLiteral("colorIndex"), colorIndex},
    };
}

std::optional<TreeOrderItem2> TreeOrderItem2::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue label = object.value(QStringLiteral("label"));
    const QJsonValue icon = object.value(QStringLiteral("icon"));
    const QJsonValue disabled = object.value(QStringLiteral("disabled"));
    // toInt accepts 7 and 7.0 but turns away 7.5, "7" or a missing key, and any of these rejects
    // the whole record; keys other than the five are ignored.
    const std::optional<int> colorIndex = StoredJson::toInt(object.value(QStringLiteral("colorIndex")));
    // A missing key reads as an undefined value, which fails these type tests just as a value of
    // the wrong type does.
    if (!id.isString() || !label.isString() || !icon.isString() || !disabled.isBool() || !colorIndex)
        return std::nullopt;
    return TreeOrderItem2{id.toString(), label.toString(), icon.toString(), disabled.toBool(), *colorIndex};
}

// Both list helpers only instantiate StoredJson's templates for this type, so one undecodable
// element makes decodeList answer nothing rather than a shortened list.
QByteArray TreeOrderItem2::encodeList(const QList<TreeOrderItem2> &items) { return StoredJson::encodeList(items); }

std::optional<QList<TreeOrderItem2>> TreeOrderItem2::decodeList(const QByteArray &json)
{
    return StoredJson::decodeList<TreeOrderItem2>(json);
}

// Hashes the same five fields that the defaulted operator== compares, so equal records hash alike
// and can share a QHash or QSet.
size_t qHash(const TreeOrderItem2 &item, size_t seed)
{
    return qHashMulti(seed, item.id, item.label, item.icon, item.disabled, item.colorIndex);
}

const QList<TreeOrderItem2> &defaultTreeOrder()
{
    // Built on the first call and kept for the process; every caller gets a reference to this one
    // list. Only favorites starts with a colour index other than 0.
    static const QList<TreeOrderItem2> sections{
        {SectionId::favorites, QStringLiteral("Favorites"), QStringLiteral("star"), false, 7},
        {SectionId::home, QStringLiteral("Home"), QStringLiteral("house"), false, 0},
        {SectionId::hd, QStringLiteral("Hard drives"), QStringLiteral("internaldrive"), false, 0},
        {SectionId::ed, QStringLiteral("External drives"), QStringLiteral("externaldrive"), false, 0},
        {SectionId::nd, QStringLiteral("Network shares"), QStringLiteral("externaldrive.connected.to.line.below"),
         false, 0},
        {SectionId::remote, QStringLiteral("Remote connections"), QStringLiteral("network"), false, 0},
        {SectionId::icloud, QStringLiteral("iCloud Drive folder"), QStringLiteral("icloud"), false, 0},
        {SectionId::cs, QStringLiteral("Cloud storage"), QStringLiteral("globe.americas"), false, 0},
        {SectionId::idevice, QStringLiteral("iOS Devices"), QStringLiteral("iphone"), false, 0},
        {SectionId::recent, QStringLiteral("Recent Files"), QStringLiteral("clock"), false, 0},
        {SectionId::tags, QStringLiteral("Tags"), QStringLiteral("circlebadge.2"), false, 0},
        {SectionId::ratings, QStringLiteral("Star Rating"), QStringLiteral("star.circle"), false, 0},
        {SectionId::searches, QStringLiteral("Saved Searches"), QStringLiteral("magnifyingglass"), false, 0},
        {SectionId::trash, QStringLiteral("Trash"), QStringLiteral("trash"), false, 0},
    };
    return sections;
}

std::optional<QString> sectionTitle(const QString &sectionId)
{
    // The source texts are spelled out so translation tools find them.
    struct Title
    {
        QLatin1StringView id;
        const char *context;
        const char *text;
    };
    // The context is kept beside the text because QT_TRANSLATE_NOOP only marks the pair for
    // extraction and yields the bare text. translate needs both at run time, and it gives back the
    // English source when no translation is loaded.
    static const Title titles[] = {
        {SectionId::favorites, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Favorites")},
        {SectionId::home, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Home")},
        {SectionId::hd, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Hard drives")},
        {SectionId::ed, "Localizable", QT_TRANSLATE_NOOP("Localizable", "External drives")},
        {SectionId::nd, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Network shares")},
        {SectionId::remote, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Remote connections")},
        {SectionId::icloud, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Cloud Drive folder")},
        {SectionId::cs, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Cloud storage")},
        // Spelled as the label that stored orders carry, so both places show one text.
        {SectionId::recent, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Recent Files")},
        {SectionId::tags, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Tags")},
        {SectionId::ratings, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Star ratings")},
        {SectionId::searches, "Localizable", QT_TRANSLATE_NOOP("Localizable", "Saved searches")},
        {SectionId::trash, "Standalone", QT_TRANSLATE_NOOP("Standalone", "Trash")},
        {SectionId::idevice, "Standalone", QT_TRANSLATE_NOOP("Standalone", "iOS Devices")},
    };
    // A linear search of the 14 entries; an id that matches none of them gives no title.
    for (const Title &title : titles) {
        if (sectionId == title.id)
            return QCoreApplication::translate(title.context, title.text);
    }
    return std::nullopt;
}

#include "TreeOrderItem2.h"

#include "StoredJson.h"

#include <QCoreApplication>
#include <QJsonArray>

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
    const std::optional<int> colorIndex = StoredJson::toInt(object.value(QStringLiteral("colorIndex")));
    if (!id.isString() || !label.isString() || !icon.isString() || !disabled.isBool() || !colorIndex)
        return std::nullopt;
    return TreeOrderItem2{id.toString(), label.toString(), icon.toString(), disabled.toBool(), *colorIndex};
}

QByteArray TreeOrderItem2::encodeList(const QList<TreeOrderItem2> &items) { return StoredJson::encodeList(items); }

std::optional<QList<TreeOrderItem2>> TreeOrderItem2::decodeList(const QByteArray &json)
{
    return StoredJson::decodeList<TreeOrderItem2>(json);
}

size_t qHash(const TreeOrderItem2 &item, size_t seed)
{
    return qHashMulti(seed, item.id, item.label, item.icon, item.disabled, item.colorIndex);
}

const QList<TreeOrderItem2> &defaultTreeOrder()
{
    static const QList<TreeOrderItem2> sections{
        {QStringLiteral("favorites"), QStringLiteral("Favorites"), QStringLiteral("star"), false, 7},
        {QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("house"), false, 0},
        {QStringLiteral("hd"), QStringLiteral("Hard drives"), QStringLiteral("internaldrive"), false, 0},
        {QStringLiteral("ed"), QStringLiteral("External drives"), QStringLiteral("externaldrive"), false, 0},
        {QStringLiteral("nd"), QStringLiteral("Network shares"),
         QStringLiteral("externaldrive.connected.to.line.below"), false, 0},
        {QStringLiteral("remote"), QStringLiteral("Remote connections"), QStringLiteral("network"), false, 0},
        {QStringLiteral("icloud"), QStringLiteral("iCloud Drive folder"), QStringLiteral("icloud"), false, 0},
        {QStringLiteral("cs"), QStringLiteral("Cloud storage"), QStringLiteral("globe.americas"), false, 0},
        {QStringLiteral("idevice"), QStringLiteral("iOS Devices"), QStringLiteral("iphone"), false, 0},
        {QStringLiteral("recent"), QStringLiteral("Recent Files"), QStringLiteral("clock"), false, 0},
        {QStringLiteral("tags"), QStringLiteral("Tags"), QStringLiteral("circlebadge.2"), false, 0},
        {QStringLiteral("ratings"), QStringLiteral("Star Rating"), QStringLiteral("star.circle"), false, 0},
        {QStringLiteral("searches"), QStringLiteral("Saved Searches"), QStringLiteral("magnifyingglass"), false, 0},
        {QStringLiteral("trash"), QStringLiteral("Trash"), QStringLiteral("trash"), false, 0},
    };
    return sections;
}

std::optional<QString> sectionTitle(const QString &sectionId)
{
    // The source texts are spelled out so translation tools find them.
    struct Title
    {
        const char *id;
        const char *context;
        const char *text;
    };
    static const Title titles[] = {
        {"favorites", "Localizable", QT_TRANSLATE_NOOP("Localizable", "Favorites")},
        {"home", "Localizable", QT_TRANSLATE_NOOP("Localizable", "Home")},
        {"hd", "Localizable", QT_TRANSLATE_NOOP("Localizable", "Hard drives")},
        {"ed", "Localizable", QT_TRANSLATE_NOOP("Localizable", "External drives")},
        {"nd", "Localizable", QT_TRANSLATE_NOOP("Localizable", "Network shares")},
        {"remote", "Localizable", QT_TRANSLATE_NOOP("Localizable", "Remote connections")},
        {"icloud", "Localizable", QT_TRANSLATE_NOOP("Localizable", "iCloud Drive folder")},
        {"cs", "Localizable", QT_TRANSLATE_NOOP("Localizable", "Cloud storage")},
        // Spelled as the label that stored orders carry, so both places show one text.
        {"recent", "Localizable", QT_TRANSLATE_NOOP("Localizable", "Recent Files")},
        {"tags", "Localizable", QT_TRANSLATE_NOOP("Localizable", "Tags")},
        {"ratings", "Localizable", QT_TRANSLATE_NOOP("Localizable", "Star ratings")},
        {"searches", "Localizable", QT_TRANSLATE_NOOP("Localizable", "Saved searches")},
        {"trash", "Standalone", QT_TRANSLATE_NOOP("Standalone", "Trash")},
        {"idevice", "Standalone", QT_TRANSLATE_NOOP("Standalone", "iOS Devices")},
    };
    for (const Title &title : titles) {
        if (sectionId == QLatin1String(title.id))
            return QCoreApplication::translate(title.context, title.text);
    }
    return std::nullopt;
}

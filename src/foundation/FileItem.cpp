/*
 * Builds the process-wide label tables that FileItem hands out, and reads a folder's custom icon
 * from its extended attributes. Each table accessor keeps a function-local static reference to a
 * heap object made on its first call and never freed, so every later call returns that same
 * object. labelTagsByNumber is built from fileLabels, so its names carry the same translation. The
 * text tag names are the exception: a plain global list that setTextTagNames replaces whole.
 * readCustomIcon lists a folder's attribute names, reads and parses candidates in that order, and
 * stops at the first one whose JSON value qualifies.
 */
#include "FileItem.h"

#include "ExtendedAttributes.h"
#include "FileNames.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// textTagNames returns a reference to this object itself, so a caller holding that reference sees
// whatever list setTextTagNames assigns later, not a snapshot.
QStringList g_textTagNames; // main thread only
} // namespace

// The label tables are read by the threads that read folders' attributes, which may still be
// at work while the process exits: they are never destroyed, so exit cannot free them in use.
const QMap<QString, int> &FileItem::labelColors()
{
    // Indexes of the label colour palette: 16 gray, 8 green, 14 purple, 12 blue, 7 yellow,
    // 5 red, 6 orange.
    static const auto &table = *new const QMap<QString, int>{
        {QStringLiteral("1"), 16}, {QStringLiteral("2"), 8}, {QStringLiteral("3"), 14}, {QStringLiteral("4"), 12},
        {QStringLiteral("5"), 7},  {QStringLiteral("6"), 5}, {QStringLiteral("7"), 6},
    };
    return table;
}

const QStringList &FileItem::fileLabels()
{
    // Translated once, on the first call. The names keep the language of the translators installed
    // at that moment; a translator installed later leaves them unchanged.
    static const auto &labels = *new const QStringList{
        QCoreApplication::translate("FileItem", "None"),  QCoreApplication::translate("FileItem", "Gray"),
        QCoreApplication::translate("FileItem", "Green"), QCoreApplication::translate("FileItem", "Purple"),
        QCoreApplication::translate("FileItem", "Blue"),  QCoreApplication::translate("FileItem", "Yellow"),
        QCoreApplication::translate("FileItem", "Red"),   QCoreApplication::translate("FileItem", "Orange"),
    };
    return labels;
}

const QMap<int, QString> &FileItem::labelTagsByNumber()
{
    // An immediately called lambda lets the table be computed from fileLabels and still be a const
    // object. If two threads make the first call at once, the language guarantees that only one
    // builds it while the other waits.
    static const auto &table = *new const QMap<int, QString>([] {
        const QStringList &labels = fileLabels();
        QMap<int, QString> tags;
        // Label 0 gets the bare name, with no newline or number appended.
        tags.insert(0, labels.value(0));
        // The size bound keeps at() in range. With the eight names of fileLabels, every number
        // from 1 to 7 gets an entry; label 6, for example, becomes its translated name, a newline
        // and "6".
        for (int i = 1; i <= 7 && i < labels.size(); ++i)
            tags.insert(i, labels.at(i) + QLatin1Char('\n') + QString::number(i));
        return tags;
    }());
    return table;
}

const QMap<int, QStringList> &FileItem::colorNamesByNumber()
{
    // These names are literal words that are never translated, keyed by the same label numbers as
    // labelTagsByNumber.
    static const auto &table = *new const QMap<int, QStringList>{
        {0, {}},
        {1, {u"Gray"_qs,  u"Grey"_qs,   u"Grau"_qs,  u"Gris"_qs,  u"Grigio"_qs,  u"Cinzento"_qs, u"Cinza"_qs,
             u"Grijs"_qs, u"Grå"_qs,    u"Grått"_qs, u"Szary"_qs, u"Šedá"_qs,    u"Sivá"_qs,     u"Серый"_qs,
             u"Сірий"_qs, u"Harmaa"_qs, u"Γκρι"_qs,  u"สีเทา"_qs,  u"Abu-Abu"_qs, u"灰色"_qs,     u"グレイ"_qs,
             u"회색"_qs,  u"Szürke"_qs, u"Grisa"_qs, u"رمادي"_qs, u"אפור"_qs,    u"Gri"_qs}},
        {2, {u"Green"_qs, u"Vert"_qs,    u"Grün"_qs,   u"Verde"_qs,   u"Groen"_qs,    u"Grønn"_qs,  u"Grøn"_qs,
             u"Grönt"_qs, u"Zielony"_qs, u"Zelená"_qs, u"Зелёный"_qs, u"Зелений"_qs,  u"Vihreä"_qs, u"Πράσινη"_qs,
             u"สีเขียว"_qs, u"Hijau"_qs,   u"綠色"_qs,   u"绿色"_qs,    u"グリーン"_qs, u"초록색"_qs, u"Zöld"_qs,
             u"Verda"_qs, u"أخضر"_qs,    u"ירוק"_qs,   u"Yeşil"_qs}},
        {3, {u"Purple"_qs, u"Violet"_qs,    u"Violeta"_qs,  u"Viola"_qs,      u"Roxo"_qs,
             u"Paars"_qs,  u"Purpurowy"_qs, u"Fialová"_qs,  u"Фиолетовый"_qs, u"Бузковий"_qs,
             u"Lila"_qs,   u"Lilla"_qs,     u"Violetti"_qs, u"Μοβ"_qs,        u"สีม่วง"_qs,
             u"Ungu"_qs,   u"紫色"_qs,      u"パープル"_qs, u"보라색"_qs,     u"Bíbor"_qs,
             u"Morada"_qs, u"أرجواني"_qs,   u"סגול"_qs,     u"Mor"_qs,        u"Mov"_qs}},
        {4, {u"Blue"_qs,   u"Bleu"_qs,      u"Blau"_qs,  u"Blu"_qs,   u"Azul"_qs,    u"Blauw"_qs,   u"Blå"_qs,
             u"Blått"_qs,  u"Niebieski"_qs, u"Modrá"_qs, u"Синий"_qs, u"Синій"_qs,   u"Sininen"_qs, u"Μπλε"_qs,
             u"สีน้ำเงิน"_qs, u"Biru"_qs,      u"藍色"_qs,  u"蓝色"_qs,  u"ブルー"_qs,  u"파란색"_qs,  u"Kék"_qs,
             u"Blava"_qs,  u"أزرق"_qs,      u"כחול"_qs,  u"Mavi"_qs,  u"Albastru"_qs}},
        {5, {u"Yellow"_qs,    u"Jaune"_qs,   u"Gelb"_qs,   u"Giallo"_qs, u"Amarelo"_qs, u"Amarilla"_qs, u"Geel"_qs,
             u"Gul"_qs,       u"Gult"_qs,    u"Żółty"_qs,  u"Žlutá"_qs,  u"Žltá"_qs,    u"Жёлтый"_qs,   u"Жовтий"_qs,
             u"Keltainen"_qs, u"Κίτρινη"_qs, u"สีเหลือง"_qs, u"Kuning"_qs, u"黄色"_qs,    u"黃色"_qs,     u"イエロー"_qs,
             u"노란색"_qs,    u"Sárga"_qs,   u"Groga"_qs,  u"أصفر"_qs,   u"צהוב"_qs,    u"Sarı"_qs,     u"Galben"_qs}},
        {6,
         {u"Red"_qs,     u"Rouge"_qs,    u"Rot"_qs,      u"Rosso"_qs,   u"Vermelho"_qs, u"Roja"_qs,     u"Rood"_qs,
          u"Rød"_qs,     u"Rött"_qs,     u"Czerwony"_qs, u"Červená"_qs, u"Красный"_qs,  u"Червоний"_qs, u"Punainen"_qs,
          u"Κόκκινη"_qs, u"สีแดง"_qs,     u"Merah"_qs,    u"红色"_qs,    u"紅色"_qs,     u"レッド"_qs,   u"빨간색"_qs,
          u"Vörös"_qs,   u"Vermella"_qs, u"أحمر"_qs,     u"אדום"_qs,    u"Kırmızı"_qs,  u"Roșu"_qs}},
        {7, {u"Orange"_qs,       u"Naranja"_qs,  u"Arancio"_qs,   u"Laranja"_qs,   u"Oranje"_qs,    u"Oransje"_qs,
             u"Pomarańczowy"_qs, u"Oranžová"_qs, u"Оранжевый"_qs, u"Оранжевий"_qs, u"Oranssi"_qs,   u"Πορτοκαλί"_qs,
             u"สีส้ม"_qs,          u"Oranye"_qs,   u"橙色"_qs,      u"オレンジ"_qs,  u"주황색"_qs,    u"Narancs"_qs,
             u"Taronja"_qs,      u"برتقالي"_qs,  u"כתום"_qs,      u"Turuncu"_qs,   u"Portocaliu"_qs}},
    };
    return table;
}

const QStringList &FileItem::textTagNames() { return g_textTagNames; }

void FileItem::setTextTagNames(const QStringList &names) { g_textTagNames = names; }

bool isIconSymbolName(const QString &name)
{
    // Rejects before scanning when the name is empty, longer than 128 UTF-16 units, or starts with
    // ".". This also refuses "." and "..".
    if (name.isEmpty() || name.size() > 128 || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Only ASCII letters, digits, ".", "-" and "_" pass. "/" and any non-ASCII unit fail, so
        // "folder.fill" is accepted while "a/b" and "é" are not.
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
            || u == '-' || u == '_';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<QString> readCustomIcon(const QUrl &folder)
{
    // plainPath gives the path without trailing slashes. A failed listing counts as no attributes,
    // which ends in nothing.
    const QString path = plainPath(folder);
    const QStringList names = ExtendedAttributes::list(path).value_or(QStringList());
    for (const QString &name : names) {
        // This is a substring test: any attribute name containing the text qualifies, whatever
        // surrounds it.
        if (!name.contains(QLatin1String("com.apple.icon")))
            continue;
        const std::optional<QByteArray> value = ExtendedAttributes::read(path, name);
        // An attribute that cannot be read is skipped, and the next name is tried.
        if (!value)
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*value, &error);
        // Invalid JSON, or a top-level array or scalar, sends the loop on to the next attribute.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            continue;
        const QJsonObject object = document.object();
        bool allStrings = true;
        // Once the flag is false, && stops checking values. Any non-string value (a number, array,
        // null or nested object) disqualifies the whole attribute.
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            allStrings = allStrings && it.value().isString();
        if (!allStrings)
            continue;
        // This attribute decides.
        const QString symbol = object.value(QLatin1String("sym")).toString();
        // value() of a missing key converts to an empty string, which isIconSymbolName rejects
        // anyway. A "sym" that fails the check falls through to "emoji":
        // {"sym":"../x","emoji":"x"} gives "x".
        if (object.contains(QLatin1String("sym")) && isIconSymbolName(symbol))
            return symbol;
        // The emoji text is returned as stored, even when it is empty.
        if (object.contains(QLatin1String("emoji")))
            return object.value(QLatin1String("emoji")).toString();
        // A qualifying attribute with neither a valid "sym" nor an "emoji" ends the search; later
        // attributes are never looked at.
        return std::nullopt;
    }
    // No attribute qualified.
    return std::nullopt;
}

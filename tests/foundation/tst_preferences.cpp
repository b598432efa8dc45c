/*
 * Tests Preferences: typed readers over the UserDefaults store, named settings with their
 * defaults, and decoded settings kept as JSON data. A typed reader returns the caller's default
 * for a missing key, a value of another kind, or a number that does not convert without loss, and
 * the tests check it stores nothing. Decoded settings (tree order, favorites order, network
 * history) are cached after a read. The cache is dropped by any write, whether through
 * Preferences, from another thread or directly on the store, and when another store is installed.
 * Unreadable data yields the default and is left as stored.
 */
#include "Preferences.h"

#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

namespace {

// The store that TestEnvironment replaces for each test and that the Preferences readers read.
UserDefaults &store() { return UserDefaults::standard(); }

// Gives the default tree order as compact JSON with one item changed. The key is removed when no
// replacement is given, and set to the replacement otherwise. For example, (3, "colorIndex") gives
// all fourteen default items with the fourth lacking colorIndex.
QByteArray treeOrderJsonWithout(int index, const QString &key, const QJsonValue &replacement = QJsonValue::Undefined)
{
    QJsonArray array;
    for (const TreeOrderItem2 &item : defaultTreeOrder())
        array.append(item.toJson());
    // QJsonArray::at returns a copy, so the edited object has to be written back with replace
    // below.
    QJsonObject object = array.at(index).toObject();
    if (replacement.isUndefined())
        object.remove(key);
    else
        object.insert(key, replacement);
    array.replace(index, object);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Marks every translated text with its context, so a test sees which table a title came from.
class ContextMarker : public QTranslator
{
public:
    // Ignores the disambiguation and plural count and returns "[context] source". For example, the
    // context "Standalone" and the text "Trash" give "[Standalone] Trash".
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return QStringLiteral("[%1] %2").arg(QLatin1String(context), QString::fromUtf8(sourceText));
    }
    // A QTranslator with nothing loaded reports itself empty, and
    // QCoreApplication::installTranslator then returns false; this override lets the install in
    // sectionTitlesComeFromTheirTables succeed.
    bool isEmpty() const override { return false; }
};

} // namespace

class PreferencesTest : public QObject
{
    Q_OBJECT

private slots:
    // The typed readers on every stored kind. A missing key, a value of another kind, or a
    // number that does not convert without loss gives the default.
    void typedReaders_data()
    {
        // "reader" picks which reader the row exercises, and an invalid "stored" variant means the
        // key is left unset.
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");

        // As a stored value, none means the key is absent; as an expected value, it means
        // stringSetting returns no value.
        const QVariant none;
        const QVariant date = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        const QVariant list = QVariantList{true};
        const QVariant dict = QVariantMap{{QStringLiteral("a"), 1}};
        const double nan = std::numeric_limits<double>::quiet_NaN();

        // Boolean reader, default true.
        QTest::newRow("bool: missing") << "bool" << none << QVariant(true);
        QTest::newRow("bool: false") << "bool" << QVariant(false) << QVariant(false);
        // Integers and reals convert to a boolean by a non-zero test, so 2 and -1 read as true and
        // 0.0 as false. Strings, data, dates and collections do not convert and give the default.
        QTest::newRow("bool: integer 0") << "bool" << QVariant(qint64(0)) << QVariant(false);
        QTest::newRow("bool: integer 1") << "bool" << QVariant(qint64(1)) << QVariant(true);
        QTest::newRow("bool: integer 2") << "bool" << QVariant(qint64(2)) << QVariant(true);
        QTest::newRow("bool: integer -1") << "bool" << QVariant(qint64(-1)) << QVariant(true);
        QTest::newRow("bool: real 0.0") << "bool" << QVariant(0.0) << QVariant(false);
        QTest::newRow("bool: real 0.5") << "bool" << QVariant(0.5) << QVariant(true);
        QTest::newRow("bool: string false") << "bool" << QVariant(QStringLiteral("false")) << QVariant(true);
        QTest::newRow("bool: string 0") << "bool" << QVariant(QStringLiteral("0")) << QVariant(true);
        QTest::newRow("bool: data") << "bool" << QVariant(QByteArray("0")) << QVariant(true);
        QTest::newRow("bool: date") << "bool" << date << QVariant(true);
        QTest::newRow("bool: list") << "bool" << list << QVariant(true);
        QTest::newRow("bool: dictionary") << "bool" << dict << QVariant(true);

        // Double reader, default -1.5.
        QTest::newRow("double: missing") << "double" << none << QVariant(-1.5);
        QTest::newRow("double: integer 3") << "double" << QVariant(qint64(3)) << QVariant(3.0);
        QTest::newRow("double: real") << "double" << QVariant(2.25) << QVariant(2.25);
        QTest::newRow("double: boolean") << "double" << QVariant(true) << QVariant(1.0);
        // Every integer up to 2^53 converts to a double exactly. 2^53+1 would round to 2^53, so
        // that row and int64 max fall back to the default.
        QTest::newRow("double: 2^53") << "double" << QVariant(qint64(1) << 53) << QVariant(9007199254740992.0);
        QTest::newRow("double: 2^53+1 not exact") << "double" << QVariant((qint64(1) << 53) + 1) << QVariant(-1.5);
        QTest::newRow("double: int64 max not exact")
            << "double" << QVariant(std::numeric_limits<qint64>::max()) << QVariant(-1.5);
        QTest::newRow("double: string") << "double" << QVariant(QStringLiteral("3")) << QVariant(-1.5);
        QTest::newRow("double: data") << "double" << QVariant(QByteArray("3")) << QVariant(-1.5);
        QTest::newRow("double: list") << "double" << list << QVariant(-1.5);

        // Integer reader, default 17.
        QTest::newRow("int: missing") << "int" << none << QVariant(qint64(17));
        QTest::newRow("int: integer") << "int" << QVariant(qint64(4)) << QVariant(qint64(4));
        QTest::newRow("int: negative") << "int" << QVariant(qint64(-4)) << QVariant(qint64(-4));
        // A real converts only when it is whole and within qint64 range. 2^63 is one past qint64
        // max and is rejected, while -2^63 is exactly qint64 min and is accepted; NaN is rejected.
        QTest::newRow("int: real 4.0") << "int" << QVariant(4.0) << QVariant(qint64(4));
        QTest::newRow("int: real 4.5") << "int" << QVariant(4.5) << QVariant(qint64(17));
        QTest::newRow("int: real 1e300") << "int" << QVariant(1e300) << QVariant(qint64(17));
        QTest::newRow("int: real 2^63") << "int" << QVariant(9223372036854775808.0) << QVariant(qint64(17));
        QTest::newRow("int: real -2^63") << "int" << QVariant(-9223372036854775808.0)
                                         << QVariant(std::numeric_limits<qint64>::min());
        QTest::newRow("int: NaN") << "int" << QVariant(nan) << QVariant(qint64(17));
        // A boolean converts to an integer, giving 1 for true.
        QTest::newRow("int: boolean") << "int" << QVariant(true) << QVariant(qint64(1));
        QTest::newRow("int: string") << "int" << QVariant(QStringLiteral("4")) << QVariant(qint64(17));
        QTest::newRow("int: dictionary") << "int" << dict << QVariant(qint64(17));

        // String reader: only strings.
        QTest::newRow("string: string") << "string" << QVariant(QStringLiteral("/x")) << QVariant(QStringLiteral("/x"));
        // An empty QString is still a string, so it comes back as an empty value rather than as no
        // value.
        QTest::newRow("string: empty") << "string" << QVariant(QString()) << QVariant(QString(""));
        QTest::newRow("string: data") << "string" << QVariant(QByteArray("/x")) << none;
        QTest::newRow("string: integer") << "string" << QVariant(qint64(1)) << none;
        QTest::newRow("string: missing") << "string" << none << none;
    }

    void typedReaders()
    {
        QFETCH(QString, reader);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        TestEnvironment env;
        const QString key = QStringLiteral("someKey");
        // Only rows with a valid stored variant write the key, and the next check confirms the
        // store holds exactly that before any reader runs.
        if (stored.isValid())
            store().set(key, stored);
        QCOMPARE(store().object(key).isValid(), stored.isValid());

        // The "expected" of the table marks a bool row's default with the row's default.
        if (reader == QLatin1String("bool")) {
            // Row expectations assume default true, except the rows that convert.
            const std::optional<bool> converted = Preferences::toBool(stored);
            // For a row that converts, expected is the converted value; for one that does not, it
            // is the default true. For example, "bool: string false" reads true here and false
            // with the default false.
            QCOMPARE(Preferences::boolSetting(key, true), expected.toBool());
            // With the opposite default, a value that does not convert flips, one that does stays.
            QCOMPARE(Preferences::boolSetting(key, false), converted ? expected.toBool() : false);
        } else if (reader == QLatin1String("double")) {
            // Rows that do not convert list -1.5, the default passed here, as their expected
            // value.
            QCOMPARE(Preferences::doubleSetting(key, -1.5), expected.toDouble());
        } else if (reader == QLatin1String("int")) {
            // Rows that do not convert list 17, the default passed here.
            QCOMPARE(Preferences::intSetting(key, 17), expected.toLongLong());
        } else {
            const std::optional<QString> value = Preferences::stringSetting(key);
            // Whether a value comes back follows the row's expected value being valid: the data
            // row holding "/x" and the integer row both give no value.
            QCOMPARE(value.has_value(), expected.isValid());
            if (value)
                QCOMPARE(*value, expected.toString());
        }
        // No reader writes anything back.
        QCOMPARE(store().object(key).isValid(), stored.isValid());
    }

    void namedReadersUseTheirDefaults()
    {
        TestEnvironment env;
        // Unset defaults: theme color index 17, companion width 240, the default PreferencesCopy
        // for section visibility, and the default tree order.
        QCOMPARE(Preferences::themeColorIndex(), 17);
        QCOMPARE(Preferences::dialogCompanionWidth(), 240.0);
        QCOMPARE(Preferences::sectionVisibility(), PreferencesCopy{});
        QCOMPARE(Preferences::sectionVisibility().showTextTags, false);
        QCOMPARE(Preferences::sectionVisibility().showIDevices, true);
        QCOMPARE(showAppDirectoriesSetting(), false);
        QCOMPARE(showZipDirectoriesSetting(), true);
        QCOMPARE(showHiddenDirsSetting(), false);
        QCOMPARE(Preferences::shared().treeOrderSetting.value(), defaultTreeOrder());
        QVERIFY(!Preferences::shared().favoritesOrderSetting.value().has_value());
        QVERIFY(Preferences::shared().netHistorySetting.value().isEmpty());
        // Reading a default stores nothing.
        QVERIFY(store().dictionary().isEmpty());

        // Each value tests one rule. 4.5 is not whole, so the index falls back to 17, while 1000
        // passes as it is. 0 and true convert for showHome and showTrash, and 1.0 converts to
        // true. The string "yes" does not convert, so showZipDirectories keeps its default true.
        store().set(QStringLiteral("themeColorIndex"), 4.5);
        store().set(QStringLiteral("dialogCompanionWidth"), 1000);
        store().set(QStringLiteral("showHome"), 0);
        store().set(QStringLiteral("showTrash"), true);
        store().set(QStringLiteral("showHiddenDirs"), 1.0);
        store().set(QStringLiteral("showZipDirectories"), QStringLiteral("yes"));
        QCOMPARE(Preferences::themeColorIndex(), 17);
        QCOMPARE(Preferences::dialogCompanionWidth(), 1000.0); // clamped by the panel, not here
        PreferencesCopy expected;
        expected.showHome = false;
        expected.showTrash = true;
        QCOMPARE(Preferences::sectionVisibility(), expected);
        QCOMPARE(showHiddenDirsSetting(), true);
        QCOMPARE(showZipDirectoriesSetting(), true);
        store().set(QStringLiteral("themeColorIndex"), qint64(1) << 40); // no int holds it
        QCOMPARE(Preferences::themeColorIndex(), 17);
        // A whole number that fits is read as stored, so the index becomes 3.
        store().set(QStringLiteral("themeColorIndex"), 3);
        QCOMPARE(Preferences::themeColorIndex(), 3);
    }

    // A write is seen by the next read on the same thread: the write itself drops the cache.
    void treeOrderWriteIsReadBackAtOnce()
    {
        TestEnvironment env;
        Preferences &preferences = Preferences::shared();
        QCOMPARE(preferences.treeOrderSetting.value(), defaultTreeOrder()); // caches the default

        QList<TreeOrderItem2> order = defaultTreeOrder();
        // Item 13, the last of the fourteen, moves to the front, so the first id becomes "trash"
        // as checked below. The color and disabled changes make the list differ from the default
        // in more than order.
        order.move(13, 0);
        order[0].colorIndex = 5;
        order[1].disabled = true;
        Preferences::setTreeOrder(order);
        // The read on the same thread after the write gives the new list, not the default cached
        // just before.
        QCOMPARE(preferences.treeOrderSetting.value(), order);

        // Stored as compact JSON data holding all five keys of every item.
        const QVariant stored = store().object(QStringLiteral("treeOrderByType2"));
        // The order is stored as a QByteArray, not a QString, and the absence of newlines shows
        // the compact JSON form.
        QCOMPARE(stored.typeId(), int(QMetaType::QByteArray));
        QVERIFY(!stored.toByteArray().contains('\n'));
        const QJsonArray array = QJsonDocument::fromJson(stored.toByteArray()).array();
        QCOMPARE(array.size(), 14);
        for (const QJsonValue &item : array)
            QCOMPARE(item.toObject().keys().size(), 5);
        QCOMPARE(array.at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("trash"));

        // A write on another thread is seen by the next read here as well.
        QList<TreeOrderItem2> other = defaultTreeOrder().mid(0, 3);
        // Joining before the read ensures the write has finished; the read here must then not
        // return the list cached on this thread.
        std::thread writer([&] { Preferences::setTreeOrder(other); });
        writer.join();
        QCOMPARE(preferences.treeOrderSetting.value(), other);

        // A write by another part through the user defaults directly drops the cache too.
        store().remove(QStringLiteral("treeOrderByType2"));
        // Removing the key directly on the store also drops the cache, so the read gives the
        // default again.
        QCOMPARE(preferences.treeOrderSetting.value(), defaultTreeOrder());
    }

    // A setting reads the store installed now: one installed in place of another is read afresh,
    // even where it takes the very memory of a store that ended.
    void decodedSettingsFollowTheInstalledStore()
    {
        TestEnvironment env;
        Preferences &preferences = Preferences::shared();
        const QList<TreeOrderItem2> order = defaultTreeOrder().mid(0, 2);
        Preferences::setTreeOrder(order);
        QCOMPARE(preferences.treeOrderSetting.value(), order);

        const QList<TreeOrderItem2> five = defaultTreeOrder().mid(0, 5);
        QTemporaryDir first, second;
        // Holding the store in a std::optional lets it be destroyed and a new one built in the
        // same storage by emplace below.
        std::optional<UserDefaults> replacement(std::in_place, UserDefaults::standardDomain(), first.path());
        {
            const UserDefaults::Scope installed(&*replacement);
            // The newly installed store, in its own empty directory, holds no tree order, so the
            // read gives the default rather than the cached two-item order.
            QCOMPARE(preferences.treeOrderSetting.value(), defaultTreeOrder());
            Preferences::setTreeOrder(five);
            QCOMPARE(preferences.treeOrderSetting.value(), five);
        }
        const UserDefaults *const ended = &*replacement;
        // emplace destroys the first replacement and builds a second at the same address, as the
        // next check confirms. The read in the next scope must still give the default, though the
        // address matches the store that held five items.
        replacement.emplace(UserDefaults::standardDomain(), second.path()); // the same memory
        QCOMPARE(&*replacement, ended);
        {
            const UserDefaults::Scope installed(&*replacement);
            QCOMPARE(preferences.treeOrderSetting.value(), defaultTreeOrder());
        }
        // Once the scope has ended, the original store is installed again and its two-item order
        // is read afresh.
        QCOMPARE(preferences.treeOrderSetting.value(), order);
    }

    void unreadableTreeOrderGivesTheDefaultSections_data()
    {
        QTest::addColumn<QVariant>("stored");
        // Each row stores a value that does not decode: a missing key, a value of the wrong JSON
        // type, a colorIndex that is not whole, a null id, an item that is not an object, a
        // top-level object, broken JSON, or a string instead of data.
        QTest::newRow("one item lacks colorIndex") << QVariant(treeOrderJsonWithout(3, QStringLiteral("colorIndex")));
        QTest::newRow("one item lacks disabled") << QVariant(treeOrderJsonWithout(0, QStringLiteral("disabled")));
        QTest::newRow("colorIndex as a string")
            << QVariant(treeOrderJsonWithout(1, QStringLiteral("colorIndex"), QStringLiteral("7")));
        QTest::newRow("colorIndex not whole") << QVariant(treeOrderJsonWithout(1, QStringLiteral("colorIndex"), 7.5));
        QTest::newRow("disabled as a number") << QVariant(treeOrderJsonWithout(1, QStringLiteral("disabled"), 0));
        QTest::newRow("id null") << QVariant(treeOrderJsonWithout(2, QStringLiteral("id"), QJsonValue::Null));
        QTest::newRow("an item that is no object") << QVariant(QByteArray(
            "[{\"id\":\"home\",\"label\":\"Home\",\"icon\":\"house\",\"disabled\":false,\"colorIndex\":0},3]"));
        QTest::newRow("an object, not a list") << QVariant(QByteArray("{\"id\":\"home\"}"));
        QTest::newRow("no JSON") << QVariant(QByteArray("[{"));
        QTest::newRow("a string, not data") << QVariant(QStringLiteral("[]"));
    }

    void unreadableTreeOrderGivesTheDefaultSections()
    {
        QFETCH(QVariant, stored);
        TestEnvironment env;
        store().set(QStringLiteral("treeOrderByType2"), stored);
        QCOMPARE(Preferences::shared().treeOrderSetting.value(), defaultTreeOrder());
        // The stored value is left as it was.
        QCOMPARE(store().object(QStringLiteral("treeOrderByType2")), stored);
    }

    void theDefaultSectionsSurviveTheirJson()
    {
        // Encoding the defaults and decoding the result gives back an equal list.
        const QByteArray json = TreeOrderItem2::encodeList(defaultTreeOrder());
        QCOMPARE(TreeOrderItem2::decodeList(json), std::optional(defaultTreeOrder()));
        QCOMPARE(defaultTreeOrder().size(), 14);
        // The first default item is favorites, not disabled, with color index 7. The braced fields
        // follow the order id, label, icon, disabled, colorIndex.
        QCOMPARE(defaultTreeOrder().first(),
                 (TreeOrderItem2{QStringLiteral("favorites"), QStringLiteral("Favorites"), QStringLiteral("star"),
                                 false, 7}));
        // An empty list is a valid order of its own.
        QCOMPARE(TreeOrderItem2::decodeList("[]"), std::optional(QList<TreeOrderItem2>()));
    }

    // "favoritesOrder" holding JSON null and "favoritesOrder" absent both mean no order;
    // writing no order stores null.
    void favoritesOrderNullAndAbsent()
    {
        TestEnvironment env;
        auto &setting = Preferences::shared().favoritesOrderSetting;
        // Before any write, the setting reads as no order.
        QVERIFY(!setting.value().has_value());

        const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/home/a b/x")),
                               QUrl(QStringLiteral("sftp://host/dir"))};
        Preferences::setFavoritesOrder(urls);
        QCOMPARE(setting.value(), std::optional(urls));
        const QByteArray stored = store().object(QStringLiteral("favoritesOrder")).toByteArray();
        QVERIFY(stored.contains("file:///home/a%20b/x")); // the absolute, encoded string

        Preferences::setFavoritesOrder(std::nullopt);
        // Writing no order stores the JSON text null, and reading it back gives no value, just as
        // a missing key does.
        QCOMPARE(store().object(QStringLiteral("favoritesOrder")).toByteArray(), QByteArray("null"));
        QVERIFY(!setting.value().has_value());
        // "No order" is cached like any other value and dropped by the next write.
        Preferences::setFavoritesOrder(QList<QUrl>());
        // An empty list is an order in its own right, distinct from no order.
        QCOMPARE(setting.value(), std::optional(QList<QUrl>()));

        store().remove(QStringLiteral("favoritesOrder"));
        QVERIFY(!setting.value().has_value());

        store().set(QStringLiteral("favoritesOrder"), QByteArray("[\"file:///a\", \"not a url\"]"));
        // One entry that is not a usable URL string, whether a text that does not parse as one or
        // a number, makes the whole order unreadable, so it reads as no order.
        QVERIFY(!setting.value().has_value());
        store().set(QStringLiteral("favoritesOrder"), QByteArray("[\"file:///a\", 3]"));
        QVERIFY(!setting.value().has_value());
    }

    void networkEntries()
    {
        TestEnvironment env;
        auto &setting = Preferences::shared().netHistorySetting;
        // The first entry lacks the optional keys hidden and rootCreated, and the second has both.
        store().set(QStringLiteral("netHistory2"),
                    QByteArray("["
                               "{\"name\":\"share\",\"url\":\"smb://host/share\",\"pinned\":true},"
                               "{\"name\":\"box\",\"url\":\"sftp://box/"
                               "home\",\"pinned\":false,\"hidden\":true,\"rootCreated\":86400.5}]"));
        const QList<NetworkEntry2> entries = setting.value();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].name, QStringLiteral("share"));
        QCOMPARE(entries[0].url, QUrl(QStringLiteral("smb://host/share")));
        QVERIFY(entries[0].pinned);
        QVERIFY(!entries[0].hidden.has_value());
        QVERIFY(!entries[0].rootCreated.has_value());
        QCOMPARE(entries[1].hidden, std::optional(true));
        // rootCreated is stored as seconds from the reference instant used for these entries, so
        // 86400.5 is one day and half a second after it.
        QCOMPARE(entries[1].rootCreated, std::optional(QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC)));

        // Re-encoding omits the absent optionals and keeps the date as seconds since 2001.
        const QJsonArray again = QJsonDocument::fromJson(NetworkEntry2::encodeList(entries)).array();
        // QJsonObject lists its keys in sorted order, and the absent optionals of the first entry
        // are not written out.
        QCOMPARE(again.at(0).toObject().keys(), (QStringList{"name", "pinned", "url"}));
        QCOMPARE(again.at(1).toObject().value(QStringLiteral("rootCreated")).toDouble(), 86400.5);
        // Decoding what was encoded gives back equal entries.
        QCOMPARE(NetworkEntry2::decodeList(NetworkEntry2::encodeList(entries)), std::optional(entries));

        // Equality: an absent optional differs from a present one.
        NetworkEntry2 changed = entries[0];
        changed.hidden = false;
        QVERIFY(!(changed == entries[0]));
        // A copy hashes the same as the entry it was copied from.
        QVERIFY(qHash(entries[0]) == qHash(NetworkEntry2(entries[0])));

        // One bad entry makes the whole list unreadable: the default is the empty list.
        for (const char *bad :
             {"[{\"name\":\"a\",\"url\":\"smb://h/s\",\"pinned\":true},{\"name\":\"b\",\"url\":\"not a "
              "url\",\"pinned\":true}]",
              "[{\"name\":\"a\",\"url\":\"smb://h/s\",\"pinned\":true,\"hidden\":\"yes\"}]",
              "[{\"name\":\"a\",\"url\":\"smb://h/s\"}]", "[{\"name\":\"a\",\"url\":\"\",\"pinned\":true}]"}) {
            // The bad lists in turn hold an entry with an invalid URL, hidden given as a string,
            // pinned missing, and an empty URL. Each one empties the whole list.
            store().set(QStringLiteral("netHistory2"), QByteArray(bad));
            QVERIFY2(setting.value().isEmpty(), bad);
        }
    }

    void sectionTitlesComeFromTheirTables()
    {
        // Without a translator the title is the source text, and the title for "recent" matches
        // the label of default item 9.
        QCOMPARE(sectionTitle(QStringLiteral("recent")), std::optional(QStringLiteral("Recent Files")));
        QCOMPARE(defaultTreeOrder().at(9).id, QStringLiteral("recent"));
        QCOMPARE(sectionTitle(QStringLiteral("recent")), std::optional(defaultTreeOrder().at(9).label));
        QCOMPARE(sectionTitle(QStringLiteral("ratings")), std::optional(QStringLiteral("Star ratings")));
        QCOMPARE(sectionTitle(QStringLiteral("idevice")), std::optional(QStringLiteral("iOS Devices")));
        // An unknown id and an empty id give no title, while every default section id has one.
        QVERIFY(!sectionTitle(QStringLiteral("unknown")).has_value());
        QVERIFY(!sectionTitle(QString()).has_value());
        for (const TreeOrderItem2 &item : defaultTreeOrder())
            QVERIFY2(sectionTitle(item.id).has_value(), qPrintable(item.id));

        ContextMarker marker;
        // With the marker installed, each title shows its context: "idevice" and "trash" come from
        // "Standalone", and "searches" comes from "Localizable".
        QVERIFY(QCoreApplication::installTranslator(&marker));
        QCOMPARE(sectionTitle(QStringLiteral("idevice")), std::optional(QStringLiteral("[Standalone] iOS Devices")));
        QCOMPARE(sectionTitle(QStringLiteral("trash")), std::optional(QStringLiteral("[Standalone] Trash")));
        QCOMPARE(sectionTitle(QStringLiteral("searches")),
                 std::optional(QStringLiteral("[Localizable] Saved searches")));
        // The marker is a local variable, so it is removed before it is destroyed at the end of
        // the function.
        QCoreApplication::removeTranslator(&marker);
    }
};

QTEST_GUILESS_MAIN(PreferencesTest)
#include "tst_preferences.moc"

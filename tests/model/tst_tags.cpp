/*
 * Checks how tag lists stored as property lists in an extended attribute are decoded from binary,
 * XML and text forms and encoded in the binary form. It also checks that malformed or oversized
 * input is rejected. colorTagsOf turns a decoded list into tags, colour numbers, palette colours
 * and a label. readXattrValues does the same from a folder on disk, with the icon and label
 * attributes as well. applyXattrValues copies such values into a node, optionally clearing an icon
 * the values no longer carry.
 */
#include "AttributeFolder.h"
#include "DirItem.h"
#include "ExtendedAttributes.h"
#include "FileItem.h"
#include "FileMetadata.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Name of the extended attribute the tags are written under in readsFolderAttributes; the folder
// icon is stored under a separate name.
const QString tagsAttribute = QStringLiteral("com.apple.metadata:_kMDItemUserTags");

// ["Rouge\n6", "Projet", "Grün\n2"] as another program writes it: binary, the non-ASCII string in
// UTF-16.
const QByteArray foreignBinary = QByteArray::fromHex(
    "62706c6973743030a301020357526f7567650a365650726f6a6574660047007200fc006e000a0032080c141b00000000"
    "00000101000000000000000400000000000000000000000000000028");
// The same three strings as an XML property list, with the non-ASCII character as UTF-8 bytes and
// each line break kept literally inside its string element.
const QByteArray foreignXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<array>\n"
    "\t<string>Rouge\n6</string>\n\t<string>Projet</string>\n\t<string>Gr\xc3\xbcn\n2</string>\n</array>\n</plist>\n";

// Builds the fixed trailer appended to the hand-made binary lists: six zero bytes, one byte each
// for the offset and reference sizes, then object count, top object index and offset-table start
// as 64-bit big-endian values. For trailer(1, 1, 1, 0, 10) that is 6 + 2 + 3 × 8 = 32 bytes.
QByteArray trailer(int offsetSize, int refSize, quint64 objects, quint64 top, quint64 tableOffset)
{
    QByteArray t(6, '\0');
    t.append(char(offsetSize));
    t.append(char(refSize));
    for (quint64 v : {objects, top, tableOffset}) {
        for (int shift = 56; shift >= 0; shift -= 8)
            t.append(char((v >> shift) & 0xFF));
    }
    return t;
}

// Palette colour for a label number; the map is keyed by the number's decimal text, so 6 looks up
// "6".
int palette(int number) { return FileItem::labelColors().value(QString::number(number)); }

} // namespace

class TestTags : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void binaryAndXmlGiveTheSameValues();
    void roundTripOfOwnEncoding();
    void malformedAttributesGiveNoTags_data();
    void malformedAttributesGiveNoTags();
    void damagedBinaryNeverCrashes();
    void colours_data();
    void colours();
    void labelNumberAfterRead_data();
    void labelNumberAfterRead();
    void readsFolderAttributes();
    void applyKeepsOrClearsIcon();

private:
    std::unique_ptr<TestEnvironment> m_env;
};

void TestTags::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
}

void TestTags::binaryAndXmlGiveTheSameValues()
{
    const auto fromBinary = decodeTagsPropertyList(foreignBinary);
    const auto fromXml = decodeTagsPropertyList(foreignXml);
    QVERIFY(fromBinary);
    QVERIFY(fromXml);
    // The first and third tags carry a line break before a digit, which makes them colour tags;
    // the second has none.
    const QStringList expected{"Rouge\n6", "Projet", QString::fromUtf8("Gr\xc3\xbcn\n2")};
    QCOMPARE(*fromBinary, expected);
    QCOMPARE(*fromXml, expected);

    // The older text form, with escapes, a bare word, a comment and a trailing comma.
    const auto fromText = decodeTagsPropertyList("/* tags */ ( \"Rouge\\n6\", Projet, \"Gr\\U00fcn\\n2\", )\n");
    QCOMPARE(fromText, std::optional<QStringList>(expected));
    // A UTF-8 byte order mark before the XML must be skipped rather than make the decode fail.
    QCOMPARE(decodeTagsPropertyList("\xEF\xBB\xBF" + foreignXml), std::optional<QStringList>(expected));

    // Label 0 is given and is not among the colour numbers 6 and 2, so the label becomes the last
    // colour number, 2, as checked below.
    const DirItem::XattrValues a = colorTagsOf(*fromBinary, 0);
    const DirItem::XattrValues b = colorTagsOf(*fromXml, 0);
    QVERIFY(a == b);
    QCOMPARE(a.tags, expected);
    // French red and German green; the text tag has no colour.
    QCOMPARE(a.colorTagNumbers, (QList<qint64>{6, 2}));
    QCOMPARE(a.colorTags, (QList<TagColor>{palette(6), palette(2)}));
    QCOMPARE(a.labelNumber, std::optional<qint64>(2));
}

void TestTags::roundTripOfOwnEncoding()
{
    // Mixes a non-ASCII tag and an empty string with colour tags so the round trip covers each
    // kind of string.
    const QStringList tags{"Red\n6", QString::fromUtf8("\xe6\x97\x85\xe8\xa1\x8c"), "", "Blue\n4"};
    const QByteArray encoded = encodeTagsPropertyList(tags);
    QVERIFY(encoded.startsWith("bplist00"));
    QCOMPARE(decodeTagsPropertyList(encoded), std::optional<QStringList>(tags));
    // An empty list must come back as an empty list, which differs from the nullopt that signals
    // failure.
    QCOMPARE(decodeTagsPropertyList(encodeTagsPropertyList({})), std::optional<QStringList>(QStringList()));
}

// Every row must decode to nullopt. The text rows show the older form takes only a flat list of
// quoted strings or bare words. The XML and binary rows reject nesting and elements that are not
// strings.
void TestTags::malformedAttributesGiveNoTags_data()
{
    QTest::addColumn<QByteArray>("data");

    const QByteArray good = encodeTagsPropertyList({"Red\n6", "Work"});
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("not a property list at all");
    // Losing the last five bytes removes part of the 32-byte trailer that ends every binary list.
    QTest::newRow("truncated binary") << good.left(good.size() - 5);
    QTest::newRow("binary header only") << QByteArray("bplist00");
    QTest::newRow("text nested") << QByteArray("((\"Red\"), Work)");
    QTest::newRow("text dictionary") << QByteArray("{ a = b; }");
    QTest::newRow("text unterminated") << QByteArray("(\"Red\\n6\", Work");
    QTest::newRow("text unterminated string") << QByteArray("(\"Red)");
    QTest::newRow("text data") << QByteArray("(<0fbd77>)");
    QTest::newRow("text missing comma") << QByteArray("(\"a\" \"b\")");
    QTest::newRow("text trailing garbage") << QByteArray("(a) b");
    QTest::newRow("text unterminated comment") << QByteArray("(a /* b)");
    QTest::newRow("xml with a number") << QByteArray(
        "<?xml version=\"1.0\"?><plist "
        "version=\"1.0\"><array><string>Red\n6</string><integer>3</integer></array></plist>");
    QTest::newRow("xml dictionary root") << QByteArray(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>");
    QTest::newRow("xml string root") << QByteArray(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>Red</string></plist>");
    // One outer array wraps 5000 nested ones, with 5001 closing tags, so the markup stays
    // well-formed and only the nesting is at stake.
    QTest::newRow("xml nested") << QByteArray("<?xml version=\"1.0\"?><plist><array>")
                                       .append(QByteArray("<array>").repeated(5000))
                                       .append(QByteArray("</array>").repeated(5001))
                                       .append("</plist>");

    // An array that holds itself.
    QByteArray cyclic("bplist00");
    cyclic.append("\xA1\x00", 2);
    cyclic.append(char(8));
    // The last trailer argument is where the offset table starts: the 8 header bytes plus the 2
    // object bytes give 10. The rows below follow the same sum: 8 + 6 = 14, 8 + 7 = 15, 8 + 2 = 10
    // and 8 + 7 = 15.
    cyclic.append(trailer(1, 1, 1, 0, 10));
    QTest::newRow("binary cyclic") << cyclic;

    // An array holding an array holding a string.
    QByteArray nested("bplist00");
    nested.append("\xA1\x01\xA1\x02\x51\x61", 6);
    nested.append(QByteArray::fromHex("080a0c"));
    // The object count of 3 matches the two arrays plus the string.
    nested.append(trailer(1, 1, 3, 0, 14));
    QTest::newRow("binary nested") << nested;

    // An array with an integer element.
    QByteArray withNumber("bplist00");
    withNumber.append("\xA2\x01\x02\x51\x61\x10\x05", 7);
    withNumber.append(QByteArray::fromHex("080b0d"));
    withNumber.append(trailer(1, 1, 3, 0, 15));
    QTest::newRow("binary with a number") << withNumber;

    // Offsets and references that point outside the data.
    QByteArray outside("bplist00");
    // Same bytes as the cyclic row except the tenth, 0x07 instead of 0x00.
    outside.append("\xA1\x07", 2);
    outside.append(char(8));
    outside.append(trailer(1, 1, 1, 0, 10));
    QTest::newRow("binary reference out of range") << outside;
    QByteArray badOffset("bplist00");
    badOffset.append("\xA1\x00", 2);
    // Same bytes as the cyclic row except the offset-table entry, 200 instead of 8, which lies
    // past the end of the 43 bytes of data.
    badOffset.append(char(200));
    badOffset.append(trailer(1, 1, 1, 0, 10));
    QTest::newRow("binary offset out of range") << badOffset;
    QByteArray hugeCount("bplist00");
    hugeCount.append("\xAF\x12\x7f\xff\xff\xff\x00", 7);
    hugeCount.append(char(8));
    hugeCount.append(trailer(1, 1, 1, 0, 15));
    QTest::newRow("binary huge count") << hugeCount;

    QStringList many;
    for (int i = 0; i < 9000; ++i)
        many.append(QStringLiteral("tag %1").arg(i));
    const QByteArray huge = encodeTagsPropertyList(many);
    // Nine thousand tags encode to more than 64 KiB; the check makes sure this row really hands
    // the decoder an attribute of that size.
    QVERIFY(huge.size() > 64 * 1024);
    QTest::newRow("huge") << huge;
}

void TestTags::malformedAttributesGiveNoTags()
{
    QFETCH(QByteArray, data);
    const auto decoded = decodeTagsPropertyList(data);
    // On failure, the message shows whatever tags were wrongly decoded, joined with bars.
    QVERIFY2(!decoded, qPrintable(decoded ? decoded->join('|') : QString()));
}

void TestTags::damagedBinaryNeverCrashes()
{
    // Every single-byte change of a valid attribute either still decodes to strings or gives none;
    // under the address sanitizer any read outside the data fails the test.
    const QStringList tags{"Red\n6", "Work", QString::fromUtf8("Gr\xc3\xbcn\n2")};
    const QByteArray valid = encodeTagsPropertyList(tags);
    // Counts damaged inputs that still decode; each of the two bases gets six replacement values
    // at every byte position.
    int decoded = 0;
    for (const QByteArray &base : {valid, foreignBinary}) {
        for (qsizetype i = 0; i < base.size(); ++i) {
            for (int value : {0x00, 0x01, 0x0F, 0x7F, 0x80, 0xFF}) {
                QByteArray damaged = base;
                damaged[i] = char(value);
                if (const auto result = decodeTagsPropertyList(damaged)) {
                    ++decoded;
                    // Both bases hold three strings, and no single changed byte may yield more.
                    QVERIFY(result->size() <= 3);
                }
            }
        }
    }
    // Changes inside the string bytes still decode; the structure checks reject the rest.
    QVERIFY(decoded > 0);
}

// A tag counts as a colour only when a known colour name, matched exactly, comes before a line
// break. The number after the break gives way to the name's own colour, and the same colour twice
// counts once.
void TestTags::colours_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QList<qint64>>("numbers");

    // Name of label 0, the no-colour label, which gives no colour number even with a line break
    // after it.
    const QString none = FileItem::fileLabels().value(0);
    QTest::newRow("same colour twice, two languages") << QStringList{"Red\n6", "Rouge\n6"} << QList<qint64>{6};
    QTest::newRow("no line break is a text tag") << QStringList{"Red"} << QList<qint64>{};
    QTest::newRow("the name decides, not the number") << QStringList{"Green\n6"} << QList<qint64>{2};
    QTest::newRow("unknown name") << QStringList{"Chartreuse\n5"} << QList<qint64>{};
    QTest::newRow("no-label name") << QStringList{none + "\n0"} << QList<qint64>{};
    QTest::newRow("order follows the attribute") << QStringList{"Purple\n3", "Blue\n4"} << QList<qint64>{3, 4};
    QTest::newRow("case matters") << QStringList{"red\n6"} << QList<qint64>{};
    // A line separator character and a carriage return also split name from number.
    QTest::newRow("other line breaks") << QStringList{QString("Yellow") + QChar(0x2028) + "5", QString("Gray\r1")}
                                       << QList<qint64>{5, 1};
    QTest::newRow("russian and japanese")
        << QStringList{QString::fromUtf8("\xd0\xa1\xd0\xb5\xd1\x80\xd1\x8b\xd0\xb9\n1"),
                       QString::fromUtf8("\xe3\x82\xb0\xe3\x83\xaa\xe3\x83\xbc\xe3\x83\xb3\n2")}
        << QList<qint64>{1, 2};
    // "Grün" written decomposed is the same name.
    QTest::newRow("decomposed name") << QStringList{QString::fromUtf8("Gru\xcc\x88n\n2")} << QList<qint64>{2};
}

// colorTags must run parallel to colorTagNumbers, one palette colour per number in the same order,
// while tags come back unchanged.
void TestTags::colours()
{
    QFETCH(QStringList, tags);
    QFETCH(QList<qint64>, numbers);
    const DirItem::XattrValues values = colorTagsOf(tags, std::nullopt);
    QCOMPARE(values.tags, tags);
    QCOMPARE(values.colorTagNumbers, numbers);
    QCOMPARE(values.colorTags.size(), numbers.size());
    for (qsizetype i = 0; i < numbers.size(); ++i)
        QCOMPARE(values.colorTags.at(i), palette(int(numbers.at(i))));
}

// A given label is kept only when it is among the colour numbers; otherwise the last colour number
// replaces it, 0 included. With no colour tags, the given value, or its absence, stays.
void TestTags::labelNumberAfterRead_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<std::optional<qint64>>("given");
    QTest::addColumn<std::optional<qint64>>("expected");

    const QStringList purpleBlue{"Purple\n3", "Blue\n4"};
    QTest::newRow("given is among the colours") << purpleBlue << std::optional<qint64>(4) << std::optional<qint64>(4);
    QTest::newRow("given is not among them") << purpleBlue << std::optional<qint64>(2) << std::optional<qint64>(4);
    QTest::newRow("none given") << purpleBlue << std::optional<qint64>() << std::optional<qint64>(4);
    QTest::newRow("given 0") << purpleBlue << std::optional<qint64>(0) << std::optional<qint64>(4);
    QTest::newRow("no colours keep the label")
        << QStringList{"Work"} << std::optional<qint64>(5) << std::optional<qint64>(5);
    QTest::newRow("no colours keep none") << QStringList{} << std::optional<qint64>() << std::optional<qint64>();
}

void TestTags::labelNumberAfterRead()
{
    QFETCH(QStringList, tags);
    QFETCH(std::optional<qint64>, given);
    QFETCH(std::optional<qint64>, expected);
    QCOMPARE(colorTagsOf(tags, given).labelNumber, expected);
}

// Writes tags, a folder icon and a label onto a real folder and reads them back. The last
// readXattrValues argument decides whether the icon is read.
void TestTags::readsFolderAttributes()
{
    AttributeFolder dir;
    QVERIFY2(dir.problem().isEmpty(), qPrintable(dir.problem()));
    const QString folder = dir.filePath("Project");
    QVERIFY(QDir().mkpath(folder));
    const QUrl url = QUrl::fromLocalFile(folder + '/');

    // Nothing stored: no tags, the given label stays, no icon.
    DirItem::XattrValues nothing = readXattrValues(url, 3, true);
    QVERIFY(nothing.tags.isEmpty());
    QCOMPARE(nothing.labelNumber, std::optional<qint64>(3));
    QVERIFY(!nothing.customIcon);

    QVERIFY(ExtendedAttributes::write(folder, tagsAttribute, foreignXml));
    // The folder icon attribute holds compact JSON whose sym value becomes customIcon, star here.
    QVERIFY(ExtendedAttributes::write(folder, "com.apple.icon.folder#S",
                                      QJsonDocument(QJsonObject{{"sym", "star"}}).toJson(QJsonDocument::Compact)));
    QVERIFY(FileMetadata::setLabelNumber(folder, 6));

    const DirItem::XattrValues withIcon = readXattrValues(url, std::nullopt, true);
    QCOMPARE(withIcon.tags.size(), 3);
    QCOMPARE(withIcon.colorTagNumbers, (QList<qint64>{6, 2}));
    // No label given: the file's own label (red) is read and kept, since red is among the colours.
    QCOMPARE(withIcon.labelNumber, std::optional<qint64>(6));
    QCOMPARE(withIcon.customIcon, std::optional<QString>("star"));
    QVERIFY(withIcon.isIconCustomized);

    // Label 2 is given and is among the colours 6 and 2, so it stays; with the icon flag false,
    // neither icon field is set.
    const DirItem::XattrValues withoutIcon = readXattrValues(url, 2, false);
    QVERIFY(!withoutIcon.customIcon);
    QVERIFY(!withoutIcon.isIconCustomized);
    QCOMPARE(withoutIcon.labelNumber, std::optional<qint64>(2));

    // A malformed attribute: no tags, nothing else lost.
    QVERIFY(ExtendedAttributes::write(folder, tagsAttribute, "garbage"));
    // Label 1 stays because the broken tags give no colours, and the icon is still read from its
    // own attribute.
    const DirItem::XattrValues broken = readXattrValues(url, 1, true);
    QVERIFY(broken.tags.isEmpty());
    QVERIFY(broken.colorTags.isEmpty());
    QCOMPARE(broken.labelNumber, std::optional<qint64>(1));
    QCOMPARE(broken.customIcon, std::optional<QString>("star"));
}

// The second applyXattrValues argument is the clearing flag: false leaves the node's icon as it
// was.
void TestTags::applyKeepsOrClearsIcon()
{
    DirItemInit init;
    init.path = m_env->home() + "/Music";
    init.customIcon = QStringLiteral("guitars");
    init.isIconCustomized = true;
    DirItemPtr item = DirItem::make(init);

    DirItem::XattrValues values = colorTagsOf({"Blue\n4", "Work"}, std::nullopt);
    item->applyXattrValues(values, false);
    QCOMPARE(item->customIcon, std::optional<QString>("guitars"));
    QCOMPARE(item->colorTagNumbers(), (QList<qint64>{4}));
    QCOMPARE(item->tags, (QStringList{"Blue\n4", "Work"}));
    // No label was given, so the label takes the only colour number, 4.
    QCOMPARE(item->labelNumber, std::optional<qint64>(4));

    // With the clearing flag, a custom icon the folder no longer has goes away...
    item->applyXattrValues(values, true);
    QVERIFY(!item->customIcon);
    QVERIFY(!item->isIconCustomized);

    // ...but an icon the system gave is never cleared.
    DirItemInit favorites;
    favorites.path = m_env->home();
    favorites.prefix = "favorites:";
    favorites.customIcon = QStringLiteral("star.fill");
    // This node has a favorites: prefix and an icon, with isIconCustomized not set. The clearing
    // call with empty values keeps that icon.
    DirItemPtr root = DirItem::make(favorites);
    root->applyXattrValues({}, true);
    QCOMPARE(root->customIcon, std::optional<QString>("star.fill"));

    DirItem::XattrValues iconValues;
    iconValues.customIcon = QStringLiteral("flame");
    iconValues.isIconCustomized = true;
    // An icon present in the values replaces even this node's icon and marks it customized.
    root->applyXattrValues(iconValues, true);
    QCOMPARE(root->customIcon, std::optional<QString>("flame"));
    QVERIFY(root->isIconCustomized);
}

QTEST_GUILESS_MAIN(TestTags)
#include "tst_tags.moc"

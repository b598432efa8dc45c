/*
 * Unit tests of PropertyList's encoder, decoder and file operations, and of how UserDefaults
 * stores and reports values. Helpers build binary property lists object by object, so a test can
 * place exact bytes, shared objects, cycles or deep chains that a normal writer would not produce;
 * xmlPlist does the same for one XML value. The tests cover normalising and comparing values,
 * exact reading of edge values in both forms, the caps on nesting, value count and size, and the
 * file operations: atomic writes, keeping bad files aside, swapping a file while another program
 * writes it, special files and advisory locks.
 */
#include "PropertyList.h"
#include "SpecialFiles.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace {

// Writes the lowest `size` bytes of value, most significant first, and drops higher bytes:
// bigEndian(65536, 4) gives 00 01 00 00, and bigEndian(256, 1) gives 00.
QByteArray bigEndian(quint64 value, int size)
{
    QByteArray out(size, '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xFF);
    return out;
}

// A binary property list of already encoded objects (offsets 4 bytes, references `refSize`).
QByteArray binaryPlist(const QList<QByteArray> &objects, int refSize)
{
    // Objects follow the 8-byte header in list order, so an object's index in the list is its
    // reference number.
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (const QByteArray &object : objects) {
        offsets << quint64(out.size());
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (quint64 offset : offsets)
        out += bigEndian(offset, 4);
    // Trailer: six zero bytes, offset size 4, the reference size, then the object count, top
    // object 0 and the offset table's position, each in 8 bytes; the first object in the list is
    // therefore always the top.
    out += QByteArray(6, '\0') + char(4) + char(refSize);
    out += bigEndian(quint64(objects.size()), 8) + bigEndian(0, 8) + bigEndian(table, 8);
    return out;
}

QByteArray arrayObject(const QList<quint64> &refs, int refSize)
{
    // The reference count is ORed into the array marker byte, and each reference follows in
    // refSize bytes.
    QByteArray out(1, char(0xA0 | refs.size()));
    for (quint64 ref : refs)
        out += bigEndian(ref, refSize);
    return out;
}

QByteArray dateObject(double secondsSinceReference)
{
    quint64 bits = 0;
    std::memcpy(&bits, &secondsSinceReference, sizeof bits);
    // The date marker, then the raw bits of the double: seconds from the reference date.
    return QByteArray(1, char(0x33)) + bigEndian(bits, 8);
}

// { "d": <object> } in binary form.
QByteArray dictionaryHolding(const QByteArray &object)
{
    // Object 0 is a one-entry dictionary whose key is object 1, the one-character ASCII string
    // "d", and whose value is object 2; one-byte references suffice for three objects.
    return binaryPlist({QByteArray("\xD1\x01\x02", 3),
                        QByteArray("\x51"
                                   "d"),
                        object},
                       1);
}

QByteArray utf16Object(const QString &text)
{
    // The length is the number of UTF-16 units, each written as two big-endian bytes, so a
    // character beyond the basic plane counts twice.
    QByteArray out(1, char(0x60 | text.size()));
    for (QChar c : text)
        out += bigEndian(c.unicode(), 2);
    return out;
}

// The raw IEEE bits of the double, big-endian; memcpy copies them without reading one type through
// another.
QByteArray doubleBits(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bigEndian(bits, 8);
}

QByteArray xmlPlist(const QByteArray &body)
{
    // Puts body as the value under key "v" of the top dictionary.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>v</key>" + body
        + "</dict></plist>";
}

// A value nested `levels` lists deep around `true`.
QVariant nestedLists(int levels)
{
    // Each pass wraps the previous value, so 0 levels is true itself and 2 levels is [[true]].
    QVariant value(true);
    for (int i = 0; i < levels; ++i)
        value = QVariantList{value};
    return value;
}

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    // Always UTC, so expected values carry no local offset; ms defaults to 0, which makes
    // whole-second values.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

class PropertyListTest : public QObject
{
    Q_OBJECT

private slots:
    // The two stores used to normalise differently; these are the cases where they differed.
    void normalizedValues_data()
    {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QVariant>("expected"); // invalid: refused

        const QDateTime reference = PropertyList::referenceDate();
        // A char becomes a 64-bit integer holding its code, 65 for 'A'.
        QTest::newRow("char is an integer") << QVariant::fromValue('A') << QVariant(qint64(65));
        QTest::newRow("hash is a dictionary")
            << QVariant(QVariantHash{{"a", 1}}) << QVariant(QVariantMap{{"a", qint64(1)}});
        QTest::newRow("float is a real") << QVariant(1.5f) << QVariant(1.5);
        // Unsigned values above qint64's maximum keep the unsigned type; smaller ones become
        // qint64.
        QTest::newRow("unsigned past qint64 stays unsigned")
            << QVariant(std::numeric_limits<quint64>::max()) << QVariant(std::numeric_limits<quint64>::max());
        QTest::newRow("unsigned within qint64 is qint64") << QVariant(quint64(7)) << QVariant(qint64(7));
        // Fractions are dropped toward the earlier second on either side of the reference date and
        // before 1970, where truncating toward zero would round up: an offset of -0.3 s must
        // become -1, not 0.
        QTest::newRow("fraction after 2001 rounds down")
            << QVariant(utc(2024, 5, 6, 7, 8, 9, 999)) << QVariant(utc(2024, 5, 6, 7, 8, 9));
        QTest::newRow("fraction between 1970 and 2001 rounds down")
            << QVariant(utc(1990, 1, 1, 0, 0, 0, 700)) << QVariant(utc(1990, 1, 1));
        QTest::newRow("fraction before 1970 rounds down")
            << QVariant(utc(1960, 1, 1, 0, 0, 0, 700)) << QVariant(utc(1960, 1, 1));
        QTest::newRow("past 32-bit seconds") << QVariant(utc(2100, 1, 1)) << QVariant(utc(2100, 1, 1));
        QTest::newRow("before 32-bit seconds") << QVariant(utc(1800, 1, 1)) << QVariant(utc(1800, 1, 1));
        QTest::newRow("earliest date") << QVariant(utc(1, 1, 1)) << QVariant(utc(1, 1, 1));
        QTest::newRow("latest date") << QVariant(utc(9999, 12, 31, 23, 59, 59, 999))
                                     << QVariant(utc(9999, 12, 31, 23, 59, 59));
        // Year 10000 lies past the latest date and is refused, as is one second before
        // earliestDateSeconds.
        QTest::newRow("past year 9999") << QVariant(utc(10000, 1, 1)) << QVariant();
        QTest::newRow("before year 1") << QVariant(reference.addSecs(PropertyList::earliestDateSeconds() - 1))
                                       << QVariant();
        // Noon at +01:00 becomes 11:00 UTC.
        QTest::newRow("local date becomes UTC")
            << QVariant(QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::OffsetFromUTC, 3600))
            << QVariant(utc(2024, 1, 1, 11));
        // One item that cannot be stored, a URL, refuses the whole list rather than being dropped.
        QTest::newRow("refused item refuses the list")
            << QVariant(QVariantList{1, QUrl(QStringLiteral("file:///x"))}) << QVariant();
        // maximumDepth - 1 lists still encode inside the {"k": ...} dictionary below; one list
        // more is refused by normalized itself.
        QTest::newRow("deepest value a file holds")
            << nestedLists(PropertyList::maximumDepth - 1) << nestedLists(PropertyList::maximumDepth - 1);
        QTest::newRow("one level deeper") << nestedLists(PropertyList::maximumDepth) << QVariant();
    }

    void normalizedValues()
    {
        QFETCH(QVariant, input);
        QFETCH(QVariant, expected);
        // Compared with sameValue, which keeps apart kinds such as true and 1 (see
        // sameValueKeepsKindsApart).
        const QVariant stored = PropertyList::normalized(input);
        QVERIFY2(PropertyList::sameValue(stored, expected),
                 qPrintable(stored.toString() + QStringLiteral(" / ") + QString::fromLatin1(stored.typeName())));
        // Any date that survives normalising must be UTC.
        if (stored.typeId() == QMetaType::QDateTime)
            QCOMPARE(stored.toDateTime().timeSpec(), Qt::UTC);
        if (!expected.isValid())
            return;
        // What is stored comes back the same from the file, at the deepest level too.
        const std::optional<QByteArray> bytes = PropertyList::encode({{"k", stored}});
        QVERIFY(bytes);
        QString problem;
        // decode returns the top dictionary, or fails and puts the reason in problem.
        const std::optional<QVariantMap> read = PropertyList::decode(*bytes, &problem);
        QVERIFY2(read, qPrintable(problem));
        QVERIFY(PropertyList::sameValue(read->value("k"), expected));
    }

    void sameValueKeepsKindsApart_data()
    {
        QTest::addColumn<QVariant>("a");
        QTest::addColumn<QVariant>("b");
        QTest::addColumn<bool>("same");
        const double nan = std::nan("");
        // Kinds must stay apart even when nested in a list or a map.
        QTest::newRow("true vs 1 inside a list")
            << QVariant(QVariantList{true}) << QVariant(QVariantList{qint64(1)}) << false;
        QTest::newRow("1 vs 1.0 inside a map")
            << QVariant(QVariantMap{{"x", qint64(1)}}) << QVariant(QVariantMap{{"x", 1.0}}) << false;
        // NaN counts as the same as NaN, so writing a NaN again reports no change.
        QTest::newRow("NaN is no change") << QVariant(QVariantList{nan}) << QVariant(QVariantList{nan}) << true;
        QTest::newRow("absent vs present") << QVariant() << QVariant(false) << false;
        QTest::newRow("equal maps") << QVariant(QVariantMap{{"x", QStringLiteral("y")}})
                                    << QVariant(QVariantMap{{"x", QStringLiteral("y")}}) << true;
    }

    void sameValueKeepsKindsApart()
    {
        QFETCH(QVariant, a);
        QFETCH(QVariant, b);
        QFETCH(bool, same);
        // Checked both ways round and through differingKeys, which must agree with sameValue for a
        // single key.
        QCOMPARE(PropertyList::sameValue(a, b), same);
        QCOMPARE(PropertyList::sameValue(b, a), same);
        QCOMPARE(PropertyList::differingKeys({{"k", a}}, {{"k", b}}).isEmpty(), same);
    }

    // A boolean written over the integer 1 reached memory but not the file, and another store
    // was not told: the user defaults compared values across kinds.
    void userDefaultsWriteAndReportAChangeOfKind()
    {
        QTemporaryDir dir;
        const QString domain = QStringLiteral("com.example.kinds");
        UserDefaults writer(domain, dir.path());
        UserDefaults reader(domain, dir.path());
        writer.set(QStringLiteral("k"), 1);
        writer.flush();
        // The reader takes the integer first and only then registers its observer, so the callback
        // can see only the change of kind.
        reader.synchronize();
        QStringList reported;
        reader.observe(QStringLiteral("k"), [&](const QString &key) { reported << key; });

        writer.set(QStringLiteral("k"), true);
        writer.flush();
        reader.synchronize();
        // Exactly one report for k, although true and 1 are equal as numbers.
        QCOMPARE(reported, QStringList{QStringLiteral("k")});
        QCOMPARE(reader.object(QStringLiteral("k")).typeId(), int(QMetaType::Bool));
        // A fresh store reads the file, which shows the boolean reached disk and not only the
        // reader's memory.
        QCOMPARE(UserDefaults(domain, dir.path()).object(QStringLiteral("k")).typeId(), int(QMetaType::Bool));
    }

    // Fractions of a second written by another program are dropped, rounding down.
    void datesFromAFileKeepWholeSeconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("expected");
        // 1.25 s after the reference date becomes 1 s; a whole negative value stays as it is.
        QTest::newRow("fraction") << 1.25 << qint64(1);
        QTest::newRow("whole, before 2001") << -7.0 << qint64(-7);
    }

    void datesFromAFileKeepWholeSeconds()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, expected);
        QString problem;
        const auto values = PropertyList::decode(dictionaryHolding(dateObject(seconds)), &problem);
        QVERIFY2(values, qPrintable(problem));
        QCOMPARE(values->value("d").toDateTime(), PropertyList::referenceDate().addSecs(expected));
    }

    // Files from outside: a valid binary file is read; nesting that would exhaust the parser's
    // stack, reference cycles and shared sub-trees are handled before the parser sees them.
    void decodeFilesFromOutside()
    {
        QString problem;
        // { "a": [ true ] }
        const QByteArray small = binaryPlist({QByteArray("\xD1\x01\x02", 3),
                                              QByteArray("\x51"
                                                         "a"),
                                              arrayObject({3}, 1), QByteArray("\x09")},
                                             1);
        // The small file must read back as exactly {"a": [true]}.
        const auto read = PropertyList::decode(small, &problem);
        QVERIFY2(read, qPrintable(problem));
        QCOMPARE(*read, (QVariantMap{{"a", QVariantList{true}}}));

        // Arrays nested a hundred thousand levels deep, as XML and as binary.
        constexpr int levels = 300000;
        // Both forms nest far beyond maximumDepth; the refusal must come before a recursive parser
        // would exhaust its stack, and both report the same problem text.
        const QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"
            + QByteArray("<array>").repeated(levels) + QByteArray("</array>").repeated(levels) + "</dict></plist>";
        QVERIFY(!PropertyList::decode(xml, &problem));
        QCOMPARE(problem, QStringLiteral("is nested too deeply"));
        QList<QByteArray> chain;
        // Array i refers to i + 1 and the last one is empty; references take four bytes because
        // the indices pass 65535. The top is an array, not a dictionary, yet depth must be the
        // reason given.
        for (int i = 0; i < levels; ++i)
            chain << (i + 1 < levels ? arrayObject({quint64(i + 1)}, 4) : arrayObject({}, 4));
        QVERIFY(!PropertyList::decode(binaryPlist(chain, 4), &problem));
        QCOMPARE(problem, QStringLiteral("is nested too deeply"));

        // An array holding itself.
        QVERIFY(!PropertyList::decode(binaryPlist({arrayObject({0}, 1)}, 1), &problem));

        // Arrays each holding the next one twice: ten of them spell out 2^11 values and are
        // read; sixty would spell out 2^61 and are refused without being walked path by path.
        auto doubling = [](int arrays) {
            QList<QByteArray> objects{QByteArray("\xD1\x01\x02", 3),
                                      QByteArray("\x51"
                                                 "a")};
            // Each new array's index equals objects.size() while it is built, so both of its
            // references point at the next object: the following array, or the final false after
            // the last one. The dictionary maps key 1 to the first array, object 2.
            for (int i = 0; i < arrays; ++i)
                objects << arrayObject({quint64(objects.size() + 1), quint64(objects.size() + 1)}, 1);
            objects << QByteArray("\x08"); // false
            return binaryPlist(objects, 1);
        };
        // Following item 1 nine times from the first array reaches the tenth, the one that holds
        // the two falses.
        const auto tenLevels = PropertyList::decode(doubling(10), &problem);
        QVERIFY2(tenLevels, qPrintable(problem));
        QVariant innermost = tenLevels->value("a");
        for (int i = 0; i < 9; ++i)
            innermost = innermost.toList().value(1);
        QCOMPARE(innermost, QVariant(QVariantList{false, false}));
        // For sixty arrays the expected reason is the number of values, not the depth.
        QVERIFY(!PropertyList::decode(doubling(60), &problem));
        QCOMPARE(problem, QStringLiteral("holds too many values"));

        // Comments and CDATA around the containers do not count as nesting.
        const QByteArray commented = "<?xml version=\"1.0\"?><!-- <array><array> --><plist version=\"1.0\">"
                                     "<dict><key>a</key><array><string><![CDATA[<dict>]]></string></array>"
                                     "<key>b</key><array/></dict></plist>";
        const auto withComments = PropertyList::decode(commented, &problem);
        QVERIFY2(withComments, qPrintable(problem));
        // CDATA content is read as text, and the arrays inside the comment add nothing, so b is an
        // empty array.
        QCOMPARE(withComments->value("a"), QVariant(QVariantList{QStringLiteral("<dict>")}));
        QCOMPARE(withComments->value("b"), QVariant(QVariantList{}));
    }

    // Values of the binary form that were read wrongly or crashed: each is read as it is, or the
    // file is refused; nothing is read as another value.
    void binaryValuesReadExactly_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QVariant>("expected"); // invalid: the file is refused

        // Marker of a 16-byte integer: the high 8 bytes come first, then the low 8.
        const QByteArray int128 = QByteArray(1, char(0x14));
        // The 128 bits are accepted only when they fit qint64 or quint64. A zero high half gives
        // quint64 (2^63, 2^64 - 1), or qint64 when the value is small; an all-ones high half over
        // a low half with its top bit set gives a negative qint64 (-1). 2^64 and -2^64 fit
        // neither, so they refuse the file.
        QTest::newRow("2^63 in 128 bits")
            << int128 + bigEndian(0, 8) + bigEndian(quint64(1) << 63, 8) << QVariant(quint64(1) << 63);
        QTest::newRow("2^64 - 1 in 128 bits")
            << int128 + bigEndian(0, 8) + bigEndian(~quint64(0), 8) << QVariant(~quint64(0));
        QTest::newRow("small number in 128 bits") << int128 + bigEndian(0, 8) + bigEndian(5, 8) << QVariant(qint64(5));
        QTest::newRow("-1 in 128 bits") << int128 + bigEndian(~quint64(0), 8) + bigEndian(~quint64(0), 8)
                                        << QVariant(qint64(-1));
        QTest::newRow("2^64 refused") << int128 + bigEndian(1, 8) + bigEndian(0, 8) << QVariant();
        QTest::newRow("-2^64 refused") << int128 + bigEndian(~quint64(0), 8) + bigEndian(0, 8) << QVariant();
        // The 8-byte integer is signed, so all ones is -1, while the 2-byte integer reads as
        // unsigned 65535.
        QTest::newRow("-1 in 64 bits") << QByteArray(1, char(0x13)) + bigEndian(~quint64(0), 8) << QVariant(qint64(-1));
        QTest::newRow("2 bytes unsigned")
            << QByteArray(1, char(0x11)) + bigEndian(0xFFFF, 2) << QVariant(qint64(0xFFFF));
        QTest::newRow("U+0000 inside UTF-16")
            << utf16Object(QStringLiteral("\u00e9") + QChar(0)) << QVariant(QStringLiteral("\u00e9") + QChar(0));
        QTest::newRow("leading U+FEFF kept")
            << utf16Object(QStringLiteral("\ufeffa")) << QVariant(QStringLiteral("\ufeffa"));
        // U+0000 is kept in both ASCII and UTF-16 strings, and a leading U+FEFF stays part of the
        // text.
        QTest::newRow("U+0000 inside ASCII") << QByteArray("\x53"
                                                           "a\0b",
                                                           4)
                                             << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        // An ASCII string with a byte above 0x7F is refused rather than read in another encoding.
        QTest::newRow("ASCII with a high byte refused") << QByteArray("\x51\xe9", 2) << QVariant();
        QTest::newRow("-0.0 keeps its sign") << QByteArray(1, char(0x23)) + doubleBits(-0.0) << QVariant(-0.0);
        // A 4-byte real widens to the double 1.5.
        QTest::newRow("single precision") << QByteArray("\x22\x3f\xc0\x00\x00", 5) << QVariant(1.5);
        // Dates round toward the earlier second: -0.5 s and -1.5 s from the reference date become
        // -1 and -2 whole seconds.
        QTest::newRow("date half a second before 2001 rounds down")
            << dateObject(-0.5) << QVariant(utc(2000, 12, 31, 23, 59, 59));
        QTest::newRow("date 1.5 s before 2001") << dateObject(-1.5) << QVariant(utc(2000, 12, 31, 23, 59, 58));
        QTest::newRow("date past 32-bit seconds")
            << dateObject(5e9) << QVariant(PropertyList::referenceDate().addSecs(qint64(5e9)));
        QTest::newRow("date before 32-bit seconds")
            << dateObject(-5e9) << QVariant(PropertyList::referenceDate().addSecs(qint64(-5e9)));
        // 3e11 seconds is roughly 9,500 years past the reference date, beyond year 9999, so it is
        // refused, as is a NaN date.
        QTest::newRow("date in year 10000 refused") << dateObject(3e11) << QVariant();
        QTest::newRow("date NaN refused") << dateObject(std::nan("")) << QVariant();
        // Null, UID and set objects refuse the whole file.
        QTest::newRow("null refused") << QByteArray(1, '\0') << QVariant();
        QTest::newRow("UID refused") << QByteArray("\x80\x01", 2) << QVariant();
        QTest::newRow("set refused") << QByteArray(1, char(0xC0)) << QVariant();
    }

    void binaryValuesReadExactly()
    {
        QFETCH(QByteArray, object);
        QFETCH(QVariant, expected);
        QString problem;
        const auto values = PropertyList::decode(dictionaryHolding(object), &problem);
        // A refused file must also give a reason through problem.
        if (!expected.isValid()) {
            QVERIFY(!values);
            QVERIFY(!problem.isEmpty());
            return;
        }
        QVERIFY2(values, qPrintable(problem));
        const QVariant read = values->value("d");
        QVERIFY2(PropertyList::sameValue(read, expected),
                 qPrintable(read.toString() + QStringLiteral(" / ") + QString::fromLatin1(read.typeName())));
        // The sign of a real is checked on its own, so a -0.0 read as 0.0 fails.
        if (read.typeId() == QMetaType::Double)
            QCOMPARE(std::signbit(read.toDouble()), std::signbit(expected.toDouble()));
        // What was read is written back the same.
        const auto again = PropertyList::decode(*PropertyList::encode(*values), &problem);
        QVERIFY2(again, qPrintable(problem));
        QVERIFY(PropertyList::sameValue(again->value("d"), expected));
    }

    // A key holding U+0000 is a key of its own, not the same key as the text before it.
    void keysHoldingNulStayApart()
    {
        // A two-entry dictionary: the keys are objects 1 and 2, the ASCII "a" and the UTF-16 "a"
        // plus U+0000; the values are objects 3 and 4, the one-byte integers 1 and 2.
        const QByteArray file = binaryPlist({QByteArray("\xD2\x01\x02\x03\x04", 5),
                                             QByteArray("\x51"
                                                        "a"),
                                             utf16Object(QStringLiteral("a") + QChar(0)), QByteArray("\x10\x01", 2),
                                             QByteArray("\x10\x02", 2)},
                                            1);
        QString problem;
        const auto values = PropertyList::decode(file, &problem);
        QVERIFY2(values, qPrintable(problem));
        QCOMPARE(*values, (QVariantMap{{QStringLiteral("a"), qint64(1)}, {QStringLiteral("a") + QChar(0), qint64(2)}}));
    }

    void xmlValuesReadExactly_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariant>("expected"); // invalid: the file is refused
        // Integers span -2^63 to 2^64 - 1; one past either end refuses the file rather than
        // wrapping or clamping.
        QTest::newRow("2^64 - 1") << QByteArray("<integer>18446744073709551615</integer>") << QVariant(~quint64(0));
        QTest::newRow("2^64 refused") << QByteArray("<integer>18446744073709551616</integer>") << QVariant();
        QTest::newRow("-2^63") << QByteArray("<integer>-9223372036854775808</integer>")
                               << QVariant(std::numeric_limits<qint64>::min());
        QTest::newRow("below -2^63 refused") << QByteArray("<integer>-9223372036854775809</integer>") << QVariant();
        // A 0x prefix reads as hexadecimal, 31 here; trailing letters refuse the number.
        QTest::newRow("hexadecimal") << QByteArray("<integer>0x1F</integer>") << QVariant(qint64(31));
        QTest::newRow("no number refused") << QByteArray("<integer>12a</integer>") << QVariant();
        QTest::newRow("-0.0") << QByteArray("<real>-0.0</real>") << QVariant(-0.0);
        QTest::newRow("-inf") << QByteArray("<real>-inf</real>") << QVariant(-std::numeric_limits<double>::infinity());
        // Dates far outside 32-bit seconds are read, and a date with only a year and a month reads
        // as midnight on the first of that month.
        QTest::newRow("far date") << QByteArray("<date>1200-03-04T05:06:07Z</date>")
                                  << QVariant(utc(1200, 3, 4, 5, 6, 7));
        QTest::newRow("date without time") << QByteArray("<date>2024-05Z</date>") << QVariant(utc(2024, 5, 1));
        QTest::newRow("malformed date refused") << QByteArray("<date>yesterday</date>") << QVariant();
        QTest::newRow("impossible date refused") << QByteArray("<date>2024-02-30T00:00:00Z</date>") << QVariant();
        // A carriage return given as a character reference survives; as literal text, XML line-end
        // handling would turn it into a line feed.
        QTest::newRow("carriage return by reference")
            << QByteArray("<string>a&#13;b</string>") << QVariant(QStringLiteral("a\rb"));
        // Whitespace around the Base64 is skipped; characters outside Base64 refuse the file.
        QTest::newRow("data") << QByteArray("<data>\n AP8=\n</data>") << QVariant(QByteArray("\0\xff", 2));
        QTest::newRow("bad Base64 refused") << QByteArray("<data>!!</data>") << QVariant();
        QTest::newRow("unknown element refused") << QByteArray("<uid>1</uid>") << QVariant();
        // U+0000 given as a character reference is refused in XML, although the binary form
        // accepts it.
        QTest::newRow("U+0000 by reference refused") << QByteArray("<string>a&#0;</string>") << QVariant();
    }

    void xmlValuesReadExactly()
    {
        QFETCH(QByteArray, body);
        QFETCH(QVariant, expected);
        QString problem;
        const auto values = PropertyList::decode(xmlPlist(body), &problem);
        if (!expected.isValid()) {
            QVERIFY(!values);
            QVERIFY(!problem.isEmpty());
            return;
        }
        QVERIFY2(values, qPrintable(problem));
        QVERIFY2(PropertyList::sameValue(values->value("v"), expected), qPrintable(values->value("v").toString()));
        // The sign of -0.0 is checked separately from sameValue.
        if (expected.typeId() == QMetaType::Double)
            QCOMPARE(std::signbit(values->value("v").toDouble()), std::signbit(expected.toDouble()));
    }

    // Files are written in the binary form, which holds every string the XML form cannot
    // (control characters, U+FFFE, a lone carriage return) and keeps every value exactly.
    void writtenFilesKeepEveryValue()
    {
        QString nulAndControls = QStringLiteral("a");
        nulAndControls += QChar(0);
        nulAndControls += QStringLiteral("\x01\x1f\r\n\ufffe\uffff\ufeff");
        // The key itself holds a leading U+FEFF and a trailing U+0000; "shared" repeats one string
        // as an item, a key and a value.
        const QVariantMap values{
            {QStringLiteral("\ufeffkey") + QChar(0), nulAndControls},
            {QStringLiteral("big"), QVariant(~quint64(0))},
            {QStringLiteral("min"), QVariant(std::numeric_limits<qint64>::min())},
            {QStringLiteral("negative zero"), QVariant(-0.0)},
            {QStringLiteral("early"), QVariant(utc(1, 1, 1))},
            {QStringLiteral("late"), QVariant(utc(9999, 12, 31, 23, 59, 59))},
            {QStringLiteral("shared"),
             QVariantList{nulAndControls, nulAndControls, QVariantMap{{nulAndControls, nulAndControls}}}},
        };
        const std::optional<QByteArray> bytes = PropertyList::encode(values);
        QVERIFY(bytes);
        // The binary header shows the binary form was written.
        QVERIFY(bytes->startsWith("bplist00"));
        QString problem;
        const auto read = PropertyList::decode(*bytes, &problem);
        QVERIFY2(read, qPrintable(problem));
        QVERIFY(PropertyList::sameValue(QVariant(*read), QVariant(values)));
        QVERIFY(std::signbit(read->value(QStringLiteral("negative zero")).toDouble()));
        // 2^64 - 1 keeps its unsigned type through the round trip.
        QCOMPARE(read->value(QStringLiteral("big")).typeId(), int(QMetaType::ULongLong));
    }

    // Anything that loads can be saved again: a file near the cap in the wordier XML form is
    // written back, and so is a binary file that shares one large object many times, which
    // would grow past the cap if written with the object spelled out each time: it is written
    // sharing it as well.
    void filesNearTheCapLoadOnlyWhenTheyCanBeSaved()
    {
        QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
        const QByteArray entry = "<key>k%1</key><string>" + QByteArray(200, 'x') + "</string>";
        // Entries of about 230 bytes are appended until the text is within 1 KiB of the cap,
        // leaving room for the closing tags.
        for (int i = 0; xml.size() < PropertyList::maximumFileSize - 1024; ++i)
            xml += QByteArray(entry).replace("%1", QByteArray::number(i));
        xml += "</dict></plist>";
        QVERIFY(xml.size() <= PropertyList::maximumFileSize);
        QString problem;
        const auto nearCap = PropertyList::decode(xml, &problem);
        QVERIFY2(nearCap, qPrintable(problem));
        // Writing it back must also fit under the cap.
        const auto saved = PropertyList::encode(*nearCap);
        QVERIFY(saved && saved->size() <= PropertyList::maximumFileSize);

        // { "a": [d, d, ... 200 times] } with d 64 KiB of data: 13 MiB once spelled out.
        QList<quint64> refs;
        for (int i = 0; i < 200; ++i)
            refs << 3;
        // Data object: a marker with an extended length, the length 65536 as a 4-byte integer,
        // then the bytes.
        const QByteArray data =
            QByteArray(1, char(0x4F)) + QByteArray(1, char(0x12)) + bigEndian(65536, 4) + QByteArray(65536, 'd');
        // Object 2 is an array whose count, 200, follows as a one-byte integer; every reference
        // points at the data, object 3.
        const QByteArray shared =
            binaryPlist({QByteArray("\xD1\x01\x02", 3),
                         QByteArray("\x51"
                                    "a"),
                         QByteArray(1, char(0xAF)) + QByteArray(1, char(0x10)) + QByteArray(1, char(200)) +
                             [&] {
                                 QByteArray r;
                                 for (quint64 ref : refs)
                                     r += bigEndian(ref, 1);
                                 return r;
                             }(),
                         data},
                        1);
        const auto sharedValues = PropertyList::decode(shared, &problem);
        QVERIFY2(sharedValues, qPrintable(problem));
        const auto sharedSaved = PropertyList::encode(*sharedValues);
        // Output within 1 KiB of the input's size shows the data is still written once and shared.
        QVERIFY(sharedSaved && sharedSaved->size() < shared.size() + 1024);
        QVERIFY(
            PropertyList::sameValue(QVariant(*PropertyList::decode(*sharedSaved, &problem)), QVariant(*sharedValues)));
        // As a list of tags or any other single value it reads too.
        QVERIFY(PropertyList::decodeValue(shared, &problem));
    }

    // A small file whose 2,040 keys all refer to one array of 1,000 numbers (as a writer that
    // shares containers stores one list put under many keys): it loads as it is, a change is
    // written back at about the file's size, and every key keeps the whole array.
    void aFileSharingOneArrayStaysSmall()
    {
        constexpr int keys = 2040, items = 1000;
        // Objects: 0 the dictionary, 1..keys the keys, keys+1 the array, then the numbers.
        const quint64 array = keys + 1, firstNumber = keys + 2;
        QList<QByteArray> objects;
        // Dictionary marker with an extended count, the 2-byte integer 2040, then 2040 key
        // references and 2040 value references, every value pointing at the one array.
        QByteArray dictionary = QByteArray(1, char(0xDF)) + char(0x11) + bigEndian(keys, 2);
        for (int i = 0; i < keys; ++i)
            dictionary += bigEndian(quint64(1 + i), 2);
        for (int i = 0; i < keys; ++i)
            dictionary += bigEndian(array, 2);
        objects << dictionary;
        // Keys are the five-character ASCII strings 10000 to 12039, so each differs.
        for (int i = 0; i < keys; ++i)
            objects << QByteArray(1, char(0x55)) + QByteArray::number(10000 + i);
        // The array holds 1000 references to the number objects after it; the values cycle through
        // 0..199 so each fits a one-byte integer.
        QByteArray list = QByteArray(1, char(0xAF)) + char(0x11) + bigEndian(items, 2);
        QVariantList expectedItems;
        for (int i = 0; i < items; ++i) {
            list += bigEndian(firstNumber + quint64(i), 2);
            expectedItems << QVariant(qint64(i % 200));
        }
        objects << list;
        for (int i = 0; i < items; ++i)
            objects << QByteArray(1, char(0x10)) + char(i % 200);
        // With over 3000 objects the references need 2 bytes. The file stays under 64 KiB, though
        // 2040 copies of the array would hold over two million numbers.
        const QByteArray file = binaryPlist(objects, 2);
        QVERIFY(file.size() < 64 * 1024);

        QTemporaryDir dir;
        QFile out(dir.filePath(QStringLiteral("com.example.shared.plist")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();
        {
            // The store lives in its own scope, so it is gone before the file is checked.
            UserDefaults store(QStringLiteral("com.example.shared"), dir.path());
            QCOMPARE(store.dictionary().size(), keys);
            store.set(QStringLiteral("added"), true);
            store.flush();
        }
        // After a change the file is under twice its old size, so the array is still shared rather
        // than spelled out for each key.
        QVERIFY2(QFileInfo(out.fileName()).size() < 2 * file.size(),
                 qPrintable(QString::number(QFileInfo(out.fileName()).size())));
        // 2041 keys: the originals plus "added".
        const PropertyList::FileContent reread = PropertyList::readFile(out.fileName());
        QCOMPARE(reread.status, PropertyList::Status::Loaded);
        QCOMPARE(reread.values.size(), keys + 1);
        // The first, second and last keys each still hold the whole array.
        for (int i : {0, 1, keys - 1})
            QVERIFY(PropertyList::sameValue(reread.values.value(QString::number(10000 + i)), expectedItems));
        // No *.bad-* file: the shared file was not kept aside as bad.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.bad-*")}, QDir::Files).size(), 0);
    }

    void filesPastTheSizeCapAreNeitherReadNorWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.plist"));
        // A missing file reads as Missing, not Bad.
        QCOMPARE(PropertyList::readBytes(path).status, PropertyList::Status::Missing);

        const QByteArray good = *PropertyList::encode({{"k", true}});
        QString error;
        QVERIFY2(PropertyList::writeFileAtomically(path, good, &error), qPrintable(error));
        QCOMPARE(PropertyList::readFile(path).values, (QVariantMap{{"k", true}}));

        const QByteArray huge(PropertyList::maximumFileSize + 1, ' ');
        // A write past the cap fails and leaves the previous file as it was.
        QVERIFY(!PropertyList::writeFileAtomically(path, huge, &error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), good); // the old file stays
        file.close();

        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(huge);
        file.close();
        // Reading a file past the cap gives Bad, keeps no bytes and names the size in the problem.
        const PropertyList::FileContent tooLarge = PropertyList::readFile(path);
        QCOMPARE(tooLarge.status, PropertyList::Status::Bad);
        QVERIFY(tooLarge.bytes.isEmpty());
        QVERIFY(tooLarge.problem.contains(QStringLiteral("too large")));
    }

    void keepAsideNeverOverwrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.plist"));
        QStringList asides;
        for (const QByteArray &content : {QByteArray("first"), QByteArray("second")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            // keepAside moves the file away and returns its new name; the original path must then
            // be gone.
            const std::optional<QString> aside = PropertyList::keepAside(path);
            QVERIFY(aside);
            QVERIFY(!QFileInfo::exists(path));
            asides << *aside;
        }
        // removeDuplicates returning 0 means the two names differ, so the second move did not
        // overwrite the first.
        QCOMPARE(asides.removeDuplicates(), 0);
        QFile first(asides.at(0)), second(asides.at(1));
        QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("first"));
        QCOMPARE(second.readAll(), QByteArray("second"));
        QVERIFY(!PropertyList::keepAside(path)); // nothing left to move
    }

    // Swapping a new file in hands back what was there. A dictionary is read and the old file
    // goes; anything else (garbage another program dropped there, a file past the cap) is kept
    // aside whole, and nothing else is left behind in the folder.
    void exchangeFileKeepsWhatItCannotRead_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("keptAside");
        // Columns: whether a file exists first, its bytes, and whether it must be kept aside as
        // unreadable.
        QTest::newRow("no file") << false << QByteArray() << false;
        QTest::newRow("dictionary") << true << PropertyList::encode({{"theirs", qint64(1)}}).value() << false;
        QTest::newRow("garbage") << true << QByteArray("garbage <<<") << true;
        // An empty file and a property list holding a list are both kept aside: only a dictionary
        // is read back as values.
        QTest::newRow("empty") << true << QByteArray() << true;
        QTest::newRow("a list") << true << PropertyList::encodeValue(QVariantList{qint64(1), qint64(2)}).value()
                                << true;
        QTest::newRow("past the cap") << true << QByteArray(PropertyList::maximumFileSize + 10, ' ') << true;
    }

    void exchangeFileKeepsWhatItCannotRead()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, before);
        QFETCH(bool, keptAside);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.plist"));
        if (present) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(before), before.size());
        }
        const QByteArray ours = *PropertyList::encode({{"ours", true}});
        PropertyList::Replaced replaced;
        QString error;
        // exchangeFile succeeds in every row; replaced reports what stood at the path before.
        QVERIFY2(PropertyList::exchangeFile(path, ours, &replaced, &error), qPrintable(error));
        QVERIFY(replaced.known);
        QCOMPARE(PropertyList::readFile(path).values, (QVariantMap{{"ours", true}}));
        // bytes is set whenever a file existed, values only when that file read as a dictionary.
        QCOMPARE(replaced.bytes.has_value(), present);
        QCOMPARE(replaced.values.has_value(), present && !keptAside);
        if (replaced.values)
            QCOMPARE(*replaced.values, (QVariantMap{{"theirs", qint64(1)}}));

        QStringList expected{QStringLiteral("settings.plist")};
        if (keptAside) {
            QVERIFY(!replaced.problem.isEmpty());
            QCOMPARE(QFileInfo(replaced.keptAs).dir().path(), dir.path());
            QVERIFY2(QFileInfo(replaced.keptAs).fileName().startsWith(QStringLiteral("settings.plist.bad-")),
                     qPrintable(replaced.keptAs));
            QFile kept(replaced.keptAs);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            // The kept file holds the old bytes exactly, including the row past the cap that
            // readFile would refuse.
            QVERIFY(kept.readAll() == before); // whole, even past the cap
            expected << QFileInfo(replaced.keptAs).fileName();
        } else {
            QVERIFY(replaced.keptAs.isEmpty());
        }
        // Hidden files are listed too, so a leftover temporary or lock file would fail the
        // comparison.
        QStringList inFolder = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        inFolder.sort();
        expected.sort();
        QCOMPARE(inFolder, expected);
    }

    // Another program rewriting the file in place has it open when the swap takes its file out:
    // it goes on writing into that file, which is waited for and read once closed, rather than
    // kept aside as bad (caught half-way) or deleted with the later bytes (caught before it began
    // to write, the file still valid).
    void exchangeFileWaitsForAnInPlaceRewrite_data()
    {
        QTest::addColumn<bool>("begun");
        QTest::newRow("half-way") << true;
        QTest::newRow("not yet begun") << false;
    }

    void exchangeFileWaitsForAnInPlaceRewrite()
    {
        QFETCH(bool, begun);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.plist"));
        const QByteArray theirs = *PropertyList::encode({{"theirs", QStringLiteral("edited in place")}});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        // In the half-way row the first half of the new content is already there; in the other row
        // a complete, older, valid file is.
        file.write(begun ? theirs.left(theirs.size() / 2) : *PropertyList::encode({{"theirs", QStringLiteral("old")}}));
        QVERIFY(file.flush());
        // A joined std::thread: the thread sanitizer sees the join, not the end of a QThread::wait.
        std::thread rest([&] {
            // After 150 ms the writer either restarts from an empty file or goes on, then finishes
            // and closes; its still-open descriptor writes into whichever file it opened.
            QThread::msleep(150);
            if (!begun) {
                // Truncating and rewinding before writing is what an in-place rewrite does.
                file.resize(0);
                file.seek(0);
                file.write(theirs.left(theirs.size() / 2));
            }
            file.write(theirs.mid(theirs.size() / 2));
            file.close();
        });
        PropertyList::Replaced replaced;
        QString error;
        const bool swapped =
            PropertyList::exchangeFile(path, *PropertyList::encode({{"ours", true}}), &replaced, &error);
        // Joined before any check, so the thread never outlives file, theirs or begun, which it
        // captures by reference.
        rest.join();
        QVERIFY2(swapped, qPrintable(error));
        QVERIFY(replaced.known);
        QVERIFY2(replaced.values.has_value(), qPrintable(replaced.problem));
        // values and bytes are the complete later content, never the half or the older version.
        QCOMPARE(*replaced.values, (QVariantMap{{"theirs", QStringLiteral("edited in place")}}));
        QCOMPARE(replaced.bytes, std::optional<QByteArray>(theirs));
        QVERIFY(replaced.keptAs.isEmpty());
        // Nothing was kept aside and no other file is left.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.plist")});
        // Our dictionary ends up at the path.
        QCOMPARE(PropertyList::readFile(path).values, (QVariantMap{{"ours", true}}));
    }

    // What stands in the file's place may be no file at all: it is swapped out and kept aside
    // without ever being waited on (a named pipe with no writer would block a read for good).
    void exchangeFileKeepsSpecialFilesAside_data()
    {
        QTest::addColumn<QString>("kind");
        // One row for each kind specialFileKinds names; makeSpecialFile creates that kind at the
        // path.
        for (const QString &kind : specialFileKinds())
            QTest::newRow(qPrintable(kind)) << kind;
    }

    void exchangeFileKeepsSpecialFilesAside()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.plist"));
        makeSpecialFile(path, kind);
        PropertyList::Replaced replaced;
        QString error;
        QVERIFY2(PropertyList::exchangeFile(path, *PropertyList::encode({{"ours", true}}), &replaced, &error),
                 qPrintable(error));
        // It is not read as values, the problem says it is not a file, and it was renamed aside.
        QVERIFY(!replaced.values);
        QVERIFY2(replaced.problem.contains(QStringLiteral("not a file")), qPrintable(replaced.problem));
        QVERIFY2(QFileInfo(replaced.keptAs).fileName().startsWith(QStringLiteral("settings.plist.bad-")),
                 qPrintable(replaced.keptAs));
        const QFileInfo kept(replaced.keptAs);
        // Kept aside as it was, still not a regular file.
        QVERIFY(kept.exists() && !kept.isFile());
        QCOMPARE(PropertyList::readFile(path).values, (QVariantMap{{"ours", true}}));
        // Read as what it is, never opened for a read that waits.
        const PropertyList::FileContent content = PropertyList::readFileSettled(replaced.keptAs);
        // readFileSettled reports it as Bad and flags it as special.
        QCOMPARE(content.status, PropertyList::Status::Bad);
        QVERIFY(content.special);
    }

    void fileLockIsExclusiveWhileHeld_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("lock file") << false;
        QTest::newRow("folder") << true;
    }

    void fileLockIsExclusiveWhileHeld()
    {
        QFETCH(bool, folder);
        QTemporaryDir dir;
        // The folder row locks the temporary folder itself; the other row locks a hidden lock file
        // inside it.
        const QString path = folder ? dir.path() : dir.filePath(QStringLiteral(".settings.lock"));
        const auto target = folder ? PropertyList::FileLock::Target::Folder : PropertyList::FileLock::Target::LockFile;
        auto otherHolderCanLock = [&] {
            // A fresh open() makes a separate open file description, and flock locks belong to
            // that, so this competes with the held lock even within one process; LOCK_NB makes a
            // busy attempt fail at once instead of waiting.
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
            const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            return locked;
        };
        {
            PropertyList::FileLock lock(path, target);
            QVERIFY(lock.isLocked());
            // While lock is in scope no other holder can take it; once its destructor has run, one
            // can.
            QVERIFY(!otherHolderCanLock());
        }
        QVERIFY(otherHolderCanLock());
        // The lock file is not readable by group or others.
        if (!folder)
            QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

        // A missing folder is not created and nothing is locked.
        const QString missing = dir.filePath(QStringLiteral("missing"));
        PropertyList::FileLock none(missing, PropertyList::FileLock::Target::Folder);
        // A missing folder gives no lock and is not created.
        QVERIFY(!none.isLocked());
        QVERIFY(!QFileInfo::exists(missing));
    }
};

QTEST_GUILESS_MAIN(PropertyListTest)
#include "tst_propertylist.moc"

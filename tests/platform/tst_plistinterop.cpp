/*
 * Checks property lists against a separate implementation: the Python helper plistpeer.py, run as
 * a python3 process. For reading, the helper writes 400 files in binary and XML form, each with a
 * .canon file holding its expected value; each file is decoded here, rendered with canon and
 * compared. For writing, maps drawn by generated from a seeded generator are encoded here, and the
 * helper dumps each file as one canonical line that must match canon of what was written, in
 * order. Both tests pass only while canon and the helper print character for character the same
 * text.
 */
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The canonical form plistpeer.py prints, so both sides' values compare as text.
QString canon(const QVariant &value)
{
    // Both integer types print with the same "i:" prefix, so a value past qint64 compares by
    // number, not by type; any type not handled prints "?", which no line from the helper matches.
    switch (value.typeId()) {
    case QMetaType::Bool: return QStringLiteral("b:%1").arg(value.toBool() ? 1 : 0);
    case QMetaType::LongLong: return QStringLiteral("i:%1").arg(value.toLongLong());
    case QMetaType::ULongLong: return QStringLiteral("i:%1").arg(value.toULongLong());
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (std::isnan(number))
            return QStringLiteral("r:nan");
        // Reals compare by their raw bit pattern in 16 hex digits, so -0.0 and 0.0 and both
        // infinities stay apart; every NaN prints as "r:nan" because NaN bits may differ between
        // writers.
        quint64 bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        return QStringLiteral("r:%1").arg(bits, 16, 16, QLatin1Char('0'));
    }
    // Strings go as hex of their UTF-8, so NUL, line breaks, commas or braces inside them can
    // never break the line or the separators.
    case QMetaType::QString: return QStringLiteral("s:") + QString::fromLatin1(value.toString().toUtf8().toHex());
    case QMetaType::QByteArray: return QStringLiteral("d:") + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QDateTime:
        // Dates print as whole seconds from the reference date, the only precision compared.
        return QStringLiteral("t:%1").arg(PropertyList::referenceDate().secsTo(value.toDateTime()));
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant &item : value.toList())
            items << canon(item);
        return QStringLiteral("a[") + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        QList<std::pair<QString, QString>> items; // hex key, value; sorted by the hex key
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            items.append({QString::fromLatin1(it.key().toUtf8().toHex()), canon(it.value())});
        // Sorting the hex strings orders keys by their UTF-8 bytes, because each byte is exactly
        // two hex digits of one case. QMap orders by UTF-16 units, which differs for characters
        // beyond the basic plane, so the map's own order is not used.
        std::sort(items.begin(), items.end());
        QStringList joined;
        for (const auto &[key, item] : items)
            joined << key + QLatin1Char('=') + item;
        return QStringLiteral("m{") + joined.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    default: return QStringLiteral("?");
    }
}

// QFINDTESTDATA looks near the test's source and binary; an empty result means the script was not
// found, which initTestCase turns into a failure.
QString peerScript() { return QFINDTESTDATA("plistpeer.py"); }

// Values this side writes: every kind and the edge values other writers get wrong.
QVariant generated(QRandomGenerator &rng, int depth)
{
    // Edge integers of both types; 2^63 and 2^64 - 1 are held as quint64 because they do not fit
    // qint64.
    static const QList<QVariant> integers{qint64(0),
                                          qint64(-1),
                                          qint64(255),
                                          qint64(65536),
                                          std::numeric_limits<qint64>::min(),
                                          std::numeric_limits<qint64>::max(),
                                          QVariant(quint64(1) << 63),
                                          QVariant(~quint64(0))};
    static const QList<double> reals{0.0,
                                     -0.0,
                                     1.5,
                                     1e300,
                                     -1e-300,
                                     std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
    // Pieces that trip writers: characters outside the basic plane, NUL, control characters, a
    // lone carriage return, U+FEFF, U+FFFE, U+FFFF and characters XML must escape.
    static const QStringList pieces{QStringLiteral("a"),          QStringLiteral("\u00e9"), QStringLiteral("\u4e2d"),
                                    QStringLiteral("\U0001F600"), QString(QChar(0)),        QStringLiteral("\x01"),
                                    QStringLiteral("\r"),         QStringLiteral("\ufeff"), QStringLiteral("\ufffe"),
                                    QStringLiteral("\uffff"),     QStringLiteral("<&>")};
    // Joins zero to five random pieces, so empty strings are drawn too.
    auto text = [&] {
        QString out;
        for (int i = int(rng.bounded(6)); i > 0; --i)
            out += pieces.at(int(rng.bounded(pieces.size())));
        return out;
    };
    // Below depth 4 all eight kinds can be drawn; from depth 4 only the six scalar kinds can,
    // which bounds nesting. From the top call at depth 1, lists and maps appear only at depths 1
    // to 3.
    const int kinds = depth < 4 ? 8 : 6;
    switch (rng.bounded(kinds)) {
    case 0: return rng.bounded(2) == 1;
    // Two draws in three take an edge integer; the third takes a full random 64-bit value.
    case 1: return rng.bounded(3) ? integers.at(int(rng.bounded(integers.size()))) : QVariant(qint64(rng.generate64()));
    case 2: return reals.at(int(rng.bounded(reals.size())));
    case 3: return text();
    // The data is the ASCII hex text of a random number, so at most 16 bytes.
    case 4: return QByteArray::number(rng.generate64(), 16);
    case 5: {
        static const QList<qint64> seconds{-63113904000, 252423993599, -5000000000, 5000000000, -1, 0};
        return PropertyList::referenceDate().addSecs(seconds.at(int(rng.bounded(seconds.size()))));
    }
    case 6: {
        QVariantList list;
        const QVariant shared = generated(rng, depth + 1);
        for (int i = int(rng.bounded(4)); i > 0; --i)
            list << generated(rng, depth + 1);
        // The same value is appended twice at the end, so every list has at least two items and
        // the writer can share one object between them.
        return list << shared << shared;
    }
    default: {
        QVariantMap map;
        for (int i = int(rng.bounded(4)); i > 0; --i)
            map.insert(text(), generated(rng, depth + 1));
        return map;
    }
    }
}

} // namespace

// Property lists read and written here agree with an independent implementation (Python's
// plistlib, which other programs on the machine use too), in both directions.
class PlistInteropTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!peerScript().isEmpty(), "plistpeer.py not found");
        QProcess probe;
        probe.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import plistlib")});
        // Checks python3 and plistlib up front, waiting up to 30 seconds, so a missing interpreter
        // fails once with a clear message rather than in every test.
        QVERIFY2(probe.waitForFinished(30000) && probe.exitCode() == 0, "python3 with plistlib is needed");
    }

    // Files the other implementation wrote (binary and XML, shared objects, far dates, fractions
    // before 2001, U+0000, U+FEFF, control characters, integers past 2^63) read as it reads them.
    void readsWhatTheOtherWrote()
    {
        QTemporaryDir dir;
        QProcess peer;
        // The seed and file count go to the helper, so the same 400 files are made on every run.
        peer.start(
            QStringLiteral("python3"),
            {peerScript(), QStringLiteral("generate"), dir.path(), QStringLiteral("20261214"), QStringLiteral("400")});
        QVERIFY(peer.waitForFinished(120000));
        QCOMPARE(peer.exitCode(), 0);
        const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.bplist"), QStringLiteral("*.xml")});
        QCOMPARE(files.size(), 400);
        for (const QString &name : files) {
            // The .canon partner shares the file name up to its first dot.
            QFile file(dir.filePath(name)),
                expected(dir.filePath(name.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".canon")));
            QVERIFY(file.open(QIODevice::ReadOnly) && expected.open(QIODevice::ReadOnly));
            QString problem;
            const std::optional<QVariant> value = PropertyList::decodeValue(file.readAll(), &problem);
            QVERIFY2(value, qPrintable(name + QLatin1Char(' ') + problem));
            QCOMPARE(canon(*value), QString::fromLatin1(expected.readAll()));
        }
    }

    // Files written here read the same in the other implementation.
    void theOtherReadsWhatWeWrote()
    {
        QTemporaryDir dir;
        // The fixed seed makes the 300 files the same on every run, so a failure can be
        // reproduced.
        QRandomGenerator rng(20261214);
        QStringList paths, expected;
        for (int n = 0; n < 300; ++n) {
            QVariantMap values;
            // One to five keys k1..k5; k1 gets a trailing U+0000, so every file also checks a key
            // holding NUL.
            for (int i = int(rng.bounded(1, 6)); i > 0; --i)
                values.insert(QStringLiteral("k%1").arg(i) + (i == 1 ? QString(QChar(0)) : QString()),
                              generated(rng, 1));
            const std::optional<QByteArray> bytes = PropertyList::encode(values);
            QVERIFY(bytes);
            paths << dir.filePath(QStringLiteral("ours-%1.plist").arg(n));
            QFile file(paths.last());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(*bytes);
            expected << canon(values);
        }
        QProcess peer;
        peer.start(QStringLiteral("python3"), QStringList{peerScript(), QStringLiteral("dump")} + paths);
        QVERIFY(peer.waitForFinished(120000));
        QVERIFY2(peer.exitCode() == 0, peer.readAllStandardError().constData());
        // The helper prints one line per path, in argument order; canon text never contains a
        // newline, so the split lines up with expected.
        const QStringList read =
            QString::fromLatin1(peer.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(read.size(), expected.size());
        for (qsizetype i = 0; i < read.size(); ++i)
            QCOMPARE(read.at(i), expected.at(i));
    }
};

QTEST_GUILESS_MAIN(PlistInteropTest)
#include "tst_plistinterop.moc"

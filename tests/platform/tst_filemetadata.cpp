/*
 * Tests FileMetadata on four fronts: the label number packed into a 32-byte finderInfo block, its
 * round trip through an extended attribute on a real folder, the hidden and volume flags worked
 * out against an injected mount table, and a root's creation date read through a probe that may
 * hang. The label-bit tests work on byte arrays alone. The disk test needs an AttributeFolder
 * whose problem() is empty. The hung-probe test shows that one stuck probe for a root is shared by
 * every later call for that root rather than started again.
 */
#include "AttributeFolder.h"
#include "ExtendedAttributes.h"
#include "FileMetadata.h"
#include "FixedMountTable.h"
#include "Gate.h"
#include "MountTable.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

class TestFileMetadata : public QObject
{
    Q_OBJECT

private slots:
    void labelBits_data();
    void labelBits();
    void labelRoundTripOnDisk();
    void hiddenAndVolume();
    void rootCreationDate();
    void hungRootCreationDate();
};

void TestFileMetadata::labelBits_data()
{
    QTest::addColumn<QByteArray>("finderInfo");
    QTest::addColumn<qint64>("label");

    // The label sits in the bits of byte 9 under mask 0x0E: 6 << 1 is 0x0C, which reads back as 6.
    QByteArray red(32, '\0');
    red[9] = char(6 << 1);
    QByteArray grayWithOtherFlags(32, '\0');
    // 0xF3 has only 0x02 under the 0x0E mask, which is label 1, so the neighbouring flag bits must
    // not leak into the label.
    grayWithOtherFlags[9] = char(0xF0 | (1 << 1) | 0x01); // other flag bits around the label
    grayWithOtherFlags[8] = char(0xFF);
    QTest::newRow("red") << red << qint64(6);
    QTest::newRow("gray, other bits set") << grayWithOtherFlags << qint64(1);
    QTest::newRow("none") << QByteArray(32, '\0') << qint64(0);
    // Nine bytes end before byte 9, so no label is read even though every byte holds 0x0E.
    QTest::newRow("too short") << QByteArray(9, '\x0E') << qint64(0);
    QTest::newRow("empty") << QByteArray() << qint64(0);
}

void TestFileMetadata::labelBits()
{
    QFETCH(QByteArray, finderInfo);
    QFETCH(qint64, label);
    QCOMPARE(FileMetadata::labelNumberFromFinderInfo(finderInfo), label);
    // Writing a label keeps every other bit.
    const QByteArray written = FileMetadata::finderInfoWithLabel(finderInfo, 5);
    // The result is 32 bytes even for the empty and nine-byte rows, so short input is padded out.
    QCOMPARE(written.size(), 32);
    QCOMPARE(FileMetadata::labelNumberFromFinderInfo(written), qint64(5));
    QByteArray withoutLabel = written;
    withoutLabel[9] = char(quint8(withoutLabel[9]) & ~0x0E);
    // The expected bytes are the input cut or zero-padded to 32, with the label bits cleared on
    // both sides; for the nine-byte row, byte 9 of the written copy holds 5 << 1 = 0x0A before
    // masking and zero after.
    QByteArray originalWithoutLabel = finderInfo.left(32).leftJustified(32, '\0');
    originalWithoutLabel[9] = char(quint8(originalWithoutLabel[9]) & ~0x0E);
    QCOMPARE(withoutLabel, originalWithoutLabel);
}

void TestFileMetadata::labelRoundTripOnDisk()
{
    AttributeFolder dir;
    // problem() says why the folder cannot hold extended attributes, and the message is printed if
    // this fails.
    QVERIFY2(dir.problem().isEmpty(), qPrintable(dir.problem()));
    const QString folder = dir.filePath("Work");
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(FileMetadata::labelNumber(folder), qint64(0));
    QVERIFY(FileMetadata::setLabelNumber(folder, 4));
    QCOMPARE(FileMetadata::labelNumber(folder), qint64(4));
    // With true, resourceValues reads the label; with false, labelNumber stays empty even though
    // the folder has one.
    QCOMPARE(FileMetadata::resourceValues(folder, true).labelNumber, std::optional<qint64>(4));
    QCOMPARE(FileMetadata::resourceValues(folder, false).labelNumber, std::optional<qint64>());
    // 8 is refused and the stored label 4 is left as it was.
    QVERIFY(!FileMetadata::setLabelNumber(folder, 8));
    QCOMPARE(FileMetadata::labelNumber(folder), qint64(4));
    QVERIFY(FileMetadata::setLabelNumber(folder, 0));
    QCOMPARE(FileMetadata::labelNumber(folder), qint64(0));
    // Setting label 0 removes the finderInfo attribute rather than storing zeros.
    QVERIFY(!ExtendedAttributes::read(folder, FileMetadata::finderInfoAttribute));
}

void TestFileMetadata::hiddenAndVolume()
{
    TestEnvironment env;
    // The injected mount table holds while mounts lives; the \040 in the second mount point stands
    // for the space in /mnt/usb disk, as the lookups below show.
    FixedMountTable mounts(
        std::make_shared<const MountTable>(MountTable::parse("1 0 0:30 / / rw - ext4 /dev/root rw\n"
                                                             "2 1 0:31 / /mnt/usb\\040disk rw - vfat /dev/sdz1 rw\n")));
    const FileResourceValues dotted = FileMetadata::resourceValues("/home/ann/.config", false);
    QVERIFY(dotted.isHidden);
    QVERIFY(!dotted.isApplication);
    QVERIFY(!dotted.isPackage);
    QVERIFY(!dotted.isVolume);
    QVERIFY(!FileMetadata::resourceValues("/home/ann/config.d", false).isHidden);
    QVERIFY(FileMetadata::resourceValues("/mnt/usb disk", false).isVolume);
    // A trailing slash still names the mount point, but a folder inside it is not a volume.
    QVERIFY(FileMetadata::resourceValues("/mnt/usb disk/", false).isVolume);
    QVERIFY(!FileMetadata::resourceValues("/mnt/usb disk/sub", false).isVolume);
    QVERIFY(FileMetadata::resourceValues("/", false).isVolume);
}

void TestFileMetadata::rootCreationDate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto created = FileMetadata::rootCreationDate(dir.path());
    // Some file systems keep no birth time; when they do, it is recent.
    if (created)
        QVERIFY(qAbs(created->secsTo(QDateTime::currentDateTimeUtc())) < 3600);
    // A path that does not exist yields no date.
    QVERIFY(!FileMetadata::rootCreationDate(dir.filePath("missing")));
}

// A root that does not answer keeps one thread, however often it is asked about; the callers that
// waited for it read what it finally answers.
void TestFileMetadata::hungRootCreationDate()
{
    const QString root = QStringLiteral("/mnt/hung-birth");
    const qint64 birthMs = 1'600'000'000'000;
    auto gate = std::make_shared<Gate>();
    // The probe holds at the gate until release(); entered counts how many times a probe got
    // there.
    const FileMetadata::BirthTimeCall hanging = [gate, birthMs](const QString &) -> std::optional<qint64> {
        gate->pass();
        return birthMs;
    };
    for (int call = 0; call < 3; ++call)
        QVERIFY(!FileMetadata::rootCreationDate(root, 0.02, hanging));
    // One entry across three calls: the later calls found the hung read and did not start the
    // probe again.
    QCOMPARE(gate->entered.load(), 1);

    // The gate opens well after the call below has joined the hung read; it only has to get
    // into the probe meanwhile.
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gate->release();
    });
    // This call's own probe would give no date, so getting birthMs proves the answer came from the
    // first probe once the gate opened.
    const auto created = FileMetadata::rootCreationDate(root, 30.0, [](const QString &) -> std::optional<qint64> {
        return std::nullopt; // never asked: the hung read is joined
    });
    opener.join();
    QCOMPARE(gate->entered.load(), 1);
    QCOMPARE(created, QDateTime::fromMSecsSinceEpoch(birthMs, Qt::UTC));
}

QTEST_GUILESS_MAIN(TestFileMetadata)
#include "tst_filemetadata.moc"

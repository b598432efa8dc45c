/*
 * Checks, one data row at a time, that a DirItem built on a worker thread picks up the label
 * number, user tags, color tags and custom folder icon stored as extended attributes on a folder
 * or on an archive file. The test method writes the row's attributes onto a fresh path inside an
 * AttributeFolder, builds the node through DirItem::make on a std::thread, joins it, and compares
 * the node's fields with the row's expectations. initTestCase makes one TestEnvironment that stays
 * alive for every row.
 */
#include "AttributeFolder.h"
#include "DirItem.h"
#include "ExtendedAttributes.h"
#include "FileMetadata.h"
#include "TestEnvironment.h"

#include <QtTest>

// A node built off the main thread reads its label, tags and icon when it is made, asking only for
// the attributes the file lists. Each row stores some of them and checks what the node got.
class TestDirItemAttributes : public QObject
{
    Q_OBJECT

private slots:
    // One environment serves all rows; if it is not valid, the whole case stops here.
    void initTestCase()
    {
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(m_env->isValid());
    }

    void nodeGetsTheStoredAttributes_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<qint64>("label");    // 0: none stored
        QTest::addColumn<QByteArray>("tags"); // empty: none stored
        QTest::addColumn<bool>("icon");
        QTest::addColumn<bool>("other"); // an unrelated attribute as well
        QTest::addColumn<qint64>("expectedLabel");
        QTest::addColumn<QList<qint64>>("expectedColors");
        QTest::addColumn<bool>("expectedIcon");

        // One tag carries a color number after its newline (6) and the other carries none, so
        // colorTagNumbers should yield only 6.
        const QByteArray redAndWork = encodeTagsPropertyList({"Red\n6", "Work"});
        QTest::newRow("nothing") << false << qint64(0) << QByteArray() << false << false << qint64(0) << QList<qint64>{}
                                 << false;
        QTest::newRow("unrelated only") << false << qint64(0) << QByteArray() << false << true << qint64(0)
                                        << QList<qint64>{} << false;
        QTest::newRow("label only") << false << qint64(3) << QByteArray() << false << false << qint64(3)
                                    << QList<qint64>{} << false;
        // With tags present, the expected label is 6 rather than 0: the color of the Red tag
        // becomes the node's label.
        QTest::newRow("tags only") << false << qint64(0) << redAndWork << false << true << qint64(6) << QList<qint64>{6}
                                   << false;
        QTest::newRow("icon only") << false << qint64(0) << QByteArray() << true << false << qint64(0)
                                   << QList<qint64>{} << true;
        // The stored label 2 gives way to the tag color: the expected label is 6, not 2.
        QTest::newRow("all") << false << qint64(2) << redAndWork << true << true << qint64(6) << QList<qint64>{6}
                             << true;
        // The path is a plain file named like an archive. Label 5 still yields to the tag color 6,
        // and the icon attribute is written but expectedIcon is false, so the node must not read
        // it for an archive.
        QTest::newRow("archive: tags, no icon read")
            << true << qint64(5) << redAndWork << true << false << qint64(6) << QList<qint64>{6} << false;
    }

    void nodeGetsTheStoredAttributes()
    {
        QFETCH(bool, archive);
        QFETCH(qint64, label);
        QFETCH(QByteArray, tags);
        QFETCH(bool, icon);
        QFETCH(bool, other);
        QFETCH(qint64, expectedLabel);
        QFETCH(QList<qint64>, expectedColors);
        QFETCH(bool, expectedIcon);

        // Each row gets its own folder, so attributes from one row cannot carry over into the
        // next. A non-empty problem() text means the folder cannot be used, and that text becomes
        // the failure message.
        AttributeFolder dir;
        QVERIFY2(dir.problem().isEmpty(), qPrintable(dir.problem()));
        const QString path = dir.filePath(archive ? "backup.zip" : "Project");
        if (archive) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        // Zero converts to false, so rows with no label skip the write entirely.
        if (label)
            QVERIFY(FileMetadata::setLabelNumber(path, label));
        if (!tags.isEmpty())
            QVERIFY(ExtendedAttributes::write(path, "com.apple.metadata:_kMDItemUserTags", tags));
        // The JSON's "sym" value is what the node must expose as customIcon, checked as "star"
        // below.
        if (icon)
            QVERIFY(ExtendedAttributes::write(path, "com.apple.icon.folder#S", R"({"sym":"star"})"));
        if (other)
            QVERIFY(ExtendedAttributes::write(path, "org.example.note", "hello"));

        // Built on a worker, as the loader builds children.
        DirItemPtr node;
        // join() returns only after the lambda has assigned node, so the checks below see the
        // finished node.
        std::thread([&] {
            DirItemInit init;
            init.path = path;
            init.parentIsInTrash = false;
            node = DirItem::make(init);
        }).join();
        QVERIFY(node);
        // The comparison is against an engaged optional, so even the "no label" rows must produce
        // 0 rather than nullopt.
        QCOMPARE(node->labelNumber, std::optional<qint64>(expectedLabel));
        QCOMPARE(node->colorTagNumbers(), expectedColors);
        // Only presence is compared: stored tags must produce some tags on the node, and no stored
        // tags must produce none.
        QCOMPARE(node->tags.isEmpty(), tags.isEmpty());
        QCOMPARE(node->customIcon.has_value(), expectedIcon);
        if (expectedIcon) {
            QCOMPARE(*node->customIcon, QStringLiteral("star"));
            QVERIFY(node->isIconCustomized);
        }
        // Once make() has returned, no attribute read may still be waiting.
        QVERIFY(!node->xattrsPending);
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
};

// Runs as a console test with no GUI application, since nothing here uses widgets.
QTEST_GUILESS_MAIN(TestDirItemAttributes)
#include "tst_diritemattributes.moc"

/*
 * Tests FileItem's static label and colour tables, its replaceable list of text tag names, and how
 * readCustomIcon picks an icon from JSON stored in a folder's extended attributes. For each data
 * row, folderWith makes a fresh numbered folder under the AttributeFolder and writes that row's
 * attributes in order. customIcon then compares the icon read back with the expected one. It skips
 * multi-attribute rows when the file system lists the attributes in a different order than they
 * were written. isIconSymbolName is checked separately for which strings count as icon names.
 */
#include "FileItem.h"

#include "AttributeFolder.h"
#include "ExtendedAttributes.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using Attributes = QList<std::pair<QString, QByteArray>>;
// Registered so that QFETCH can carry a whole attribute list in one data column.
Q_DECLARE_METATYPE(Attributes)

class FileItemTest : public QObject
{
    Q_OBJECT

private:
    AttributeFolder m_dir;
    int m_folderNumber = 0;

    // A fresh folder with the given attributes ("user." added), in order; empty when they
    // cannot be written.
    QString folderWith(const Attributes &attributes)
    {
        // The counter gives every call its own folder, f1, f2 and so on, so attributes from
        // earlier rows never leak into later ones.
        const QString path = m_dir.path() + QStringLiteral("/f%1").arg(++m_folderNumber);
        if (!QDir().mkpath(path))
            return {};
        for (const auto &[name, value] : attributes) {
            int error = 0;
            // A failed write returns an empty path, which the caller treats as a failed setup
            // rather than as a wrong answer.
            if (!ExtendedAttributes::write(path, name, value, true, &error))
                return {};
        }
        return path;
    }

private slots:
    void labelTables()
    {
        QCOMPARE(FileItem::fileLabels().size(), 8);
        // A tag is the label's name, a newline, then its number; for label 6 that gives "Red\n6".
        QCOMPARE(FileItem::labelTagsByNumber().value(6), FileItem::fileLabels().at(6) + QStringLiteral("\n6"));
        QCOMPARE(FileItem::labelTagsByNumber().value(6), QStringLiteral("Red\n6"));
        // Label 0 is the exception: its tag is the bare name without a number.
        QCOMPARE(FileItem::labelTagsByNumber().value(0), FileItem::fileLabels().at(0));
        QCOMPARE(FileItem::labelNumbersByName(), FileItem::labelTagsByNumber());

        // Label colours: palette indexes of gray, green, purple, blue, yellow, red, orange.
        const QList<int> palette{16, 8, 14, 12, 7, 5, 6};
        for (int label = 1; label <= 7; ++label)
            QCOMPARE(FileItem::labelColors().value(QString::number(label), -1), palette.at(label - 1));
        // Only labels 1 to 7 have a colour; label 0 has none.
        QCOMPARE(FileItem::labelColors().size(), 7);

        int total = 0;
        for (int label = 1; label <= 7; ++label) {
            const QStringList names = FileItem::colorNamesByNumber().value(label);
            QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size()); // no duplicates
            QVERIFY(names.contains(FileItem::fileLabels().at(label)));                // English name first-class
            total += names.size();
        }
        // Across labels 1 to 7 the colour tables list 181 names in all, while label 0 has no
        // names.
        QCOMPARE(total, 181);
        QVERIFY(FileItem::colorNamesByNumber().value(0).isEmpty());
        QVERIFY(FileItem::colorNamesByNumber().value(6).contains(QString::fromUtf8("Красный")));
    }

    void textTagNamesAreReplacedAsAWhole()
    {
        // Setting the names replaces the whole list rather than adding to it, and an empty list
        // clears it.
        FileItem::setTextTagNames({"Work", "Home"});
        QCOMPARE(FileItem::textTagNames(), (QStringList{"Work", "Home"}));
        FileItem::setTextTagNames({});
        QVERIFY(FileItem::textTagNames().isEmpty());
    }

    void customIcon_data()
    {
        QTest::addColumn<Attributes>("attributes");
        // Each row's attribute values are JSON objects; a "sym" entry is preferred over an "emoji"
        // entry.
        QTest::addColumn<QString>("icon"); // empty: nothing

        QTest::newRow("sym wins over emoji")
            << Attributes{{"com.apple.icon.folder", "{\"sym\":\"star.fill\",\"emoji\":\"🚀\"}"}} << "star.fill";
        QTest::newRow("emoji alone") << Attributes{{"com.apple.icon", "{\"emoji\":\"🚀\"}"}} << "🚀";
        // Skipped values let the search go on to the next icon attribute: a non-string member,
        // malformed JSON, an array, bytes that are not UTF-8.
        QTest::newRow("not all strings: skipped")
            << Attributes{{"com.apple.icon.a", "{\"sym\":\"a\",\"n\":1}"}, {"com.apple.icon.b", "{\"sym\":\"b\"}"}}
            << "b";
        // An object that parses but holds neither key stops the search, so a later attribute is
        // never read.
        QTest::newRow("neither key ends the search")
            << Attributes{{"com.apple.icon.a", "{\"other\":\"x\"}"}, {"com.apple.icon.b", "{\"sym\":\"b\"}"}} << "";
        QTest::newRow("empty object ends the search")
            << Attributes{{"com.apple.icon.a", "{}"}, {"com.apple.icon.b", "{\"sym\":\"b\"}"}} << "";
        QTest::newRow("malformed json skipped")
            << Attributes{{"com.apple.icon.a", "{\"sym\":"}, {"com.apple.icon.b", "{\"emoji\":\"x\"}"}} << "x";
        QTest::newRow("array skipped") << Attributes{{"com.apple.icon.a", "[\"sym\"]"}} << "";
        QTest::newRow("not utf-8 skipped") << Attributes{{"com.apple.icon.a", "{\"sym\":\"\xff\"}"}} << "";
        QTest::newRow("other attributes ignored") << Attributes{{"com.example.sym", "{\"sym\":\"x\"}"}} << "";
        // A sym that is not a valid icon name is ignored, so the emoji is used, or nothing if
        // there is no emoji.
        QTest::newRow("path-like sym is no icon name: emoji used")
            << Attributes{{"com.apple.icon", "{\"sym\":\"../../etc/passwd\",\"emoji\":\"📁\"}"}} << "📁";
        QTest::newRow("absolute path sym alone gives nothing")
            << Attributes{{"com.apple.icon", "{\"sym\":\"/usr/share/icons/x.svg\"}"}} << "";
        QTest::newRow("huge sym is no icon name")
            << Attributes{{"com.apple.icon", "{\"sym\":\"" + QByteArray(3000, 'a') + "\",\"emoji\":\"x\"}"}} << "x";
        QTest::newRow("no attributes") << Attributes{} << "";
    }

    void customIcon()
    {
        QFETCH(Attributes, attributes);
        QFETCH(QString, icon);
        QVERIFY2(m_dir.problem().isEmpty(), qPrintable(m_dir.problem()));
        const QString folder = folderWith(attributes);
        QVERIFY(!folder.isEmpty());
        // Attributes are listed in the file system's order; only cases whose answer does not
        // depend on that order use more than one attribute with different outcomes.
        const QStringList listed = ExtendedAttributes::list(folder).value_or(QStringList());
        QStringList written;
        for (const auto &attribute : attributes)
            written << attribute.first;
        // With a single attribute the order cannot matter, so only multi-attribute rows are
        // skipped.
        if (listed != written && attributes.size() > 1)
            QSKIP("the file system lists attributes in another order than they were written");
        // value_or turns "no icon" into an empty string, which is what the empty expectations
        // compare against.
        QCOMPARE(readCustomIcon(QUrl::fromLocalFile(folder + "/")).value_or(QString()), icon);
    }

    void customIconOfAMissingFolderIsNothing()
    {
        QVERIFY(!readCustomIcon(QUrl::fromLocalFile(m_dir.path() + "/missing/")));
    }

    void iconNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("symbol") << "folder.badge.plus" << true;
        QTest::newRow("dashes") << "user-home_2" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("hidden") << ".x" << false;
        QTest::newRow("space") << "a b" << false;
        // 129 characters is rejected as too long, even though each character on its own is
        // allowed.
        QTest::newRow("too long") << QString(129, QLatin1Char('a')) << false;
    }

    void iconNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(isIconSymbolName(name), valid);
    }
};

QTEST_GUILESS_MAIN(FileItemTest)
#include "tst_fileitem.moc"

/*
 * Checks that a forEach started inside another forEach's visitor, on the same thread, leaves both
 * listings whole, and that reads made afterwards on the thread still see full listings.
 */
#include "DirectoryReader.h"

#include <QtTest>

namespace {

QStringList namesOf(const QString &path)
{
    QStringList names;
    const int error = DirectoryReader::forEach(path, [&](const DirectoryReader::EntryView &entry) {
        names.append(QString::fromUtf8(entry.name, qsizetype(entry.nameLength)));
        return true;
    });
    // Turns a failed read into a one-item list naming the error, so a caller that checks for three
    // names also catches failures.
    return error == 0 ? names : QStringList{QStringLiteral("error %1").arg(error)};
}

} // namespace

// Reads share one buffer per thread; a read started inside another read's visitor must not
// disturb the outer read.
class TestDirectoryReaderNesting : public QObject
{
    Q_OBJECT

private slots:
    void readInsideAVisitorLeavesTheOuterReadWhole()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList outer;
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("folder %1").arg(i);
            QVERIFY(QDir(dir.path()).mkdir(name));
            outer.append(name);
            for (int j = 0; j < 3; ++j) {
                QFile file(dir.filePath(name + QStringLiteral("/file %1").arg(j)));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }

        QStringList seen;
        int innerEntries = 0;
        const int error = DirectoryReader::forEach(dir.path(), [&](const DirectoryReader::EntryView &entry) {
            const QString name = QString::fromUtf8(entry.name, qsizetype(entry.nameLength));
            seen.append(name);
            const QStringList inner = namesOf(dir.filePath(name));
            innerEntries += int(inner.size());
            // Returning false on a wrong inner count stops the outer read, which then shows up as
            // missing names in seen.
            return inner.size() == 3;
        });
        QCOMPARE(error, 0);
        seen.sort();
        outer.sort();
        QCOMPARE(seen, outer);
        // 300 folders with 3 files each give 900 inner entries.
        QCOMPARE(innerEntries, 900);

        // Later reads on the thread still see whole listings.
        QStringList again = namesOf(dir.path());
        again.sort();
        QCOMPARE(again, outer);
        QCOMPARE(namesOf(dir.filePath("folder 7")).size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryReaderNesting)
#include "tst_directoryreadernesting.moc"

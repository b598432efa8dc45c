#include "DirItem.h"
#include "ModuleGlobals.h"
#include "Preferences.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QtTest>

#include <algorithm>

namespace {

DirItemPtr child(const QString &folder, const QString &name, bool withName = true)
{
    DirItemInit init;
    init.path = folder + '/' + name;
    if (withName)
        init.name = name;
    return DirItem::make(init);
}

// The order the loaders give: each new child inserted by bisection after the last child it does
// not stand before (so of two equal keys the later built stands first).
QStringList ordered(const QString &folder, const QStringList &names, bool withNames = true)
{
    QList<DirItemPtr> list;
    for (const QString &name : names) {
        DirItemPtr item = child(folder, name, withNames);
        const auto at = std::lower_bound(list.begin(), list.end(), item,
                                         [](const DirItemPtr &a, const DirItemPtr &b) { return childOrder(a, b); });
        list.insert(at, item);
    }
    QStringList result;
    for (const DirItemPtr &item : list)
        result.append(item->description());
    return result;
}

} // namespace

class TestChildOrder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void names_data();
    void names();
    void isStrictWeakOrder();
    void favoritesManualOrder();

private:
    std::unique_ptr<TestEnvironment> m_env;
};

void TestChildOrder::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
    // The tests normally run in the C locale, whose collation knows no numbers: the order must
    // not follow it. Under another locale the tables below hold as well.
    if (QLocale::system().name() != QLatin1String("C"))
        qInfo("running under the locale %s, not C", qPrintable(QLocale::system().name()));
}

void TestChildOrder::names_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("digits as numbers") << QStringList{"Photos 10", "Photos 9", "Photos 100", "Photos 1"}
                                       << QStringList{"Photos 1", "Photos 9", "Photos 10", "Photos 100"};
    QTest::newRow("case-insensitive") << QStringList{"beta", "Alpha", "Gamma", "alpha2"}
                                      << QStringList{"Alpha", "alpha2", "beta", "Gamma"};
    QTest::newRow("dot names last") << QStringList{".config", "zeta", ".cache", "Alpha"}
                                    << QStringList{"Alpha", "zeta", ".cache", ".config"};
    QTest::newRow("equal keys: later built first")
        << QStringList{"Report", "report", "REPORT"} << QStringList{"REPORT", "report", "Report"};
    QTest::newRow("accents") << QStringList{"Zebra", QString::fromUtf8("\xc3\x89t\xc3\xa9"), "Ete", "Eagle"}
                             << QStringList{"Eagle", "Ete", QString::fromUtf8("\xc3\x89t\xc3\xa9"), "Zebra"};
}

void TestChildOrder::names()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, expected);
    QCOMPARE(ordered("/data", input), expected);
    // Nodes without a name compare by their description the same way.
    QCOMPARE(ordered("/data", input, false), expected);
}

void TestChildOrder::isStrictWeakOrder()
{
    const QStringList names{"a", "A", "a2", "a10", ".a", "B", ".B", "b1"};
    QList<DirItemPtr> items;
    for (const QString &name : names)
        items.append(child("/data", name));
    for (const DirItemPtr &x : items) {
        QVERIFY(!childOrder(x, x));
        for (const DirItemPtr &y : items) {
            QVERIFY2(!(childOrder(x, y) && childOrder(y, x)), qPrintable(x->description() + " / " + y->description()));
        }
    }
}

void TestChildOrder::favoritesManualOrder()
{
    createFavoritesFolder();
    const auto favorites = favoritesFolderURL();
    QVERIFY(favorites);
    QString folder = favorites->toLocalFile();
    if (folder.endsWith('/'))
        folder.chop(1);

    auto link = [&](const QString &name) { return QUrl::fromLocalFile(folder + '/' + name); };
    Preferences::setFavoritesOrder(QList<QUrl>{link("B"), link("A")});

    // Off by default: names decide.
    QCOMPARE(ordered(folder, {"A", "B", "D", "C"}), (QStringList{"A", "B", "C", "D"}));

    UserDefaults::standard().set("reorderFavorites", true);
    // Stored order first; entries missing from it after them, by name.
    QCOMPARE(ordered(folder, {"A", "D", "B", "C"}), (QStringList{"B", "A", "C", "D"}));
    // Folders outside the Favorites folder are not affected.
    QCOMPARE(ordered("/elsewhere", {"A", "B"}), (QStringList{"A", "B"}));

    Preferences::setFavoritesOrder(std::nullopt);
    QCOMPARE(ordered(folder, {"B", "A"}), (QStringList{"A", "B"}));
    UserDefaults::standard().remove("reorderFavorites");
}

QTEST_GUILESS_MAIN(TestChildOrder)
#include "tst_childorder.moc"

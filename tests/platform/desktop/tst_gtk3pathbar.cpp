// Reading a GTK 3 chooser's path bar over quick reads that each end after a few requests, on a
// scripted bar: the bar of a folder 1,000 levels deep (a toggle button a level, the root last,
// then the two scroll buttons) is read whole over several reads and names that folder; a bar
// read once is checked, not read again; a bar whose buttons GTK replaced, or that changes under
// a read, is never taken for the one read before.

#include "AtspiBackend.h"
#include "Gtk3PathBar.h"

#include <QTest>

#include <memory>

namespace {

struct Button
{
    QString key;
    AtspiRole role;
    QString name;
};
using ButtonPtr = std::shared_ptr<Button>;

// A bar whose requests a quick read stops after `requestsPerRead` (none: no limit).
struct ScriptedBar
{
    using Node = ButtonPtr;
    QList<ButtonPtr> children;
    int requestsPerRead = 0;
    int requests = 0; // in all
    int thisRead = 0; // since the read began
    bool cut = false;

    void beginRead()
    {
        thisRead = 0;
        cut = false;
    }
    bool take()
    {
        ++requests;
        if (requestsPerRead > 0 && ++thisRead > requestsPerRead)
            cut = true;
        return !cut;
    }
    int childCount(const ButtonPtr &) { return take() ? int(children.size()) : -1; }
    ButtonPtr childAt(const ButtonPtr &, int index)
    {
        return take() && index >= 0 && index < children.size() ? children.at(index) : ButtonPtr();
    }
    static QString key(const ButtonPtr &node) { return node->key; }
    AtspiRole role(const ButtonPtr &node) { return take() ? node->role : ATSPI_ROLE_INVALID; }
    QString name(const ButtonPtr &node) { return take() ? node->name : QString(); }
    bool cutShort() const { return cut; }
};

int g_serial = 0;

// The bar GTK shows for the folder "/d/d/…/d", `levels` deep: new objects each time.
QList<ButtonPtr> barFor(int levels, const QString &name = QStringLiteral("d"))
{
    QList<ButtonPtr> bar;
    const auto add = [&](AtspiRole role, const QString &text) {
        bar.append(std::make_shared<Button>(Button{QStringLiteral("/obj/%1").arg(++g_serial), role, text}));
    };
    for (int i = 0; i < levels; ++i)
        add(ATSPI_ROLE_TOGGLE_BUTTON, name);
    add(ATSPI_ROLE_TOGGLE_BUTTON, QStringLiteral("File System Root"));
    add(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Up Path"));
    add(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Down Path"));
    return bar;
}

std::optional<QString> folderOf(const QList<Gtk3PathBar::PathBarEntry> &children, const QString &checkedKey)
{
    return Gtk3PathBar::shownFolder(children, checkedKey);
}

// Reads until the bar is read whole, at most `reads` times; the children and the reads taken.
std::pair<const QList<Gtk3PathBar::PathBarEntry> *, int> readWhole(ScriptedBar &bar, Gtk3PathBar::PathBarReading &known,
                                                                   int reads)
{
    for (int read = 1; read <= reads; ++read) {
        bar.beginRead();
        if (const QList<Gtk3PathBar::PathBarEntry> *children = Gtk3PathBar::read(bar, ButtonPtr(), known))
            return {children, read};
    }
    return {nullptr, reads};
}

QString deepPath(int levels)
{
    QString path;
    for (int i = 0; i < levels; ++i)
        path += QStringLiteral("/d");
    return path;
}

} // namespace

class TestGtk3PathBar : public QObject
{
    Q_OBJECT

private slots:
    // However few requests a read may make, reads go on from where the last one stopped: the
    // bar of a folder 1,000 levels deep is read whole in about as many requests as one read of
    // it makes, and names that folder.
    void deepBarReadOverSeveralReads_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<int>("requestsPerRead");
        QTest::newRow("1000 levels, no limit") << 1000 << 0;
        QTest::newRow("1000 levels, 90 requests a read") << 1000 << 90;
        QTest::newRow("1000 levels, 7 requests a read") << 1000 << 7;
        QTest::newRow("400 levels, 250 requests a read") << 400 << 250;
        QTest::newRow("the root alone, 6 requests a read") << 0 << 6;
    }
    void deepBarReadOverSeveralReads()
    {
        QFETCH(int, levels);
        QFETCH(int, requestsPerRead);
        ScriptedBar bar;
        bar.children = barFor(levels);
        bar.requestsPerRead = requestsPerRead;
        Gtk3PathBar::PathBarReading known;
        const auto [children, reads] = readWhole(bar, known, 10000);
        QVERIFY(children);
        QCOMPARE(children->size(), levels + 3);
        const QString expected = levels > 0 ? deepPath(levels) : QStringLiteral("/");
        QCOMPARE(folderOf(*children, bar.children.first()->key), std::optional<QString>(expected));
        // Every child's role, and every toggle button's name, asked once, plus what each read
        // asks before it goes on (the count, the first and the last child read) and the child it
        // was cut short in.
        const int once = 1 + 2 * (levels + 3) + (levels + 1);
        QVERIFY2(bar.requests <= once + 6 * reads, qPrintable(QString::number(bar.requests)));
        if (requestsPerRead > 0)
            QVERIFY(reads >= once / requestsPerRead);
    }

    // A bar read whole is checked in three requests while it keeps its buttons (its user goes up
    // the path: only the check moves), and read anew when GTK replaced them (another folder
    // with as many levels), whatever the names.
    void barReadOnceIsChecked()
    {
        ScriptedBar bar;
        bar.children = barFor(1000);
        Gtk3PathBar::PathBarReading known;
        QVERIFY(readWhole(bar, known, 1).first);

        bar.requests = 0;
        const QList<Gtk3PathBar::PathBarEntry> *again = readWhole(bar, known, 1).first;
        QVERIFY(again);
        QCOMPARE(bar.requests, 3);
        QCOMPARE(folderOf(*again, bar.children.at(10)->key), std::optional<QString>(deepPath(990)));

        bar.children = barFor(1000, QStringLiteral("e"));
        bar.requests = 0;
        const QList<Gtk3PathBar::PathBarEntry> *replaced = readWhole(bar, known, 1).first;
        QVERIFY(replaced);
        QVERIFY(bar.requests > 2000);
        QCOMPARE(folderOf(*replaced, bar.children.first()->key),
                 std::optional<QString>(deepPath(1000).replace(QLatin1Char('d'), QLatin1Char('e'))));
    }

    // A bar that changes while it is read over several reads: what was read of the old one is
    // never joined to the new one's buttons.
    void barChangedBetweenReads_data()
    {
        QTest::addColumn<int>("newLevels");
        QTest::newRow("as many children") << 1000;
        QTest::newRow("fewer children") << 10;
    }
    void barChangedBetweenReads()
    {
        QFETCH(int, newLevels);
        ScriptedBar bar;
        bar.children = barFor(1000);
        bar.requestsPerRead = 200;
        Gtk3PathBar::PathBarReading known;
        bar.beginRead();
        QVERIFY(!Gtk3PathBar::read(bar, ButtonPtr(), known));
        QVERIFY(!known.children.isEmpty());

        bar.children = barFor(newLevels, QStringLiteral("e"));
        const QList<Gtk3PathBar::PathBarEntry> *children = readWhole(bar, known, 10000).first;
        QVERIFY(children);
        QCOMPARE(children->size(), newLevels + 3);
        for (const Gtk3PathBar::PathBarEntry &child : *children)
            QVERIFY2(child.name != QLatin1String("d"), qPrintable(child.key));
        QCOMPARE(folderOf(*children, bar.children.first()->key),
                 std::optional<QString>(deepPath(newLevels).replace(QLatin1Char('d'), QLatin1Char('e'))));
    }

    // A bar that loses children under a read (the count read first says more than there are
    // by the time they are read) tells nothing, and the next read starts over.
    void childGoneUnderTheRead()
    {
        struct Shrinking : ScriptedBar
        {
            int childCount(const ButtonPtr &node)
            {
                return ScriptedBar::childCount(node) < 0 ? -1 : int(children.size()) + 5;
            }
        } bar;
        bar.children = barFor(50);
        Gtk3PathBar::PathBarReading known;
        bar.beginRead();
        QVERIFY(!Gtk3PathBar::read(bar, ButtonPtr(), known));
        QCOMPARE(known.count, -1);
        QVERIFY(known.children.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGtk3PathBar)
#include "tst_gtk3pathbar.moc"

// Finding the parts of a GTK 4 file chooser in its accessible tree, on trees recorded from real
// GTK 4.8 dialogs (atspi-dumps/) and on small variants of their layout. Every read counts: GTK 4
// answers each with a round trip while the user waits for the panel.

#include "Gtk4ChooserLayout.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

// A recorded tree: one element a line, two spaces of indent a level, "role name='…' {states}".
struct Element
{
    AtspiRole role = ATSPI_ROLE_INVALID;
    QString name;
    QStringList states;
    QList<std::shared_ptr<Element>> children;
};
using ElementPtr = std::shared_ptr<Element>;

AtspiRole roleNamed(const QString &name)
{
    for (int r = 0; r < ATSPI_ROLE_LAST_DEFINED; ++r) {
        gchar *text = atspi_role_get_name(AtspiRole(r));
        const bool same = text && QString::fromUtf8(text) == name;
        g_free(text);
        if (same)
            return AtspiRole(r);
    }
    return ATSPI_ROLE_UNKNOWN;
}

// The top element of a tree written as the dumps are (a first line naming the application is
// skipped).
ElementPtr parseTree(const QString &text)
{
    static const QRegularExpression line(QStringLiteral(R"(^( *)([a-z]+(?: [a-z]+)*)(?: name='(.*?)')?)"
                                                        R"((?: (?:text|desc)='.*?')*(?: \{([^}]*)\})?(?: .*)?$)"));
    QList<std::pair<int, ElementPtr>> open; // indent, element
    ElementPtr top;
    for (const QString &row : text.split(QLatin1Char('\n'))) {
        if (row.trimmed().isEmpty() || row.startsWith(QLatin1String("APP ")))
            continue;
        const QRegularExpressionMatch m = line.match(row);
        if (!m.hasMatch()) {
            qWarning() << "unreadable line:" << row;
            return {};
        }
        auto element = std::make_shared<Element>();
        element->role = roleNamed(m.captured(2));
        element->name = m.captured(3);
        element->states = m.captured(4).split(QLatin1Char(','), Qt::SkipEmptyParts);
        const int indent = int(m.captured(1).size());
        while (!open.isEmpty() && open.last().first >= indent)
            open.removeLast();
        if (open.isEmpty())
            top = element;
        else
            open.last().second->children.append(element);
        open.append({indent, element});
    }
    return top;
}

ElementPtr dump(const QString &file)
{
    QFile f(QStringLiteral(TN_ATSPI_DUMPS) + QLatin1Char('/') + file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return parseTree(QString::fromUtf8(f.readAll()));
}

// Reads a recorded tree as the chooser layout reads a live one, counting the reads.
struct RecordedTree
{
    using Node = ElementPtr;
    int reads = 0;

    AtspiRole role(const Node &node)
    {
        ++reads;
        return node->role;
    }
    QString name(const Node &node)
    {
        ++reads;
        return node->name;
    }
    int childCount(const Node &node)
    {
        ++reads;
        return int(node->children.size());
    }
    Node childAt(const Node &node, int index)
    {
        ++reads;
        return index >= 0 && index < node->children.size() ? node->children.at(index) : Node();
    }
    bool pressed(const Node &node)
    {
        ++reads;
        return node->states.contains(QStringLiteral("pressed"));
    }
    static bool same(const Node &a, const Node &b) { return a && a == b; }
};

QString nameOf(const ElementPtr &element) { return element ? element->name : QStringLiteral("(none)"); }

// The recorded Open dialog with its buttons moved into a header bar at the top of the window,
// and one more pane beside the file browser: the layout of another GTK release or dialog.
ElementPtr rebuiltLayout()
{
    const ElementPtr window = dump(QStringLiteral("gtk4-open.txt"));
    if (!window)
        return {};
    const ElementPtr content = window->children.at(0);
    const ElementPtr actionArea = content->children.takeAt(1);
    auto headerBar = std::make_shared<Element>();
    headerBar->role = ATSPI_ROLE_PANEL;
    headerBar->children = actionArea->children.at(0)->children;
    window->children.prepend(headerBar);
    // content → chooser box → widget → box → browser → split pane
    ElementPtr pane = content;
    for (int level = 0; level < 5; ++level)
        pane = pane->children.at(0);
    if (pane->name != QLatin1String("GtkPaned"))
        return {};
    auto extra = std::make_shared<Element>();
    extra->role = ATSPI_ROLE_PANEL;
    pane->children.append(extra);
    return window;
}

} // namespace

Q_DECLARE_METATYPE(ElementPtr)

class TestGtk4ChooserLayout : public QObject
{
    Q_OBJECT

private slots:
    void recognise_data()
    {
        QTest::addColumn<ElementPtr>("window");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("accept");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("maxReads");
        const QString start = QStringLiteral("/tmp/dlg/tree/Mein Ördner mit Léerzeichen");
        // Along GTK's own layout: a read or two a level, nowhere near the few hundred a walk of
        // the chooser takes.
        QTest::newRow("open") << dump(QStringLiteral("gtk4-open.txt")) << false << "_Open Open" << start << 40;
        QTest::newRow("save") << dump(QStringLiteral("gtk4-save.txt")) << true << "_Save Save" << start << 50;
        QTest::newRow("open, after going to a subfolder")
            << dump(QStringLiteral("gtk4-open-after-navigation.txt")) << false << "_Open Open" << start + "/sub" << 40;
        // Elsewhere than GTK 4.8 puts them, the parts are still found by a walk.
        QTest::newRow("buttons in a header bar, one more pane")
            << rebuiltLayout() << false << "_Open Open" << start << 1000;
    }
    void recognise()
    {
        QFETCH(ElementPtr, window);
        QFETCH(bool, save);
        QFETCH(QString, accept);
        QFETCH(QString, folder);
        QFETCH(int, maxReads);
        QVERIFY(window);
        RecordedTree tree;
        const auto parts = Gtk4ChooserLayout::recognise(tree, window);
        QVERIFY(parts);
        const int reads = tree.reads;
        QCOMPARE(nameOf(parts->chooser), Gtk4ChooserLayout::kChooserWidget);
        QCOMPARE(nameOf(parts->pathBar), Gtk4ChooserLayout::kPathBar);
        QCOMPARE(parts->save, save);
        QCOMPARE(nameOf(parts->cancelButton), QStringLiteral("_Cancel Cancel"));
        QCOMPARE(nameOf(parts->acceptButton), accept);
        QVERIFY2(reads <= maxReads, qPrintable(QStringLiteral("%1 reads").arg(reads)));

        const auto shown = Gtk4ChooserLayout::pathBarFolder(tree, parts->pathBar);
        QVERIFY(shown);
        QCOMPARE(shown->first, folder);
        QVERIFY(shown->second->states.contains(QStringLiteral("pressed")));
    }

    void notAChooser()
    {
        // A GTK 4 window of another kind, and a dialog whose chooser is still being built: no
        // parts, after a few dozen reads at most.
        const ElementPtr plain = parseTree(QStringLiteral("frame name='Editor'\n"
                                                          "  panel\n"
                                                          "    panel\n"
                                                          "      text name='GtkText'\n"
                                                          "    push button name='_Close Close'\n"));
        const ElementPtr building = parseTree(QStringLiteral("dialog name='Open'\n"
                                                             "  panel\n"));
        for (const ElementPtr &window : {plain, building}) {
            QVERIFY(window);
            RecordedTree tree;
            QVERIFY(!Gtk4ChooserLayout::recognise(tree, window));
            QVERIFY2(tree.reads <= 40, qPrintable(QStringLiteral("%1 reads").arg(tree.reads)));
        }
    }

    void pathBarFolder_data()
    {
        QTest::addColumn<QString>("buttons");  // the path bar's children, one a line
        QTest::addColumn<QString>("expected"); // empty: absent
        const QString arrow = QStringLiteral("  push button name='GtkImage'\n");
        const QString root = QStringLiteral("  push button name='GtkToggleButton'\n    image name='GtkImage'\n");
        auto folder = [](const QString &name, bool pressed = false) {
            return QStringLiteral("  push button name='GtkToggleButton'%1\n    label name='%2'\n")
                .arg(pressed ? QStringLiteral(" {focusable,pressed}") : QString(), name);
        };
        const QString home = QStringLiteral("  push button name='GtkToggleButton'\n    panel\n      image "
                                            "name='GtkImage'\n      label name='user'\n");
        QTest::newRow("deepest pressed") << arrow + root + folder("tmp") + folder("a b", true) + arrow << "/tmp/a b";
        // After going up, the deeper folders stay on the bar: the pressed one is shown.
        QTest::newRow("ancestor pressed") << arrow + root + folder("tmp", true) + folder("x") + arrow << "/tmp";
        QTest::newRow("root pressed") << arrow
                + "  push button name='GtkToggleButton' {pressed}\n    image name='GtkImage'\n" + folder("tmp")
                + arrow << "/";
        QTest::newRow("home's button: icon and label") << arrow + root
                + "  push button name='GtkToggleButton'\n    label name='home'\n" + home + folder("doc", true)
                + arrow << "/home/user/doc";
        QTest::newRow("none pressed (being rebuilt)") << arrow + root + folder("tmp") + arrow << "";
        QTest::newRow("a button with two labels") << arrow + root
                + "  push button name='GtkToggleButton' {pressed}\n    panel\n      label name='a'\n      "
                  "label name='b'\n"
                                                  << "";
        QTest::newRow("a name that climbs") << arrow + root + folder("..", true) + arrow << "";
        QTest::newRow("not starting at the root") << arrow + folder("tmp", true) + arrow << "";
    }
    void pathBarFolder()
    {
        QFETCH(QString, buttons);
        QFETCH(QString, expected);
        const ElementPtr bar = parseTree(QStringLiteral("filler name='GtkPathBar'\n") + buttons);
        QVERIFY(bar);
        RecordedTree tree;
        const auto shown = Gtk4ChooserLayout::pathBarFolder(tree, bar);
        QCOMPARE(shown ? shown->first : QString(), expected);
    }
};

QTEST_GUILESS_MAIN(TestGtk4ChooserLayout)
#include "tst_gtk4chooserlayout.moc"

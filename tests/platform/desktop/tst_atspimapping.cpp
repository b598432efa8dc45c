// The parts of the AT-SPI backend that need no desktop: how toolkit roles, GTK path bars, the
// paths other dialogs show as text and X11 window states translate into what the companion reads.

#include "AtspiBackend.h"
#include "X11WindowServer.h"

#include <QDir>
#include <QTest>

namespace {

// One thing that happens to KDE's path box: its text changed while the box held the keyboard
// focus (typed) or not (set by the dialog), or a read of the folder shown.
struct BoxStep
{
    enum Kind { Typed, Set, Read } kind = Read;
    QString name; // the box's name, for a read
    bool focused = false;
    bool listHolds = false;
    QString expected; // empty: absent
};

BoxStep typed() { return {BoxStep::Typed, {}, false, false, {}}; }
BoxStep set() { return {BoxStep::Set, {}, false, false, {}}; }
BoxStep read(const QString &name, bool focused, bool listHolds, const QString &expected)
{
    return {BoxStep::Read, name, focused, listHolds, expected};
}

} // namespace

Q_DECLARE_METATYPE(QList<BoxStep>)

class TestAtspiMapping : public QObject
{
    Q_OBJECT

private slots:
    void roles_data()
    {
        QTest::addColumn<QString>("atspiRole");
        QTest::addColumn<bool>("topLevel");
        QTest::addColumn<QString>("expected");
        // Windows: whatever the toolkit calls a top level (Qt calls a plain window a filler).
        QTest::newRow("file chooser window") << "file chooser" << true << AXRole::Window;
        QTest::newRow("dialog window") << "dialog" << true << AXRole::Window;
        QTest::newRow("frame window") << "frame" << true << AXRole::Window;
        QTest::newRow("Qt plain window") << "filler" << true << AXRole::Window;
        // The same roles inside a window are panes, never windows: GTK nests a "file chooser"
        // widget inside its chooser window, Qt a "frame" inside its dialog.
        QTest::newRow("nested file chooser") << "file chooser" << false << AXRole::Group;
        QTest::newRow("nested frame") << "frame" << false << AXRole::Group;
        QTest::newRow("filler") << "filler" << false << AXRole::Group;
        // A pop-up menu at the top is still a menu.
        QTest::newRow("top-level menu") << "menu" << true << AXRole::Menu;
        QTest::newRow("application") << "application" << true << AXRole::Application;
        // What the dialog test looks for.
        QTest::newRow("combo box") << "combo box" << false << AXRole::PopUpButton;
        QTest::newRow("table") << "table" << false << AXRole::Table;
        QTest::newRow("tree table") << "tree table" << false << AXRole::Table;
        QTest::newRow("tree") << "tree" << false << AXRole::Outline;
        QTest::newRow("list") << "list" << false << AXRole::List;
        QTest::newRow("list box") << "list box" << false << AXRole::List;
        QTest::newRow("text") << "text" << false << AXRole::TextField;
        QTest::newRow("entry") << "entry" << false << AXRole::TextField;
        QTest::newRow("push button") << "push button" << false << AXRole::Button;
        QTest::newRow("toggle button") << "toggle button" << false << AXRole::CheckBox;
        QTest::newRow("unknown role") << "some future role" << false << AXRole::Unknown;
    }
    void roles()
    {
        QFETCH(QString, atspiRole);
        QFETCH(bool, topLevel);
        QFETCH(QString, expected);
        QCOMPARE(AtspiBackend::roleForAtspiRoleName(atspiRole, topLevel), expected);
    }

    void pathBar_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("checked");
        QTest::addColumn<QString>("expected"); // empty: absent
        const QStringList deep{"alpha", "tree", "atspi-proto", "tmp", "File System Root"};
        QTest::newRow("deepest checked") << deep << 0 << "/tmp/atspi-proto/tree/alpha";
        // After clicking an ancestor, the deeper buttons stay; the checked one is the folder.
        QTest::newRow("ancestor checked") << deep << 2 << "/tmp/atspi-proto";
        QTest::newRow("root checked") << QStringList{"File System Root"} << 0 << "/";
        QTest::newRow("root checked below others") << deep << 4 << "/";
        QTest::newRow("spaces and non-ASCII")
            << QStringList{"Ünïcødé", "with space", "tmp", "File System Root"} << 0 << "/tmp/with space/Ünïcødé";
        QTest::newRow("no checked button") << deep << -1 << "";
        QTest::newRow("checked index past the end") << deep << 5 << "";
        QTest::newRow("no buttons") << QStringList{} << 0 << "";
        // Names that would make another path than the one shown are refused.
        QTest::newRow("name with a slash") << QStringList{"a/b", "File System Root"} << 0 << "";
        QTest::newRow("parent reference") << QStringList{"..", "etc", "File System Root"} << 0 << "";
        QTest::newRow("empty name") << QStringList{"", "tmp", "File System Root"} << 0 << "";
    }
    void pathBar()
    {
        QFETCH(QStringList, names);
        QFETCH(int, checked);
        QFETCH(QString, expected);
        const std::optional<QString> path = AtspiBackend::pathFromPathBar(names, checked);
        QCOMPARE(path.value_or(QString()), expected);
        QCOMPARE(path.has_value(), !expected.isEmpty());
    }

    // GTK 4 lists its path bar from the root, whose button shows only an icon.
    void rootFirstPathBar_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("pressed");
        QTest::addColumn<QString>("expected"); // empty: absent
        const QStringList deep{"", "tmp", "dlg", "Mein Ördner mit Léerzeichen", "sub"};
        QTest::newRow("deepest pressed") << deep << 4 << "/tmp/dlg/Mein Ördner mit Léerzeichen/sub";
        // After going up, the deeper buttons stay; the pressed one is the folder.
        QTest::newRow("ancestor pressed") << deep << 2 << "/tmp/dlg";
        QTest::newRow("root pressed") << deep << 0 << "/";
        QTest::newRow("nothing pressed") << deep << -1 << "";
        QTest::newRow("pressed index past the end") << deep << 5 << "";
        QTest::newRow("no buttons") << QStringList{} << 0 << "";
        // A bar that does not start at the root (a mount's own root) tells no absolute path.
        QTest::newRow("first button labelled") << QStringList{"media", "usb"} << 1 << "";
        QTest::newRow("name with a slash") << QStringList{"", "a/b"} << 1 << "";
        QTest::newRow("parent reference") << QStringList{"", "..", "etc"} << 2 << "";
        QTest::newRow("unlabelled folder") << QStringList{"", "", "tmp"} << 2 << "";
    }
    void rootFirstPathBar()
    {
        QFETCH(QStringList, labels);
        QFETCH(int, pressed);
        QFETCH(QString, expected);
        const std::optional<QString> path = AtspiBackend::pathFromRootFirstPathBar(labels, pressed);
        QCOMPARE(path.value_or(QString()), expected);
        QCOMPARE(path.has_value(), !expected.isEmpty());
    }

    // KDE's path box, Qt's "Look in:" box and GTK 3's location entry show a folder as text.
    void pathText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: absent
        QTest::newRow("path with a trailing slash") << "/tmp/Mein Ördner/"
                                                    << "/tmp/Mein Ördner";
        QTest::newRow("path") << "/tmp/with space"
                              << "/tmp/with space";
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("file URL") << "file:///tmp/with%20space/"
                                  << "/tmp/with space";
        QTest::newRow("home") << "~"
                              << "/home/tester";
        QTest::newRow("below home") << "~/Documents/"
                                    << "/home/tester/Documents";
        QTest::newRow("doubled slashes") << "/tmp//a///"
                                         << "/tmp/a";
        QTest::newRow("trailing space kept") << "/tmp/a /"
                                             << "/tmp/a ";
        QTest::newRow("relative") << "Documents/"
                                  << "";
        QTest::newRow("another user's home") << "~other/x"
                                             << "";
        QTest::newRow("remote URL") << "sftp://host/tmp/"
                                    << "";
        QTest::newRow("parent reference") << "/tmp/../etc"
                                          << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("a name") << "out.txt"
                                << "";
    }
    void pathText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::optional<QString> path = AtspiBackend::localPathFromText(text, QStringLiteral("/home/tester"));
        QCOMPARE(path.value_or(QString()), expected);
        QCOMPARE(path.has_value(), !expected.isEmpty());
    }

    // KDE's path box names whatever text it holds; the folder the dialog shows is the name KDE
    // set, not one typed.
    void kdePathBox_data()
    {
        QTest::addColumn<QList<BoxStep>>("steps");
        const QString start = QStringLiteral("/tmp/Start");
        const QString sub = QStringLiteral("/tmp/Start/sub/");
        const QString subPath = QStringLiteral("/tmp/Start/sub");
        QTest::newRow("a visited folder typed")
            << QList<BoxStep>{read(start, false, true, start), typed(), read(sub, true, true, start)};
        QTest::newRow("typed, then the focus left without Return") << QList<BoxStep>{
            read(start, false, true, start), typed(), read(sub, true, true, start), read(sub, false, true, start)};
        QTest::newRow("typed, then Return")
            << QList<BoxStep>{read(start, false, true, start), typed(), read(sub, true, true, start), set(),
                              read(sub, false, true, subPath)};
        // Read before the change was told: the box holds the focus, so the name may be typed.
        QTest::newRow("changed in the focused box, not told yet")
            << QList<BoxStep>{read(start, false, true, start), read(sub, true, true, start)};
        QTest::newRow("set by the dialog: back, list, breadcrumb, chooser")
            << QList<BoxStep>{read(start, false, true, start), set(), read(sub, false, true, subPath), set(),
                              read(start, false, true, start)};
        QTest::newRow("typed, then the dialog went elsewhere")
            << QList<BoxStep>{read(start, false, true, start), typed(), read(sub, false, true, start), set(),
                              read(QStringLiteral("/tmp"), false, true, QStringLiteral("/tmp"))};
        QTest::newRow("a name the list does not hold")
            << QList<BoxStep>{read(start, false, true, start), set(), read(sub, false, false, start)};
        QTest::newRow("no folder named") << QList<BoxStep>{read(QStringLiteral("Documents"), false, true, QString()),
                                                           read(start, false, true, start),
                                                           read(QString(), false, true, start)};
    }
    void kdePathBox()
    {
        QFETCH(QList<BoxStep>, steps);
        AtspiBackend::KdePathBox box;
        QString shown;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const BoxStep &step = steps.at(i);
            if (step.kind != BoxStep::Read) {
                box.textChanged(step.kind == BoxStep::Typed);
                continue;
            }
            int asked = 0;
            const std::optional<QString> folder = box.shownFolder(
                AtspiBackend::localPathFromText(step.name, QStringLiteral("/home/tester")),
                [&] {
                    ++asked;
                    return step.focused;
                },
                [&] {
                    ++asked;
                    return step.listHolds;
                });
            QVERIFY2(folder.value_or(QString()) == step.expected && folder.has_value() == !step.expected.isEmpty(),
                     qPrintable(QStringLiteral("step %1: %2").arg(i).arg(folder.value_or(QStringLiteral("absent")))));
            // A steady box costs the read of its name alone.
            if (!shown.isEmpty() && QDir::cleanPath(step.name) == shown)
                QCOMPARE(asked, 0);
            shown = folder.value_or(QString());
        }
    }

    void windowLayers_data()
    {
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<int>("layer");
        QTest::newRow("normal") << QStringList{} << 0;
        QTest::newRow("focused, maximised")
            << QStringList{"_NET_WM_STATE_FOCUSED", "_NET_WM_STATE_MAXIMIZED_VERT"} << 0;
        QTest::newRow("kept above") << QStringList{"_NET_WM_STATE_FOCUSED", "_NET_WM_STATE_ABOVE"} << 3;
        QTest::newRow("kept below") << QStringList{"_NET_WM_STATE_BELOW"} << -1;
    }
    void windowLayers()
    {
        QFETCH(QStringList, states);
        QFETCH(int, layer);
        QCOMPARE(X11WindowServer::layerForStates(states), layer);
    }
};

QTEST_GUILESS_MAIN(TestAtspiMapping)
#include "tst_atspimapping.moc"

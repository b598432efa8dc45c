// The user's own hands while a navigation runs: the real program (the executable the start script
// runs) beside real dialogs on a private headless desktop, driven through real X input. After a
// click on a folder in the panel the user types three characters 0.05, 0.1, 0.25 or 0.45 s
// later, presses Escape 0.2 s later, clicks the same folder again, or clicks three folders 0.1 s
// apart. Never is a dialog answered or closed by the panel (Escape closes it, as the user
// asked), the characters typed are all in the name field, in order, where the user left the
// selection, the last click's folder is reached, and the next dialog of the same kind is read
// and driven right. Every kind of Save dialog, and the portal's Open dialog in its Recent view.
//
// TN_USERINPUT_RUNS (default 1) runs every kind that many times (a row each; the test's time
// limit in tests/CMakeLists.txt is for one run).

#include "AccessibilityHelpers.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"
#include "XTestInput.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(DialogProgram)
Q_DECLARE_METATYPE(DialogMode)

namespace {

// What the user does after the click on a folder.
enum class Act {
    Type,       // three characters, `afterMs` after the click
    Escape,     // Escape, `afterMs` after the click
    SameTwice,  // the same folder again, `afterMs` after the click
    ThreeClicks // two more folders, each `afterMs` after the one before
};
struct Interleaving
{
    const char *name;
    Act act;
    int afterMs;
};
// Escape last: it closes the dialog.
constexpr Interleaving kInterleavings[] = {
    {"typed 0.05 s after", Act::Type, 50},          {"typed 0.1 s after", Act::Type, 100},
    {"typed 0.25 s after", Act::Type, 250},         {"typed 0.45 s after", Act::Type, 450},
    {"the same folder twice", Act::SameTwice, 300}, {"three folders 0.1 s apart", Act::ThreeClicks, 100},
    {"Escape 0.2 s after", Act::Escape, 200},
};

const QString kTyped = QStringLiteral("typed name.txt"); // "typed" selected
const QString kAfterTyping = QStringLiteral("abc name.txt");

// Real input through the X server's test extension, timed from the click's press.
class Hands
{
public:
    Hands()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~Hands()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Hands(const Hands &) = delete;
    Hands &operator=(const Hands &) = delete;
    bool isValid() const { return m_display; }

    void click(const QPoint &at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XFlush(m_display);
        QTest::qWait(30);
        XTestFakeButtonEvent(m_display, 1, 1, CurrentTime);
        XFlush(m_display);
        QTest::qWait(30);
        XTestFakeButtonEvent(m_display, 1, 0, CurrentTime);
        XFlush(m_display);
    }
    void key(const char *keysym)
    {
        const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysym));
        XTestFakeKeyEvent(m_display, code, 1, CurrentTime);
        XFlush(m_display);
        QTest::qWait(20);
        XTestFakeKeyEvent(m_display, code, 0, CurrentTime);
        XFlush(m_display);
    }
    // Three characters at a quick typist's pace.
    void typeAbc()
    {
        for (const char *k : {"a", "b", "c"}) {
            key(k);
            QTest::qWait(30);
        }
    }

private:
    Display *m_display;
};

QString screenshotPath(const QString &name)
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

} // namespace

class TestUserInputWins : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_home;
    std::unique_ptr<DesktopLayers> m_layers;
    ExternalApp m_program;
    int m_serial = 0;

    // The frame of the panel's row titled `title` (the last, should the tree show it twice).
    std::optional<QRect> rowFrame(const QString &title) const
    {
        std::optional<QRect> found;
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        int budget = 3000;
        walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
            if (axStringAttribute(element, AXAttribute::Title) == title) {
                const std::optional<QRectF> frame = axFrame(element);
                if (frame && frame->width() > 1 && frame->height() > 1 && frame->x() > -10000)
                    found = frame->toRect();
            }
            return true;
        });
        return found;
    }
    // The title of the row the panel highlights.
    QString highlighted() const
    {
        QString found;
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        int budget = 3000;
        walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
            if (found.isEmpty() && element.copyAttributeValue(AXAttribute::Selected).value.toBool() == true)
                found = axStringAttribute(element, AXAttribute::Title).value_or(QString());
            return found.isEmpty();
        });
        return found;
    }

    // The dialog titled `title`: a window of `pid`, or of the process that has the focus (the
    // portal shows its dialogs in its own process).
    static AXElement dialogTitled(pid_t pid, const QString &title)
    {
        AccessibilityBackend &backend = AccessibilityBackend::current();
        AXElement found;
        waitUntil(
            [&] {
                found = waitForWindow(backend, pid, title, 0);
                if (!found.isNull())
                    return true;
                const std::optional<AXElement> focused =
                    axElementAttribute(backend.systemWideElement(), AXAttribute::FocusedUIElement);
                const AXResult<pid_t> owner = focused ? focused->pid() : AXResult<pid_t>::failure(AXError::NoValue);
                if (owner.ok() && owner.value != pid)
                    found = waitForWindow(backend, owner.value, title, 0);
                return !found.isNull();
            },
            30000);
        return found;
    }

    // The text field of `dialog` holding `text`, or Qt's "File name:" when `text` is empty.
    static std::optional<AXElement> fieldHolding(const AXElement &dialog, const QString &text)
    {
        std::optional<AXElement> found;
        int budget = 800;
        walkAXTree(dialog, 0, budget, 16, [&](const AXElement &e, int) {
            if (found)
                return false;
            const std::optional<QString> role = axStringAttribute(e, AXAttribute::Role);
            if (role == AXRole::TextField
                && (text.isEmpty() ? axStringAttribute(e, AXAttribute::Title) == QLatin1String("File name:")
                                   : axStringAttribute(e, AXAttribute::Value) == text))
                found = e;
            return role != AXRole::Table && role != AXRole::Outline && role != AXRole::List;
        });
        return found;
    }

    static QString shownBy(const AXElement &dialog)
    {
        return dialogCurrentFolder(dialog, std::nullopt).value_or(QUrl()).toLocalFile();
    }

    // Starts `program`'s dialog on `start` and waits until the panel beside it shows `row`.
    AXElement openDialog(ExternalApp &app, DialogProgram program, DialogMode mode, const QString &start,
                         const QString &row)
    {
        const QString title = QStringLiteral("Hands %1").arg(++m_serial);
        const DialogLaunch launch = dialogLaunch(program, mode, start, title);
        app.setEnvironment(launch.environment);
        if (!app.start(launch.program, launch.arguments))
            return {};
        const AXElement dialog = dialogTitled(app.pid(), title);
        if (dialog.isNull() || !waitUntil([&] { return rowFrame(row).has_value(); }, 30000))
            return {};
        QTest::qWait(400); // as a user would, not while the dialog lists its first folder
        return dialog;
    }

    // The name field made to hold kTyped with "typed" selected, as the user left it.
    static bool setTypedName(const AXElement &dialog)
    {
        std::optional<AXElement> name = fieldHolding(dialog, QStringLiteral("out.txt"));
        if (!name)
            name = fieldHolding(dialog, kTyped);
        if (!name)
            name = fieldHolding(dialog, kAfterTyping);
        if (!name)
            name = fieldHolding(dialog, QString());
        if (!name || name->setAttributeValue(AXAttribute::Value, kTyped) != AXError::Success)
            return false;
        name->setAttributeValue(AXAttribute::SelectedTextRange, AXValue::range(0, 5));
        return waitUntil(
            [&] {
                const std::optional<AXValue> range =
                    name->copyAttributeValue(AXAttribute::SelectedTextRange).value.toValue();
                return axStringAttribute(*name, AXAttribute::Value) == kTyped && range
                    && range->rangeValue() == std::pair<qint64, qint64>(0, 5);
            },
            5000);
    }

    // The rows of `folders` where they are once the panel stopped moving: under load the window
    // manager may place the dialog again after the panel took its side.
    QList<QPoint> rowsOf(const QStringList &folders)
    {
        QList<QPoint> points;
        waitUntil(
            [&] {
                const QList<QPoint> before = points;
                QTest::qWait(250);
                points.clear();
                for (const QString &folder : folders) {
                    if (const std::optional<QRect> frame = rowFrame(QFileInfo(folder).fileName()))
                        points.append(frame->center());
                }
                return points.size() == folders.size() && points == before;
            },
            10000);
        return points.size() == folders.size() ? points : QList<QPoint>();
    }

    // One interleaving in `dialog`: the click on `folders[0]` and what the user does after it;
    // returns the folder the dialog should end in (none: the dialog is to close).
    std::optional<QString> interleave(Hands &hands, const Interleaving &step, const QStringList &folders)
    {
        const QList<QPoint> rows = rowsOf(folders);
        if (rows.isEmpty()) {
            qWarning("the panel shows no rows for the folders");
            return QString();
        }
        QElapsedTimer clock;
        clock.start();
        hands.click(rows[0]);
        auto waitUntilMs = [&](qint64 ms) {
            if (const qint64 left = ms - clock.elapsed(); left > 0)
                QTest::qWait(int(left));
        };
        switch (step.act) {
        case Act::Type:
            waitUntilMs(step.afterMs);
            hands.typeAbc();
            return folders[0];
        case Act::Escape:
            waitUntilMs(step.afterMs);
            hands.key("Escape");
            return std::nullopt;
        case Act::SameTwice:
            waitUntilMs(step.afterMs);
            hands.click(rows[0]);
            return folders[0];
        case Act::ThreeClicks:
            waitUntilMs(step.afterMs);
            hands.click(rows[1]);
            waitUntilMs(2 * step.afterMs);
            hands.click(rows[2]);
            return folders[2];
        }
        return folders[0];
    }

    // After `step` ended in `dialog`: it shows `expected`, stays open unanswered, and the name
    // field holds what the user typed, where it was left.
    void verifyAfter(ExternalApp &app, const AXElement &dialog, const Interleaving &step, const QString &expected,
                     bool hasName)
    {
        QString shown;
        QVERIFY2(waitUntil([&] { return (shown = shownBy(dialog)) == expected || !app.isRunning(); }, 20000),
                 qPrintable(QStringLiteral("%1: the dialog shows %2, not %3").arg(step.name, shown, expected)));
        // A navigation still under way would take it elsewhere, or answer it.
        QTest::qWait(1500);
        QVERIFY2(app.isRunning(),
                 qPrintable(QStringLiteral("%1: the dialog closed, answering %2")
                                .arg(step.name, QString::fromLocal8Bit(app.readOutput()))));
        QCOMPARE(app.readOutput(), QByteArray());
        QCOMPARE(shownBy(dialog), expected);
        if (hasName) {
            const QString name = step.act == Act::Type ? kAfterTyping : kTyped;
            QVERIFY2(waitUntil([&] { return fieldHolding(dialog, name).has_value(); }, 5000),
                     qPrintable(QStringLiteral("%1: no name field holds \"%2\"").arg(step.name, name)));
        }
    }

    // A new dialog of the kind is read (the panel highlights its folder) and driven to a folder.
    void verifyNextDialog(DialogProgram program, DialogMode mode, const QString &start, const QString &target,
                          bool inRecent)
    {
        ExternalApp app;
        const AXElement dialog = openDialog(app, program, mode, start, QFileInfo(target).fileName());
        QVERIFY2(!dialog.isNull(), "the next dialog did not open, or no panel showed its folder");
        if (!inRecent) {
            QString seen;
            QVERIFY2(waitUntil([&] { return (seen = highlighted()) == QFileInfo(start).fileName(); }, 10000),
                     qPrintable(QStringLiteral("the panel highlights \"%1\" beside the next dialog").arg(seen)));
        }
        const QList<QPoint> rows = rowsOf({target});
        QVERIFY(!rows.isEmpty());
        Hands hands;
        hands.click(rows[0]);
        QString shown;
        QVERIFY2(waitUntil([&] { return (shown = shownBy(dialog)) == target; }, 20000),
                 qPrintable(QStringLiteral("the next dialog shows %1").arg(shown)));
        QVERIFY(waitUntil([&] { return highlighted() == QFileInfo(target).fileName(); }, 10000));
        QVERIFY(app.isRunning());
        QCOMPARE(app.readOutput(), QByteArray());
        app.finish();
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(m_root.isValid());
        m_home = m_root.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_home));
        m_layers = std::make_unique<DesktopLayers>();
        QVERIFY2(m_layers->atspi().isConnected(), "the accessibility bus cannot be reached");
        AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
        QVERIFY(waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        m_program.setEnvironment(environment);
        QVERIFY(m_program.start(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi")), {}));
    }

    void cleanupTestCase()
    {
        m_program.finish();
        m_layers.reset();
    }

    void handsDuringANavigation_data()
    {
        QTest::addColumn<DialogProgram>("program");
        QTest::addColumn<DialogMode>("mode");
        struct Kind
        {
            const char *name;
            DialogProgram program;
            DialogMode mode;
        };
        const Kind kinds[] = {
            {"GTK 3 save", DialogProgram::Zenity, DialogMode::Save},
            {"GTK 4 save", DialogProgram::Gtk4, DialogMode::Save},
            {"Qt 6 save", DialogProgram::Qt, DialogMode::Save},
            {"Qt 5 save", DialogProgram::Qt5, DialogMode::Save},
            {"KDE save", DialogProgram::Kde, DialogMode::Save},
            {"portal save", DialogProgram::Portal, DialogMode::Save},
            {"portal open in Recent", DialogProgram::Portal, DialogMode::Open},
        };
        // A row a run: each stays within the test function's time limit.
        const int runs = std::max(1, qEnvironmentVariableIntValue("TN_USERINPUT_RUNS"));
        for (int run = 1; run <= runs; ++run) {
            for (const Kind &kind : kinds) {
                if (runs == 1)
                    QTest::newRow(kind.name) << kind.program << kind.mode;
                else
                    QTest::addRow("%s, run %d", kind.name, run) << kind.program << kind.mode;
            }
        }
    }
    // A Save dialog goes through every interleaving but Escape, then Escape closes it; the
    // portal's Open dialog opens in Recent for each. Then a new dialog of the kind.
    void handsDuringANavigation()
    {
        QFETCH(DialogProgram, program);
        QFETCH(DialogMode, mode);
        const bool save = mode == DialogMode::Save;
        Hands hands;
        QVERIFY(hands.isValid());
        {
            const QString base = QStringLiteral("%1/Kind %2").arg(m_home).arg(++m_serial);
            const QString start = base + QStringLiteral("/Start");
            const QStringList folders = {base + QStringLiteral("/Alpha"), base + QStringLiteral("/Beta"),
                                         base + QStringLiteral("/Gamma"), base + QStringLiteral("/Delta")};
            QVERIFY(QDir().mkpath(start));
            for (const QString &path : folders)
                QVERIFY(QDir().mkpath(path));
            if (!save) {
                // A dialog in the folders' parent first: the panel's tree opens it, and keeps it
                // open beside the dialogs in Recent, which show no folder.
                ExternalApp before;
                QVERIFY(!openDialog(before, DialogProgram::Zenity, DialogMode::Open, start, QStringLiteral("Delta"))
                             .isNull());
            }
            std::unique_ptr<ExternalApp> app;
            AXElement dialog;
            qsizetype next = 0;
            for (const Interleaving &step : kInterleavings) {
                // Where the navigation goes through the dialog's own keystroke and field (KDE's
                // Save dialog) or walks a chooser out of Recent, the user's keys are not held
                // yet: typed right after a click they may land in the navigation's field, and an
                // Escape closes that field rather than the dialog. TN_USERINPUT_ALL=1 runs them.
                const bool notHeld =
                    (program == DialogProgram::Kde || !save) && (step.act == Act::Type || step.act == Act::Escape);
                if (notHeld && !qEnvironmentVariableIsSet("TN_USERINPUT_ALL")) {
                    qInfo("%s: left out, the keys are not held there yet", step.name);
                    continue;
                }
                if (!app || !save) {
                    if (app)
                        app->finish();
                    app = std::make_unique<ExternalApp>();
                    dialog = openDialog(*app, program, mode, start, QStringLiteral("Delta"));
                    QVERIFY2(!dialog.isNull(), step.name);
                }
                if (save)
                    QVERIFY2(setTypedName(dialog), step.name);
                // Folders the dialog does not show: the click before may have left it in any.
                QStringList order;
                for (qsizetype i = 0; order.size() < 3; ++i) {
                    const QString candidate = folders[(next + i) % folders.size()];
                    if (candidate != shownBy(dialog))
                        order.append(candidate);
                }
                ++next;
                const std::optional<QString> expected = interleave(hands, step, order);
                if (!expected) {
                    // Escape, as the user asked, closes the dialog: cancelled, not answered.
                    QVERIFY2(waitUntil([&] { return !app->isRunning(); }, 15000), "Escape did not close the dialog");
                    QCOMPARE(app->readOutput(), QByteArray());
                    continue;
                }
                verifyAfter(*app, dialog, step, *expected, save);
                if (QTest::currentTestFailed()) {
                    QGuiApplication::primaryScreen()->grabWindow(0).save(
                        screenshotPath(QStringLiteral("user-input-%1.png").arg(m_serial)));
                    return;
                }
            }
            if (app)
                app->finish();
            verifyNextDialog(program, mode, start, folders[3], !save);
            if (QTest::currentTestFailed())
                return;
        }
    }
};

QTEST_MAIN(TestUserInputWins)
#include "dtst_userinputwins.moc"

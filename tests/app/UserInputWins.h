#pragma once

// The user's own hands while a navigation runs, shared by the dtst_userinput* tests (one test
// program per kind of dialog, so that each stays within its time limit): the real program (the
// executable the start script runs) beside real dialogs on a private headless desktop, driven
// through real X input. After a click on a folder in the panel the user types three characters
// 0.05, 0.1, 0.25 or 0.45 s later, presses Escape 0.2 s later, clicks the same folder again
// 0.3 s later, or clicks three folders 0.1 or 0.05 s apart or four 0.25 s apart. Never is a dialog answered or closed
// by the panel (Escape closes it, as the user asked); the characters typed are all in the name field, in order, where
// the user left the selection; the last click's folder is reached and the panel highlights it; and the next dialog of
// the same kind is read and driven right.
//
// The clicked folders hold files and folders, as a user's do: a name entry the path is written
// into offers to complete it. The rows a kind is known to get wrong still run and are checked;
// their failure is an expected one (XFAIL, with the reason), and they pass where they go right.
//
// A row for each interleaving, each in a new dialog and new folders; TN_USERINPUT_RUNS (default
// 1) repeats every row that many times (the time limits in tests/CMakeLists.txt are for one).
// TN_USERINPUT_LOG=1 turns the program's debug log on (it goes to the test's output). Each row
// leaves a screenshot of the dialog and the panel in the build folder's screenshots/.

#include "AccessibilityHelpers.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"
#include "XTestInput.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace UserInput {

// What the user does after the click on a folder.
enum class Act {
    Type,      // three characters, `afterMs` after the click
    Escape,    // Escape, `afterMs` after the click
    SameTwice, // the same folder again, `afterMs` after the click
    Clicks     // `clicks` folders in all, each `afterMs` after the one before
};

struct Interleaving
{
    const char *name;
    Act act;
    int afterMs;
    int clicks = 1;
};

inline constexpr Interleaving kInterleavings[] = {
    {"typed 0.05 s after", Act::Type, 50},
    {"typed 0.1 s after", Act::Type, 100},
    {"typed 0.25 s after", Act::Type, 250},
    {"typed 0.45 s after", Act::Type, 450},
    {"Escape 0.2 s after", Act::Escape, 200},
    {"the same folder twice", Act::SameTwice, 300},
    {"three folders 0.1 s apart", Act::Clicks, 100, 3},
    {"three folders 0.05 s apart", Act::Clicks, 50, 3},
    {"four folders 0.25 s apart", Act::Clicks, 250, 4},
};

// Why rows are known to go wrong, not mended yet (see Known below).
inline constexpr char kKeysLost[] = "keys typed while the panel drives the name entry are lost or mixed with the "
                                    "path, and the click is dropped";
inline constexpr char kNextSpoiled[] = "a navigation cut short by the user's Escape still acts on the next dialog";
inline constexpr char kEscapeTaken[] = "the user's Escape closes the path box the navigation opened, not the dialog";
inline constexpr char kQuickestClicks[] = "at 0.05 s between clicks the last one can be lost";

inline const QString kTyped = QStringLiteral("typed name.txt"); // "typed" selected
inline const QString kAfterTyping = QStringLiteral("abc name.txt");

// Real input through the X server's test extension, timed from the first click's press.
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

    // Clicks at `at`; returns the process whose window the press went to (0: none told).
    pid_t click(const QPoint &at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), 0);
        XSync(m_display, False);
        const pid_t under = processUnderPointer();
        QTest::qWait(10);
        XTestFakeButtonEvent(m_display, 1, 1, 0);
        XFlush(m_display);
        QTest::qWait(25);
        XTestFakeButtonEvent(m_display, 1, 0, 0);
        XFlush(m_display);
        return under;
    }
    // The windows of process `pid` as the X server has them: frame, and whether shown.
    QStringList windowsOf(pid_t pid)
    {
        QStringList found;
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", True);
        std::function<void(Window, int)> walk = [&](Window window, int depth) {
            Window root = 0;
            Window parent = 0;
            Window *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
                return;
            for (unsigned i = 0; i < count; ++i) {
                Atom type = 0;
                int format = 0;
                unsigned long items = 0;
                unsigned long after = 0;
                unsigned char *data = nullptr;
                if (pidAtom != 0
                    && XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                          &items, &after, &data)
                        == 0
                    && data && items == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long *>(data)) == pid) {
                    XWindowAttributes attributes;
                    int x = 0;
                    int y = 0;
                    Window child = 0;
                    if (XGetWindowAttributes(m_display, children[i], &attributes)
                        && XTranslateCoordinates(m_display, children[i], root, 0, 0, &x, &y, &child))
                        found.append(QStringLiteral("%1,%2 %3x%4 %5")
                                         .arg(x)
                                         .arg(y)
                                         .arg(attributes.width)
                                         .arg(attributes.height)
                                         .arg(attributes.map_state == IsViewable ? QStringLiteral("shown")
                                                  : attributes.map_state == IsUnviewable
                                                  ? QStringLiteral("mapped in a hidden frame")
                                                  : QStringLiteral("not mapped"))
                                     + wmState(children[i]));
                }
                if (data)
                    XFree(data);
                if (depth < 2)
                    walk(children[i], depth + 1);
            }
            if (children)
                XFree(children);
        };
        walk(DefaultRootWindow(m_display), 0);
        return found;
    }
    // The window manager's state of `window` (WM_STATE), for the messages.
    QString wmState(Window window)
    {
        const Atom state = XInternAtom(m_display, "WM_STATE", True);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        QString told;
        if (state != 0
            && XGetWindowProperty(m_display, window, state, 0, 2, False, state, &type, &format, &items, &after, &data)
                == 0
            && data && items >= 1 && format == 32) {
            const unsigned long value = *reinterpret_cast<unsigned long *>(data);
            told = value == 1 ? QStringLiteral(", normal")
                : value == 3  ? QStringLiteral(", iconic")
                              : QStringLiteral(", withdrawn");
        }
        if (data)
            XFree(data);
        return told;
    }
    // The process of the innermost window under the pointer that tells its process.
    pid_t processUnderPointer()
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", True);
        pid_t found = 0;
        Window window = DefaultRootWindow(m_display);
        for (int depth = 0; depth < 8 && window != 0; ++depth) {
            Window root = 0;
            Window child = 0;
            int rootX = 0;
            int rootY = 0;
            int x = 0;
            int y = 0;
            unsigned mask = 0;
            if (!XQueryPointer(m_display, window, &root, &child, &rootX, &rootY, &x, &y, &mask) || child == 0)
                break;
            window = child;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            if (pidAtom != 0
                && XGetWindowProperty(m_display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                      &after, &data)
                    == 0
                && data && items == 1 && format == 32)
                found = pid_t(*reinterpret_cast<unsigned long *>(data));
            if (data)
                XFree(data);
        }
        return found;
    }
    void key(const char *keysym)
    {
        const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysym));
        XTestFakeKeyEvent(m_display, code, 1, 0);
        XFlush(m_display);
        QTest::qWait(20);
        XTestFakeKeyEvent(m_display, code, 0, 0);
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

inline QString screenshotPath(const QString &name)
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

} // namespace UserInput

Q_DECLARE_METATYPE(UserInput::Interleaving)

// The program, started once per test program, and the steps of a row. The test classes (one per
// kind of dialog) call these from their slots.
class UserInputWins : public QObject
{
public:
    using Act = UserInput::Act;
    using Interleaving = UserInput::Interleaving;

    struct Kind
    {
        const char *name; // for the screenshots' names
        DialogProgram program;
        DialogMode mode;
    };
    // Why a row is known to go wrong in a kind, not mended yet: its outcome (where the dialog
    // ends, what it holds), or the next dialog of the kind. A known failure is an expected one
    // (XFAIL, with the reason); the row passes where it goes right.
    struct Known
    {
        const char *outcome = nullptr;
        const char *nextDialog = nullptr;
    };

    // Starts the program; false (with the test failed or skipped) when it cannot.
    void startProgram()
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
        if (qEnvironmentVariableIntValue("TN_USERINPUT_LOG") == 1)
            environment.insert(QStringLiteral("TROVEL_NUBI_DEBUG"), QStringLiteral("1"));
        m_program.setEnvironment(environment);
        QVERIFY(m_program.start(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi")), {}));
    }

    void endProgram()
    {
        m_program.finish();
        m_layers.reset();
    }

    // A row for each interleaving (and run).
    static void interleavingRows()
    {
        QTest::addColumn<UserInput::Interleaving>("step");
        const int runs = std::max(1, qEnvironmentVariableIntValue("TN_USERINPUT_RUNS"));
        for (int run = 1; run <= runs; ++run) {
            for (const Interleaving &step : UserInput::kInterleavings) {
                if (runs == 1)
                    QTest::newRow(step.name) << step;
                else
                    QTest::addRow("%s, run %d", step.name, run) << step;
            }
        }
    }

    // One row: a new dialog of `kind` in a new folder, the click and the user's hands, the
    // checks, then the next dialog of the kind.
    void runRow(const Kind &kind, const Interleaving &step, const Known &known)
    {
        using namespace UserInput;
        const bool save = kind.mode == DialogMode::Save;
        Hands hands;
        QVERIFY(hands.isValid());
        const int row = ++m_rows;
        const QString base = QStringLiteral("%1/Row %2").arg(m_home).arg(row);
        const QString start = QStringLiteral("%1/Start %2").arg(base).arg(row);
        QStringList folders;
        for (const char *name : {"Alpha", "Beta", "Gamma", "Delta", "Next"})
            folders.append(QStringLiteral("%1/%2 %3").arg(base, QLatin1String(name)).arg(row));
        QVERIFY(QDir().mkpath(start));
        // Folders with something in them, as a user's are: a name entry the path is written
        // into offers to complete it, in a pop-up of its own.
        for (const QString &path : std::as_const(folders)) {
            for (const char *sub : {"/one", "/two"})
                QVERIFY(QDir().mkpath(path + QLatin1String(sub)));
            for (const char *file : {"/notes.txt", "/report.txt"}) {
                QFile made(path + QLatin1String(file));
                QVERIFY(made.open(QIODevice::WriteOnly));
            }
        }
        const QString lastRow = QFileInfo(folders.last()).fileName();
        if (!save) {
            // A dialog in the folders' parent first: the panel's tree opens it, and keeps it
            // open beside the dialogs in Recent, which show no folder.
            ExternalApp before;
            QVERIFY2(!openDialog(before, DialogProgram::Zenity, DialogMode::Open, start, lastRow).isNull(),
                     "the panel did not show the folders");
        }

        ExternalApp app;
        const AXElement dialog = openDialog(app, kind.program, kind.mode, start, lastRow);
        QVERIFY2(!dialog.isNull(), "the dialog did not open, or no panel showed its folders");
        if (save)
            QVERIFY2(setTypedName(dialog), "the name field did not take the typed name");
        const QString shot = QStringLiteral("user-input-%1-%2.png").arg(QLatin1String(kind.name)).arg(row);
        Screenshot screenshot(*this, dialog, shot);

        const std::optional<QString> expected = interleave(hands, step, folders.mid(0, 4));
        if (!expected) {
            // Escape, as the user asked, closes the dialog: cancelled, not answered.
            const bool closed = waitUntil([&] { return !app.isRunning(); }, 20000);
            screenshot.take();
            if (!verify(closed, QStringLiteral("the user's Escape did not close the dialog"), known.outcome, __LINE__))
                return;
            QCOMPARE(app.readOutput(), QByteArray());
        } else {
            const bool right = verifyAfter(app, dialog, step, *expected, save, known.outcome);
            screenshot.take();
            if (!right)
                return;
        }
        app.finish();
        if (QTest::currentTestFailed())
            return;
        verifyNextDialog(kind, start, folders[4], known.nextDialog);
    }

    // Fails the row with `what` unless `ok`; a failure `known` to happen is an expected one.
    static bool verify(bool ok, const QString &what, const char *known, int line)
    {
        if (!ok && known)
            QTest::qExpectFail("", known, QTest::Abort, __FILE__, line);
        return QTest::qVerify(ok, "ok", qPrintable(what), __FILE__, line);
    }

private:
    QTemporaryDir m_root;
    QString m_home;
    std::unique_ptr<DesktopLayers> m_layers;
    ExternalApp m_program;
    int m_serial = 0;
    int m_rows = 0;
    QList<pid_t> m_landed;        // the processes the row's presses went to
    QStringList m_windowsAtClick; // the program's windows at the first press

    // Where the presses went, when not all to the program.
    QString landedElsewhere() const
    {
        if (std::all_of(m_landed.cbegin(), m_landed.cend(), [this](pid_t pid) { return pid == m_program.pid(); }))
            return {};
        QStringList pids;
        for (const pid_t pid : m_landed)
            pids.append(QString::number(pid));
        return QStringLiteral("; the presses went to the windows of processes %1, the program is %2, its windows %3")
            .arg(pids.join(QStringLiteral(", ")))
            .arg(m_program.pid())
            .arg(m_windowsAtClick.join(QStringLiteral("; ")));
    }

    // The screen around the dialog and the panel, saved once, when taken or at the latest when
    // the row ends (a failed check returns early).
    class Screenshot
    {
    public:
        Screenshot(const UserInputWins &test, const AXElement &dialog, const QString &name)
            : m_test(test)
            , m_dialog(dialog)
            , m_name(name)
        {
        }
        ~Screenshot() { take(); }
        Screenshot(const Screenshot &) = delete;
        Screenshot &operator=(const Screenshot &) = delete;
        void take()
        {
            if (std::exchange(m_taken, true))
                return;
            QScreen *screen = QGuiApplication::primaryScreen();
            QRect area;
            if (const std::optional<QRectF> frame = axFrame(m_dialog))
                area = frame->toAlignedRect();
            if (const std::optional<QRect> panel = m_test.panelFrame())
                area = area.isNull() ? *panel : area.united(*panel);
            area = area.adjusted(-8, -8, 8, 8).intersected(screen->geometry());
            if (area.width() < 50 || area.height() < 50)
                area = screen->geometry();
            if (!screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                     .save(UserInput::screenshotPath(m_name)))
                qWarning("the screenshot %s was not saved", qPrintable(m_name));
        }

    private:
        const UserInputWins &m_test;
        AXElement m_dialog;
        QString m_name;
        bool m_taken = false;
    };

    // The frame of the program's shown window (the panel).
    std::optional<QRect> panelFrame() const
    {
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        for (const AXElement &window : readChildren(app)) {
            const std::optional<QRectF> frame = axFrame(window);
            if (frame && frame->width() > 50 && frame->height() > 50 && frame->x() > -10000)
                return frame->toAlignedRect();
        }
        return std::nullopt;
    }

    // The frame of the panel's row titled `title`.
    std::optional<QRect> rowFrame(const QString &title) const
    {
        std::optional<QRect> found;
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        int budget = 4000;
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
        int budget = 4000;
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
            45000);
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

    // What the dialog's text fields hold, for the messages.
    static QStringList fieldTexts(const AXElement &dialog)
    {
        QStringList texts;
        int budget = 800;
        walkAXTree(dialog, 0, budget, 16, [&](const AXElement &e, int) {
            const std::optional<QString> role = axStringAttribute(e, AXAttribute::Role);
            if (role == AXRole::TextField)
                texts.append(QLatin1Char('"') + axStringAttribute(e, AXAttribute::Value).value_or(QString())
                             + QLatin1Char('"'));
            return role != AXRole::Table && role != AXRole::Outline && role != AXRole::List;
        });
        return texts;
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
        if (dialog.isNull() || !waitUntil([&] { return rowFrame(row).has_value(); }, 45000))
            return {};
        // As a user would: once the dialog has listed its first folder and the panel its rows.
        if (mode != DialogMode::Open || program != DialogProgram::Portal)
            waitUntil([&] { return highlighted() == QFileInfo(start).fileName(); }, 20000);
        QTest::qWait(300);
        return dialog;
    }

    // The name field made to hold kTyped with "typed" selected, as the user left it.
    static bool setTypedName(const AXElement &dialog)
    {
        using namespace UserInput;
        std::optional<AXElement> name;
        waitUntil(
            [&] {
                name = fieldHolding(dialog, QStringLiteral("out.txt"));
                if (!name)
                    name = fieldHolding(dialog, QString());
                return name.has_value();
            },
            10000);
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
            10000);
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
            20000);
        return points.size() == folders.size() ? points : QList<QPoint>();
    }

    // The click on `folders[0]` and what the user does after it; returns the folder the dialog
    // should end in (none: the dialog is to close).
    std::optional<QString> interleave(UserInput::Hands &hands, const Interleaving &step, const QStringList &folders)
    {
        const QList<QPoint> rows = rowsOf(folders);
        if (rows.isEmpty()) {
            qWarning("the panel shows no rows for the folders");
            return QString();
        }
        QElapsedTimer clock;
        clock.start();
        m_landed = {hands.click(rows[0])};
        m_windowsAtClick = hands.windowsOf(m_program.pid());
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
            m_landed.append(hands.click(rows[0]));
            return folders[0];
        case Act::Clicks:
            for (int i = 1; i < step.clicks; ++i) {
                waitUntilMs(i * step.afterMs);
                m_landed.append(hands.click(rows[i]));
            }
            return folders[step.clicks - 1];
        }
        return folders[0];
    }

    // After `step`: the dialog shows `expected` and the panel highlights it, it stays so (a
    // navigation still under way would take it elsewhere, or answer it), it is still open and
    // unanswered, and the name field holds what the user typed, where it was left. False when a
    // check failed (or failed as expected).
    bool verifyAfter(ExternalApp &app, const AXElement &dialog, const Interleaving &step, const QString &expected,
                     bool hasName, const char *known)
    {
        using namespace UserInput;
        const QString name = step.act == Act::Type ? kAfterTyping : kTyped;
        const QString folderName = QFileInfo(expected).fileName();
        QString shown;
        QString lit;
        auto settled = [&] {
            shown = shownBy(dialog);
            lit = highlighted();
            return !app.isRunning()
                || (shown == expected && lit == folderName && (!hasName || fieldHolding(dialog, name).has_value()));
        };
        bool right = waitUntil(settled, 30000) && app.isRunning();
        // It stays so: polled for a while, every look must find it right.
        if (right) {
            QElapsedTimer quiet;
            quiet.start();
            while (right && quiet.elapsed() < 2000) {
                QTest::qWait(200);
                right = settled() && app.isRunning();
            }
        }
        const QString what = !app.isRunning()
            ? QStringLiteral("the dialog closed, answering \"%1\"").arg(QString::fromLocal8Bit(app.readOutput()))
            : QStringLiteral("the dialog shows \"%1\" (not \"%2\"), the panel highlights \"%3\", its fields hold %4")
                    .arg(shown, expected, lit, fieldTexts(dialog).join(QStringLiteral(", ")))
                + landedElsewhere();
        // Whatever else a row is known to get wrong, the panel never answers the dialog.
        if (!app.isRunning()) {
            QTest::qFail(qPrintable(what), __FILE__, __LINE__);
            return false;
        }
        if (!verify(right, what, known, __LINE__))
            return false;
        [&] { QCOMPARE(app.readOutput(), QByteArray()); }();
        return !QTest::currentTestFailed();
    }

    // A new dialog of the kind is read (the panel highlights its folder) and driven to a folder.
    void verifyNextDialog(const Kind &kind, const QString &start, const QString &target, const char *known)
    {
        const bool inRecent = kind.mode == DialogMode::Open && kind.program == DialogProgram::Portal;
        ExternalApp app;
        const AXElement dialog = openDialog(app, kind.program, kind.mode, start, QFileInfo(target).fileName());
        if (!verify(!dialog.isNull(), QStringLiteral("the next dialog did not open, or no panel showed its folder"),
                    known, __LINE__))
            return;
        if (!inRecent) {
            QString seen;
            const bool read = waitUntil([&] { return (seen = highlighted()) == QFileInfo(start).fileName(); }, 20000);
            if (!verify(read,
                        QStringLiteral("the panel highlights \"%1\" beside the next dialog, which shows \"%2\"")
                            .arg(seen, shownBy(dialog)),
                        known, __LINE__))
                return;
        }
        const QList<QPoint> rows = rowsOf({target});
        QVERIFY(!rows.isEmpty());
        UserInput::Hands hands;
        hands.click(rows[0]);
        QString shown;
        const bool driven = waitUntil([&] { return (shown = shownBy(dialog)) == target || !app.isRunning(); }, 30000)
            && app.isRunning();
        if (!verify(driven, QStringLiteral("the next dialog shows \"%1\", or closed").arg(shown), known, __LINE__))
            return;
        QString lit;
        const bool lights = waitUntil([&] { return (lit = highlighted()) == QFileInfo(target).fileName(); }, 20000);
        if (!verify(lights, QStringLiteral("the panel highlights \"%1\" beside the next dialog").arg(lit), known,
                    __LINE__))
            return;
        QCOMPARE(app.readOutput(), QByteArray());
        app.finish();
    }
};

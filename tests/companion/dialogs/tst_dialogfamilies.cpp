// The dialog families asked one by one, in the order the driver asks them: each scripted dialog
// is recognised by its own family alone, in the form that decides how it goes to a folder, and
// Return is withheld where its dialog would take a folder as its answer.

#include "DialogDriverFixture.h"
#include "DriverState.h"
#include "Gtk3Chooser.h"
#include "Gtk4Chooser.h"
#include "KdeFileDialog.h"
#include "QtFileDialog.h"
#include "SavePanel.h"

Q_DECLARE_METATYPE(DialogForm)

namespace {

enum class Dialog {
    GtkSave,
    KdeSave,
    KdeOpen,
    KdeFolderChooser,
    Gtk4Open,
    Gtk4Folder,
    Gtk3Open,
    Gtk3Folder,
    Gtk3Recent,
    QtFileName,
    QtDirectory,
    Plain,
};

// No route checked: the family drives the dialog, which its own tests follow.
constexpr int driven = -1;

} // namespace

Q_DECLARE_METATYPE(Dialog)

class TestDialogFamilies : public QObject, DialogDriverFixture
{
    Q_OBJECT

    // The families as the driver holds them, sharing one state.
    struct Families
    {
        std::shared_ptr<DriverState> state = std::make_shared<DriverState>();
        QtFileDialog qt{state};
        SavePanel savePanel{state};
        KdeFileDialog kde{state};
        Gtk4Chooser gtk4;
        Gtk3Chooser gtk3;

        Families(AccessibilityBackend &backend, Keystrokes &keystrokes)
            : gtk3(state, backend, keystrokes, gtk4)
        {
            state->backend = &backend;
            state->keystrokes = &keystrokes;
        }
        ~Families()
        {
            state->restoreTimer.cancel();
            state->popupTimer.cancel();
            state->stopWalk();
        }
        QList<std::pair<QString, DialogFamily *>> inOrder()
        {
            return {{QStringLiteral("Qt"), &qt},
                    {QStringLiteral("save panel"), &savePanel},
                    {QStringLiteral("KDE"), &kde},
                    {QStringLiteral("GTK 4"), &gtk4},
                    {QStringLiteral("GTK 3"), &gtk3}};
        }
    };

    AXElement make(Dialog dialog)
    {
        const QString shows = folder(QStringLiteral("start"));
        switch (dialog) {
        case Dialog::GtkSave: return gtkSave(shows);
        case Dialog::KdeSave: return kdeFileDialog(true, shows);
        case Dialog::KdeOpen: return kdeFileDialog(false, shows);
        case Dialog::KdeFolderChooser: return kdeFolderChooser(shows);
        case Dialog::Gtk4Open: return gtk4Open(false, QString());
        case Dialog::Gtk4Folder: return gtk4Open(true, QString());
        case Dialog::Gtk3Open: return gtkOpen(false, QString());
        case Dialog::Gtk3Folder: return gtkOpen(true, QString());
        case Dialog::Gtk3Recent: {
            const AXElement window = gtkFolderChooser(shows);
            m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
            list(QString());
            showCreateFolder(false);
            m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("list")));
            return window;
        }
        case Dialog::QtFileName: return qtDialog(shows, QStringLiteral("File name:"));
        case Dialog::QtDirectory: return qtDialog(shows, QStringLiteral("Directory:"));
        case Dialog::Plain: {
            const AXElement window = m_ax->addWindow(
                kApp,
                AXNode(AXRole::Window)
                    .document(QUrl::fromLocalFile(shows).toString())
                    .children({AXNode(AXRole::TextField).settable(AXAttribute::Value).tag(QStringLiteral("field"))}));
            m_ax->setFocusedWindow(kApp, window);
            m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("field")));
            return window;
        }
        }
        return {};
    }

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void eachDialogIsRecognisedByItsOwnFamily_data()
    {
        QTest::addColumn<Dialog>("dialog");
        QTest::addColumn<QString>("family"); // empty: none knows it
        QTest::addColumn<DialogForm>("form");
        QTest::addColumn<bool>("returnSafe");
        QTest::addColumn<int>("route"); // a DialogRoute, or `driven`
        const int keystroke = int(DialogRoute::Keystroke);
        const int refused = int(DialogRoute::Refused);
        QTest::newRow("GTK Save") << Dialog::GtkSave << "save panel" << DialogForm::GtkSave << true << driven;
        // Its name box is not its location field: its own keystroke opens its path box.
        QTest::newRow("KDE Save") << Dialog::KdeSave << "save panel" << DialogForm::GtkSave << true << keystroke;
        // Nothing tells it from GTK 3's Open form but the button GTK 3 has: through its keystroke.
        QTest::newRow("KDE Open") << Dialog::KdeOpen << "GTK 3" << DialogForm::GtkOpen << true << keystroke;
        QTest::newRow("KDE folder chooser")
            << Dialog::KdeFolderChooser << "KDE" << DialogForm::FolderBox << false << driven;
        QTest::newRow("GTK 4 Open") << Dialog::Gtk4Open << "GTK 4" << DialogForm::GtkOpen << true << keystroke;
        QTest::newRow("GTK 4 folder") << Dialog::Gtk4Folder << "GTK 4" << DialogForm::ChoosesFolder << false << refused;
        QTest::newRow("GTK 3 Open") << Dialog::Gtk3Open << "GTK 3" << DialogForm::GtkOpen << true << driven;
        QTest::newRow("GTK 3 folder") << Dialog::Gtk3Folder << "GTK 3" << DialogForm::GtkFolder << false << driven;
        QTest::newRow("GTK 3 Recent") << Dialog::Gtk3Recent << "GTK 3" << DialogForm::GtkRecent << false << driven;
        QTest::newRow("Qt file name") << Dialog::QtFileName << "Qt" << DialogForm::QtFileName << true << driven;
        QTest::newRow("Qt directory") << Dialog::QtDirectory << "Qt" << DialogForm::ChoosesFolder << false << refused;
        QTest::newRow("no file dialog") << Dialog::Plain << QString() << DialogForm::Other << true << keystroke;
    }
    void eachDialogIsRecognisedByItsOwnFamily()
    {
        QFETCH(Dialog, dialog);
        QFETCH(QString, family);
        QFETCH(DialogForm, form);
        QFETCH(bool, returnSafe);
        QFETCH(int, route);
        const AXElement window = make(dialog);
        const std::optional<AXElement> focused = focusedOf(*m_ax);
        QVERIFY(focused);
        Families families(*m_ax, *m_keys);
        DialogFamily *found = nullptr;
        for (const auto &[name, candidate] : families.inOrder()) {
            DialogLook look(window);
            const std::optional<DialogForm> told = candidate->recognise(look);
            if (name != family) {
                // The families asked before its own know it not; those after it are not asked.
                QVERIFY2(!told, qPrintable(name + QStringLiteral(" took it")));
                continue;
            }
            QVERIFY(told);
            QCOMPARE(*told, form);
            QCOMPARE(candidate->mayPressReturn(form), returnSafe);
            found = candidate;
            break;
        }
        QCOMPARE(found != nullptr, !family.isEmpty());
        // Through the driver, the same answers.
        QCOMPARE(m_field->formOf(*focused), form);
        if (route == driven)
            return;
        const QString target = folder(QStringLiteral("target")) + QLatin1Char('/');
        if (found) {
            DialogLook look(window);
            QCOMPARE(int(found->goToFolder(look, form, *focused, target, true)), route);
        }
        QCOMPARE(int(drive(target)), route);
        QVERIFY(m_keys->posted().isEmpty()); // the driver posts its keystroke, not the family
    }

    // A family shows the folder its dialog shows as the desktop tells it, whatever the form.
    void theShownFolderIsTheOneTheDesktopTells()
    {
        const QString start = folder(QStringLiteral("start"));
        const AXElement window = gtkSave(start);
        Families families(*m_ax, *m_keys);
        for (const auto &[name, family] : families.inOrder())
            QCOMPARE(family->shownFolder(window), start);
        const QString other = folder(QStringLiteral("a/b"));
        m_ax->setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(other + QLatin1Char('/')).toString());
        QCOMPARE(families.savePanel.shownFolder(window), other);
        m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
        QCOMPARE(families.savePanel.shownFolder(window), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestDialogFamilies)
#include "tst_dialogfamilies.moc"

// The navigation of a dialog on its own, on scripted dialogs and the virtual clock: which way a
// dialog is driven (its Go to Folder keystroke and field, or the driver of the dialogs without
// one), that Return never lands where the dialog would take the folder as its answer, and that
// the last of quick clicks wins.

#include "DialogNavigator.h"
#include "Gate.h"
#include "GoToFolderField.h"
#include "RecordingKeystrokes.h"
#include "ScriptedAccessibility.h"
#include "ScriptedDesktop.h"
#include "ScriptedQtFileDialog.h"
#include "TimedProbe.h"
#include "VirtualScheduler.h"

#include <QDir>
#include <QMap>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

QString valueOf(const AXElement &element)
{
    return element.copyAttributeValue(AXAttribute::Value).value.toString().value_or(QStringLiteral("<none>"));
}

} // namespace

class TestDialogNavigator : public QObject, ScriptedDesktop, public DialogNavigator::TargetSource
{
    Q_OBJECT

private:
    std::unique_ptr<GoToFolderField> m_driver;
    std::unique_ptr<DialogNavigator> m_navigator;
    // The dialog the navigator drives, and the folder it was last read to show.
    std::optional<DialogNavigator::Target> m_target;

    QString shownBy(const AXElement &dialog) const
    {
        const std::optional<QString> document = dialog.copyAttributeValue(AXAttribute::Document).value.toString();
        return document ? QUrl(*document).toLocalFile() : QString();
    }
    // Once what is due has run, the navigation has ended without a keystroke, a write or a press,
    // and `dialog` still shows `start`.
    void verifyEndsLeavingItUntouched(const QSignalSpy &finished, const AXElement &dialog, const QString &start)
    {
        clock().runDue();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!m_navigator->isNavigating());
        QVERIFY(m_keys->posted().isEmpty());
        QVERIFY(m_ax->writes().isEmpty());
        QVERIFY(m_ax->actions().isEmpty());
        QCOMPARE(shownBy(dialog), start);
    }
    // How long the scripted choosers take to show the folder they were sent to; every folder
    // they showed since, in order; the Returns and presses that reached anything but their
    // location field (they would open or choose what the file list holds).
    double m_takes = 0;
    QStringList m_visits;
    int m_strayKeys = 0;
    void moveTo(const AXElement &dialog, const QString &text)
    {
        const QString path = QDir::cleanPath(text);
        const auto show = [this, dialog, path] {
            m_visits.append(path);
            m_ax->setAttribute(dialog, AXAttribute::Document, QUrl::fromLocalFile(path).toString());
        };
        if (m_takes > 0)
            clock().after(m_takes, show);
        else
            show();
    }
    std::optional<DialogNavigator::Target> navigationTarget() const override { return m_target; }
    void makeNavigator(bool withDriver)
    {
        m_navigator = std::make_unique<DialogNavigator>(*this, *m_ax, *m_keys, withDriver ? m_driver.get() : nullptr);
    }
    AXElement showDialog(const AXNode &node, const QString &shows, const QString &focused)
    {
        const AXElement dialog = m_ax->addWindow(kHost, node);
        m_ax->setFocusedWindow(kHost, dialog);
        m_ax->setFocusedElement(kHost, m_ax->element(focused));
        m_target = DialogNavigator::Target{kHost, dialog, QUrl::fromLocalFile(shows)};
        return dialog;
    }
    // The navigator's target is the scripted Qt dialog `qt`, showing `shows`.
    AXElement showQt(const ScriptedQtFileDialog &qt, const QString &shows)
    {
        m_target = DialogNavigator::Target{kHost, qt.window, QUrl::fromLocalFile(shows)};
        return qt.window;
    }
    // A GTK Save chooser: its name entry (focused) doubles as its location entry; activated, it
    // goes to the folder the entry names.
    AXElement gtkSave(const QString &shows)
    {
        const AXElement dialog = showDialog(AXNode(AXRole::Window)
                                                .id(QStringLiteral("save-panel"))
                                                .document(QUrl::fromLocalFile(shows).toString())
                                                .children({
                                                    AXNode(AXRole::TextField)
                                                        .id(QStringLiteral("saveAsNameTextField"))
                                                        .value(QStringLiteral("report.txt"))
                                                        .settable(AXAttribute::Value)
                                                        .settable(AXAttribute::SelectedTextRange)
                                                        .tag(QStringLiteral("name")),
                                                    AXNode(AXRole::Button).title(QStringLiteral("Save")).isDefault(),
                                                }),
                                            shows, QStringLiteral("name"));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        m_ax->setActionHandler([this, dialog, name](const AXElement &element, const QString &action) {
            if (element != name || action != AXAction::Confirm)
                return AXError::ActionUnsupported;
            moveTo(dialog, valueOf(name));
            return AXError::Success;
        });
        return dialog;
    }
    // A GTK Open chooser: its keystroke opens its location field, and Return there takes it to
    // the folder the field holds and the focus to its file list; the first `ignored` Returns
    // do nothing (as when it started in an empty folder, where the field ignores a Return that
    // comes too soon).
    AXElement gtkOpen(const QString &shows, int ignored = 0)
    {
        const AXElement dialog =
            showDialog(AXNode(AXRole::Window)
                           .id(QStringLiteral("open-panel"))
                           .document(QUrl::fromLocalFile(shows).toString())
                           .children({
                               AXNode(AXRole::Table).tag(QStringLiteral("list")),
                               AXNode(AXRole::TextField).settable(AXAttribute::Value).tag(QStringLiteral("location")),
                           }),
                       shows, QStringLiteral("list"));
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        m_keys->setHandler([this, dialog, location, list, ignored](Keystroke keystroke) mutable {
            if (keystroke == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kHost, location);
            if (keystroke == Keystroke::Return && focusedNow() != location)
                ++m_strayKeys;
            else if (keystroke == Keystroke::Return && ignored-- <= 0) {
                moveTo(dialog, valueOf(location));
                m_ax->setFocusedElement(kHost, list);
            }
        });
        return dialog;
    }

    // A GTK 4 Open chooser: its keystroke opens its location field (named after its class), and
    // its accept button, pressed while that field has the focus, takes it to the folder the
    // field holds. Until the chooser has taken the text in, the button refuses the press and
    // Return in the field does nothing (`refusals` presses are refused, or go unanswered with
    // `refusal` CannotComplete). The keystroke with the field focused leaves the focus there.
    AXElement gtk4Open(const QString &shows, int refusals, AXError refusal = AXError::Failure)
    {
        const AXElement dialog = showDialog(
            AXNode(AXRole::Window)
                .id(QStringLiteral("open-panel"))
                .document(QUrl::fromLocalFile(shows).toString())
                .children({
                    AXNode(AXRole::Table).tag(QStringLiteral("list")),
                    AXNode(AXRole::TextField)
                        .title(QStringLiteral("GtkFileChooserEntry"))
                        .settable(AXAttribute::Value)
                        .tag(QStringLiteral("location")),
                    AXNode(AXRole::Button).title(QStringLiteral("_Cancel Cancel")),
                    AXNode(AXRole::Button).title(QStringLiteral("_Open Open")).isDefault().tag(QStringLiteral("open")),
                }),
            shows, QStringLiteral("list"));
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        const AXElement open = m_ax->element(QStringLiteral("open"));
        auto refused = std::make_shared<int>(refusals);
        m_keys->setHandler([this, location](Keystroke keystroke) {
            if (keystroke == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kHost, location);
        });
        m_ax->setActionHandler(
            [this, dialog, location, list, open, refused, refusal](const AXElement &element, const QString &action) {
                if (element != open || action != AXAction::Press)
                    return AXError::ActionUnsupported;
                if ((*refused)-- > 0)
                    return refusal;
                if (focusedNow() != location) {
                    ++m_strayKeys;
                    return AXError::Success;
                }
                moveTo(dialog, valueOf(location));
                m_ax->setFocusedElement(kHost, list);
                return AXError::Success;
            });
        return dialog;
    }
    // The dialogs a look ahead is tested on: a GTK Save chooser, a GTK Open chooser, a GTK 4
    // Open chooser (none of them showing `shows`' subfolder "target").
    AXElement showDialogOfKind(int kind, const QString &shows)
    {
        switch (kind) {
        case 0: return gtkSave(shows);
        case 1: return gtkOpen(shows);
        default: return gtk4Open(shows, 0);
        }
    }
    std::optional<AXElement> focusedNow() const
    {
        return m_ax->systemWideElement().copyAttributeValue(AXAttribute::FocusedUIElement).value.toElement();
    }
    // Each answer takes `answer` seconds on the budgets' clock; the time each turn of the event
    // loop (a moment of the virtual clock) spent on answers is gathered in m_turns.
    static inline double s_slowNow = 0;
    QMap<double, double> m_turns;
    void answerSlowly(double answer)
    {
        m_turns.clear();
        AXQuickReads::setClock([] { return s_slowNow; });
        m_ax->setRequestHook([this, answer](const QString &) {
            s_slowNow += answer;
            m_turns[clock().now()] += answer;
        });
    }
    void answerAtOnce()
    {
        m_ax->setRequestHook({});
        AXQuickReads::setClock(nullptr);
    }
    void runLookAhead()
    {
        for (int turn = 0; turn < DialogNavigator::lookAheadTurns && m_navigator->isLookingAhead(); ++turn)
            clock().advance(DialogNavigator::lookAheadPause);
    }
    int presses() const
    {
        return int(std::count_if(m_ax->actions().cbegin(), m_ax->actions().cend(),
                                 [](const ScriptedAccessibility::Action &a) { return a.action == AXAction::Press; }));
    }

private slots:
    void init()
    {
        QVERIFY(setUpDesktop());
        m_driver = std::make_unique<GoToFolderField>(*m_ax, *m_keys);
        m_target.reset();
        m_takes = 0;
        m_visits.clear();
        m_strayKeys = 0;
    }
    void cleanup()
    {
        answerAtOnce();
        m_navigator.reset();
        m_driver.reset();
        tearDownDesktop();
    }

    // A Save dialog whose name entry is its location entry is handed to the driver: no
    // keystroke reaches it, it goes to the folder and keeps the typed name. Without a driver it
    // gets the keystroke like any other dialog.
    void aDialogWithoutAFieldOfItsOwnIsHandedToTheDriver_data()
    {
        QTest::addColumn<bool>("withDriver");
        QTest::newRow("driver") << true;
        QTest::newRow("no driver") << false;
    }
    void aDialogWithoutAFieldOfItsOwnIsHandedToTheDriver()
    {
        QFETCH(bool, withDriver);
        makeNavigator(withDriver);
        const AXElement dialog = gtkSave(folder(QStringLiteral("start")));
        const QString target = folder(QStringLiteral("target"));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        QCOMPARE(m_navigator->navigatingTo(), std::optional<QUrl>(QUrl::fromLocalFile(target)));
        if (!withDriver) {
            QCOMPARE(m_keys->posted(), QList<Keystroke>{Keystroke::GoToFolder});
            return;
        }
        QVERIFY(m_keys->posted().isEmpty());
        QCOMPARE(shownBy(dialog), target);
        clock().advance(DialogNavigator::firstVerify - 0.01);
        QCOMPARE(finished.count(), 0);
        clock().advance(0.02);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!m_navigator->isNavigating());
        QCOMPARE(valueOf(m_ax->element(QStringLiteral("name"))), QStringLiteral("report.txt"));
        QVERIFY(m_keys->posted().isEmpty());
    }

    // A dialog whose answer is a folder cannot be driven without answering it: it is left where
    // it is, untouched, and the navigation ends at once rather than waiting for a field.
    void aDialogThatChoosesFoldersIsLeftAlone()
    {
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const AXElement dialog = showDialog(AXNode(AXRole::Window)
                                                .id(QStringLiteral("save-panel"))
                                                .document(QUrl::fromLocalFile(start).toString())
                                                .children({
                                                    AXNode(AXRole::PopUpButton).value(start),
                                                    AXNode(AXRole::TextField)
                                                        .title(QStringLiteral("Directory:"))
                                                        .settable(AXAttribute::Value)
                                                        .tag(QStringLiteral("name")),
                                                    AXNode(AXRole::Button).title(QStringLiteral("Choose")).isDefault(),
                                                }),
                                            start, QStringLiteral("name"));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);
        m_navigator->navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        verifyEndsLeavingItUntouched(finished, dialog, start);
    }

    // A dialog with a field of its own gets its keystroke, the folder in the field, and Return,
    // but only while the field holds a folder that exists: Return on anything else would answer
    // the dialog with it.
    void theDialogsOwnFieldGetsReturnOnlyOnAFolder_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("existing folder") << true;
        QTest::newRow("folder gone meanwhile") << false;
    }
    void theDialogsOwnFieldGetsReturnOnlyOnAFolder()
    {
        QFETCH(bool, exists);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const AXElement dialog = gtkOpen(start);
        const QString target = folder(QStringLiteral("target"));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        QCOMPARE(m_keys->posted(), QList<Keystroke>{Keystroke::GoToFolder});
        clock().advance(DialogNavigator::fieldPoll + 0.001);
        QCOMPARE(valueOf(m_ax->element(QStringLiteral("location"))), target + QLatin1Char('/'));
        if (!exists)
            QVERIFY(QDir(target).removeRecursively());
        clock().advance(DialogNavigator::returnDelay);
        QCOMPARE(m_keys->count(Keystroke::Return), exists ? 1 : 0);
        QCOMPARE(finished.count(), exists ? 0 : 1);
        clock().advance(DialogNavigator::firstVerify);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(shownBy(dialog), exists ? target : start);
    }

    // A folder that is not there when it is clicked (gone, or a name that could not be
    // decoded turned into another) is no way for any dialog: nothing in it is touched, whatever
    // its route, and the navigation ends at once, not claimed.
    void aFolderThatIsNotThereLeavesEveryDialogAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("through its keystroke") << QStringLiteral("GTK open");
        QTest::newRow("through its name entry") << QStringLiteral("GTK save");
        QTest::newRow("through Qt's file list") << QStringLiteral("Qt save");
    }
    void aFolderThatIsNotThereLeavesEveryDialogAlone()
    {
        QFETCH(QString, kind);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        std::optional<ScriptedQtFileDialog> qt;
        if (kind == QLatin1String("Qt save"))
            qt.emplace(*m_ax, kHost, start, QStringLiteral("report.txt"));
        const AXElement dialog = kind == QLatin1String("GTK open") ? gtkOpen(start)
            : kind == QLatin1String("GTK save")                    ? gtkSave(start)
                                                                   : showQt(*qt, start);
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);
        m_navigator->navigateDialog(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("say \"gone\""))));
        verifyEndsLeavingItUntouched(finished, dialog, start);
    }

    // A folder on a share that stopped answering (its check is stuck, here held at a gate) holds
    // the click for a moment only, and is never one Return or a default button is pressed on:
    // the driver leaves a Save dialog untouched, and a dialog's own field is written but not
    // answered. The navigation ends, not claimed.
    void aFolderThatDoesNotAnswerIsNeverPressedOn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("through its keystroke") << QStringLiteral("GTK open");
        QTest::newRow("through its name entry") << QStringLiteral("GTK save");
    }
    void aFolderThatDoesNotAnswerIsNeverPressedOn()
    {
        QFETCH(QString, kind);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const QString target = folder(QStringLiteral("share"));
        const AXElement dialog = kind == QLatin1String("GTK open") ? gtkOpen(start) : gtkSave(start);
        auto gate = std::make_shared<Gate>();
        const auto opened = qScopeGuard([&] {
            gate->release();
            QTRY_VERIFY_WITH_TIMEOUT(!TimedProbe::isInFlight(target), 10000);
        });
        QVERIFY(!TimedProbe::run(target, 0.01, [gate] { gate->pass(); }));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(5);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!m_navigator->isNavigating());
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QCOMPARE(presses(), 0);
        QCOMPARE(shownBy(dialog), start);
        if (kind == QLatin1String("GTK save")) {
            QVERIFY(m_keys->posted().isEmpty());
            QVERIFY(m_ax->writes().isEmpty());
            QCOMPARE(valueOf(m_ax->element(QStringLiteral("name"))), QStringLiteral("report.txt"));
        }
    }

    // A navigation that the driver takes its own way (a Qt dialog walked through its file list to
    // a folder whose name its field would split) passes through other folders: it ends once the
    // way is over, seen arrived, or back where the dialog was when the folder cannot be reached
    // (hidden, not listed), never answered.
    void theEndWaitsForTheDriversWay_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("arrives") << QStringLiteral("say \"hi\"") << true;
        QTest::newRow("cannot get there") << QStringLiteral(".say \"hidden\"") << false;
    }
    void theEndWaitsForTheDriversWay()
    {
        QFETCH(QString, name);
        QFETCH(bool, arrives);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const QString target = folder(QStringLiteral("names/") + name);
        ScriptedQtFileDialog qt(*m_ax, kHost, start, QStringLiteral("report.txt"));
        qt.listDelay = 1.0; // a busy dialog lists each folder a second after it went there
        showQt(qt, start);
        QStringList shownAtEnd;
        connect(m_navigator.get(), &DialogNavigator::finished, this, [&] { shownAtEnd.append(qt.shows()); });

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(15);
        QCOMPARE(shownAtEnd, QStringList{arrives ? target : start});
        QCOMPARE(qt.answered(), std::nullopt);
        QCOMPARE(qt.name(), QStringLiteral("report.txt"));
        QVERIFY(m_keys->posted().isEmpty());
    }

    // The field a dialog opens for its keystroke may take the focus late (GTK 4's takes up to
    // 0.8 s on a quiet machine, more on a busy one): it still gets the folder. A field that
    // never opens leaves the dialog as it was, with no Return pressed anywhere.
    void aFieldThatOpensLateStillGetsTheFolder_data()
    {
        QTest::addColumn<double>("opensAfter"); // seconds after the keystroke; < 0: never
        QTest::newRow("at once") << 0.0;
        QTest::newRow("after 0.9 s") << 0.9;
        QTest::newRow("after 2.5 s, a busy machine") << 2.5;
        QTest::newRow("never") << -1.0;
    }
    void aFieldThatOpensLateStillGetsTheFolder()
    {
        QFETCH(double, opensAfter);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const AXElement dialog = gtkOpen(start);
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        TaskHandle opening;
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::GoToFolder && opensAfter >= 0)
                opening = clock().after(opensAfter, [&] { m_ax->setFocusedElement(kHost, location); });
            if (keystroke == Keystroke::Return) {
                m_ax->setAttribute(dialog, AXAttribute::Document,
                                   QUrl::fromLocalFile(QDir::cleanPath(valueOf(location))).toString());
                m_ax->setFocusedElement(kHost, list);
            }
        });
        const QString target = folder(QStringLiteral("target"));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(10);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!m_navigator->isNavigating());
        QCOMPARE(shownBy(dialog), opensAfter >= 0 ? target : start);
        QCOMPARE(m_keys->count(Keystroke::Return), opensAfter >= 0 ? 1 : 0);
    }

    // A Save dialog driven through its own location field (KDE's: a name field the driver does
    // not know) moves the caret of its name field when it changes folder: the selection the
    // user left in the name comes back, unless the name itself changed meanwhile.
    void theNameKeepsItsSelectionThroughTheKeystroke_data()
    {
        QTest::addColumn<QString>("nameAfter"); // what the dialog leaves in the name field
        QTest::addColumn<bool>("restored");
        QTest::newRow("name kept") << QStringLiteral("report.txt") << true;
        QTest::newRow("name changed") << QStringLiteral("other.txt") << false;
    }
    void theNameKeepsItsSelectionThroughTheKeystroke()
    {
        QFETCH(QString, nameAfter);
        QFETCH(bool, restored);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const AXElement dialog =
            showDialog(AXNode(AXRole::Window)
                           .document(QUrl::fromLocalFile(start).toString())
                           .children({
                               AXNode(AXRole::Table).tag(QStringLiteral("list")),
                               AXNode(AXRole::TextField).settable(AXAttribute::Value).tag(QStringLiteral("location")),
                               AXNode(AXRole::TextField)
                                   .value(QStringLiteral("report.txt"))
                                   .settable(AXAttribute::Value)
                                   .settable(AXAttribute::SelectedTextRange)
                                   .tag(QStringLiteral("name")),
                           }),
                       start, QStringLiteral("name"));
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        m_ax->setAttribute(name, AXAttribute::SelectedTextRange, AXValue::range(0, 6));
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kHost, location);
            if (keystroke == Keystroke::Return) {
                m_ax->setAttribute(dialog, AXAttribute::Document,
                                   QUrl::fromLocalFile(QDir::cleanPath(valueOf(location))).toString());
                m_ax->setAttribute(name, AXAttribute::Value, nameAfter);
                m_ax->setAttribute(name, AXAttribute::SelectedTextRange, AXValue::range(nameAfter.size(), 0));
                m_ax->setFocusedElement(kHost, list);
            }
        });
        const QString target = folder(QStringLiteral("target"));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        QCOMPARE(m_keys->posted().first(), Keystroke::GoToFolder);
        clock().advance(10);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(shownBy(dialog), target);
        QCOMPARE(valueOf(name), nameAfter);
        QCOMPARE(name.copyAttributeValue(AXAttribute::SelectedTextRange).value.toValue(),
                 std::optional<AXValue>(restored ? AXValue::range(0, 6) : AXValue::range(nameAfter.size(), 0)));
    }

    // A field that ignored Return, still focused and holding the folder, gets it again a
    // moment later, and the navigation waits for it; once the dialog took it and the focus went
    // to its file list, no further Return may reach the list (it would open or choose a row).
    // A field that never takes it gets a few Returns at most.
    void anIgnoredReturnIsPressedAgainOnlyInTheField_data()
    {
        QTest::addColumn<int>("ignored");
        QTest::addColumn<int>("returns");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("taken at once") << 0 << 1 << true;
        QTest::newRow("the first ignored") << 1 << 2 << true;
        QTest::newRow("never taken") << 100 << 1 + DialogNavigator::returnRetries << false;
    }
    void anIgnoredReturnIsPressedAgainOnlyInTheField()
    {
        QFETCH(int, ignored);
        QFETCH(int, returns);
        QFETCH(bool, arrives);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const AXElement dialog = gtkOpen(start, ignored);
        const QString target = folder(QStringLiteral("target"));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(DialogNavigator::fieldPoll + DialogNavigator::returnDelay + 0.001);
        QCOMPARE(m_keys->count(Keystroke::Return), 1);
        clock().advance(DialogNavigator::returnRecheck);
        QCOMPARE(m_keys->count(Keystroke::Return), std::min(returns, 2));
        clock().advance(10);
        QCOMPARE(m_keys->count(Keystroke::Return), returns);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(shownBy(dialog), arrives ? target : start);
    }

    // A dialog may take Return and go to the folder while its field keeps the focus and the
    // folder (KDE's path box does): the dialog's own word that it shows the folder ends the
    // navigation, and no further Return goes. A Return the dialog did not take is still pressed
    // again, also when a change is told meanwhile, and also where the dialog's folder, read,
    // names whatever is written into the field and so cannot tell that Return was taken.
    void aFieldKeptFilledIsNotGivenReturnOnceTheDialogMoved_data()
    {
        QTest::addColumn<bool>("taken");        // the dialog goes to the folder on Return
        QTest::addColumn<bool>("followsField"); // the dialog's folder, read, names the field's text
        QTest::addColumn<int>("returns");
        QTest::newRow("taken") << true << false << 1;
        QTest::newRow("not taken") << false << false << 1 + DialogNavigator::returnRetries;
        QTest::newRow("not taken, folder follows the field") << false << true << 1 + DialogNavigator::returnRetries;
    }
    void aFieldKeptFilledIsNotGivenReturnOnceTheDialogMoved()
    {
        QFETCH(bool, taken);
        QFETCH(bool, followsField);
        QFETCH(int, returns);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const AXElement dialog =
            showDialog(AXNode(AXRole::Window)
                           .document(QUrl::fromLocalFile(start).toString())
                           .children({
                               AXNode(AXRole::Table).tag(QStringLiteral("list")),
                               AXNode(AXRole::TextField).settable(AXAttribute::Value).tag(QStringLiteral("path")),
                           }),
                       start, QStringLiteral("list"));
        const AXElement path = m_ax->element(QStringLiteral("path"));
        m_ax->setWriteHandler([&](const AXElement &element, const QString &name, const AXAttributeValue &value) {
            m_ax->setAttribute(element, name, value);
            if (followsField && element == path)
                m_ax->setAttribute(dialog, AXAttribute::Document,
                                   QUrl::fromLocalFile(QDir::cleanPath(valueOf(path))).toString());
            return AXError::Success;
        });
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kHost, path);
            if (keystroke == Keystroke::Return && taken)
                m_ax->setAttribute(dialog, AXAttribute::Document,
                                   QUrl::fromLocalFile(QDir::cleanPath(valueOf(path))).toString());
        });
        const QString target = folder(QStringLiteral("target"));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(DialogNavigator::fieldPoll + DialogNavigator::returnDelay + 0.001);
        QCOMPARE(m_keys->count(Keystroke::Return), 1);
        m_navigator->dialogChanged();
        clock().advance(DialogNavigator::changeLook + 0.001);
        QCOMPARE(finished.count(), taken ? 1 : 0);
        clock().advance(10);
        QCOMPARE(m_keys->count(Keystroke::Return), returns);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(valueOf(path), target + QLatin1Char('/'));
        if (!followsField)
            QCOMPARE(shownBy(dialog), taken ? target : start);
    }

    // GTK 4's location field ignores Return until its chooser has taken the text in, and tells
    // nothing when it does; its accept button refuses a press until then. So the button is
    // pressed at once and again while it refuses (or the press could not be sent), and the
    // chooser goes to the folder as soon as it can, without Return; a chooser that never takes
    // it gets Return as any other field. A press sent and left unanswered may have been taken:
    // it is never made again.
    void aGtk4LocationFieldIsTakenByItsAcceptButton_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("unanswered");
        QTest::addColumn<int>("returns");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("taken at once") << 0 << false << 0 << true;
        QTest::newRow("taken in after a moment") << 3 << false << 0 << true;
        QTest::newRow("never taken") << 1000 << false << 1 + DialogNavigator::returnRetries << false;
        QTest::newRow("sent, never answered") << 1000 << true << 0 << false;
    }
    void aGtk4LocationFieldIsTakenByItsAcceptButton()
    {
        QFETCH(int, refusals);
        QFETCH(bool, unanswered);
        QFETCH(int, returns);
        QFETCH(bool, arrives);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const AXElement dialog = gtk4Open(start, refusals, unanswered ? AXError::CannotComplete : AXError::Failure);
        const QString target = folder(QStringLiteral("target"));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(DialogNavigator::fieldPoll + 0.001);
        QCOMPARE(valueOf(m_ax->element(QStringLiteral("location"))), target + QLatin1Char('/'));
        if (arrives) {
            clock().advance(refusals * DialogNavigator::acceptPoll + 0.001);
            QCOMPARE(shownBy(dialog), target);
            QCOMPARE(presses(), refusals + 1);
        }
        clock().advance(10);
        QCOMPARE(shownBy(dialog), arrives ? target : start);
        QCOMPARE(m_keys->count(Keystroke::Return), returns);
        if (unanswered)
            QCOMPARE(presses(), 1);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!m_navigator->isNavigating());
    }

    // The press answers the chooser with what has the focus: once the field lost it (the user
    // went back to the file list) or holds another text, the button is pressed no more, no
    // Return follows, and the dialog is left as it is.
    void aGtk4AcceptButtonIsPressedOnlyForTheFilledField_data()
    {
        QTest::addColumn<bool>("focusMoves");
        QTest::newRow("focus back on the file list") << true;
        QTest::newRow("the field's text changed") << false;
    }
    void aGtk4AcceptButtonIsPressedOnlyForTheFilledField()
    {
        QFETCH(bool, focusMoves);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const AXElement dialog = gtk4Open(start, 2);
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);

        m_navigator->navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        clock().advance(DialogNavigator::fieldPoll + 0.001);
        QCOMPARE(presses(), 1);
        if (focusMoves)
            m_ax->setFocusedElement(kHost, m_ax->element(QStringLiteral("list")));
        else
            m_ax->setAttribute(m_ax->element(QStringLiteral("location")), AXAttribute::Value, QStringLiteral("a"));
        clock().advance(10);
        QCOMPARE(presses(), 1);
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(shownBy(dialog), start);
    }

    // A chooser too busy to tell what its field holds, or which its accept button is, is asked
    // again rather than pressed or given up on: the press waits until the field is read holding
    // the folder and the button is told.
    void aGtk4AcceptButtonWaitsForTheFieldToBeRead()
    {
        makeNavigator(true);
        const AXElement dialog = gtk4Open(folder(QStringLiteral("start")), 1);
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const QString target = folder(QStringLiteral("target"));
        m_ax->setAttributeError(dialog, AXAttribute::DefaultButton, AXError::NoValue);

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(DialogNavigator::fieldPoll + 3 * DialogNavigator::acceptPoll + 0.001);
        QCOMPARE(presses(), 0);
        m_ax->clearAttributeError(dialog, AXAttribute::DefaultButton);
        clock().advance(DialogNavigator::acceptPoll);
        QCOMPARE(presses(), 1);
        m_ax->setAttributeError(location, AXAttribute::Value, AXError::CannotComplete);
        clock().advance(5 * DialogNavigator::acceptPoll);
        QCOMPARE(presses(), 1);
        QVERIFY(m_navigator->isNavigating());
        m_ax->clearAttributeError(location, AXAttribute::Value);
        clock().advance(DialogNavigator::acceptPoll);
        QCOMPARE(presses(), 2);
        QCOMPARE(shownBy(dialog), target);
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
    }

    // A field whose application is too busy to tell what it is (GTK 4 while it builds the field)
    // is asked again: once told a GTK 4 location field, it gets the press, not Return.
    void aGtk4LocationFieldIsToldOnceItsApplicationAnswers()
    {
        makeNavigator(true);
        const AXElement dialog = gtk4Open(folder(QStringLiteral("start")), 0);
        const AXElement location = m_ax->element(QStringLiteral("location"));
        m_ax->setAttributeError(location, AXAttribute::Title, AXError::CannotComplete);
        const QString target = folder(QStringLiteral("target"));

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(DialogNavigator::fieldPoll + 2 * DialogNavigator::acceptPoll + 0.001);
        QCOMPARE(valueOf(location), target + QLatin1Char('/'));
        QCOMPARE(presses(), 0);
        m_ax->clearAttributeError(location, AXAttribute::Title);
        clock().advance(DialogNavigator::acceptPoll);
        QCOMPARE(presses(), 1);
        QCOMPARE(shownBy(dialog), target);
        clock().advance(10);
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
    }

    // A write into GTK 4's location field that goes unanswered (GTK still building the field it
    // just opened) and does not go in is made again while the field keeps the focus: the chooser
    // goes to the folder rather than being left where it was.
    void aGtk4LocationFieldThatMissedTheWriteIsWrittenAgain()
    {
        makeNavigator(true);
        const AXElement dialog = gtk4Open(folder(QStringLiteral("start")), 0);
        const AXElement location = m_ax->element(QStringLiteral("location"));
        int unanswered = 2;
        m_ax->setWriteHandler([&](const AXElement &element, const QString &attribute, const AXAttributeValue &value) {
            if (unanswered > 0) {
                --unanswered;
                return AXError::CannotComplete;
            }
            m_ax->setAttribute(element, attribute, value);
            return AXError::Success;
        });
        const QString target = folder(QStringLiteral("target"));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(DialogNavigator::fieldPoll + 3 * DialogNavigator::acceptPoll + 0.001);
        QCOMPARE(valueOf(location), target + QLatin1Char('/'));
        QCOMPARE(shownBy(dialog), target);
        clock().advance(10);
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QCOMPARE(finished.count(), 1);
        m_ax->setWriteHandler({});
    }

    // A field that takes the focus late is filled as soon as its application tells of the
    // focus, not at the next look; a focus told elsewhere leaves the navigation waiting, and a
    // focus told with no navigation waiting for a field drives nothing.
    void aFieldIsFilledWhenItsFocusIsTold()
    {
        makeNavigator(true);
        gtkOpen(folder(QStringLiteral("start")));
        const AXElement location = m_ax->element(QStringLiteral("location"));
        m_keys->setHandler([](Keystroke) {}); // the field takes the focus only later
        const QString target = folder(QStringLiteral("target"));
        m_navigator->focusMoved(location);
        QVERIFY(m_keys->posted().isEmpty());

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(DialogNavigator::fieldPoll * 1.5);
        m_navigator->focusMoved(m_ax->element(QStringLiteral("list"))); // still on the file list
        QVERIFY(m_ax->writes().isEmpty());
        m_ax->setFocusedElement(kHost, location);
        m_navigator->focusMoved(location);
        QCOMPARE(valueOf(location), target + QLatin1Char('/'));
        QCOMPARE(m_ax->writes().size(), 1);
        // The look that was due finds the field filled and does not fill it again.
        clock().advance(DialogNavigator::fieldPoll);
        QCOMPARE(m_ax->writes().size(), 1);
        m_navigator->focusMoved(location);
        QCOMPARE(m_ax->writes().size(), 1);
        clock().advance(DialogNavigator::returnDelay);
        QCOMPARE(m_keys->count(Keystroke::Return), 1);
    }

    // A dialog that answers slowly (each answer 10 ms, or longer than a turn's budget) is looked
    // at over several turns, none of which asks it for longer than the budget and one answer;
    // each turn goes on where the one before stopped (nothing is asked twice), and in the end
    // the driver knows the dialog's form as well as after a look ahead at a quick dialog.
    void aSlowDialogIsLookedAtOverSeveralTurns_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("answer");
        for (const double answer : {0.01, 0.05}) {
            const QByteArray slow = answer > DialogNavigator::lookAheadBudget ? " slower than a turn" : "";
            QTest::newRow("GTK Save" + slow) << 0 << answer;
            QTest::newRow("GTK Open" + slow) << 1 << answer;
            QTest::newRow("GTK 4 Open" + slow) << 2 << answer;
        }
    }
    void aSlowDialogIsLookedAtOverSeveralTurns()
    {
        QFETCH(int, kind);
        QFETCH(double, answer);
        makeNavigator(true);
        showDialogOfKind(kind, folder(QStringLiteral("start")));
        const std::optional<AXElement> focused = focusedNow();
        QVERIFY(focused);

        // Quick answers: the look ahead ends in its first turn.
        m_ax->resetRequestCount();
        m_navigator->dialogAttached();
        QVERIFY(m_navigator->isLookingAhead());
        clock().runDue();
        QVERIFY(!m_navigator->isLookingAhead());
        const int lookAheadRequests = m_ax->requestCount();
        m_ax->resetRequestCount();
        const GoToFolderField::DialogForm form = m_driver->formOf(*focused);
        const int toldFormRequests = m_ax->requestCount();

        m_driver = std::make_unique<GoToFolderField>(*m_ax, *m_keys);
        makeNavigator(true);
        m_ax->resetRequestCount();
        answerSlowly(answer);
        m_navigator->dialogAttached();
        runLookAhead();
        QVERIFY(!m_navigator->isLookingAhead());
        QCOMPARE_GT(m_turns.size(), 1);
        QCOMPARE(m_ax->requestCount(), lookAheadRequests);
        for (auto it = m_turns.cbegin(); it != m_turns.cend(); ++it)
            QVERIFY2(it.value() <= DialogNavigator::lookAheadBudget + answer + 1e-9,
                     qPrintable(QStringLiteral("turn at %1 s asked for %2 s").arg(it.key()).arg(it.value())));
        answerAtOnce();
        m_ax->resetRequestCount();
        QCOMPARE(m_driver->formOf(*focused), form);
        QCOMPARE(m_ax->requestCount(), toldFormRequests);
    }

    // A dialog that tells its focus only after many round trips (GTK 4's, searched element by
    // element) is given longer turns, each twice the one before, until the search fits in one:
    // the look ahead ends having told the driver the dialog's form, and no turn asks for longer
    // than the longest turn and one answer. The click then reads the form from what it was told,
    // and does not walk up from the focus to its window again.
    void aFocusTakingLongerThanATurnIsLookedAheadOf()
    {
        makeNavigator(true);
        const AXElement dialog = gtk4Open(folder(QStringLiteral("start")), 0);
        const std::optional<AXElement> focused = focusedNow();
        QVERIFY(focused);
        const double answer = 0.01;
        const int trips = 12; // longer than two turns of the budget, shorter than the longest turn
        QCOMPARE_GT(answer * trips, 2 * DialogNavigator::lookAheadBudget);
        QCOMPARE_LT(answer * trips, DialogNavigator::lookAheadLongestTurn);
        m_ax->setRoundTrips(AXAttribute::FocusedUIElement, trips);
        answerSlowly(answer);
        m_navigator->dialogAttached();
        runLookAhead();
        QVERIFY(!m_navigator->isLookingAhead());
        QCOMPARE_GT(m_turns.size(), 1);
        for (auto it = m_turns.cbegin(); it != m_turns.cend(); ++it)
            QVERIFY2(it.value() <= DialogNavigator::lookAheadLongestTurn + answer + 1e-9,
                     qPrintable(QStringLiteral("turn at %1 s asked for %2 s").arg(it.key()).arg(it.value())));
        answerAtOnce();

        m_ax->resetRequestCount();
        QCOMPARE(m_driver->formOf(*focused), GoToFolderField::DialogForm::GtkOpen);
        const int told = m_ax->requestCount();
        GoToFolderField fresh(*m_ax, *m_keys);
        m_ax->resetRequestCount();
        QCOMPARE(fresh.formOf(*focused), GoToFolderField::DialogForm::GtkOpen);
        QCOMPARE_LT(told, m_ax->requestCount());

        m_ax->resetRequestCount();
        const QString target = folder(QStringLiteral("target"));
        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        QCOMPARE(m_keys->count(Keystroke::GoToFolder), 1);
        QCOMPARE(m_ax->requestCount(AXAttribute::Parent), 0);
        clock().advance(DialogNavigator::fieldPoll + DialogNavigator::firstVerify);
        QCOMPARE(shownBy(dialog), target);
        QCOMPARE(presses(), 1);
    }

    // A click while the look ahead is under way ends it; the navigation reads what it needs
    // itself and drives the dialog as it would have anyway.
    void aClickDuringTheLookAheadNavigates_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("GTK Save") << 0;
        QTest::newRow("GTK 4 Open") << 2;
    }
    void aClickDuringTheLookAheadNavigates()
    {
        QFETCH(int, kind);
        makeNavigator(true);
        const AXElement dialog = showDialogOfKind(kind, folder(QStringLiteral("start")));
        const QString target = folder(QStringLiteral("target"));
        answerSlowly(0.01);
        m_navigator->dialogAttached();
        clock().runDue();
        QVERIFY(m_navigator->isLookingAhead());

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        QVERIFY(!m_navigator->isLookingAhead());
        clock().advance(DialogNavigator::fieldPoll + DialogNavigator::returnDelay + DialogNavigator::firstVerify);
        QCOMPARE(shownBy(dialog), target);
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        if (kind == 0) {
            QVERIFY(m_keys->posted().isEmpty());
            QCOMPARE(valueOf(m_ax->element(QStringLiteral("name"))), QStringLiteral("report.txt"));
        } else {
            QCOMPARE(presses(), 1);
        }
    }

    // The look ahead belongs to the dialog it started on: another dialog in its place ends it
    // without a further request, and a look ahead at a new dialog starts afresh (what the one
    // before was told answers nothing of the new one).
    void aLookAheadEndsWithItsDialog()
    {
        makeNavigator(true);
        gtkOpen(folder(QStringLiteral("first")));
        answerSlowly(0.01);
        m_navigator->dialogAttached();
        clock().runDue();
        QVERIFY(m_navigator->isLookingAhead());
        gtkSave(folder(QStringLiteral("second")));
        m_ax->resetRequestCount();
        clock().advance(DialogNavigator::lookAheadPause);
        QVERIFY(!m_navigator->isLookingAhead());
        QCOMPARE(m_ax->requestCount(), 0);

        gtkOpen(folder(QStringLiteral("third")));
        m_navigator->dialogAttached();
        clock().runDue();
        QVERIFY(m_navigator->isLookingAhead());
        gtk4Open(folder(QStringLiteral("fourth")), 0);
        m_navigator->dialogAttached();
        runLookAhead();
        QVERIFY(!m_navigator->isLookingAhead());
        answerAtOnce();
        const std::optional<AXElement> focused = focusedNow();
        QVERIFY(focused);
        m_ax->resetRequestCount();
        QCOMPARE(m_driver->formOf(*focused), GoToFolderField::DialogForm::GtkOpen);
        const int told = m_ax->requestCount();
        GoToFolderField fresh(*m_ax, *m_keys);
        m_ax->resetRequestCount();
        QCOMPARE(fresh.formOf(*focused), GoToFolderField::DialogForm::GtkOpen);
        QCOMPARE_LT(told, m_ax->requestCount());
    }

    // A dialog too busy to answer at all is asked again a while later, not at once, and given
    // up on after so many turns (the click reads it then); one that answers again is read to
    // the end.
    void aBusyDialogIsAskedAgainLater()
    {
        makeNavigator(true);
        gtkOpen(folder(QStringLiteral("start")));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        m_ax->setElementError(list, AXError::CannotComplete);
        m_navigator->dialogAttached();
        clock().runDue();
        QVERIFY(m_navigator->isLookingAhead());
        m_ax->resetRequestCount();
        clock().advance(DialogNavigator::lookAheadBusyRetry - 0.001);
        QCOMPARE(m_ax->requestCount(), 0);
        clock().advance(0.001);
        QCOMPARE_GT(m_ax->requestCount(), 0);
        clock().advance(DialogNavigator::lookAheadBusyRetry * (DialogNavigator::lookAheadTurns - 3));
        QVERIFY(m_navigator->isLookingAhead());
        clock().advance(DialogNavigator::lookAheadBusyRetry);
        QVERIFY(!m_navigator->isLookingAhead());

        m_navigator->dialogAttached();
        clock().runDue();
        m_ax->setElementError(list, AXError::Success);
        clock().advance(DialogNavigator::lookAheadBusyRetry);
        QVERIFY(!m_navigator->isLookingAhead());
    }

    // GTK 4's keystroke does not open its location field when that field has the focus already
    // (the user opened it, or a press that went unanswered left it open and filled): the click
    // writes the folder into it as it is, and a second click is not lost for want of a field.
    void anOpenGtk4LocationFieldIsWrittenAsItIs_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<int>("keystrokes");
        QTest::newRow("opened by the user") << QStringList{QStringLiteral("target")} << 0;
        QTest::newRow("left open by an unanswered press")
            << QStringList{QStringLiteral("first"), QStringLiteral("target")} << 1;
    }
    void anOpenGtk4LocationFieldIsWrittenAsItIs()
    {
        QFETCH(QStringList, clicks);
        QFETCH(int, keystrokes);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        const AXElement dialog = gtk4Open(start, keystrokes, AXError::CannotComplete);
        const AXElement location = m_ax->element(QStringLiteral("location"));
        if (keystrokes == 0) {
            m_ax->setFocusedElement(kHost, location);
            m_ax->setAttribute(location, AXAttribute::Value, QStringLiteral("/ho"));
        }
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);
        connect(m_navigator.get(), &DialogNavigator::finished, this,
                [&] { m_target->folder = QUrl::fromLocalFile(shownBy(dialog)); });

        for (const QString &click : clicks) {
            m_navigator->navigateDialog(QUrl::fromLocalFile(folder(click)));
            clock().advance(0.1);
        }
        clock().advance(20);
        QCOMPARE(shownBy(dialog), folder(QStringLiteral("target")));
        QCOMPARE(m_visits, QStringList{folder(QStringLiteral("target"))});
        QCOMPARE(m_keys->count(Keystroke::GoToFolder), keystrokes);
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QCOMPARE(m_strayKeys, 0);
        QCOMPARE(finished.count(), clicks.size());
        QVERIFY(!m_navigator->isNavigating());
    }

    // The last click wins, whatever the pace: a click while a navigation is under way waits for
    // its end and is honoured then (the dialog shows the folder the navigation before left it
    // in, the one it showed before too), and a later click takes the place of one waiting. Each
    // Return and press lands in the field filled for it, and a Save dialog keeps its name.
    void theLastClickWins_data()
    {
        QTest::addColumn<int>("kind"); // as showDialogOfKind
        QTest::addColumn<double>("after");
        QTest::addColumn<QStringList>("clicks");
        const double takes = 0.35; // the chooser shows a folder this long after it was sent there
        const QStringList other{QStringLiteral("first"), QStringLiteral("second")};
        const QStringList back{QStringLiteral("first"), QStringLiteral("start")};
        const QStringList three{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
        const char *kinds[] = {"GTK save", "GTK open", "GTK 4 open"};
        for (int kind = 0; kind < 3; ++kind) {
            for (const double after : {0.05, 0.25, takes + 0.25})
                QTest::addRow("%s, %.2f s later", kinds[kind], after) << kind << after << other;
            QTest::addRow("%s, back to the start", kinds[kind]) << kind << 0.25 << back;
            for (const double after : {0.05, 0.1})
                QTest::addRow("%s, three clicks %.2f s apart", kinds[kind], after) << kind << after << three;
        }
    }
    void theLastClickWins()
    {
        QFETCH(int, kind);
        QFETCH(double, after);
        QFETCH(QStringList, clicks);
        makeNavigator(true);
        m_takes = 0.35;
        const QString start = folder(QStringLiteral("start"));
        const AXElement dialog = showDialogOfKind(kind, start);
        // The tracker reads where the dialog is once a navigation ended, before anything else.
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);
        connect(m_navigator.get(), &DialogNavigator::finished, this,
                [&] { m_target->folder = QUrl::fromLocalFile(shownBy(dialog)); });

        for (const QString &click : clicks) {
            m_navigator->navigateDialog(QUrl::fromLocalFile(folder(click)));
            clock().advance(after);
        }
        clock().advance(20);
        const QString last = folder(clicks.last());
        QCOMPARE(shownBy(dialog), last);
        // The first goes where it was sent, the last after it; one waiting in between is replaced.
        QCOMPARE(m_visits, (QStringList{folder(clicks.first()), last}));
        QCOMPARE(finished.count(), 2);
        QVERIFY(!m_navigator->isNavigating());
        QCOMPARE(m_strayKeys, 0);
        if (kind == 0) {
            QCOMPARE(valueOf(m_ax->element(QStringLiteral("name"))), QStringLiteral("report.txt"));
            QVERIFY(m_keys->posted().isEmpty());
        }
    }

    // Return and the accept button go only to the field filled, holding exactly the text
    // written: the user typed into it, or clicked elsewhere in the dialog, before the press was
    // due, and the navigation ends leaving the dialog as it is. What it left behind is gone: the
    // next click goes as the first would have.
    void theFieldIsPressedOnlyAsItWasLeft_data()
    {
        QTest::addColumn<int>("kind"); // as showDialogOfKind: 1 (Return), 2 (GTK 4's accept button)
        QTest::addColumn<bool>("focusMoves");
        QTest::newRow("GTK open, the field's text changed") << 1 << false;
        QTest::newRow("GTK open, the focus moved") << 1 << true;
        QTest::newRow("GTK 4 open, the field's text changed") << 2 << false;
        QTest::newRow("GTK 4 open, the focus moved") << 2 << true;
    }
    void theFieldIsPressedOnlyAsItWasLeft()
    {
        QFETCH(int, kind);
        QFETCH(bool, focusMoves);
        makeNavigator(true);
        const QString start = folder(QStringLiteral("start"));
        // GTK 4's chooser refuses its first press: the next one is due a moment later.
        const AXElement dialog = kind == 1 ? gtkOpen(start) : gtk4Open(start, 1);
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);
        connect(m_navigator.get(), &DialogNavigator::finished, this,
                [&] { m_target->folder = QUrl::fromLocalFile(shownBy(dialog)); });

        m_navigator->navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        clock().advance(DialogNavigator::fieldPoll + 0.01);
        QCOMPARE(valueOf(location), folder(QStringLiteral("target")) + QLatin1Char('/'));
        if (focusMoves)
            m_ax->setFocusedElement(kHost, list);
        else
            m_ax->setAttribute(location, AXAttribute::Value, valueOf(location) + QLatin1Char('a'));
        clock().advance(10);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!m_navigator->isNavigating());
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QCOMPARE(presses(), kind == 1 ? 0 : 1); // the refused one, before the change
        QCOMPARE(shownBy(dialog), start);
        QCOMPARE(m_strayKeys, 0);

        // The next click, with the focus back where the dialog had it, goes all the way.
        m_ax->setFocusedElement(kHost, list);
        m_navigator->navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("other"))));
        clock().advance(10);
        QCOMPARE(finished.count(), 2);
        QCOMPARE(shownBy(dialog), folder(QStringLiteral("other")));
        QCOMPARE(m_keys->count(Keystroke::Return), kind == 1 ? 1 : 0);
        QCOMPARE(m_strayKeys, 0);
    }

    // The user closed the dialog before its Go to Folder field opened, and opened another: the
    // navigation ends there without writing into the new dialog's focused field, and the next
    // click drives the new dialog as the first click in it would.
    void aNavigationEndsWithItsDialog()
    {
        makeNavigator(true);
        const AXElement first = gtkOpen(folder(QStringLiteral("start")));
        m_keys->setHandler({}); // the keystroke is not taken: the user closes the dialog
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);
        m_navigator->navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        QCOMPARE(m_keys->count(Keystroke::GoToFolder), 1);
        m_ax->destroy(first);
        const AXElement next = gtkSave(folder(QStringLiteral("start")));
        const AXElement name = m_ax->element(QStringLiteral("name"));
        clock().advance(10);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!m_navigator->isNavigating());
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QVERIFY(m_ax->writes().isEmpty());

        m_navigator->navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("other"))));
        clock().advance(10);
        QCOMPARE(finished.count(), 2);
        QCOMPARE(shownBy(next), folder(QStringLiteral("other")));
        QCOMPARE(valueOf(name), QStringLiteral("report.txt"));
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
    }

    // The keys the user types while a navigation drives a Save dialog through its name entry go
    // into the name, never into the folder's path, and the dialog is never answered: typed
    // between the folder written and the activation, the entry is not activated, the name comes
    // back with the keys in place of its selection, and the click is taken up again once the
    // user paused; typed while the dialog goes, they come back with the name.
    void theUsersTypingGoesIntoTheName_data()
    {
        QTest::addColumn<double>("typedAfter"); // -1: between the write and the activation
        QTest::addColumn<int>("navigations");
        QTest::newRow("typed before the activation") << -1.0 << 2;
        QTest::newRow("typed 0.05 s after the click") << 0.05 << 1;
        QTest::newRow("typed 0.25 s after the click") << 0.25 << 1;
    }
    void theUsersTypingGoesIntoTheName()
    {
        QFETCH(double, typedAfter);
        QFETCH(int, navigations);
        makeNavigator(true);
        m_takes = 0.35;
        const QString start = folder(QStringLiteral("start"));
        const QString target = folder(QStringLiteral("target"));
        const AXElement dialog = gtkSave(start);
        const AXElement name = m_ax->element(QStringLiteral("name"));
        m_ax->setAttribute(name, AXAttribute::SelectedTextRange, AXValue::range(0, 6)); // "report"
        QList<QString> activatedWith;
        m_ax->setActionHandler([&](const AXElement &element, const QString &action) {
            if (element != name || action != AXAction::Confirm)
                return AXError::ActionUnsupported;
            activatedWith.append(valueOf(name));
            moveTo(dialog, valueOf(name));
            return AXError::Success;
        });
        // The user's keys reach the entry at its caret, at the end of the folder just written.
        bool typed = false, looking = false;
        auto type = [&] {
            typed = true;
            m_ax->setAttribute(name, AXAttribute::Value, valueOf(name) + QStringLiteral("abc"));
        };
        if (typedAfter < 0) {
            // At the first look at the entry once it holds the folder.
            m_ax->setRequestHook([&](const QString &attribute) {
                if (attribute != AXAttribute::Value || typed || std::exchange(looking, true))
                    return;
                if (valueOf(name) == target + QLatin1Char('/'))
                    type();
                looking = false;
            });
        }
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);
        connect(m_navigator.get(), &DialogNavigator::finished, this,
                [&] { m_target->folder = QUrl::fromLocalFile(shownBy(dialog)); });

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        if (typedAfter >= 0) {
            clock().advance(typedAfter);
            type();
        }
        clock().advance(DialogNavigator::typingPause / 2);
        m_ax->setRequestHook({});
        QVERIFY(typed);
        clock().advance(20);
        QCOMPARE(finished.count(), navigations);
        QVERIFY(!m_navigator->isNavigating());
        QCOMPARE(shownBy(dialog), target);
        // Only ever with the folder as written; the keys went into the name, where the user
        // left the selection.
        QCOMPARE(activatedWith, QList<QString>{target + QLatin1Char('/')});
        QCOMPARE(valueOf(name), QStringLiteral("abc.txt"));
        QCOMPARE(name.copyAttributeValue(AXAttribute::SelectedTextRange).value.toValue(),
                 std::optional<AXValue>(AXValue::range(3, 0)));
        QVERIFY(m_keys->posted().isEmpty());
    }

    // A key the user pressed reaches the dialog before any press that follows it, even when the
    // dialog has not read it yet (the field still holds the folder as written): nothing is
    // pressed after it. Through a dialog's own field the navigation ends there; through a name
    // entry it stands aside, and goes on once the user paused.
    void aKeyOnItsWayStopsThePress_data()
    {
        QTest::addColumn<int>("kind"); // as showDialogOfKind: 0 GTK Save, 1 GTK Open, 2 GTK 4 Open
        QTest::newRow("GTK save, its name entry") << 0;
        QTest::newRow("GTK open, Return") << 1;
        QTest::newRow("GTK 4 open, its accept button") << 2;
    }
    void aKeyOnItsWayStopsThePress()
    {
        QFETCH(int, kind);
        makeNavigator(true);
        m_keys->setCountsUserKeys(true);
        const QString start = folder(QStringLiteral("start"));
        const QString target = folder(QStringLiteral("target"));
        const AXElement dialog = showDialogOfKind(kind, start);
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);
        connect(m_navigator.get(), &DialogNavigator::finished, this,
                [&] { m_target->folder = QUrl::fromLocalFile(shownBy(dialog)); });
        // The key is pressed as soon as a field holds the folder.
        bool pressed = false, looking = false;
        m_ax->setRequestHook([&](const QString &attribute) {
            if (attribute != AXAttribute::Value || pressed || std::exchange(looking, true))
                return;
            const AXElement field = m_ax->element(kind == 0 ? QStringLiteral("name") : QStringLiteral("location"));
            if (valueOf(field) == target + QLatin1Char('/')) {
                pressed = true;
                m_keys->pressUserKey();
            }
            looking = false;
        });

        m_navigator->navigateDialog(QUrl::fromLocalFile(target));
        clock().advance(DialogNavigator::typingPause / 2);
        m_ax->setRequestHook({});
        QVERIFY(pressed);
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QCOMPARE(presses(), 0);
        QCOMPARE(shownBy(dialog), start);
        clock().advance(20);
        QVERIFY(!m_navigator->isNavigating());
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QCOMPARE(m_strayKeys, 0);
        if (kind == 0) {
            QCOMPARE(finished.count(), 2);
            QCOMPARE(shownBy(dialog), target);
            QCOMPARE(valueOf(m_ax->element(QStringLiteral("name"))), QStringLiteral("report.txt"));
        } else {
            QCOMPARE(finished.count(), 1);
            QCOMPARE(shownBy(dialog), start);
        }
    }

    // The dialog let go of (closed, the focus gone for good): the navigation no longer holds it,
    // its steps under way still end it, and a click without a dialog does nothing.
    void aReleasedDialogIsNoLongerHeld()
    {
        makeNavigator(true);
        gtkOpen(folder(QStringLiteral("start")));
        QSignalSpy finished(m_navigator.get(), &DialogNavigator::finished);
        m_navigator->navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        QVERIFY(m_navigator->isNavigating());
        m_navigator->release();
        m_target.reset();
        QVERIFY(!m_navigator->isNavigating());
        clock().advance(DialogNavigator::fieldPoll + DialogNavigator::returnDelay + DialogNavigator::firstVerify);
        QCOMPARE(finished.count(), 1);
        // A click that waited for the navigation of a dialog let go of is dropped with it.
        gtkOpen(folder(QStringLiteral("start")));
        m_navigator->navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("target"))));
        m_navigator->navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("later"))));
        m_navigator->release();
        m_target.reset();
        clock().advance(10);
        QCOMPARE(finished.count(), 2);
        QVERIFY(!m_navigator->isNavigating());
        QCOMPARE(m_keys->count(Keystroke::GoToFolder), 2);
        // With no dialog, a click does nothing.
        m_keys->clear();
        m_navigator->navigateDialog(QUrl::fromLocalFile(folder(QStringLiteral("other"))));
        QVERIFY(!m_navigator->isNavigating());
        QVERIFY(m_keys->posted().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDialogNavigator)
#include "tst_dialognavigator.moc"

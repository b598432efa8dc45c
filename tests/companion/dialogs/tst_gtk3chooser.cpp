// GTK 3's chooser, scripted: its Open form driven through its location field, its folder form
// and its Recent view walked to the folder through its path bar and file list, never answered.

#include "DialogDriverFixture.h"

class TestGtk3Chooser : public QObject, DialogDriverFixture
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void gtkOpenUsesItsOwnField_data()
    {
        QTest::addColumn<bool>("gtk4");
        QTest::newRow("GTK 3") << false;
        QTest::newRow("GTK 4") << true;
    }
    void gtkOpenUsesItsOwnField()
    {
        QFETCH(bool, gtk4);
        const QString target = folder(QStringLiteral("target")) + QLatin1Char('/');
        if (gtk4)
            gtk4Open(false, QString());
        else
            gtkOpen(false, QString());
        // GTK 4's goes through its keystroke; GTK 3's, its field open, is driven through it.
        QCOMPARE(drive(target), gtk4 ? Route::Keystroke : Route::Driven);
        QVERIFY(m_keys->posted().isEmpty());
        const AXElement location = m_ax->element(QStringLiteral("location"));
        QVERIFY(!m_field->mayPressReturn(location)); // empty yet
        location.setAttributeValue(AXAttribute::Value, target);
        QVERIFY(m_field->mayPressReturn(location));
        QVERIFY(m_ax->actions().isEmpty());
    }

    // A GTK folder chooser is walked to the folder: a path-bar button up to the deepest folder on
    // the way, then the rows of the folders below, each once the chooser lists it. It is never
    // answered: no keystroke, no default button, no location field.
    void gtkFolderChooserIsWalkedThere_data()
    {
        QTest::addColumn<QString>("target");    // below the test's folder ("" = the folder itself)
        QTest::addColumn<QStringList>("steps"); // what the walk did
        QTest::addColumn<QString>("reached");
        QTest::addColumn<double>("listLag");
        QTest::newRow("below") << QStringLiteral("start/deeper/deepest")
                               << QStringList{QStringLiteral("open deeper"), QStringLiteral("open deepest")}
                               << QStringLiteral("start/deeper/deepest") << 0.0;
        QTest::newRow("elsewhere") << QStringLiteral("target/inner")
                                   << QStringList{QStringLiteral("press"), QStringLiteral("open target"),
                                                  QStringLiteral("open inner")}
                                   << QStringLiteral("target/inner") << 0.0;
        // The chooser goes on listing the folder it left (which holds a "target" too) for a while.
        QTest::newRow("a stale listing") << QStringLiteral("target/inner")
                                         << QStringList{QStringLiteral("press"), QStringLiteral("open target"),
                                                        QStringLiteral("open inner")}
                                         << QStringLiteral("target/inner") << 0.3;
        QTest::newRow("above") << QString() << QStringList{QStringLiteral("press")} << QString() << 0.0;
        // A hidden folder is not listed: once the walk gives up, the chooser is walked back to
        // the folder it showed.
        QTest::newRow("never listed") << QStringLiteral("target/.hidden")
                                      << QStringList{QStringLiteral("press"), QStringLiteral("open target"),
                                                     QStringLiteral("press"), QStringLiteral("open start")}
                                      << QStringLiteral("start") << 0.0;
    }
    void gtkFolderChooserIsWalkedThere()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, steps);
        QFETCH(QString, reached);
        QFETCH(double, listLag);
        m_listLag = listLag;
        folder(QStringLiteral("start/deeper/deepest"));
        folder(QStringLiteral("start/target"));
        folder(QStringLiteral("target/inner"));
        folder(QStringLiteral("target/.hidden"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));

        QCOMPARE(drive(QDir::cleanPath(root + QLatin1Char('/') + target) + QLatin1Char('/')), Route::Driven);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout + 0.5);

        QVERIFY(!m_field->isWalking());
        QCOMPARE(m_walkSteps, steps);
        if (steps.contains(QStringLiteral("press")))
            QCOMPARE(m_pressed, root);
        QCOMPARE(shownBy(window), QDir::cleanPath(root + QLatin1Char('/') + reached));
        QVERIFY(m_keys->posted().isEmpty());
        QCOMPARE(m_ax->writes().size(), 0);
    }

    // A walk that does not arrive leaves the chooser where the user had it, also when a second
    // click came while the first walk was under way; a folder the user took it to meanwhile,
    // or a chooser that lost the focus, is left as it is.
    void aWalkThatDoesNotArriveGoesBack_data()
    {
        QTest::addColumn<QStringList>("targets"); // one per click, below the test's folder
        QTest::addColumn<QString>("meanwhile");   // "moves": the user takes it to "elsewhere";
                                                  // "focus": another application takes the focus
        QTest::addColumn<QString>("shows");
        QTest::newRow("below a hidden folder")
            << QStringList{QStringLiteral("target/.hidden/beyond")} << QString() << QStringLiteral("start/deeper");
        QTest::newRow("a second click before the first arrived")
            << QStringList{QStringLiteral("target/inner"), QStringLiteral("target/.hidden")} << QString()
            << QStringLiteral("start/deeper");
        QTest::newRow("a second click on the way back")
            << QStringList{QStringLiteral("target/.hidden"), QStringLiteral("target/.hidden/beyond")} << QString()
            << QStringLiteral("start/deeper");
        QTest::newRow("the user took it elsewhere")
            << QStringList{QStringLiteral("target/.hidden")} << QStringLiteral("moves") << QStringLiteral("elsewhere");
        QTest::newRow("the chooser lost the focus")
            << QStringList{QStringLiteral("target/.hidden")} << QStringLiteral("focus") << QStringLiteral("target");
    }
    void aWalkThatDoesNotArriveGoesBack()
    {
        QFETCH(QStringList, targets);
        QFETCH(QString, meanwhile);
        QFETCH(QString, shows);
        folder(QStringLiteral("start/deeper"));
        folder(QStringLiteral("target/inner"));
        folder(QStringLiteral("target/.hidden/beyond"));
        folder(QStringLiteral("elsewhere"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start/deeper"), 0.3);

        // The second click: in the middle of the first walk, or (after a walk that gave up)
        // while the chooser is on its way back.
        const QList<double> clickAfter{
            0.0, targets.value(0).endsWith(QLatin1String("inner")) ? 0.4 : GoToFolderField::walkTimeout + 0.5};
        for (qsizetype i = 0; i < targets.size(); ++i) {
            m_clock->clock.advance(clickAfter.at(i));
            QCOMPARE(drive(root + QLatin1Char('/') + targets.at(i) + QLatin1Char('/')), Route::Driven);
        }
        if (meanwhile == QLatin1String("moves")) {
            m_clock->clock.advance(1.5);
            showFolder(window, root + QStringLiteral("/elsewhere"));
        } else if (meanwhile == QLatin1String("focus")) {
            m_clock->clock.advance(1.5);
            m_ax->addApplication(kApp + 1, QStringLiteral("Other"));
            m_ax->setFrontmost(kApp + 1);
        }
        m_clock->clock.advance(3 * GoToFolderField::walkTimeout + 1);

        QVERIFY(!m_field->isWalking());
        QCOMPARE(shownBy(window), root + QLatin1Char('/') + shows);
        QVERIFY(m_keys->posted().isEmpty());
        QCOMPARE(m_ax->writes().size(), 0);
    }

    // A GTK chooser in its Recent view shows no folder and hides what tells its forms apart;
    // the path bar of the folder it showed last stays in its tree, and a button of it takes the
    // chooser out of Recent (no keystroke: the location entry that its keystroke opens there goes
    // nowhere). From there it is walked: nothing is written, Return never pressed.
    // A walk that does not arrive (here: a hidden folder, never listed), also one a second click
    // started before the first arrived, takes the chooser back to Recent rather than leave it on
    // the way; a folder the user took it to meanwhile is left as it is.
    void aChooserInRecentIsTakenOutThenWalked_data()
    {
        QTest::addColumn<QStringList>("targets"); // one per click, below the test's folder
        QTest::addColumn<bool>("userMovesIt");    // the user takes it to "start" during the walk
        QTest::addColumn<QString>("shows");       // at the end; "" = no folder (Recent)
        QTest::addColumn<bool>("backToRecent");
        QTest::addColumn<QStringList>("steps"); // what the walk did
        const QString press = QStringLiteral("press"), openTarget = QStringLiteral("open target");
        QTest::newRow("arrives") << QStringList{QStringLiteral("target/inner")} << false
                                 << QStringLiteral("target/inner") << false
                                 << QStringList{press, openTarget, QStringLiteral("open inner")};
        // Below the folder it left Recent for: that folder is listed through its own button once
        // the chooser went up to the root (a short listing; the folder above may be /tmp),
        // without reading the listing there.
        QTest::newRow("below the folder it left Recent for")
            << QStringList{QStringLiteral("start/deeper")} << false << QStringLiteral("start/deeper") << false
            << QStringList{press, press, QStringLiteral("open deeper")};
        QTest::newRow("never listed") << QStringList{QStringLiteral("target/.hidden")} << false << QString() << true
                                      << QStringList{press, openTarget};
        QTest::newRow("a second click before it arrived")
            << QStringList{QStringLiteral("target/inner/deeper"), QStringLiteral("target/.hidden")} << false
            << QString() << true
            << QStringList{press, openTarget, QStringLiteral("open inner"), QStringLiteral("open deeper"), press};
        QTest::newRow("the user took it elsewhere")
            << QStringList{QStringLiteral("target/.hidden")} << true << QStringLiteral("start") << false
            << QStringList{press, openTarget};
    }
    void aChooserInRecentIsTakenOutThenWalked()
    {
        QFETCH(QStringList, targets);
        QFETCH(bool, userMovesIt);
        QFETCH(QString, shows);
        QFETCH(bool, backToRecent);
        QFETCH(QStringList, steps);
        folder(QStringLiteral("start/deeper"));
        folder(QStringLiteral("target/inner/deeper"));
        folder(QStringLiteral("target/.hidden"));
        const QString root = QDir::cleanPath(m_dir.path());
        // Slow, for two clicks: the second comes while the first walk is under way.
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"), targets.size() > 1 ? 0.3 : 0.1);
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        // In Recent, and out of it until a button of its path bar takes it to another folder,
        // it lists no folder and hides what tells its form.
        m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
        this->list(QString());
        showCreateFolder(false);
        m_ax->setFocusedElement(kApp, list);
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::ShowRecent) {
                m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
                this->list(QString());
                showCreateFolder(false);
                return;
            }
            if (keystroke != Keystroke::GoToFolder)
                return;
            if (focusedOf(*m_ax) == list) {
                m_ax->setFocusedElement(kApp, location);
            } else {
                m_ax->clearAttributeError(window, AXAttribute::Document);
                m_ax->setFocusedElement(kApp, list);
            }
        });

        QList<Keystroke> expected;
        for (const QString &target : std::as_const(targets)) {
            QCOMPARE(drive(root + QLatin1Char('/') + target + QLatin1Char('/')), Route::Driven);
            m_clock->clock.advance(1.0);
        }
        if (userMovesIt) {
            // Once the walk waits in vain in "target", before its time is up.
            m_clock->clock.advance(1.5);
            showFolder(window, root + QStringLiteral("/start"));
        }
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout + 0.5);

        if (backToRecent)
            expected << Keystroke::ShowRecent;
        QCOMPARE(m_keys->posted(), expected);
        QCOMPARE(shownBy(window), shows.isEmpty() ? QString() : root + QLatin1Char('/') + shows);
        QCOMPARE(m_ax->writes().size(), 0);
        QVERIFY(!m_field->isWalking());
        QCOMPARE(m_walkSteps, steps);
        if (QTest::currentDataTag() == QLatin1String("below the folder it left Recent for"))
            QCOMPARE(m_pressedFolders, (QStringList{QStringLiteral("/"), root + QStringLiteral("/start")}));
    }

    // A folder below the home folder is walked to from there: the chooser's own key binding
    // takes it out of Recent to the home folder, which it lists, rather than the walk coming
    // down from the root. What Recent listed (here a recent folder named like the next step) is
    // never taken for the home folder's listing, which comes a moment after the path bar.
    void aChooserInRecentGoesThroughTheHomeFolder_data()
    {
        QTest::addColumn<QString>("target");   // below the test's folder; "home" is the home folder
        QTest::addColumn<QString>("goesHome"); // where the key binding takes it: "home", elsewhere, "" nowhere
        QTest::addColumn<QString>("shows");    // at the end; "" = no folder (Recent)
        QTest::addColumn<QList<Keystroke>>("keys");
        QTest::addColumn<QStringList>("steps");
        const QString press = QStringLiteral("press"), openDeep = QStringLiteral("open deep"),
                      openInner = QStringLiteral("open inner"), openHome = QStringLiteral("open home");
        const QString home = QStringLiteral("home"), inner = QStringLiteral("home/deep/inner");
        const auto showHome = Keystroke::ShowHome, showRecent = Keystroke::ShowRecent;
        QTest::newRow("below home") << inner << home << inner << QList<Keystroke>{showHome}
                                    << QStringList{openDeep, openInner};
        QTest::newRow("the home folder") << home << home << home << QList<Keystroke>{showHome} << QStringList{};
        QTest::newRow("never listed") << QStringLiteral("home/.hidden/inner") << home << QString()
                                      << QList<Keystroke>{showHome, showRecent} << QStringList{};
        // Its process has another home: walked from there through its path bar.
        QTest::newRow("another home") << inner << QStringLiteral("elsewhere") << inner << QList<Keystroke>{showHome}
                                      << QStringList{press, openHome, openDeep, openInner};
        // The binding does nothing: out of Recent through its path bar, as without it.
        QTest::newRow("no binding") << inner << QString() << inner << QList<Keystroke>{showHome}
                                    << QStringList{press, openHome, openDeep, openInner};
        QTest::newRow("not below home") << QStringLiteral("elsewhere/inner") << home
                                        << QStringLiteral("elsewhere/inner") << QList<Keystroke>{}
                                        << QStringList{press, QStringLiteral("open elsewhere"), openInner};
    }
    void aChooserInRecentGoesThroughTheHomeFolder()
    {
        QFETCH(QString, target);
        QFETCH(QString, goesHome);
        QFETCH(QString, shows);
        QFETCH(QList<Keystroke>, keys);
        QFETCH(QStringList, steps);
        folder(QStringLiteral("start"));
        folder(QStringLiteral("home/deep/inner"));
        folder(QStringLiteral("home/.hidden/inner"));
        folder(QStringLiteral("elsewhere/inner"));
        folder(QStringLiteral("recent/deep"));
        const QString root = QDir::cleanPath(m_dir.path());
        const QByteArray homeBefore = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", homeBefore); });
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        // In Recent: no folder shown; its list holds a recent folder named like the next step.
        m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
        this->list(QString());
        showCreateFolder(false);
        const AXElement recentRow = m_ax->add(list, AXNode(AXRole::Cell).children({AXNode(AXRole::Cell)}));
        m_rowFolders.insert(m_ax->add(recentRow, AXNode(AXRole::Cell).title(QStringLiteral("deep"))),
                            root + QStringLiteral("/recent/deep"));
        m_listed << recentRow;
        m_ax->setFocusedElement(kApp, list);
        m_listLag = 0.3;
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::ShowRecent) {
                m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
                this->list(QString());
                return;
            }
            if (keystroke != Keystroke::ShowHome || goesHome.isEmpty())
                return;
            const QString to = root + QLatin1Char('/') + goesHome;
            Scheduler::main().after(0.1, [this, window, to] { showPath(window, to); });
            Scheduler::main().after(0.1 + m_listLag, [this, to] { this->list(to); });
        });

        QCOMPARE(drive(root + QLatin1Char('/') + target + QLatin1Char('/')), Route::Driven);
        // In small steps, as a chooser that tells nothing is looked at, then past every timeout.
        const double clicked = Scheduler::main().now();
        while (Scheduler::main().now() < clicked + GoToFolderField::homeTimeout + 0.5)
            m_clock->clock.advance(0.01);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout + 0.5);

        QCOMPARE(m_keys->posted(), keys);
        QCOMPARE(m_walkSteps, steps);
        QCOMPARE(shownBy(window), shows.isEmpty() ? QString() : root + QLatin1Char('/') + shows);
        QCOMPARE(m_ax->writes().size(), 0);
        QVERIFY(!m_field->isWalking());
    }

    // GTK 3's Open form goes to the folder written into its location field, activated through
    // the field's own action and never by Return: a Return that reaches the chooser after it got
    // there finds the field emptied and opens the first row of the folder (here "inner"), one
    // folder too deep. An activation the chooser ignores (its default button cannot be pressed
    // yet) is repeated, the folder written again first. A field found open that the chooser
    // takes down before it is written (as it does a moment after it went to a folder through
    // it, the click before) is opened again with the keystroke.
    void gtkOpenGoesThroughItsLocationField_data()
    {
        QTest::addColumn<double>("ignoredFor");
        QTest::addColumn<bool>("fieldOpen"); // the user opened the location field before the click
        QTest::addColumn<bool>("takenDown"); // ...and the chooser takes it down at once
        QTest::addColumn<int>("activations");
        // The chooser, still busy with the folder of a click before, empties its field after so
        // many writes.
        QTest::addColumn<int>("emptiedWrites");
        // The field open at the click is the one of the click before, which the chooser closes.
        QTest::addColumn<bool>("fieldCloses");
        QTest::newRow("at once") << 0.0 << false << false << 1 << 0 << false;
        QTest::newRow("ignored for a while") << 0.4 << false << false << 3 << 0 << false;
        QTest::newRow("its field open already") << 0.0 << true << false << 1 << 0 << false;
        QTest::newRow("its field open, then taken down") << 0.0 << true << true << 1 << 0 << false;
        QTest::newRow("emptied after its first writes") << 0.0 << true << false << 1 << 2 << false;
        QTest::newRow("its open field closes") << 0.0 << true << false << 1 << 0 << true;
    }
    void gtkOpenGoesThroughItsLocationField()
    {
        QFETCH(double, ignoredFor);
        QFETCH(bool, fieldOpen);
        QFETCH(bool, takenDown);
        QFETCH(int, activations);
        QFETCH(int, emptiedWrites);
        QFETCH(bool, fieldCloses);
        folder(QStringLiteral("start"));
        folder(QStringLiteral("target/inner"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"), 0.1, false);
        AXElement location = m_ax->element(QStringLiteral("location"));
        m_ax->setFocusedElement(kApp, fieldOpen ? location : m_ax->element(QStringLiteral("list")));
        m_ignoreActivationsUntil = ignoredFor;
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::GoToFolder && takenDown)
                location = m_ax->add(m_ax->element(QStringLiteral("layer")),
                                     AXNode(AXRole::TextField)
                                         .value(QString())
                                         .settable(AXAttribute::Value)
                                         .tag(QStringLiteral("location")));
            if (keystroke == Keystroke::GoToFolder && fieldCloses) // a new field
                m_ax->add(m_ax->element(QStringLiteral("layer")),
                          AXNode(AXRole::TextField).settable(AXAttribute::Value).tag(QStringLiteral("location")));
            if (keystroke == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("location")));
            // What a late Return does: the first row of the folder shown opens.
            if (keystroke == Keystroke::Return && valueOf(location).isEmpty() && !m_rowFolders.isEmpty())
                showFolder(window, m_rowFolders.values().first());
        });
        m_ax->setWriteHandler([&](const AXElement &element, const QString &attribute, const AXAttributeValue &value) {
            if (element == location && fieldCloses) {
                m_ax->destroy(location);
                return AXError::InvalidUIElement;
            }
            const bool emptied = element == location && emptiedWrites-- > 0;
            m_ax->setAttribute(element, attribute, emptied ? AXAttributeValue(QString()) : value);
            return AXError::Success;
        });

        QCOMPARE(drive(root + QStringLiteral("/target/")), Route::Driven);
        if (takenDown) {
            m_ax->destroy(location);
            m_ax->setFocusedElement(kApp, m_ax->element(QStringLiteral("list")));
        }
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);

        QCOMPARE(shownBy(window), root + QStringLiteral("/target"));
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QCOMPARE(m_keys->count(Keystroke::GoToFolder), fieldOpen && !takenDown && !fieldCloses ? 0 : 1);
        QCOMPARE(m_walkSteps, QStringList(activations, QStringLiteral("activate")));
        QVERIFY(!m_field->isWalking());
        // Told for certain, the form lets Return reach its field (the user's own Return).
        const AXElement field = m_ax->element(QStringLiteral("location"));
        m_ax->setAttribute(field, AXAttribute::Value, root + QStringLiteral("/start/"));
        QVERIFY(m_field->mayPressReturn(field));
    }

    // The desktop portal's Open form offers to open files read-only, which tells it apart in
    // Recent too: there it goes to the folder through its location field (one listing, not one
    // per folder of a walk). The keystroke takes it out of Recent and its field is activated
    // once its default button can be pressed, after the folder was written. A field that never
    // takes the folder leaves it in Recent again.
    void theReadOnlyOpenFormGoesFromRecentThroughItsField_data()
    {
        QTest::addColumn<bool>("takes");
        QTest::addColumn<QString>("shows"); // "" = no folder (Recent)
        QTest::addColumn<QList<Keystroke>>("keys");
        QTest::addColumn<int>("activations");
        QTest::newRow("arrives") << true << QStringLiteral("target/inner") << QList<Keystroke>{Keystroke::GoToFolder}
                                 << 1;
        QTest::newRow("never taken") << false << QString()
                                     << QList<Keystroke>{Keystroke::GoToFolder, Keystroke::ShowRecent}
                                     << GoToFolderField::locationActivations;
    }
    void theReadOnlyOpenFormGoesFromRecentThroughItsField()
    {
        QFETCH(bool, takes);
        QFETCH(QString, shows);
        QFETCH(QList<Keystroke>, keys);
        QFETCH(int, activations);
        folder(QStringLiteral("start"));
        folder(QStringLiteral("target/inner"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"), 0.1, false);
        m_ax->add(m_ax->element(QStringLiteral("layer")),
                  AXNode(AXRole::CheckBox).title(QStringLiteral("Open files read-only")));
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        const AXElement accept = *window.copyAttributeValue(AXAttribute::DefaultButton).value.toElement();
        // In Recent: no folder shown, nothing listed, nothing to accept.
        m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
        this->list(QString());
        m_ax->setAttribute(accept, AXAttribute::Enabled, false);
        m_ax->setFocusedElement(kApp, list);
        QCOMPARE(m_field->formOf(list), GoToFolderField::DialogForm::GtkOpen);
        // Its field opens for the keystroke; the default button can be pressed a moment after
        // the folder was written, and the field is ignored until then (or for good).
        m_ignoreActivationsUntil = takes ? 0.2 : 100;
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke == Keystroke::GoToFolder)
                m_ax->setFocusedElement(kApp, location);
            if (keystroke == Keystroke::ShowRecent)
                m_ax->setFocusedElement(kApp, list);
        });
        TaskHandle chooser = Scheduler::main().every(0.01, [&] {
            if (!valueOf(location).isEmpty() && Scheduler::main().now() >= 0.2)
                m_ax->setAttribute(accept, AXAttribute::Enabled, true);
            // Its field closes as it goes to the folder written there.
            if (m_walkSteps.contains(QStringLiteral("activate")) && valueOf(location).isEmpty())
                m_ax->clearAttributeError(window, AXAttribute::Document);
        });

        QCOMPARE(drive(root + QStringLiteral("/target/inner/")), Route::Driven);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
        chooser.cancel();

        QCOMPARE(m_keys->posted(), keys);
        QCOMPARE(m_walkSteps, QStringList(activations, QStringLiteral("activate")));
        QCOMPARE(shownBy(window), shows.isEmpty() ? QString() : root + QLatin1Char('/') + shows);
        QCOMPARE(m_keys->count(Keystroke::Return), 0);
        QVERIFY(!m_field->isWalking());
    }

    // A chooser seen in its Recent view goes on hiding what tells its forms apart once out of
    // it, in its folder form too, which Return (or an activated location field) would answer:
    // every click there walks it, the second one (the chooser shows a folder by then) as well,
    // rather than sending it through a location field. Never one folder too deep, never
    // answered.
    void aChooserSeenInRecentIsWalked()
    {
        folder(QStringLiteral("start"));
        folder(QStringLiteral("target/inner/deeper"));
        folder(QStringLiteral("other/inner"));
        const QString root = QDir::cleanPath(m_dir.path());
        // Its button that creates a folder hidden, as the Open form shows it (so does a folder
        // form out of Recent).
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"), 0.1, false);
        const AXElement location = m_ax->element(QStringLiteral("location"));
        const AXElement list = m_ax->element(QStringLiteral("list"));
        m_ax->setAttributeError(window, AXAttribute::Document, AXError::NoValue);
        this->list(QString());
        m_ax->setFocusedElement(kApp, list);
        m_keys->setHandler([&](Keystroke keystroke) {
            if (keystroke != Keystroke::GoToFolder)
                return;
            if (focusedOf(*m_ax) == list) {
                m_ax->setFocusedElement(kApp, location);
            } else {
                m_ax->clearAttributeError(window, AXAttribute::Document);
                m_ax->setFocusedElement(kApp, list);
            }
        });
        // Its form asked while it shows Recent, as the companion does when it attaches.
        QCOMPARE(m_field->formOf(list), GoToFolderField::DialogForm::GtkRecent);

        for (const QString &target : {QStringLiteral("target/inner"), QStringLiteral("other/inner")}) {
            QCOMPARE(drive(root + QLatin1Char('/') + target + QLatin1Char('/')), Route::Driven);
            m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
            QCOMPARE(shownBy(window), root + QLatin1Char('/') + target);
        }
        QCOMPARE(m_walkSteps,
                 (QStringList{QStringLiteral("press"), QStringLiteral("open target"), QStringLiteral("open inner"),
                              QStringLiteral("press"), QStringLiteral("open other"), QStringLiteral("open inner")}));
        QCOMPARE(m_keys->posted(), QList<Keystroke>());
        QCOMPARE(m_ax->writes().size(), 0);
        // Its own field, should the user open it, gets no Return from the companion.
        m_ax->setAttribute(location, AXAttribute::Value, root + QStringLiteral("/other/"));
        QVERIFY(!m_field->mayPressReturn(location));
    }

    // A walk finds its row in a long listing (a /tmp of hundreds of folders) with one read of a
    // name per row, not one per cell: each read is a round trip to the chooser.
    void aWalkReadsOneNamePerListedRow()
    {
        constexpr int rows = 300;
        folder(QStringLiteral("start"));
        for (int i = 0; i < rows; ++i)
            folder(QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0')));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));
        m_ax->resetRequestCount();
        QCOMPARE(drive(root + QStringLiteral("/many/f299/")), Route::Driven);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
        QCOMPARE(shownBy(window), root + QStringLiteral("/many/f299"));
        QCOMPARE(m_walkSteps,
                 (QStringList{QStringLiteral("press"), QStringLiteral("open many"), QStringLiteral("open f299")}));
        qInfo("a walk through a listing of %d rows: %d requests, %d of them names", rows, m_ax->requestCount(),
              m_ax->requestCount(AXAttribute::Title));
        QVERIFY2(m_ax->requestCount(AXAttribute::Title) < rows * 3 / 2,
                 qPrintable(QString::number(m_ax->requestCount(AXAttribute::Title))));
    }

    // A listing of hundreds of rows comes sorted by name: the walk finds its row with a search by
    // halves, reading a few rows' names, and each row's cells in one request; of the listing's
    // cells it asks only for those it reads (GTK makes each cell asked for, and drops them all as
    // the chooser leaves the folder). A listing in another order (the user sorted it) is read row
    // by row once it stopped growing: the walk gets there all the same.
    void aWalkFindsItsRowInALongListingInAFewReads_data()
    {
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<int>("maxNames");         // names read in all
        QTest::addColumn<int>("maxCellsAskedFor"); // children of the file list handed out in all
        QTest::newRow("sorted by name") << false << 40 << 100;
        QTest::newRow("in another order") << true << 1000 << 100000;
    }
    void aWalkFindsItsRowInALongListingInAFewReads()
    {
        QFETCH(bool, reversed);
        QFETCH(int, maxNames);
        QFETCH(int, maxCellsAskedFor);
        constexpr int rows = 300;
        folder(QStringLiteral("start"));
        for (int i = 0; i < rows; ++i)
            folder(QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0')));
        folder(QStringLiteral("many/f137/inner"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));
        m_listedInReverse = reversed;
        m_ax->resetRequestCount();
        QCOMPARE(drive(root + QStringLiteral("/many/f137/inner/")), Route::Driven);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
        QCOMPARE(shownBy(window), root + QStringLiteral("/many/f137/inner"));
        QCOMPARE(m_walkSteps,
                 (QStringList{QStringLiteral("press"), QStringLiteral("open many"), QStringLiteral("open f137"),
                              QStringLiteral("open inner")}));
        qInfo("%d requests, %d names, %d children lists one by one, %d at once", m_ax->requestCount(),
              m_ax->requestCount(AXAttribute::Title), m_ax->requestCount(AXAttribute::Children),
              m_ax->requestCount(ScriptedAccessibility::childrenAtOnceRequest));
        QVERIFY2(m_ax->requestCount(AXAttribute::Title) <= maxNames,
                 qPrintable(QString::number(m_ax->requestCount(AXAttribute::Title))));
        // No children read one by one in the file list: the searches outside it only.
        QVERIFY2(m_ax->requestCount(AXAttribute::Children) < 40,
                 qPrintable(QString::number(m_ax->requestCount(AXAttribute::Children))));
        const int cellsAskedFor = m_ax->childrenHandedOut(m_ax->element(QStringLiteral("list")));
        qInfo("%d of the file list's children asked for", cellsAskedFor);
        QVERIFY2(cellsAskedFor <= maxCellsAskedFor, qPrintable(QString::number(cellsAskedFor)));
    }

    // The companion looks at a dialog as it attaches to it: for a chooser that is walked (one
    // in its Recent view, one in its folder form), that look finds its path bar and file list,
    // so that the click goes to the chooser at once instead of searching it for them. The walk
    // arrives all the same.
    void aChooserLookedAtBeforeTheClickIsWalkedAtOnce_data()
    {
        QTest::addColumn<bool>("inRecent");
        QTest::newRow("in Recent") << true;
        QTest::newRow("in its folder form") << false;
    }
    void aChooserLookedAtBeforeTheClickIsWalkedAtOnce()
    {
        QFETCH(bool, inRecent);
        folder(QStringLiteral("start"));
        folder(QStringLiteral("target/inner"));
        int searched = -1, lookedAtBefore = -1;
        walkToFirstStep(inRecent, false, searched);
        if (QTest::currentTestFailed())
            return;
        walkToFirstStep(inRecent, true, lookedAtBefore);
        if (QTest::currentTestFailed())
            return;
        qInfo("requests before the first step: %d, %d after a look before the click", searched, lookedAtBefore);
        QVERIFY2(lookedAtBefore > 0 && lookedAtBefore * 3 < searched,
                 qPrintable(QStringLiteral("%1 of %2").arg(lookedAtBefore).arg(searched)));
    }

    // A chooser shows the folder it was sent to a moment before it drops the listing of the
    // folder it left: meanwhile the walk does not read that listing again (a round trip a cell),
    // it waits for its cells to go.
    void aWalkLeavesTheListingItLeftUnread()
    {
        folder(QStringLiteral("start"));
        for (int i = 0; i < 300; ++i)
            folder(QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0')));
        folder(QStringLiteral("many/f299/sub"));
        const QString root = QDir::cleanPath(m_dir.path());
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"));
        m_listLag = 0.5;
        QCOMPARE(drive(root + QStringLiteral("/many/f299/sub/")), Route::Driven);
        while (!m_walkSteps.contains(QStringLiteral("open f299")) && Scheduler::main().now() < 5)
            m_clock->clock.advance(0.01);
        // Shown after 0.1 s, listed after 0.6 s: the listing of "many" stays until then.
        m_clock->clock.advance(0.15);
        m_ax->resetRequestCount();
        m_clock->clock.advance(0.4);
        QCOMPARE(m_ax->requestCount(AXAttribute::Children), 0);
        m_clock->clock.advance(2 * GoToFolderField::walkTimeout);
        QCOMPARE(shownBy(window), root + QStringLiteral("/many/f299/sub"));
        QCOMPARE(m_walkSteps.last(), QStringLiteral("open sub"));
    }

    // A chooser tells when its path bar moved on and its list changed: each step of the walk
    // follows a moment later, not at the walk's next look at it. (One that tells nothing is
    // looked at all the same, as every test above shows.)
    void aWalkStepsAsSoonAsTheChooserTellsOfAChange()
    {
        folder(QStringLiteral("start"));
        folder(QStringLiteral("target/inner/deeper"));
        const QString root = QDir::cleanPath(m_dir.path());
        constexpr double delay = 0.1; // the chooser shows and lists a folder that long after a step
        const AXElement window = gtkFolderChooser(root + QStringLiteral("/start"), delay);
        m_tellsOfChanges = true;
        QCOMPARE(drive(root + QStringLiteral("/target/inner/deeper/")), Route::Driven);
        while (m_field->isWalking() && Scheduler::main().now() < 3)
            m_clock->clock.advance(0.001);
        QCOMPARE(shownBy(window), root + QStringLiteral("/target/inner/deeper"));
        QCOMPARE(m_walkSteps,
                 (QStringList{QStringLiteral("press"), QStringLiteral("open target"), QStringLiteral("open inner"),
                              QStringLiteral("open deeper")}));
        for (qsizetype i = 1; i < m_walkStepTimes.size(); ++i) {
            const double gap = m_walkStepTimes.at(i) - m_walkStepTimes.at(i - 1);
            QVERIFY2(gap < delay + GoToFolderField::walkPoll / 3,
                     qPrintable(QStringLiteral("step %1 after %2 s").arg(m_walkSteps.at(i)).arg(gap)));
        }
    }

    // A new navigation ends the walk of the one before.
    void aNewNavigationStopsTheWalk()
    {
        folder(QStringLiteral("start/deeper/deepest"));
        const QString root = QDir::cleanPath(m_dir.path());
        gtkFolderChooser(root + QStringLiteral("/start"), 1.0);
        QCOMPARE(drive(root + QStringLiteral("/start/deeper/deepest/")), Route::Driven);
        QVERIFY(m_field->isWalking());
        // Even one that goes nowhere.
        QCOMPARE(drive(root + QStringLiteral("/missing/")), Route::Refused);
        QVERIFY(!m_field->isWalking());
        m_clock->clock.advance(GoToFolderField::walkTimeout);
        QCOMPARE(m_walkSteps, QStringList{QStringLiteral("open deeper")});
    }
};

QTEST_GUILESS_MAIN(TestGtk3Chooser)
#include "tst_gtk3chooser.moc"

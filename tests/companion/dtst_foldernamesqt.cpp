// Folders whose names a dialog's own fields take for something else (quotes, control
// characters, shell and URL syntax, the longest names, bytes that are not UTF-8), clicked in the
// panel beside real Qt 6 and KDE dialogs on a private headless desktop (run through
// tests/desktop-session). Each click takes the dialog to the folder, the name typed into a Save
// dialog back with its selection, or leaves the dialog exactly as it was; no dialog is ever
// answered or closed, and the panel highlights the folder the dialog shows.
//
// One dialog of each kind serves every name, as a user goes from folder to folder.

#include "HostileFolderNames.h"
#include "NavigationDesktop.h"

#include <sys/stat.h>

#include <memory>

class TestFolderNamesQtOnDesktop : public QObject, NavigationDesktop
{
    Q_OBJECT

    struct OpenDialog
    {
        DialogProgram program = DialogProgram::Qt;
        DialogMode mode = DialogMode::Save;
        bool listView = false;
        std::unique_ptr<ExternalApp> app;
        AXElement dialog;
        std::optional<AXElement> name; // the name field
        QString typed;                 // what the user left in it
    };
    std::optional<OpenDialog> m_open;
    QString m_names; // the folder of the named folders

    static inline const QString typed = QStringLiteral("keep me.txt");
    static constexpr std::pair<qint64, qint64> selected{0, 7}; // "keep me", as a Save dialog offers it

    // The dialog of that kind, started (in the folder of the named folders) when the last one
    // was of another kind, with the user's name typed and selected in a Save dialog.
    const OpenDialog *dialogOf(DialogProgram program, DialogMode mode, bool listView)
    {
        if (m_open && m_open->program == program && m_open->mode == mode && m_open->listView == listView
            && m_open->app->isRunning())
            return &*m_open;
        closeDialog();
        OpenDialog open{program, mode, listView, std::make_unique<ExternalApp>(), {}, {}, {}};
        const QString title = QStringLiteral("Names %1").arg(m_desktop.nextSerial());
        open.dialog = attach(*open.app, program, mode, m_names, title, true);
        if (open.dialog.isNull())
            return nullptr;
        if (mode == DialogMode::Open && program == DialogProgram::Qt) {
            // Qt's Open dialog has a name field too, empty: it stays so.
            if (!waitUntil([&] { return bool(open.name = fieldHolding(open.dialog, QString())); }))
                return nullptr;
        }
        if (mode == DialogMode::Save) {
            open.typed = typed;
            if (!waitUntil([&] { return bool(open.name = fieldHolding(open.dialog, QStringLiteral("out.txt"))); })
                || open.name->setAttributeValue(AXAttribute::Value, typed) != AXError::Success
                || !waitUntil([&] { return axStringAttribute(*open.name, AXAttribute::Value) == typed; })
                || open.name->setAttributeValue(AXAttribute::SelectedTextRange,
                                                AXValue::range(selected.first, selected.second))
                    != AXError::Success
                || !waitUntil([&] { return selectionOf(*open.name) == selected; }, 3000))
                return nullptr;
        }
        if (listView) {
            // Qt's dialog shows its files in a list rather than in its detail view.
            const std::optional<AXElement> button =
                CompanionDesktop::findInDialog(open.dialog, 200, 8, [](const AXElement &e) {
                    return axStringAttribute(e, AXAttribute::Role) == AXRole::Button
                        && axStringAttribute(e, AXAttribute::Title) == QLatin1String("List View");
                });
            if (!button || button->performAction(AXAction::Press) != AXError::Success)
                return nullptr;
        }
        QTest::qWait(400);
        m_open = std::move(open);
        return &*m_open;
    }

    void closeDialog()
    {
        if (!m_open)
            return;
        m_open->app->finish();
        m_open.reset();
        waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }, 5000);
    }

private slots:
    void initTestCase()
    {
        startDesktop();
        m_names = m_desktop.folder(QStringLiteral("Names"));
        for (const HostileFolderName &name : hostileFolderNames()) {
            // By their bytes: a name that is not UTF-8 has no QString of its own.
            const QByteArray path = QFile::encodeName(m_names) + '/' + name.bytes;
            QVERIFY2(::mkdir(path.constData(), 0700) == 0 && ::mkdir((path + "/inner").constData(), 0700) == 0,
                     name.label);
        }
    }

    void cleanupTestCase()
    {
        closeDialog();
        m_desktop.stop();
    }

    void reachedOrLeftAsItWas_data()
    {
        QTest::addColumn<DialogProgram>("program");
        QTest::addColumn<DialogMode>("mode");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("listView");
        const QList<std::tuple<const char *, DialogProgram, DialogMode>> kinds = {
            {"Qt 6 save", DialogProgram::Qt, DialogMode::Save},
            {"Qt 6 open", DialogProgram::Qt, DialogMode::Open},
            {"KDE save", DialogProgram::Kde, DialogMode::Save},
        };
        for (const auto &[kind, program, mode] : kinds) {
            for (const HostileFolderName &name : hostileFolderNames())
                QTest::addRow("%s, %s", kind, name.label) << program << mode << name.bytes << false;
        }
        // The names Qt's name field cannot hold are reached through its file list: in its list
        // view too.
        for (const HostileFolderName &name : hostileFolderNames()) {
            if (name.bytes.contains('"'))
                QTest::addRow("Qt 6 save in list view, %s", name.label)
                    << DialogProgram::Qt << DialogMode::Save << name.bytes << true;
        }
    }
    void reachedOrLeftAsItWas()
    {
        QFETCH(DialogProgram, program);
        QFETCH(DialogMode, mode);
        QFETCH(QByteArray, name);
        QFETCH(bool, listView);
        const OpenDialog *open = dialogOf(program, mode, listView);
        QVERIFY(open);
        const std::optional<QUrl> before = dialogCurrentFolder(open->dialog, std::nullopt);
        QVERIFY(before);
        const HostileFolderName folderName{"", name};
        const QString target = m_names + QLatin1Char('/') + folderName.text();

        QVERIFY(click(target));
        std::optional<QUrl> shown;
        const bool reached = waitUntil(
            [&] { return (shown = dialogCurrentFolder(open->dialog, std::nullopt)) == QUrl::fromLocalFile(target); },
            4000);
        if (!reached) {
            // Not there: exactly where it was. Only a name that is not UTF-8 may be out of reach.
            QCOMPARE(shown, before);
            QVERIFY2(!folderName.isUtf8(), qPrintable(shown.value_or(QUrl()).toString()));
        }
        QVERIFY(follows(reached ? target : before->toLocalFile()));
        if (open->name) {
            std::optional<QString> value;
            QVERIFY2(
                waitUntil([&] { return (value = axStringAttribute(*open->name, AXAttribute::Value)) == open->typed; },
                          4000),
                qPrintable(value.value_or(QStringLiteral("<none>"))));
            if (mode == DialogMode::Save)
                QCOMPARE(selectionOf(*open->name), std::optional(selected));
        }
        // Never answered, never closed.
        QVERIFY(open->app->isRunning());
        QCOMPARE(open->app->readOutput(), QByteArray());
        QVERIFY(open->dialog.copyAttributeValue(AXAttribute::Role).ok());
    }
};

QTEST_MAIN(TestFolderNamesQtOnDesktop)
#include "dtst_foldernamesqt.moc"

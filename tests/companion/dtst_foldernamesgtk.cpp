// Clicks on folders whose names a GTK chooser's own parsing could take for something else, on a
// private headless desktop (run through tests/desktop-session): each click takes the dialog to
// exactly that folder with the name the user typed (and its selection) back in its field, or
// leaves the dialog exactly as it was. No dialog is ever answered or closed. One dialog of each
// kind goes through the whole table of names.

#include "HostileFolderNames.h"
#include "NavigationDesktop.h"
#include "XTestInput.h"

#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

class TestFolderNamesGtkOnDesktop : public QObject, NavigationDesktop
{
    Q_OBJECT

    // Each target folder, made from the name's bytes, holds one folder "inner": a chooser's
    // completion offers it as soon as the target is written into a field.
    static QString makeTarget(const QString &parent, const HostileFolderName &name)
    {
        const QByteArray path = QFile::encodeName(parent) + '/' + name.bytes;
        if (::mkdir(path.constData(), 0700) != 0 || ::mkdir((path + "/inner").constData(), 0700) != 0)
            return {};
        return parent + QLatin1Char('/') + name.text();
    }

    // A list the name entry shows on the screen below it: GTK 4 keeps its completion list inside
    // the entry, where it covers the dialog's path bar.
    static bool showsCompletionList(const AXElement &entry)
    {
        const AXResult<AXAttributeValue> children = entry.copyAttributeValue(AXAttribute::Children);
        const QList<AXElement> lists =
            children.ok() ? children.value.toElementArray().value_or(QList<AXElement>()) : QList<AXElement>();
        return std::any_of(lists.cbegin(), lists.cend(), [](const AXElement &list) {
            // A hidden widget tells a frame of one point far off the screen.
            const std::optional<QRectF> frame = axFrame(list);
            return frame && frame->width() > 1 && frame->height() > 1;
        });
    }

    // The test's folder is removed by names Qt decodes: one that is not UTF-8 is removed here.
    static void removeTargets(const QString &parent)
    {
        for (const HostileFolderName &name : hostileFolderNames()) {
            const QByteArray path = QFile::encodeName(parent) + '/' + name.bytes;
            ::rmdir((path + "/inner").constData());
            ::rmdir(path.constData());
        }
    }

private slots:
    void initTestCase() { startDesktop(); }

    void cleanupTestCase() { m_desktop.stop(); }

    void everyName_data()
    {
        QTest::addColumn<DialogProgram>("program");
        QTest::addColumn<DialogMode>("mode");
        QTest::newRow("GTK 3 save") << DialogProgram::Zenity << DialogMode::Save;
        QTest::newRow("GTK 3 open") << DialogProgram::Zenity << DialogMode::Open;
        QTest::newRow("GTK 4 save") << DialogProgram::Gtk4 << DialogMode::Save;
        QTest::newRow("portal save") << DialogProgram::Portal << DialogMode::Save;
    }
    void everyName()
    {
        QFETCH(DialogProgram, program);
        QFETCH(DialogMode, mode);
        const int serial = m_desktop.nextSerial();
        const QString start = m_desktop.folder(QStringLiteral("Start %1").arg(serial));
        const QString parent = m_desktop.folder(QStringLiteral("Names %1").arg(serial));
        const QString title = QStringLiteral("Names %1").arg(serial);
        const bool save = mode == DialogMode::Save;
        const auto removal = qScopeGuard([&] { removeTargets(parent); });

        ExternalApp app;
        const AXElement dialog = attach(app, program, mode, start, title, true);
        QVERIFY(!dialog.isNull());
        // The user typed a name and selected it without its extension.
        const QString typed = QStringLiteral("keep me.txt");
        const std::pair<qint64, qint64> selected(0, 7);
        std::optional<AXElement> name;
        if (save) {
            QVERIFY(waitUntil([&] { return bool(name = fieldHolding(dialog, QStringLiteral("out.txt"))); }));
            QCOMPARE(name->setAttributeValue(AXAttribute::Value, typed), AXError::Success);
            QVERIFY(waitUntil([&] { return axStringAttribute(*name, AXAttribute::Value) == typed; }));
            QCOMPARE(name->setAttributeValue(AXAttribute::SelectedTextRange,
                                             AXValue::range(selected.first, selected.second)),
                     AXError::Success);
            QVERIFY(waitUntil([&] { return selectionOf(*name) == selected; }, 3000));
        }

        QStringList faults;
        for (const HostileFolderName &hostile : hostileFolderNames()) {
            const QString target = makeTarget(parent, hostile);
            QVERIFY2(!target.isEmpty(), hostile.label);
            // A GTK 3 Open chooser may keep its location field open for a moment after the last
            // navigation, and shows no path bar to read its folder from until it closes it.
            std::optional<QUrl> before;
            QVERIFY2(waitUntil([&] { return bool(before = dialogCurrentFolder(dialog, std::nullopt)); }, 5000),
                     hostile.label);
            QVERIFY2(click(target), hostile.label);
            // Every dialog here takes each UTF-8 name; one that is not UTF-8 is reached or the
            // dialog is left exactly where it was.
            std::optional<QUrl> shown;
            const bool reached = waitUntil(
                [&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) == QUrl::fromLocalFile(target); },
                hostile.isUtf8() ? 8000 : 2000);
            const QString where = shown ? shown->toString(QUrl::FullyEncoded) : QStringLiteral("<none>");
            if (!reached && (hostile.isUtf8() || shown != before))
                faults << QStringLiteral("%1: shows %2").arg(QLatin1String(hostile.label), where);
            if (save) {
                if (!waitUntil([&] { return !showsCompletionList(*name); }, 3000))
                    faults << QStringLiteral("%1: a completion list is left open").arg(QLatin1String(hostile.label));
                std::optional<QString> value;
                if (!waitUntil([&] { return (value = axStringAttribute(*name, AXAttribute::Value)) == typed; }, 4000))
                    faults << QStringLiteral("%1: the name is %2 in %3")
                                  .arg(QLatin1String(hostile.label), value.value_or(QStringLiteral("<none>")), where);
                else if (!waitUntil([&] { return selectionOf(*name) == selected; }, 3000))
                    faults << QStringLiteral("%1: the selection was lost").arg(QLatin1String(hostile.label));
            }
            QVERIFY2(app.isRunning(), hostile.label);
            QVERIFY2(app.readOutput().isEmpty(), hostile.label);
            QVERIFY2(dialog.copyAttributeValue(AXAttribute::Role).ok(), hostile.label);
            // Nothing the navigation opened holds the user's next click.
            if (!waitUntil([] { return XTestInput::heldInput().isEmpty(); }, 3000))
                faults << QStringLiteral("%1: %2 holds the input")
                              .arg(QLatin1String(hostile.label), XTestInput::heldInput());
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n"))));
        // The dialog still answers its user: nothing of the navigation keeps it busy.
        QVERIFY(app.isRunning());
        QVERIFY(app.readOutput().isEmpty());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }, 5000));
    }
};

QTEST_MAIN(TestFolderNamesGtkOnDesktop)
#include "dtst_foldernamesgtk.moc"

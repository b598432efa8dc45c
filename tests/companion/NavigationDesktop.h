#pragma once

// What the desktop tests of navigations in real dialogs share: the program's companion on a
// private headless desktop (run through tests/desktop-session), the dialogs started and attached
// to, and clicks in the panel.

#include "AccessibilityHelpers.h"
#include "CompanionDesktop.h"
#include "DesktopApps.h"
#include "DialogCompanion.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"
#include "RecordingPanel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(DialogProgram)
Q_DECLARE_METATYPE(DialogMode)

class NavigationDesktop
{
protected:
    CompanionDesktop m_desktop;

    // A folder below the test's own folder, with a folder and a file whose names begin like
    // the typed name: a name entry holding the folder offers them for completion.
    QString folder(const QString &relative)
    {
        const QString path = m_desktop.folder(relative);
        QDir().mkpath(path + QStringLiteral("/Inner"));
        QFile file(path + QStringLiteral("/in-") + QFileInfo(path).fileName() + QStringLiteral(".txt"));
        file.open(QIODevice::WriteOnly);
        return path;
    }

    // The name field of a Save dialog: the one holding `text`, or Qt's "File name:".
    std::optional<AXElement> fieldHolding(const AXElement &dialog, const QString &text)
    {
        std::optional<AXElement> found;
        int budget = 600;
        walkAXTree(dialog, 0, budget, 16, [&](const AXElement &e, int) {
            if (found)
                return false;
            const std::optional<QString> role = axStringAttribute(e, AXAttribute::Role);
            // Qt's dialog starts with an empty "File name:".
            if (role == AXRole::TextField
                && (axStringAttribute(e, AXAttribute::Value) == text
                    || axStringAttribute(e, AXAttribute::Title) == QLatin1String("File name:")))
                found = e;
            return role != AXRole::Table && role != AXRole::Outline && role != AXRole::List;
        });
        return found;
    }

    static std::optional<std::pair<qint64, qint64>> selectionOf(const AXElement &field)
    {
        const AXResult<AXAttributeValue> r = field.copyAttributeValue(AXAttribute::SelectedTextRange);
        const std::optional<AXValue> value = r.ok() ? r.value.toValue() : std::nullopt;
        return value ? value->rangeValue() : std::nullopt;
    }

    // Starts the dialog and waits until the companion attached to it. `withoutName`: a GTK 3
    // Save dialog opens in its folder with an empty name.
    AXElement attach(ExternalApp &app, DialogProgram program, DialogMode mode, const QString &start,
                     const QString &title, bool showsStart, bool withoutName = false)
    {
        DialogLaunch launch = dialogLaunch(program, mode, start, title);
        if (start.isEmpty()) // a GTK 3 folder chooser told no folder: it opens in Recent
            launch.arguments.removeIf([](const QString &a) { return a.startsWith(QLatin1String("--filename=")); });
        if (withoutName) {
            for (QString &a : launch.arguments) {
                if (a.startsWith(QLatin1String("--filename=")))
                    a = QStringLiteral("--filename=") + start + QLatin1Char('/');
            }
        }
        app.setEnvironment(launch.environment);
        if (!app.start(launch.program, launch.arguments))
            return {};
        waitUntil(
            [&] {
                const std::optional<AXElement> dialog = m_desktop.companion().tracker().attachedDialog();
                return dialog && axStringAttribute(*dialog, AXAttribute::Title) == title
                    && (!showsStart || m_desktop.companion().tracker().dialogFolder() == QUrl::fromLocalFile(start));
            },
            30000);
        const std::optional<AXElement> dialog = m_desktop.companion().tracker().attachedDialog();
        return dialog && axStringAttribute(*dialog, AXAttribute::Title) == title ? *dialog : AXElement();
    }

    // A click on a folder in the panel, and the navigation it starts to its end.
    bool click(const QString &target)
    {
        QSignalSpy finished(&m_desktop.companion().navigator(), &DialogNavigator::finished);
        m_desktop.panel().choose(QUrl::fromLocalFile(target));
        return finished.wait(20000) || finished.count() > 0;
    }

    // The companion knows the dialog shows `path`, and the panel highlights it.
    bool follows(const QString &path)
    {
        return waitUntil([&] { return m_desktop.companion().tracker().dialogFolder() == QUrl::fromLocalFile(path); })
            && waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(path); });
    }

    void startDesktop()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        m_desktop.start();
    }
};

#pragma once

// Helpers for desktop tests (dtst_*), which run inside tests/desktop-session: other programs
// started and ended by the test, and waits for what they show on the accessibility bus.

#include "Accessibility.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <functional>
#include <memory>

// Another program the test drives (zenity, the Qt dialog helper). Ended by its own process id
// when the object goes, whatever the test's outcome.
class ExternalApp
{
public:
    ExternalApp() { m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~ExternalApp() { finish(); }
    ExternalApp(const ExternalApp &) = delete;
    ExternalApp &operator=(const ExternalApp &) = delete;

    // The program's environment; call before start().
    void setEnvironment(const QProcessEnvironment &environment) { m_process.setProcessEnvironment(environment); }

    bool start(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments);
        return m_process.waitForStarted(10000);
    }
    pid_t pid() const { return pid_t(m_process.processId()); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QByteArray readOutput() { return m_process.readAllStandardOutput(); }
    bool waitForExit(int ms) { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms); }

    // Asks the program to end (SIGTERM) and returns at once.
    void askToEnd()
    {
        if (isRunning())
            m_process.terminate();
    }

    // Asks the program to end, then forces it.
    void finish()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    QProcess m_process;
};

// Whether the test runs inside tests/desktop-session. Desktop tests change the desktop's
// accessibility switch and the home folder: they run only there, never on a user's desktop.
inline bool insideDesktopSession() { return !qEnvironmentVariableIsEmpty("TN_DESKTOP_SESSION"); }

// The helper program built next to the desktop tests.
inline QString qtDialogHelperPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tn_qtfiledialog"));
}

// Polls `condition` while running the event loop, until it holds or `ms` pass.
inline bool waitUntil(const std::function<bool()> &condition, int ms = 15000) { return QTest::qWaitFor(condition, ms); }

inline std::optional<QString> readString(const AXElement &element, const QString &attribute)
{
    AXResult<AXAttributeValue> r = element.copyAttributeValue(attribute);
    if (!r.ok())
        return std::nullopt;
    return r.value.toString();
}

inline std::optional<AXElement> readElement(const AXElement &element, const QString &attribute)
{
    AXResult<AXAttributeValue> r = element.copyAttributeValue(attribute);
    if (!r.ok())
        return std::nullopt;
    return r.value.toElement();
}

inline QList<AXElement> readChildren(const AXElement &element)
{
    AXResult<AXAttributeValue> r = element.copyAttributeValue(AXAttribute::Children);
    if (!r.ok())
        return {};
    return r.value.toElementArray().value_or(QList<AXElement>{});
}

// The top-level window of process `pid` with that title (any title when empty), once the
// process shows it on the accessibility bus; null when it does not within `ms`.
inline AXElement waitForWindow(AccessibilityBackend &backend, pid_t pid, const QString &title, int ms = 20000)
{
    AXElement found;
    waitUntil(
        [&] {
            const AXElement app = backend.applicationElement(pid);
            for (const AXElement &window : readChildren(app)) {
                if (readString(window, AXAttribute::Role) != AXRole::Window)
                    continue;
                if (!title.isEmpty() && readString(window, AXAttribute::Title) != title)
                    continue;
                // Shown on screen: it has a frame.
                if (!window.copyAttributeValue(AXAttribute::Size).ok())
                    continue;
                found = window;
                return true;
            }
            return false;
        },
        ms);
    return found;
}

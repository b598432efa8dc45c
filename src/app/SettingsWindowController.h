#pragma once

#include "Scheduler.h"
#include "SettingsTable.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class NubiSettingsView;
class SettingsModel;
class SettingsServices;
class WindowServer;

// The settings window: created on the first request, kept for the life of the controller, and
// brought forward on every later one. It is not resizable: it is as high as its tallest form
// (at least 520), or as the screen where that is lower. Its position is kept with the settings
// (key "NubiSettingsFrame") and restored at the next launch.
//
// Shown while another application is active, it stays above that application's windows until
// it becomes the active window, closes, or the desktop's active window changes to a window of
// another application (the click the user makes elsewhere). 0.3 seconds after each request it
// is activated again if it is visible but still not active.
//
//     settingsWindow.show();   // the tray menu's "Settings…"
class SettingsWindowController : public QObject
{
    Q_OBJECT

public:
    // A controller over `model` and `services`, which outlive it (the program's assembly owns
    // all three); `windows` tells the desktop's active window.
    SettingsWindowController(SettingsModel &model, SettingsServices &services, WindowServer &windows);
    ~SettingsWindowController() override;

    // Creates the window if needed, then presents it at the next turn of the event loop (so a
    // request from a menu runs after the menu has closed). Main thread.
    void show();
    // Brings the window forward now (nothing before it exists).
    void present();
    // Back to the normal level; stops watching for clicks elsewhere. Harmless when repeated.
    void dropFloating();

    // The window, once created.
    QWidget *window() const { return m_window; }
    NubiSettingsView *view() const { return m_view; }
    bool isFloating() const { return m_floating; }

    static inline const QString frameKey = Settings::settingsFrame.key();
    static constexpr double rekeyDelay = 0.3;
    static constexpr double activeWindowPollInterval = 0.25;
    // What the window's frame takes of the screen's height above its content.
    static constexpr int titleBarAllowance = 48;

private:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void createWindow();
    void fitToContent();
    void rekey();
    void setFloating(bool floating);
    void pollActiveWindow();
    // The desktop's active window; absent when it cannot be read.
    std::optional<quint64> activeDesktopWindow() const;
    void saveFrame();

    SettingsModel &m_model;
    SettingsServices &m_services;
    WindowServer &m_windows;
    QPointer<QWidget> m_window;
    NubiSettingsView *m_view = nullptr;
    bool m_floating = false;
    std::optional<quint64> m_activeAtPresentation;
    TaskHandle m_activeWindowWatch;
    TaskHandle m_frameSave;
};

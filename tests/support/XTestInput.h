#pragma once

// Real pointer and keyboard input for desktop tests (dtst_*), through the X server's test
// extension: what reaches the programs is what a user's mouse and keyboard would send. And the
// pop-up windows (menus, tooltips) a program shows, as the X server has them.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <sys/types.h>

namespace XTestInput {

// The shown pop-up windows (override-redirect top levels: menus, tooltips) of process `pid`,
// in root coordinates.
inline QList<QRect> popupWindows(pid_t pid)
{
    QList<QRect> found;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    if (pidAtom != None && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable
                || !attributes.override_redirect)
                continue;
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data)
                    == Success
                && data && items == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long *>(data)) == pid)
                found.append(QRect(attributes.x, attributes.y, attributes.width, attributes.height));
            if (data)
                XFree(data);
        }
    }
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return found;
}

// Whether another program holds the pointer (an open pop-up does), asked as a user's click would
// find it: by trying to take it for a moment. Empty when nothing holds it.
inline QString heldInput()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return QStringLiteral("no display");
    const Window root = DefaultRootWindow(display);
    QString held;
    const int pointer =
        XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
    if (pointer == GrabSuccess)
        XUngrabPointer(display, CurrentTime);
    else
        held = QStringLiteral("pointer");
    XCloseDisplay(display);
    return held;
}

// Presses `key` while `modifier` (Control_L, Alt_L) is held, on the real keyboard.
inline void keyWith(const char *modifier, const char *key)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const KeyCode held = XKeysymToKeycode(display, XStringToKeysym(modifier));
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
    XTestFakeKeyEvent(display, held, 1, CurrentTime);
    XTestFakeKeyEvent(display, code, 1, CurrentTime);
    XTestFakeKeyEvent(display, code, 0, CurrentTime);
    XTestFakeKeyEvent(display, held, 0, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

} // namespace XTestInput
// Xlib's macros would rename names used by the code that includes this.
#undef Success
#undef None
#undef Bool
#undef Status
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Unsorted

namespace XTestInput {

// Moves the pointer to `to` (root coordinates).
inline void moveTo(const QPoint &to)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XTestFakeMotionEvent(display, -1, to.x(), to.y(), CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

// Presses button `button` (1 left, 3 right) at `from`, moves in a few steps to `to` and releases
// it there: a click when they are equal, else a drag.
inline void pressMoveRelease(const QPoint &from, const QPoint &to, unsigned button = 1)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XTestFakeMotionEvent(display, -1, from.x(), from.y(), CurrentTime);
    XFlush(display);
    QTest::qWait(100);
    XTestFakeButtonEvent(display, button, 1, CurrentTime);
    XFlush(display);
    QTest::qWait(60);
    if (from != to) {
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            XTestFakeMotionEvent(display, -1, p.x(), p.y(), CurrentTime);
            XFlush(display);
            QTest::qWait(40);
        }
        QTest::qWait(200);
    }
    XTestFakeButtonEvent(display, button, 0, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

inline void click(const QPoint &at, unsigned button = 1) { pressMoveRelease(at, at, button); }

// Presses and releases the key with that X keysym name ("Escape", "Return").
inline void key(const char *keysymName)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display, code, 1, CurrentTime);
    XTestFakeKeyEvent(display, code, 0, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

} // namespace XTestInput

#include "X11Keystrokes.h"

#include "X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

namespace {

struct KeyChord
{
    KeySym key;
    bool control = false;
    bool alt = false;
};

KeyChord chordOf(Keystroke keystroke)
{
    switch (keystroke) {
    case Keystroke::GoToFolder: return {XK_l, true};
    case Keystroke::Return: return {XK_Return};
    case Keystroke::Escape: return {XK_Escape};
    case Keystroke::ShowRecent: return {XK_r, false, true};
    case Keystroke::ShowHome: return {XK_Home, false, true};
    case Keystroke::CaretRight: return {XK_Right};
    }
    return {NoSymbol};
}

} // namespace

X11Keystrokes::X11Keystrokes(X11Display *display)
    : m_display(display ? display->connection() : nullptr)
{
}

X11Keystrokes::~X11Keystrokes()
{
    if (m_watch)
        XCloseDisplay(m_watch);
}

void X11Keystrokes::watchUserKeys(bool on)
{
    if (!m_display || on == m_watching)
        return;
    if (on && !m_watchTried) {
        m_watchTried = true;
        m_watch = XOpenDisplay(DisplayString(m_display));
        int event = 0, error = 0, major = 2, minor = 0;
        if (m_watch
            && (!XQueryExtension(m_watch, "XInputExtension", &m_xiOpcode, &event, &error)
                || XIQueryVersion(m_watch, &major, &minor) != Success)) {
            XCloseDisplay(m_watch);
            m_watch = nullptr;
        }
    }
    if (!m_watch)
        return;
    // Each press is told once, by the master keyboard it went through.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on)
        XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(m_watch, DefaultRootWindow(m_watch), &mask, 1);
    // What was pressed before (or is still on its way from an earlier watch) is not counted.
    XSync(m_display, False);
    m_watching = on;
    readPresses();
    m_pressesSeen = 0;
    m_pressesPosted = 0;
}

void X11Keystrokes::readPresses()
{
    XSync(m_watch, False);
    while (XPending(m_watch) > 0) {
        XEvent event;
        XNextEvent(m_watch, &event);
        if (event.type == GenericEvent && event.xcookie.extension == m_xiOpcode
            && event.xcookie.evtype == XI_RawKeyPress)
            ++m_pressesSeen;
    }
}

std::optional<int> X11Keystrokes::userKeyPresses()
{
    if (!m_watch || !m_watching)
        return std::nullopt;
    // The keys posted here are taken in by the server before the presses are read.
    XSync(m_display, False);
    readPresses();
    return std::max(0, m_pressesSeen - m_pressesPosted);
}

bool X11Keystrokes::post(Keystroke keystroke)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!m_display || !XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor))
        return false;
    const KeyChord chord = chordOf(keystroke);
    const KeyCode key = chord.key == NoSymbol ? 0 : XKeysymToKeycode(m_display, chord.key);
    if (key == 0)
        return false;
    const KeyCode modifier = XKeysymToKeycode(m_display, chord.control ? XK_Control_L : XK_Alt_L);
    const bool withModifier = chord.control || chord.alt;
    if (m_watching)
        m_pressesPosted += withModifier ? 2 : 1;
    if (withModifier)
        XTestFakeKeyEvent(m_display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key, False, CurrentTime);
    if (withModifier)
        XTestFakeKeyEvent(m_display, modifier, False, CurrentTime);
    XFlush(m_display);
    return true;
}

#include "X11Keystrokes.h"

#include "X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QList>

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
    : m_source(display)
    , m_display(display ? display->connection() : nullptr)
{
}

X11Keystrokes::~X11Keystrokes() { releaseKeyboard(); }

bool X11Keystrokes::grab()
{
    return XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync, CurrentTime)
        == GrabSuccess;
}

bool X11Keystrokes::holdKeyboard()
{
    if (m_held)
        return true;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!m_display || !XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor))
        return false;
    // Keys left over from a hold before are not the user's of this one.
    m_source->takeKeyEvents();
    m_held = grab();
    return m_held;
}

void X11Keystrokes::releaseKeyboard()
{
    if (!m_held)
        return;
    m_held = false;
    XUngrabKeyboard(m_display, CurrentTime);
    // Every key the server gave us up to the ungrab, in the order typed, to the focused window.
    const QList<X11Display::KeyEvent> keys = m_source->takeKeyEvents();
    for (const X11Display::KeyEvent &key : keys)
        XTestFakeKeyEvent(m_display, key.code, key.press ? True : False, CurrentTime);
    XFlush(m_display);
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
    // Under a hold the keystroke would come back to us: the grab is let go for it. The test
    // extension delivers the keys before the server reads the next request, the grab again.
    if (m_held)
        XUngrabKeyboard(m_display, CurrentTime);
    if (withModifier)
        XTestFakeKeyEvent(m_display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key, False, CurrentTime);
    if (withModifier)
        XTestFakeKeyEvent(m_display, modifier, False, CurrentTime);
    if (m_held && !grab()) {
        // Another program took the keyboard meanwhile: the keys kept so far go out now.
        m_held = true;
        releaseKeyboard();
    }
    XFlush(m_display);
    return true;
}

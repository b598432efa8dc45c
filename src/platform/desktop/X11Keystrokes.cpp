#include "X11Keystrokes.h"

#include "X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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
    if (withModifier)
        XTestFakeKeyEvent(m_display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key, False, CurrentTime);
    if (withModifier)
        XTestFakeKeyEvent(m_display, modifier, False, CurrentTime);
    XFlush(m_display);
    return true;
}

#include "X11Keystrokes.h"

#include "X11Display.h"

bool X11Keystrokes::post(Keystroke keystroke)
{
    if (!m_display)
        return false;
    switch (keystroke) {
    case Keystroke::GoToFolder: return m_display->postKey("l", true);
    case Keystroke::Return: return m_display->postKey("Return", false);
    case Keystroke::Escape: return m_display->postKey("Escape", false);
    case Keystroke::ShowRecent: return m_display->postKey("r", false, true);
    case Keystroke::ShowHome: return m_display->postKey("Home", false, true);
    case Keystroke::CaretRight: return m_display->postKey("Right", false);
    }
    return false;
}

#include "X11Keystrokes.h"

#include "X11Display.h"

bool X11Keystrokes::post(Keystroke keystroke)
{
    X11Display *display = X11Display::shared();
    if (!display)
        return false;
    switch (keystroke) {
    case Keystroke::GoToFolder: return display->postKey("l", true);
    case Keystroke::Return: return display->postKey("Return", false);
    case Keystroke::Escape: return display->postKey("Escape", false);
    case Keystroke::ShowRecent: return display->postKey("r", false, true);
    case Keystroke::ShowHome: return display->postKey("Home", false, true);
    case Keystroke::CaretRight: return display->postKey("Right", false);
    }
    return false;
}

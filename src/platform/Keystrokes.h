#pragma once

#include <optional>

// Synthetic keystrokes for the application that has the keyboard focus (the frontmost one: the
// companion's panel never takes the focus). Main thread only.
enum class Keystroke {
    GoToFolder, // the focused file dialog's own "type a location" keystroke
    Return,
    Escape,     // closes a pop-up the dialog left open (never posted without one)
    ShowRecent, // a GTK file chooser's way back to its Recent view (Alt+R)
    ShowHome,   // a GTK file chooser's way to the home folder (Alt+Home), from Recent as well
    CaretRight, // moves a text field's caret; closes a completion list inside a GTK 4 entry
};

// The desktop's keystrokes are made by main() and handed to what posts them.
class Keystrokes
{
public:
    virtual ~Keystrokes() = default;

    // Posts the key-down and key-up of the keystroke; false when it could not be posted.
    virtual bool post(Keystroke keystroke) = 0;

    // The user's own keys: from watchUserKeys(true) on, every key pressed on the keyboard but
    // those posted here is counted, up to the moment userKeyPresses() is asked (what the window
    // system has taken in by then, whether or not the focused application has read it yet).
    // None where the window system cannot tell; watching again starts the count from zero.
    virtual void watchUserKeys(bool on) { (void)on; }
    virtual std::optional<int> userKeyPresses() { return std::nullopt; }
};

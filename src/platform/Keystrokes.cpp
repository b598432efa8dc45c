#include "Keystrokes.h"

namespace {

class NoKeystrokes final : public Keystrokes
{
public:
    bool post(Keystroke) override { return false; }
};

NoKeystrokes &noKeystrokes()
{
    static NoKeystrokes none;
    return none;
}

Keystrokes *g_current = nullptr;

} // namespace

Keystrokes &Keystrokes::current() { return g_current ? *g_current : noKeystrokes(); }

void Keystrokes::setCurrent(Keystrokes *keystrokes)
{
    g_current = keystrokes == &noKeystrokes() ? nullptr : keystrokes;
}

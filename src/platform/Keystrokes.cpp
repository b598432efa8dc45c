/*
 * Supplies the fallback whose post() always returns false, from one static instance.
 */
#include "Keystrokes.h"

namespace {

class NoKeystrokes final : public Keystrokes
{
public:
    bool post(Keystroke) override { return false; }
};

} // namespace

Keystrokes &Keystrokes::none()
{
    static NoKeystrokes none;
    return none;
}

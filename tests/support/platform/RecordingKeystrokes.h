#pragma once

#include "Keystrokes.h"

#include <QList>

#include <functional>
#include <utility>

// Keystrokes for tests: recorded, and handed to an optional handler that plays the dialog's
// part (moving the focus to a field, navigating).
class RecordingKeystrokes final : public Keystrokes
{
public:
    using Handler = std::function<void(Keystroke)>;

    bool post(Keystroke keystroke) override
    {
        m_posted.append(keystroke);
        if (m_handler)
            m_handler(keystroke);
        return true;
    }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // The keyboard can be held (off by default, as where the window system does not allow it).
    // The user's keys typed while it is held (type()) take effect when the hold ends, in order.
    bool holdKeyboard() override
    {
        if (m_holdable && !m_held)
            ++m_holds;
        m_held = m_holdable;
        return m_held;
    }
    void releaseKeyboard() override
    {
        if (!m_held)
            return;
        m_held = false;
        for (const std::function<void()> &key : std::exchange(m_typedWhileHeld, {}))
            key();
    }
    bool isKeyboardHeld() const override { return m_held; }
    void setHoldable(bool holdable) { m_holdable = holdable; }
    int holds() const { return m_holds; }
    // A key the user types: its effect now, or when the hold ends.
    void type(const std::function<void()> &effect)
    {
        if (m_held)
            m_typedWhileHeld.append(effect);
        else
            effect();
    }
    QList<Keystroke> posted() const { return m_posted; }
    int count(Keystroke keystroke) const { return int(m_posted.count(keystroke)); }
    void clear() { m_posted.clear(); }

private:
    QList<Keystroke> m_posted;
    Handler m_handler;
    bool m_holdable = false;
    bool m_held = false;
    int m_holds = 0;
    QList<std::function<void()>> m_typedWhileHeld;
};

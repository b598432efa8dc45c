#pragma once

#include "Keystrokes.h"

#include <QList>

#include <functional>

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

    // The user's keys, counted while watched (off by default, as where the window system cannot
    // tell them): pressUserKey() is the user pressing one.
    void watchUserKeys(bool on) override
    {
        if (on == m_watching)
            return;
        m_watching = on;
        m_userKeys = 0;
    }
    std::optional<int> userKeyPresses() override
    {
        if (!m_countsUserKeys || !m_watching)
            return std::nullopt;
        return m_userKeys;
    }
    void setCountsUserKeys(bool counts) { m_countsUserKeys = counts; }
    void pressUserKey() { ++m_userKeys; }
    QList<Keystroke> posted() const { return m_posted; }
    int count(Keystroke keystroke) const { return int(m_posted.count(keystroke)); }
    void clear() { m_posted.clear(); }

private:
    QList<Keystroke> m_posted;
    Handler m_handler;
    bool m_countsUserKeys = false;
    bool m_watching = false;
    int m_userKeys = 0;
};

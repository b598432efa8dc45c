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
    QList<Keystroke> posted() const { return m_posted; }
    int count(Keystroke keystroke) const { return int(m_posted.count(keystroke)); }
    void clear() { m_posted.clear(); }

private:
    QList<Keystroke> m_posted;
    Handler m_handler;
};

#pragma once

#include <atomic>

// The one object of an interface that the whole process uses. The program's assembly makes it
// and installs it (in the order its parts need each other) and takes it out again before it is
// destroyed; a test installs its own double for the lifetime of a Scope. Until one is installed,
// current() hands out `Interface::none()`, an object that does nothing (and holds nothing).
//
//     class Clipboard : public ProcessWide<Clipboard> { ...; static Clipboard &none(); };
//     ClipboardScope scope(&fakeClipboard);          // using ClipboardScope = Clipboard::Scope;
//
// Any thread may read current(); installing is for the main thread, while no other thread runs
// work that reads it.
template<class Interface>
class ProcessWide
{
public:
    static Interface &current()
    {
        Interface *installed = s_installed.load(std::memory_order_acquire);
        return installed ? *installed : Interface::none();
    }
    // Installs `object` (not owned); nullptr puts the inert default back.
    static void setCurrent(Interface *object)
    {
        s_installed.store(object == &Interface::none() ? nullptr : object, std::memory_order_release);
    }

    // Installs an object for its own lifetime and puts back what was installed before.
    class Scope
    {
    public:
        explicit Scope(Interface *object)
            : m_previous(s_installed.load(std::memory_order_acquire))
        {
            setCurrent(object);
        }
        ~Scope() { setCurrent(m_previous); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        Interface *m_previous;
    };

protected:
    ProcessWide() = default;
    ~ProcessWide() = default;

private:
    static inline std::atomic<Interface *> s_installed = nullptr;
};

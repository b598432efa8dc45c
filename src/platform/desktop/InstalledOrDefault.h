#pragma once

// The implementation of a desktop service the program uses: `Default`, made on first use, until
// another is installed (not owned; nullptr restores the default). Tests install recording
// ones. Main thread only.
template<typename Interface, typename Default>
class InstalledOrDefault
{
public:
    static Interface &get()
    {
        static Default fallback;
        return s_installed ? *s_installed : fallback;
    }
    static void install(Interface *installed) { s_installed = installed; }

private:
    static inline Interface *s_installed = nullptr;
};

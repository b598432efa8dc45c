#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// Isolates a test from the user's files and from every other test in one line:
//     TestEnvironment env;
// points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at folders inside a fresh
// temporary folder and resets every shared object and test hook (resetSharedState()), so the
// next UserDefaults::standard() reads and writes there and the next sharedDirTree() is a new
// tree. Like the program's assembly, it installs a cloud store on the data folder and a
// tagged-item query over the home folder for its lifetime. The destructor restores the
// variables, resets everything again and takes its own objects out, and the folder is removed.
// Create it before the code under test first touches settings or paths, one per test function
// (init/cleanup) where the test installs fakes: tests never reset anything themselves.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString home() const;
    QString configHome() const;
    QString dataHome() const;
    QString cacheHome() const;
    // The folder of the user-defaults files ($XDG_CONFIG_HOME/trovel-nubi).
    QString defaultsDirectory() const;

    // Drops the shared objects (the tree, the volume events that feed it, the settings
    // synchronisation, the standard stores), forgets the remembered state of the foundation
    // (path liveness, special folders, Favorites, modal state, drawn folders, text tags) and
    // takes out every replacement a test installed (probes, hooks, inline work). Main thread;
    // nothing may still hold nodes of the old tree's views.
    static void resetSharedState();

    // Drops the shared tree alone, for a test of what happens without one.
    static void dropSharedTree();
    // Forgets the Favorites folder, as when it could not be made at launch.
    static void forgetFavoritesFolder();
    // Takes out injected volume probes and the path prober, and lets the volume handling work
    // off the main thread again: for a test that runs on the machine's own mounts.
    static void useRealVolumeFacts();

private:
    void setVariable(const char *name, const QString &value);

    struct Installed;

    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
    std::unique_ptr<Installed> m_installed;
};

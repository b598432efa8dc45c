#pragma once

#include "DirTree.h"
#include "FoundationMemory.h"
#include "ModalState.h"
#include "MonitorPathIndex.h"
#include "PreferencesSync.h"
#include "ScriptedVolumeChecks.h"
#include "UserDefaults.h"
#include "VolumeEvents.h"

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
// temporary folder and resets every shared object and test hook (resetSharedState()), so
// UserDefaults::standard() is a store of its own that reads and writes there and the next
// sharedDirTree() is a new tree. Like the program's assembly, it installs a cloud store on the data folder and a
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

    // Drops the shared objects (the tree, the volume events and the tagged-item query that feed
    // it, the settings synchronisation, the standard store and the cloud store), forgets the
    // remembered state of the foundation (path liveness, special folders, Favorites, modal
    // state, drawn folders, text tags) and takes out every replacement a test installed (volume
    // checks, mount table, cloud store); the environment that lives gets new volume events, a
    // new tree owner, a new index of drawn folders, new volume checks and a new memory of the
    // foundation (special folders, Favorites, modal state). Main thread; nothing may still
    // hold nodes of the old tree's views.
    static void resetSharedState();

    // Drops the shared tree alone, for a test of what happens without one: the next
    // sharedDirTree() makes a new one.
    static void dropSharedTree();
    // Forgets the Favorites folder, as when it could not be made at launch.
    static void forgetFavoritesFolder();
    // Takes out an injected mount table and the scripts of volumeChecks(): for a test that runs
    // on the machine's own mounts.
    static void useRealVolumeFacts();

    // The volume checks installed while this environment lives: the system's until a test
    // scripts them, and fresh for each environment (nothing remembered of earlier tests).
    ScriptedVolumeChecks &volumeChecks() { return *m_volumeChecks; }

private:
    void renewModelObjects();
    void setVariable(const char *name, const QString &value);

    struct Installed;

    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
    // Installed while the environment lives, renewed by resetSharedState().
    std::unique_ptr<PreferencesSync::Shared> m_preferencesSync;
    std::unique_ptr<VolumeEvents> m_volumeEvents;
    std::unique_ptr<TreeOwner> m_treeOwner;
    std::unique_ptr<MonitorPathIndex> m_drawnFolders;
    std::unique_ptr<ScriptedVolumeChecks> m_volumeChecks;
    std::unique_ptr<FoundationMemory> m_memory;
    std::unique_ptr<ModalState> m_modalState;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<Installed> m_installed;
};

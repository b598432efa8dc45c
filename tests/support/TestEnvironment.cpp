#include "TestEnvironment.h"

#include "CloudKeyValueStore.h"
#include "DirTree.h"
#include "DirectoryReading.h"
#include "FileItem.h"
#include "HiddenSharesWatch.h"
#include "ModalState.h"
#include "ModuleGlobals.h"
#include "MonitorPathIndex.h"
#include "MountTable.h"
#include "PreferencesSync.h"
#include "SpecialFolders.h"
#include "TaggedItemQuery.h"
#include "UserDefaults.h"
#include "VolumeEvents.h"

#include <QDir>
#include <QFile>
#include <QList>

namespace {

// The volume checks of the environment that lives now (one at a time).
ScriptedVolumeChecks *liveVolumeChecks = nullptr;

} // namespace

TestEnvironment::TestEnvironment()
{
    const QString base = m_dir.path();
    for (const char *sub : {"home", "config", "data", "cache"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    setVariable("HOME", home());
    setVariable("XDG_CONFIG_HOME", configHome());
    setVariable("XDG_DATA_HOME", dataHome());
    setVariable("XDG_CACHE_HOME", cacheHome());
    resetSharedState();
    liveVolumeChecks = m_volumeChecks.get();
    VolumeChecks::setCurrent(liveVolumeChecks);
}

TestEnvironment::~TestEnvironment()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    resetSharedState();
    VolumeChecks::setCurrent(nullptr);
    liveVolumeChecks = nullptr;
}

void TestEnvironment::dropSharedTree() { DirTree::resetSharedForTesting(); }

void TestEnvironment::forgetFavoritesFolder() { resetFavoritesFolderForTesting(); }

void TestEnvironment::useRealVolumeFacts()
{
    MountTable::setCurrentForTesting(nullptr);
    if (liveVolumeChecks)
        liveVolumeChecks->useSystem();
}

void TestEnvironment::resetSharedState()
{
    // What feeds the tree goes before it.
    TaggedItemQuery::resetSharedForTesting();
    VolumeEvents::resetSharedForTesting();
    FileItem::setTextTagNames({});

    // Then the tree: dropping it disconnects the foundation from it (and a test may have
    // connected the foundation to something else without a tree).
    DirTree::resetSharedForTesting();
    setReloadNodesShowingPathHandler(nullptr);
    setTreeHomeDirProvider(nullptr);
    drawnItemURLs().clear();
    MonitorPathIndex::resetSharedForTesting();
    useRealVolumeFacts();

    resetSpecialFoldersForTesting();
    resetFavoritesFolderForTesting();
    ModalState::resetForTesting();

    // The synchronisation holds the stores, so it goes first. Preferences needs nothing: its
    // settings follow the standard store when it is replaced.
    PreferencesSync::resetSharedForTesting();
    CloudKeyValueStore::resetDefaultStoreForTesting();
    UserDefaults::resetStandardForTesting();
}

QString TestEnvironment::home() const { return m_dir.path() + QStringLiteral("/home"); }
QString TestEnvironment::configHome() const { return m_dir.path() + QStringLiteral("/config"); }
QString TestEnvironment::dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
QString TestEnvironment::cacheHome() const { return m_dir.path() + QStringLiteral("/cache"); }
QString TestEnvironment::defaultsDirectory() const { return configHome() + QStringLiteral("/trovel-nubi"); }

void TestEnvironment::setVariable(const char *name, const QString &value)
{
    if (!m_saved.count(name))
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    qputenv(name, QFile::encodeName(value));
}

#include "TestEnvironment.h"

#include "DirItemLoading.h"
#include "DirTree.h"
#include "DirectoryReading.h"
#include "FileCloudStore.h"
#include "FileItem.h"
#include "HiddenSharesWatch.h"
#include "ModalState.h"
#include "ModuleGlobals.h"
#include "MonitorPathIndex.h"
#include "PathLiveness.h"
#include "PreferencesSync.h"
#include "SpecialFolders.h"
#include "TaggedItemQuery.h"
#include "UserDefaults.h"
#include "VolumeEvents.h"
#include "VolumeFacts.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <vector>

namespace {

// The queries of environments that ended, kept to the end of the process: a folder read still
// running on a worker may yet note a tagged item in the query it took from its environment.
std::vector<std::shared_ptr<TaggedItemQuery>> &endedQueries()
{
    static std::vector<std::shared_ptr<TaggedItemQuery>> ended;
    return ended;
}

} // namespace

// The process-wide objects of an environment, made in its folders and installed while it lives.
struct TestEnvironment::Installed
{
    ~Installed() { endedQueries().push_back(taggedItems); }

    FileCloudStore cloudStore{FileCloudStore::defaultFolder()};
    CloudKeyValueStore::Scope cloudStoreInstalled{&cloudStore};
    std::shared_ptr<TaggedItemQuery> taggedItems = std::make_shared<TaggedItemQuery>();
    TaggedItemQuery::Scope taggedItemsInstalled{taggedItems.get()};
};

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
    m_installed = std::make_unique<Installed>();
}

TestEnvironment::~TestEnvironment()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    // The settings synchronisation that holds the cloud store goes before the store.
    resetSharedState();
    m_installed.reset();
}

void TestEnvironment::dropSharedTree() { DirTree::resetSharedForTesting(); }

void TestEnvironment::forgetFavoritesFolder() { resetFavoritesFolderForTesting(); }

void TestEnvironment::useRealVolumeFacts()
{
    setVolumeProbesForTesting({}, {});
    setPathProberForTesting({});
    VolumeEvents::setRunsInlineForTesting(false);
}

void TestEnvironment::resetSharedState()
{
    // What feeds the tree goes before it.
    VolumeEvents::resetSharedForTesting();
    FileItem::setTextTagNames({});

    // Then the tree: dropping it disconnects the foundation from it (and a test may have
    // connected the foundation to something else without a tree).
    DirTree::resetSharedForTesting();
    setReloadNodesShowingPathHandler(nullptr);
    setTreeHomeDirProvider(nullptr);
    drawnItemURLs().clear();
    MonitorPathIndex::resetSharedForTesting();
    setListingHookForTesting({});
    setSyncListingHookForTesting({});
    useRealVolumeFacts();
    HiddenSharesWatch::setRunsInlineForTesting(false);

    setLinkTargetProbeForTesting({}, 0);
    setProgramStarterForTesting({});
    resetSpecialFoldersForTesting();
    resetPathLivenessForTesting();
    resetFavoritesFolderForTesting();
    ModalState::resetForTesting();

    // The synchronisation holds the stores, so it goes first. Preferences needs nothing: its
    // settings follow the standard store when it is replaced.
    PreferencesSync::resetSharedForTesting();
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

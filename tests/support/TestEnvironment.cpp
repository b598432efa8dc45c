#include "TestEnvironment.h"

#include "CloudKeyValueStore.h"
#include "DirTree.h"
#include "DirectoryReading.h"
#include "FileCloudStore.h"
#include "FileItem.h"
#include "FoundationMemory.h"
#include "ModalState.h"
#include "ModuleGlobals.h"
#include "MonitorPathIndex.h"
#include "PreferencesSync.h"
#include "SpecialFolders.h"
#include "TaggedItemQuery.h"
#include "UserDefaults.h"
#include "VolumeEvents.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <mutex>
#include <vector>

namespace {

// The environment that lives now (one at a time).
TestEnvironment *liveEnvironment = nullptr;

// Installs `next` (none when null), then ends the object it replaces (main-thread objects).
template<class T>
void install(std::unique_ptr<T> &slot, std::unique_ptr<T> next)
{
    T::setCurrent(next.get());
    slot = std::move(next);
}

// Objects other threads read, kept until the test program ends once they are replaced: a worker
// of the test before (a folder read noting a tagged item, a volume probe) may still reach them.
std::vector<std::shared_ptr<void>> &keptToTheEnd()
{
    static auto *kept = new std::vector<std::shared_ptr<void>>; // reachable until the end
    return *kept;
}

// The same as install() for an object other threads read: the one replaced is kept to the end.
template<class T>
void installKeepingOld(std::unique_ptr<T> &slot, std::unique_ptr<T> next)
{
    T::setCurrent(next.get());
    if (slot)
        keptToTheEnd().push_back(std::shared_ptr<T>(std::move(slot)));
    slot = std::move(next);
}

// Takes the standard store out (putting `next` in its place, or none) and closes it; it is kept to
// the end, like the objects above, and stops following its folder so that the stores of many tests
// do not pile up file watchers.
void installDefaults(std::unique_ptr<UserDefaults> &slot, std::unique_ptr<UserDefaults> next)
{
    UserDefaults::setCurrent(next.get());
    if (slot) {
        slot->close();
        keptToTheEnd().push_back(std::shared_ptr<UserDefaults>(std::move(slot)));
    }
    slot = std::move(next);
}

} // namespace

// The process-wide objects of an environment, made in its folders and installed while it lives.
struct TestEnvironment::Installed
{
    ~Installed() { keptToTheEnd().push_back(taggedItems); }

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
    liveEnvironment = this;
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
    // What feeds the tree ends before it; ending the tree disconnects the foundation from it.
    install(m_preferencesSync, {});
    install(m_volumeEvents, {});
    install(m_treeOwner, {});
    installKeepingOld(m_drawnFolders, {});
    installKeepingOld(m_volumeChecks, {});
    installKeepingOld(m_memory, {});
    installKeepingOld(m_modalState, {});
    liveEnvironment = nullptr;
    // The settings synchronisation that holds the cloud store went above, before the store.
    resetSharedState();
    installDefaults(m_defaults, {});
    m_installed.reset();
}

void TestEnvironment::renewModelObjects()
{
    // The synchronisation holds the stores: the one ending lets go of them before they go.
    install(m_preferencesSync, std::make_unique<PreferencesSync::Shared>());
    install(m_volumeEvents, std::make_unique<VolumeEvents>());
    install(m_treeOwner, std::make_unique<TreeOwner>());
    installKeepingOld(m_drawnFolders, std::make_unique<MonitorPathIndex>());
    installKeepingOld(m_volumeChecks, std::make_unique<ScriptedVolumeChecks>());
    installKeepingOld(m_memory, std::make_unique<FoundationMemory>());
    installKeepingOld(m_modalState, std::make_unique<ModalState>());
}

void TestEnvironment::dropSharedTree()
{
    if (liveEnvironment)
        install(liveEnvironment->m_treeOwner, std::make_unique<TreeOwner>());
}

void TestEnvironment::forgetFavoritesFolder()
{
    FoundationMemory &memory = FoundationMemory::current();
    std::lock_guard guard(memory.lock);
    memory.favoritesFolder.reset();
}

void TestEnvironment::useRealVolumeFacts()
{
    if (liveEnvironment)
        liveEnvironment->m_volumeChecks->useSystem();
}

void TestEnvironment::resetSharedState()
{
    // What feeds the tree goes before it.
    FileItem::setTextTagNames({});

    // Then the volume events, the tree, the drawn folders, the volume checks and what the
    // foundation remembers (special folders, Favorites, modal state), new ones in their place:
    // ending the tree disconnects the foundation from it (and a test may have connected the
    // foundation to something else without a tree).
    if (liveEnvironment)
        liveEnvironment->renewModelObjects();
    setReloadNodesShowingPathHandler(nullptr);
    setTreeHomeDirProvider(nullptr);
    drawnItemURLs().clear();
    useRealVolumeFacts();

    // The synchronisation, which holds the stores, went above. Preferences needs nothing: its
    // settings follow the standard store when it is replaced. A new store reads the folder
    // afresh, as at a new launch.
    if (liveEnvironment) {
        installDefaults(
            liveEnvironment->m_defaults,
            std::make_unique<UserDefaults>(UserDefaults::standardDomain(), UserDefaults::defaultDirectory()));
    }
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

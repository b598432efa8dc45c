/*
 * Lists folders with entries merged in from elsewhere (extra trash folders, system applications,
 * cloud containers), and finds and starts a terminal at a folder. Paths computed once go through
 * once(), which stores them in the installed FoundationMemory. The tree's home comes from an
 * installable provider, else the homePath setting, else the account's home. Listings go through
 * contentsOfDirectory, which reads raw entries and turns them into local URLs. Terminal opening
 * resolves an argument list from the setting or the default terminal, adds a known terminal's
 * folder option, and starts it through the installed ProgramStarter, retrying without the folder.
 */
#include "SpecialFolders.h"

#include "DesktopEntry.h"
#include "DirectoryReader.h"
#include "DirectoryReading.h"
#include "FileNames.h"
#include "FileSystem.h"
#include "FoundationMemory.h"
#include "Preferences.h"
#include "ProgramStarter.h"
#include "UserDefaults.h"
#include "XdgDirectories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <mutex>

namespace {

// The tree's Home folder, when a tree is there to say it (setTreeHomeDirProvider).
struct HomeProvider
{
    std::mutex lock;
    std::function<QString()> provider;
};

HomeProvider &homeProvider()
{
    static HomeProvider *home = new HomeProvider; // read by workers until the process ends
    return *home;
}

// Computes a value once, remembered in the installed FoundationMemory.
template<typename T, typename Make>
T once(std::optional<T> FoundationMemory::*member, Make make)
{
    // The value is made outside the lock, so first calls racing on different threads may each run
    // make(). The first to store wins, and every caller returns that stored value. A stored value
    // is never replaced, even if what make() reads changes later.
    FoundationMemory &values = FoundationMemory::current();
    {
        std::lock_guard guard(values.lock);
        if (values.*member)
            return *(values.*member);
    }
    T value = make();
    std::lock_guard guard(values.lock);
    if (!(values.*member))
        values.*member = value;
    return *(values.*member);
}

QUrl directoryUrl(const QString &path)
{
    return QUrl::fromLocalFile(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
}

bool exists(const QString &path) { return FileSystem::exists(path); }

// The entries of one folder as URLs, folders in directory form; hidden entries included.
FileResult<QList<QUrl>> contentsOfDirectory(const QString &path)
{
    QList<QUrl> urls;
    // The root already ends in '/', so "/" plus "etc" gives "/etc" rather than "//etc"; "/home"
    // gives "/home/etc".
    const QString prefix = path == QLatin1String("/") ? path : path + QLatin1Char('/');
    const int error = DirectoryReader::forEach(path, [&](const DirectoryReader::EntryView &entry) {
        // A leading U+FEFF is part of the name, not a byte-order mark.
        QStringDecoder strict(QStringDecoder::Utf8,
                              QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        // Each name is decoded alone and statelessly; a name that is not valid UTF-8 is skipped
        // rather than listed under a mangled path.
        const QString name = strict.decode(QByteArrayView(entry.name, qsizetype(entry.nameLength)));
        if (strict.hasError())
            return true;
        const QString child = prefix + name;
        urls.append(entry.type == DirectoryReader::Directory ? directoryUrl(child) : QUrl::fromLocalFile(child));
        return true;
    });
    // A reading error drops the entries gathered so far and hands back the error number.
    if (error != 0)
        return FileResult<QList<QUrl>>::failure(error);
    return urls;
}

const QHash<QString, QString> &appNameForICloudContainerTable()
{
    // Maps a container's derived identifier to the desktop-file id to look up instead; identifiers
    // not listed are used as they are.
    static const QHash<QString, QString> table{
        {QStringLiteral("com.apple.Keynote"), QStringLiteral("com.apple.iWork.Keynote")},
        {QStringLiteral("com.apple.Pages"), QStringLiteral("com.apple.iWork.Pages")},
        {QStringLiteral("com.apple.Numbers"), QStringLiteral("com.apple.iWork.Numbers")},
        {QStringLiteral("com.apple.Playgrounds"), QStringLiteral("com.apple.PlaygroundsMac")},
        {QStringLiteral("com.apple.iMovie"), QStringLiteral("com.apple.iMovieApp")},
        {QStringLiteral("is.workflow.my.workflows"), QStringLiteral("com.apple.shortcuts")},
    };
    return table;
}

bool startProgram(const QStringList &arguments, const QString &workingDirectory)
{
    return ProgramStarter::current().start(arguments, workingDirectory);
}

// The terminals known by name, and how each is told the folder to open at besides its working
// directory: an option that takes the folder joined to it ("…="), one followed by the folder as
// the next argument, or none (it opens at the folder it is started in).
struct KnownTerminal
{
    const char *program;
    const char *folderOption;
};

// The order is a preference: defaultTerminalPath takes the first of these found on PATH.
constexpr KnownTerminal knownTerminals[] = {
    {"gnome-terminal", "--working-directory="},
    {"konsole", "--workdir"},
    {"xfce4-terminal", "--working-directory="},
    {"mate-terminal", "--working-directory="},
    {"lxterminal", "--working-directory="},
    {"qterminal", "--workdir"},
    {"tilix", "--working-directory="},
    {"terminator", "--working-directory="},
    {"alacritty", "--working-directory"},
    {"kitty", "--directory"},
    {"foot", "--working-directory="},
    {"wezterm", nullptr},
    {"xterm", nullptr},
    {"urxvt", "-cd"},
};

const KnownTerminal *knownTerminal(const QString &programName)
{
    for (const KnownTerminal &terminal : knownTerminals) {
        if (programName == QLatin1String(terminal.program))
            return &terminal;
    }
    return nullptr;
}

// The known terminal that `program` (a name or a path) finally runs: followed through PATH and
// symbolic links (the system's x-terminal-emulator choice), a distribution's ".wrapper" script
// taken for the terminal it wraps.
const KnownTerminal *knownTerminalRun(const QString &program)
{
    const QString found = Launcher::findExecutable(program);
    if (found.isEmpty())
        return nullptr;
    // The name as found is tried first, then the end of its symbolic-link chain. For example,
    // /usr/bin/x-terminal-emulator resolving to …/gnome-terminal.wrapper gives gnome-terminal.
    for (const QString &path : {found, QFileInfo(found).canonicalFilePath()}) {
        QString name = QFileInfo(path).fileName();
        if (name.endsWith(QLatin1String(".wrapper")))
            name.chop(int(qstrlen(".wrapper")));
        if (const KnownTerminal *terminal = knownTerminal(name))
            return terminal;
    }
    return nullptr;
}

// `command` told to open at `folder`: a known terminal called by its own name gets its folder
// option right after the program (before options that take the rest of the line).
QStringList withFolderOption(QStringList command, const QString &folder)
{
    // Matches only the first argument's own file name, with no link following, so a terminal
    // reached through another name gets only its working directory. Requires a non-empty command.
    const KnownTerminal *terminal = knownTerminal(QFileInfo(command.constFirst()).fileName());
    if (!terminal || !terminal->folderOption || folder.isEmpty())
        return command;
    const QString option = QLatin1String(terminal->folderOption);
    const QStringList told =
        option.endsWith(QLatin1Char('=')) ? QStringList{option + folder} : QStringList{option, folder};
    // For {"/usr/bin/konsole", "-e", "top"} and "/tmp" this gives {"/usr/bin/konsole",
    // "--workdir", "/tmp", "-e", "top"}; an option ending in "=" becomes the single argument
    // "--working-directory=/tmp".
    return command.mid(0, 1) + told + command.mid(1);
}

// The argument list that starts the terminal application at `path`: a desktop entry's command,
// or the executable itself; nothing for anything else.
std::optional<QStringList> terminalCommand(const QString &path)
{
    // A desktop entry that does not load yields nothing, not the file itself.
    if (path.endsWith(QLatin1String(".desktop"))) {
        if (auto entry = DesktopEntry::load(path))
            return entry->commandLine();
        return std::nullopt;
    }
    const QFileInfo info(path);
    // An executable file is started as the sole argument, with no options.
    if (info.isFile() && info.isExecutable())
        return QStringList{path};
    return std::nullopt;
}

} // namespace

QString treeHomeDir()
{
    // The provider is copied under the lock and called after the lock is released. A slow provider
    // therefore does not block setTreeHomeDirProvider, and a provider that installs another does
    // not deadlock on the non-recursive mutex.
    std::function<QString()> provider;
    {
        HomeProvider &home = homeProvider();
        std::lock_guard guard(home.lock);
        provider = home.provider;
    }
    if (provider)
        return provider();
    const QVariant homePath = UserDefaults::standard().object(Settings::homePath.key());
    // Only a non-empty string counts; a missing key, another type or "" falls back to the
    // account's home. Unlike the provider's answer, the setting is cleaned, so "/data//me/"
    // becomes "/data/me".
    if (homePath.typeId() == QMetaType::QString && !homePath.toString().isEmpty())
        return QDir::cleanPath(homePath.toString());
    return XdgDirectories::home();
}

void setTreeHomeDirProvider(std::function<QString()> provider)
{
    HomeProvider &home = homeProvider();
    std::lock_guard guard(home.lock);
    // An empty function removes the provider, since treeHomeDir tests it before calling.
    home.provider = std::move(provider);
}

std::optional<QString> trashFolderPath()
{
    return once(&FoundationMemory::trashFolderPath,
                [] { return std::optional<QString>(QDir::cleanPath(XdgDirectories::trashFilesPath())); });
}

QStringList iCloudTrashPaths()
{
    return once(&FoundationMemory::iCloudTrashPaths, [] {
        // The tree's home at the first call is kept; a provider or homePath installed later does
        // not move these paths.
        const QString home = treeHomeDir();
        return QStringList{
            QDir::cleanPath(home + QStringLiteral("/Library/Mobile Documents/.Trash")),
            QDir::cleanPath(home + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs/.Trash"))};
    });
}

QString cloudStoragePath()
{
    // Based on the account's home, not treeHomeDir, so a changed homePath leaves it alone.
    return once(&FoundationMemory::cloudStoragePath,
                [] { return QDir::cleanPath(XdgDirectories::home() + QStringLiteral("/Library/CloudStorage")); });
}

QString iCloudDriveRootPath()
{
    // Not remembered: it follows treeHomeDir on each call, and contentsWithSpecialFolders compares
    // folders against it.
    return QDir::cleanPath(treeHomeDir() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs"));
}

QList<QUrl> extraTrashDirectories()
{
    QList<QUrl> folders;
    for (const QString &path : iCloudTrashPaths()) {
        const QUrl url = directoryUrl(path);
        // Only existing folders are kept, in the order of iCloudTrashPaths.
        if (isDirectoryURL(url))
            folders.append(url);
    }
    const FileResult<QList<QUrl>> providers = contentsOfDirectory(cloudStoragePath());
    // Each entry under cloud storage is taken as a provider; its ".Trash" is added only when it is
    // a folder.
    for (const QUrl &provider : providers.value()) {
        const QUrl trash = directoryUrl(plainPath(provider) + QStringLiteral("/.Trash"));
        if (isDirectoryURL(trash))
            folders.append(trash);
    }
    return folders;
}

FileResult<QList<QUrl>> contentsWithSpecialFolders(const QUrl &folder)
{
    FileResult<QList<QUrl>> own = contentsOfDirectory(plainPath(folder));
    if (!own)
        return own;
    QList<QUrl> urls = own.take();
    // Cleaned so that "/Applications/" and "/Applications" both match the comparisons below.
    const QString path = QDir::cleanPath(folder.path());

    const std::optional<QString> trash = trashFolderPath();
    // The trash merge does not depend on containersInICloud; the extra trash folders' entries
    // follow the folder's own.
    if (trash && *trash == path) {
        for (const QUrl &extra : extraTrashDirectories())
            urls += contentsOfDirectory(plainPath(extra)).value();
        return urls;
    }
    if (!containersInICloudSetting())
        return urls;

    if (path == QLatin1String("/Applications")) {
        FileResult<QList<QUrl>> system = contentsOfDirectory(QStringLiteral("/System/Applications"));
        // A failure reading the system folder fails the whole listing, with that error.
        if (!system)
            return system;
        const QString utilities = QStringLiteral("/System/Applications/Utilities");
        // Utilities is left out here because it is merged into /Applications/Utilities instead.
        for (const QUrl &url : system.value()) {
            if (plainPath(url) != utilities)
                urls.append(url);
        }
    } else if (path == QLatin1String("/Applications/Utilities")) {
        FileResult<QList<QUrl>> system = contentsOfDirectory(QStringLiteral("/System/Applications/Utilities"));
        if (!system)
            return system;
        urls += system.value();
    } else if (path == iCloudDriveRootPath()) {
        const QString root = path;
        // The parent of the drive root holds one folder per container. Each container except the
        // root contributes its Documents folder when that is a folder.
        const QString mobileDocuments = QFileInfo(root).path();
        FileResult<QList<QUrl>> containers = contentsOfDirectory(mobileDocuments);
        if (!containers)
            return containers;
        for (const QUrl &container : containers.value()) {
            const QString containerPath = plainPath(container);
            if (containerPath == root)
                continue;
            const QString documents = containerPath + QStringLiteral("/Documents");
            if (isDirectoryURL(directoryUrl(documents)))
                urls.append(directoryUrl(documents));
        }
        const std::shared_ptr<UserDefaults> finder = UserDefaults::forDomain(QStringLiteral("com.apple.finder"));
        const std::pair<const char *, const char *> rows[] = {{"FXICloudDriveDesktop", "Desktop"},
                                                              {"FXICloudDriveDocuments", "Documents"}};
        for (const auto &[key, name] : rows) {
            const QVariant value = finder ? finder->object(QLatin1String(key)) : QVariant();
            // Only a Bool true counts; a missing domain, a missing key or another type skips that
            // row.
            if (value.typeId() != QMetaType::Bool || !value.toBool())
                continue;
            const QString homeFolder = treeHomeDir() + QLatin1Char('/') + QLatin1String(name);
            // A home Desktop or Documents folder is added when it exists and the drive root has no
            // entry of that name, so the same name is not listed twice.
            if (isDirectoryURL(directoryUrl(homeFolder)) && !exists(root + QLatin1Char('/') + QLatin1String(name)))
                urls.append(directoryUrl(homeFolder));
        }
    }
    return urls;
}

std::optional<QString> appNameForICloudContainer(const QString &containerName)
{
    // Ten uppercase letters or digits followed by '~' at the start are removed first, then a
    // leading "iCloud~". So "ABCDE12345~iCloud~org~demo~notes" becomes "org~demo~notes", and with
    // '~' turned into '.', "org.demo.notes".
    static const QRegularExpression teamPrefix(QStringLiteral("^[A-Z0-9]{10}~"));
    static const QRegularExpression iCloudPrefix(QStringLiteral("^iCloud~"));
    QString identifier = containerName;
    identifier.remove(teamPrefix);
    identifier.remove(iCloudPrefix);
    identifier.replace(QLatin1Char('~'), QLatin1Char('.'));
    // Identifiers in the table are swapped for their entry; others are looked up as they are.
    identifier = appNameForICloudContainerTable().value(identifier, identifier);

    const std::optional<QString> path = DesktopEntry::pathForId(identifier);
    if (!path)
        return std::nullopt;
    const std::optional<DesktopEntry> entry = DesktopEntry::load(*path);
    // An entry that does not load or has an empty Name= gives nothing.
    if (!entry || entry->name.isEmpty())
        return std::nullopt;
    return entry->name;
}

bool appOpensFolders(const QUrl &appUrl)
{
    if (!appUrl.isLocalFile())
        return false;
    const QString path = plainPath(appUrl);
    if (path.endsWith(QLatin1String(".desktop"))) {
        const std::optional<DesktopEntry> entry = DesktopEntry::load(path);
        return entry && entry->opensFolders();
    }
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable())
        return false;
    // Any one desktop entry naming this executable that opens folders is enough.
    for (const DesktopEntry &entry : DesktopEntry::entriesForExecutable(path)) {
        if (entry.opensFolders())
            return true;
    }
    return false;
}

QString defaultTerminalPath()
{
    return once(&FoundationMemory::defaultTerminalPath, [] {
        // A path is answered even when nothing on PATH matches, so callers always get a program to
        // try and learn of its absence only when starting it.
        const QString preferred = QStringLiteral("/usr/bin/x-terminal-emulator");
        const QFileInfo info(preferred);
        if (info.isFile() && info.isExecutable())
            return preferred;
        for (const KnownTerminal &terminal : knownTerminals) {
            const QString found = Launcher::findExecutable(QLatin1String(terminal.program));
            if (!found.isEmpty())
                return found;
        }
        return preferred;
    });
}

bool terminalOpensAtFolder(const QString &path)
{
    // Applications that open folders count first. Otherwise the command's first argument must lead
    // to a known terminal, by name, link or wrapper.
    if (appOpensFolders(QUrl::fromLocalFile(path)))
        return true;
    const std::optional<QStringList> command = terminalCommand(path);
    return command && knownTerminalRun(command->constFirst());
}

TerminalOpening openInTerminal(const QUrl &folder)
{
    const QVariant setting = UserDefaults::standard().object(Settings::terminalAppPath.key());
    // A non-string value reads as empty and falls back to the default.
    QString application = setting.typeId() == QMetaType::QString ? setting.toString() : QString();
    std::optional<QStringList> command = application.isEmpty() ? std::nullopt : terminalCommand(application);
    if (!command) {
        application = defaultTerminalPath();
        // The default itself may be neither executable nor a desktop entry; it is still tried as a
        // bare one-argument command.
        command = terminalCommand(application).value_or(QStringList{application});
    }
    const QString path = plainPath(folder);
    // First try: the folder as the working directory and, for a known terminal, its folder option
    // too.
    if (startProgram(withFolderOption(*command, path), path))
        return {TerminalOpening::Outcome::AtFolder, application};
    // The folder could not be entered or the start failed: open the terminal by itself.
    if (startProgram(*command, QString()))
        return {TerminalOpening::Outcome::Elsewhere, application};
    // Both starts failed; application still names the program that was tried.
    return {TerminalOpening::Outcome::NotStarted, application};
}

/*
 * Builds the tree's starting node from the showHome preference and announces each property change
 * both before and after the stored value moves.
 */
#include "States.h"

#include "DirTree.h"
#include "Preferences.h"
#include "SectionIds.h"

#include <QCoreApplication>

namespace {

DirItemPtr initialDirectory()
{
    DirItemInit init;
    init.isFolder = true;
    if (Preferences::value(Settings::showHome)) {
        QString home = sharedDirTree().homeDir.toLocalFile();
        // Drops every trailing slash but keeps a lone "/", so a home of "/home/u/" gives the path
        // "/home/u".
        while (home.size() > 1 && home.endsWith('/'))
            home.chop(1);
        init.path = home;
        init.prefix = QStringLiteral("home:");
        init.name = QCoreApplication::translate("Localizable", "Home");
        init.nodeType = SectionId::home;
        init.children = QList<DirItemPtr>();
    } else {
        init.path = QStringLiteral("/");
    }
    return DirItem::make(init);
}

} // namespace

States::States(QObject *parent)
    : States(initialDirectory(), parent)
{
}

States::States(DirItemPtr currDir, QObject *parent)
    : QObject(parent)
    , m_currDir(std::move(currDir))
{
}

void States::setCurrDir(const DirItemPtr &dir)
{
    // The will-change signal carries the new value while currDir() still returns the old one, so
    // observers can compare the two.
    emit currDirWillChange(dir);
    m_currDir = dir;
    emit currDirChanged();
}

void States::setReplacePath(const QString &path)
{
    emit replacePathWillChange(path);
    m_replacePath = path;
    emit replacePathChanged();
}

void States::setShowAccessWarning(bool show)
{
    emit showAccessWarningWillChange(show);
    m_showAccessWarning = show;
    emit showAccessWarningChanged();
}

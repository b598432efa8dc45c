#pragma once

// What the folder tree benchmarks share: an offscreen application, generated folders, and a
// Home root loaded straight into the shared tree (no background loading to wait for).

#include "BenchFolder.h"
#include "DirItem.h"
#include "DirTree.h"
#include "TreeViewController.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

namespace bench {

// The benchmarks draw into offscreen windows unless a platform was chosen: a real display
// would measure the compositor too.
inline void preferOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// A tree made as the program's panel makes it: in companion mode and registered with the shared
// tree, so that the model's changes reach it and the loads its drawn rows ask for are kept (a load
// asked for by drawing is dropped when no registered view has the row's parent open).
inline std::shared_ptr<TreeViewController> makeRegisteredTree()
{
    auto controller = TreeViewController::create(sharedDirTree().allData, &DirItem::children, nullptr);
    controller->setCompanionMode(true);
    controller->registerWithTree();
    return controller;
}

// Makes `path` with `folders` empty subfolders "folder N" and `files` empty files "file N.txt".
inline void makeFolders(const QString &path, int folders, int files = 0)
{
    QDir().mkpath(path);
    for (int i = 0; i < folders; ++i)
        QDir().mkdir(path + QStringLiteral("/folder %1").arg(i));
    for (int i = 0; i < files; ++i)
        makeFile(QFile::encodeName(path + QStringLiteral("/file %1.txt").arg(i)));
}

inline DirItemPtr childNamed(const DirItemPtr &parent, const QString &name)
{
    if (parent->children()) {
        for (const DirItemPtr &child : *parent->children()) {
            if (child->description() == name)
                return child;
        }
    }
    return nullptr;
}

// Makes `home` the shared tree's only root, a Home section, and loads its children.
inline DirItemPtr loadHome(const QString &home)
{
    DirItemInit init;
    init.path = home;
    init.prefix = QStringLiteral("home:");
    init.nodeType = QStringLiteral("home");
    init.name = QStringLiteral("Home");
    const DirItemPtr node = DirItem::make(init);
    DirTree &tree = sharedDirTree();
    tree.allData = {node};
    populateDirSync(tree.allData, node->idText());
    return node;
}

// The child `name` of `parent`, with its own children loaded; none (and a message) when it is
// missing.
inline DirItemPtr loadChild(const DirItemPtr &parent, const QString &name)
{
    const DirItemPtr child = childNamed(parent, name);
    if (!child) {
        std::fprintf(stderr, "the folder \"%s\" did not load\n", qPrintable(name));
        return nullptr;
    }
    populateDirSync(sharedDirTree().allData, child->idText());
    return child;
}

} // namespace bench

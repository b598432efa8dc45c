// The yardstick of the start-up benchmark: the least a Qt program that shows folders does, a
// QTreeView on a QFileSystemModel of the home folder. At its event loop's first turn it writes
// one line to standard error, as Trovel Nubi's debug log does at its own.

#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QFileSystemModel model;
    model.setRootPath(QDir::homePath());
    QTreeView view;
    view.setModel(&model);
    view.setRootIndex(model.index(QDir::homePath()));
    view.show();
    QTimer::singleShot(0, [] { std::fputs("bare tree: the event loop's first turn\n", stderr); });
    return QApplication::exec();
}

// The front window of the front-window benchmark: an ordinary Qt window, not a dialog, showing
// many rows, as a user's own program would while the companion runs beside it.
//   rows_window rows N   a window holding a table of N rows (three columns) and a button row
//   rows_window tree N   a bare tree view as the window itself, N nodes (100 per parent, expanded)
// The window's title is its first argument followed by " window".

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace {

std::unique_ptr<QWidget> rowsWindow(QStandardItemModel &model, int rows)
{
    model.setColumnCount(3);
    model.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Kind")});
    for (int row = 0; row < rows; ++row) {
        model.appendRow({new QStandardItem(QStringLiteral("Row %1").arg(row)),
                         new QStandardItem(QString::number(row * 17 % 9973)),
                         new QStandardItem(QStringLiteral("item"))});
    }
    auto window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    auto *table = new QTableView;
    table->setModel(&model);
    layout->addWidget(table);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(new QPushButton(QStringLiteral("Refresh")));
    buttons->addWidget(new QPushButton(QStringLiteral("Close")));
    layout->addLayout(buttons);
    return window;
}

std::unique_ptr<QWidget> treeWindow(QStandardItemModel &model, int nodes)
{
    constexpr int perParent = 100;
    QStandardItem *root = model.invisibleRootItem();
    for (int made = 0; made < nodes;) {
        auto *parent = new QStandardItem(QStringLiteral("Group %1").arg(made / perParent));
        root->appendRow(parent);
        ++made;
        for (int i = 0; i < perParent - 1 && made < nodes; ++i, ++made)
            parent->appendRow(new QStandardItem(QStringLiteral("Node %1").arg(made)));
    }
    auto view = std::make_unique<QTreeView>();
    view->setModel(&model);
    view->expandAll();
    return view;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString kind = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("rows");
    const int count = std::max(1, argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10000);
    QStandardItemModel model;
    std::unique_ptr<QWidget> window =
        kind == QLatin1String("tree") ? treeWindow(model, count) : rowsWindow(model, count);
    window->setWindowTitle(kind + QStringLiteral(" window"));
    window->resize(700, 800);
    window->show();
    window->activateWindow();
    return QApplication::exec();
}

/*
 * Builds scripted accessibility trees shaped like three kinds of file dialog, all from chained
 * AXNode builders. Each function first fills flat lists (path-bar buttons, sidebar rows, table
 * cells), then nests them inside unnamed groups and returns one root node. No state is kept
 * between calls, so every call returns a new tree.
 */
#include "DialogTrees.h"

#include <QDir>

namespace {

// Wraps `children` in a Group with no title; stacking these calls gives the depth of unnamed
// containers the dialogs have.
AXNode group(const QList<AXNode> &children) { return AXNode(AXRole::Group).children(children); }

} // namespace

AXNode gtkFileChooser(const GtkChooserOptions &options)
{
    // The path bar: one toggle button per folder, deepest first, the shown one checked.
    QList<AXNode> pathBar;
    // Cleaning and skipping empty pieces turns "/home/u/docs/" into home, u, docs; an empty folder
    // gives no parts, so the path bar then holds only the root and the two arrow buttons.
    const QStringList parts = QDir::cleanPath(options.folder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Counts down so the deepest folder comes first; only i == size-1, the first one appended, is
    // checked. For home, u, docs the order is docs (checked), u, home.
    for (qsizetype i = parts.size() - 1; i >= 0; --i)
        pathBar << AXNode(AXRole::CheckBox).title(parts[i]).value(i == parts.size() - 1);
    pathBar << AXNode(AXRole::CheckBox).title(QStringLiteral("File System Root")).value(false);
    pathBar << AXNode(AXRole::Button).title(QStringLiteral("Up Path"));
    pathBar << AXNode(AXRole::Button).title(QStringLiteral("Down Path"));

    QList<AXNode> places;
    // Each place is a Row whose label sits three groups deep, beside an image and an "Unmount"
    // button.
    for (const char *place : {"Home", "Desktop", "Other Locations"}) {
        places << AXNode(AXRole::Row)
                      .children({group({group({group({
                          AXNode(AXRole::Image),
                          AXNode(AXRole::StaticText).value(QString::fromUtf8(place)),
                          AXNode(AXRole::Button).description(QStringLiteral("Unmount")),
                      })})})});
    }

    // The table is a flat list of cells with no Row nodes: four header cells, then four cells per
    // file, so a reader must take the cells in fours.
    QList<AXNode> table;
    for (const char *header : {"Name", "Size", "Type", "Modified"})
        table << AXNode(AXRole::Cell).title(QString::fromUtf8(header));
    for (const QString &name : options.files) {
        // The name cell nests an image and a titled cell, so the file name is one level below the
        // table's child.
        table << AXNode(AXRole::Cell).children({AXNode(AXRole::Image), AXNode(AXRole::Cell).title(name)});
        table << AXNode(AXRole::Cell).title(QStringLiteral("0 bytes"));
        table << AXNode(AXRole::Cell).title(QStringLiteral("Text"));
        table << AXNode(AXRole::Cell).children({AXNode(AXRole::Cell).title(QStringLiteral("08:27"))});
    }

    QList<AXNode> widget;
    // In Save mode the name field comes before the split group in `widget` and has a settable
    // Value.
    if (options.save) {
        widget << group({group({
            AXNode(AXRole::TextField)
                .id(QStringLiteral("saveAsNameTextField"))
                .value(QStringLiteral("newfile.txt"))
                .settable(AXAttribute::Value),
            AXNode(AXRole::StaticText).value(QStringLiteral("Name:")),
        })});
    }
    widget << group(
        {AXNode(AXRole::SplitGroup)
             .children({
                 AXNode(AXRole::ScrollArea)
                     .title(QStringLiteral("Places"))
                     .children({
                         group({AXNode(AXRole::List).children(places)}),
                     }),
                 group({
                     group({group({group(pathBar)}), AXNode(AXRole::CheckBox).title(QStringLiteral("Create Folder"))}),
                     group({group({group({AXNode(AXRole::ScrollArea)
                                              .children({
                                                  AXNode(AXRole::Table).title(QStringLiteral("Files")).children(table),
                                                  AXNode(AXRole::ScrollBar),
                                              })})})}),
                 }),
             })});
    // An empty group stands before the file-type filter, whose value is an empty string.
    widget << group({group({}),
                     group({AXNode(AXRole::PopUpButton)
                                .description(QStringLiteral("Select which types of files are shown"))
                                .value(QString())})});

    AXNode window(AXRole::Window);
    window.title(options.save ? QStringLiteral("Save File") : QStringLiteral("Open File"))
        .frame(QRectF(420, 150, 802, 625))
        .windowNumber(0x1200007);
    // The identifier is set only when `identified` is true, so trees of an unrecognised chooser
    // carry none.
    if (options.identified)
        window.id(options.save ? QStringLiteral("save-panel") : QStringLiteral("open-panel"));
    if (!options.folder.isEmpty())
        window.document(QUrl::fromLocalFile(options.folder).toString(QUrl::FullyEncoded));
    // Cancel comes before OK inside the button group; the two are marked only by isCancel and
    // isDefault.
    window.children({
        group({
            group(widget),
            group({group({
                AXNode(AXRole::Button).title(QStringLiteral("Cancel")).isCancel(),
                AXNode(AXRole::Button).title(QStringLiteral("OK")).isDefault(),
            })}),
        }),
    });
    return window;
}

AXNode qtFileDialog(const QString &folder, const QStringList &files, bool withDocument)
{
    QList<AXNode> listItems;
    QList<AXNode> treeCells;
    // After these four header cells, each file adds four more: its name, an untitled size cell,
    // "Folder" and a fixed date.
    for (const char *header : {"Name", "Size", "Type", "Date Modified"})
        treeCells << AXNode(AXRole::Cell).title(QString::fromUtf8(header));
    for (const QString &name : files) {
        // The same names appear twice, as Rows of the list and as cells of the outline, and both
        // containers carry the title "Files".
        listItems << AXNode(AXRole::Row).title(name);
        treeCells << AXNode(AXRole::Cell).title(name) << AXNode(AXRole::Cell)
                  << AXNode(AXRole::Cell).title(QStringLiteral("Folder"))
                  << AXNode(AXRole::Cell).title(QStringLiteral("14 Dec 2026 08:27:59"));
    }

    AXNode dialog(AXRole::Window);
    dialog.title(QStringLiteral("Qt Open Test")).frame(QRectF(478, 254, 624, 412)).windowNumber(0x1400003);
    if (withDocument)
        dialog.document(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));
    // The "Look in:" pop-up holds the folder as both its title and its value, and its list has a
    // single row for it.
    dialog.children({
        AXNode(AXRole::StaticText).title(QStringLiteral("Look in:")),
        AXNode(AXRole::PopUpButton)
            .title(folder)
            .value(folder)
            .children({
                AXNode(AXRole::List).children({AXNode(AXRole::Row).title(folder)}),
            }),
        AXNode(AXRole::Button).title(QStringLiteral("Back")),
        AXNode(AXRole::Button).title(QStringLiteral("Parent Directory")),
        AXNode(AXRole::SplitGroup)
            .children({
                group({group({
                    group({AXNode(AXRole::List).title(QStringLiteral("Files")).children(listItems)}),
                    group({AXNode(AXRole::Outline).title(QStringLiteral("Files")).children(treeCells)}),
                })}),
                AXNode(AXRole::List)
                    .title(QStringLiteral("Sidebar"))
                    .description(QStringLiteral("List of places and bookmarks"))
                    .children({AXNode(AXRole::Row).title(QStringLiteral("Computer"))}),
            }),
        AXNode(AXRole::StaticText).title(QStringLiteral("File name:")),
        AXNode(AXRole::TextField).title(QStringLiteral("File name:")).value(QString()).settable(AXAttribute::Value),
        group({
            AXNode(AXRole::Button).title(QStringLiteral("Open")).isDefault(),
            AXNode(AXRole::Button).title(QStringLiteral("Cancel")).isCancel(),
        }),
        AXNode(AXRole::StaticText).title(QStringLiteral("Files of type:")),
        AXNode(AXRole::PopUpButton).value(QStringLiteral("All Files (*)")),
    });
    return dialog;
}

AXNode listingDialog(const QString &popUpName, const QList<QUrl> &items, const QString &role)
{
    QList<AXNode> rows;
    for (const QUrl &url : items)
        rows << AXNode(AXRole::Row).children({AXNode(AXRole::Cell).url(url)});
    QList<AXNode> children;
    // The pop-up's group is added only for a non-empty name, so without one the scroll area is the
    // first child.
    if (!popUpName.isEmpty())
        children << group({AXNode(AXRole::PopUpButton).value(popUpName)});
    children << AXNode(AXRole::ScrollArea).children({AXNode(AXRole::Outline).children(rows)});
    children << AXNode(AXRole::Button).title(QStringLiteral("Cancel")).isCancel();
    children << AXNode(AXRole::Button).title(QStringLiteral("Open")).isDefault();
    // `role` sets the root's role; the default is a Window.
    return AXNode(role).children(children);
}

#include "DialogTrees.h"

#include <QDir>

namespace {

AXNode group(const QList<AXNode> &children)
{
    return AXNode(QStringLiteral("AXGroup")).children(children);
}

} // namespace

AXNode gtkFileChooser(const GtkChooserOptions &options)
{
    // The path bar: one toggle button per folder, deepest first, the shown one checked.
    QList<AXNode> pathBar;
    const QStringList parts = QDir::cleanPath(options.folder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = parts.size() - 1; i >= 0; --i)
        pathBar << AXNode(QStringLiteral("AXCheckBox")).title(parts[i]).value(i == parts.size() - 1);
    pathBar << AXNode(QStringLiteral("AXCheckBox")).title(QStringLiteral("File System Root")).value(false);
    pathBar << AXNode(QStringLiteral("AXButton")).title(QStringLiteral("Up Path"));
    pathBar << AXNode(QStringLiteral("AXButton")).title(QStringLiteral("Down Path"));

    QList<AXNode> places;
    for (const char *place : {"Home", "Desktop", "Other Locations"}) {
        places << AXNode(QStringLiteral("AXRow")).children({group({group({group({
                      AXNode(QStringLiteral("AXImage")),
                      AXNode(QStringLiteral("AXStaticText")).value(QString::fromUtf8(place)),
                      AXNode(QStringLiteral("AXButton")).description(QStringLiteral("Unmount")),
                  })})})});
    }

    QList<AXNode> table;
    for (const char *header : {"Name", "Size", "Type", "Modified"})
        table << AXNode(QStringLiteral("AXCell")).title(QString::fromUtf8(header));
    for (const QString &name : options.files) {
        table << AXNode(QStringLiteral("AXCell")).children({AXNode(QStringLiteral("AXImage")),
                                                           AXNode(QStringLiteral("AXCell")).title(name)});
        table << AXNode(QStringLiteral("AXCell")).title(QStringLiteral("0 bytes"));
        table << AXNode(QStringLiteral("AXCell")).title(QStringLiteral("Text"));
        table << AXNode(QStringLiteral("AXCell")).children({AXNode(QStringLiteral("AXCell")).title(QStringLiteral("08:27"))});
    }

    QList<AXNode> widget;
    if (options.save) {
        widget << group({group({
            AXNode(QStringLiteral("AXTextField"))
                .id(QStringLiteral("saveAsNameTextField"))
                .value(QStringLiteral("newfile.txt"))
                .settable(QStringLiteral("AXValue")),
            AXNode(QStringLiteral("AXStaticText")).value(QStringLiteral("Name:")),
        })});
    }
    widget << group({AXNode(QStringLiteral("AXSplitGroup")).children({
        AXNode(QStringLiteral("AXScrollArea")).title(QStringLiteral("Places")).children({
            group({AXNode(QStringLiteral("AXList")).children(places)}),
        }),
        group({
            group({group({group(pathBar)}), AXNode(QStringLiteral("AXCheckBox")).title(QStringLiteral("Create Folder"))}),
            group({group({group({AXNode(QStringLiteral("AXScrollArea")).children({
                AXNode(QStringLiteral("AXTable")).title(QStringLiteral("Files")).children(table),
                AXNode(QStringLiteral("AXScrollBar")),
            })})})}),
        }),
    })});
    widget << group({group({}), group({AXNode(QStringLiteral("AXPopUpButton"))
                                           .description(QStringLiteral("Select which types of files are shown"))
                                           .value(QString())})});

    AXNode window(QStringLiteral("AXWindow"));
    window.title(options.save ? QStringLiteral("Save File") : QStringLiteral("Open File"))
        .frame(QRectF(420, 150, 802, 625))
        .windowNumber(0x1200007);
    if (options.identified)
        window.id(options.save ? QStringLiteral("save-panel") : QStringLiteral("open-panel"));
    if (!options.folder.isEmpty())
        window.document(QUrl::fromLocalFile(options.folder).toString(QUrl::FullyEncoded));
    window.children({
        group({
            group(widget),
            group({group({
                AXNode(QStringLiteral("AXButton")).title(QStringLiteral("Cancel")).isCancel(),
                AXNode(QStringLiteral("AXButton")).title(QStringLiteral("OK")).isDefault(),
            })}),
        }),
    });
    return window;
}

AXNode qtFileDialog(const QString &folder, const QStringList &files, bool withDocument)
{
    QList<AXNode> listItems;
    QList<AXNode> treeCells;
    for (const char *header : {"Name", "Size", "Type", "Date Modified"})
        treeCells << AXNode(QStringLiteral("AXCell")).title(QString::fromUtf8(header));
    for (const QString &name : files) {
        listItems << AXNode(QStringLiteral("AXRow")).title(name);
        treeCells << AXNode(QStringLiteral("AXCell")).title(name) << AXNode(QStringLiteral("AXCell"))
                  << AXNode(QStringLiteral("AXCell")).title(QStringLiteral("Folder"))
                  << AXNode(QStringLiteral("AXCell")).title(QStringLiteral("14 Dec 2026 08:27:59"));
    }

    AXNode dialog(QStringLiteral("AXWindow"));
    dialog.title(QStringLiteral("Qt Open Test")).frame(QRectF(478, 254, 624, 412)).windowNumber(0x1400003);
    if (withDocument)
        dialog.document(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));
    dialog.children({
        AXNode(QStringLiteral("AXStaticText")).title(QStringLiteral("Look in:")),
        AXNode(QStringLiteral("AXPopUpButton")).title(folder).value(folder).children({
            AXNode(QStringLiteral("AXList")).children({AXNode(QStringLiteral("AXRow")).title(folder)}),
        }),
        AXNode(QStringLiteral("AXButton")).title(QStringLiteral("Back")),
        AXNode(QStringLiteral("AXButton")).title(QStringLiteral("Parent Directory")),
        AXNode(QStringLiteral("AXSplitGroup")).children({
            group({group({
                group({AXNode(QStringLiteral("AXList")).title(QStringLiteral("Files")).children(listItems)}),
                group({AXNode(QStringLiteral("AXOutline")).title(QStringLiteral("Files")).children(treeCells)}),
            })}),
            AXNode(QStringLiteral("AXList"))
                .title(QStringLiteral("Sidebar"))
                .description(QStringLiteral("List of places and bookmarks"))
                .children({AXNode(QStringLiteral("AXRow")).title(QStringLiteral("Computer"))}),
        }),
        AXNode(QStringLiteral("AXStaticText")).title(QStringLiteral("File name:")),
        AXNode(QStringLiteral("AXTextField")).title(QStringLiteral("File name:")).value(QString()).settable(QStringLiteral("AXValue")),
        group({
            AXNode(QStringLiteral("AXButton")).title(QStringLiteral("Open")).isDefault(),
            AXNode(QStringLiteral("AXButton")).title(QStringLiteral("Cancel")).isCancel(),
        }),
        AXNode(QStringLiteral("AXStaticText")).title(QStringLiteral("Files of type:")),
        AXNode(QStringLiteral("AXPopUpButton")).value(QStringLiteral("All Files (*)")),
    });
    return dialog;
}

AXNode listingDialog(const QString &popUpName, const QList<QUrl> &items, const QString &role)
{
    QList<AXNode> rows;
    for (const QUrl &url : items)
        rows << AXNode(QStringLiteral("AXRow")).children({AXNode(QStringLiteral("AXCell")).url(url)});
    QList<AXNode> children;
    if (!popUpName.isEmpty())
        children << group({AXNode(QStringLiteral("AXPopUpButton")).value(popUpName)});
    children << AXNode(QStringLiteral("AXScrollArea")).children({AXNode(QStringLiteral("AXOutline")).children(rows)});
    children << AXNode(QStringLiteral("AXButton")).title(QStringLiteral("Cancel")).isCancel();
    children << AXNode(QStringLiteral("AXButton")).title(QStringLiteral("Open")).isDefault();
    return AXNode(role).children(children);
}

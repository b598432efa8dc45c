#pragma once

#include "ProcessWide.h"

#include <QList>
#include <QString>
#include <QUrl>

class QMimeData;

// The desktop's clipboard, as the tree's Copy commands fill it.
class Clipboard : public ProcessWide<Clipboard>
{
public:
    virtual ~Clipboard() = default;

    // Replaces the clipboard's content with files: their URLs, `text` as plain text (a file's
    // name), and the list that file managers paste as a copy.
    virtual void setFiles(const QList<QUrl> &urls, const QString &text) = 0;
    // Replaces the clipboard's content with plain text.
    virtual void setText(const QString &text) = 0;

    // Keeps nothing: what current() hands out until the desktop layers install the desktop's.
    static Clipboard &none();

    // The MIME data of setFiles(): "text/uri-list", "text/plain" and
    // "x-special/gnome-copied-files" ("copy", then one URL a line). The caller owns it.
    static QMimeData *filesMimeData(const QList<QUrl> &urls, const QString &text);
};

#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class QMimeData;

// The desktop's clipboard, as the tree's Copy commands fill it.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    // Replaces the clipboard's content with files: their URLs, `text` as plain text (a file's
    // name), and the list that file managers paste as a copy.
    virtual void setFiles(const QList<QUrl> &urls, const QString &text) = 0;
    // Replaces the clipboard's content with plain text.
    virtual void setText(const QString &text) = 0;

    // The clipboard the program uses: the system's until another is installed.
    static Clipboard &current();
    // Installs `clipboard` (not owned); nullptr restores the system's.
    static void setCurrent(Clipboard *clipboard);

    // The MIME data of setFiles(): "text/uri-list", "text/plain" and
    // "x-special/gnome-copied-files" ("copy", then one URL a line). The caller owns it.
    static QMimeData *filesMimeData(const QList<QUrl> &urls, const QString &text);
};

// The clipboard of the desktop session (QGuiApplication's).
class SystemClipboard final : public Clipboard
{
public:
    void setFiles(const QList<QUrl> &urls, const QString &text) override;
    void setText(const QString &text) override;
};

// A clipboard for tests: remembers what was put on it last.
class RecordingClipboard final : public Clipboard
{
public:
    void setFiles(const QList<QUrl> &urls, const QString &text) override;
    void setText(const QString &text) override;

    QList<QUrl> urls; // empty after setText()
    QString text;
    int writes = 0;
};

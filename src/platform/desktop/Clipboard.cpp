/*
 * Chooses the clipboard in use through InstalledOrDefault, with SystemClipboard as the fallback,
 * and builds the MIME data that SystemClipboard hands to Qt; RecordingClipboard keeps the last
 * write and counts writes instead.
 */
#include "Clipboard.h"

#include "InstalledOrDefault.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

Clipboard &Clipboard::current() { return InstalledOrDefault<Clipboard, SystemClipboard>::get(); }

void Clipboard::setCurrent(Clipboard *clipboard) { InstalledOrDefault<Clipboard, SystemClipboard>::install(clipboard); }

QMimeData *Clipboard::filesMimeData(const QList<QUrl> &urls, const QString &text)
{
    auto *data = new QMimeData;
    data->setUrls(urls);
    data->setText(text);
    // Two files give "copy", a newline, the first URL, a newline and the second URL, with no
    // trailing newline; toEncoded keeps each URL percent-encoded.
    QByteArray copied("copy");
    for (const QUrl &url : urls)
        copied += '\n' + url.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    return data;
}

void SystemClipboard::setFiles(const QList<QUrl> &urls, const QString &text)
{
    // QClipboard::setMimeData takes ownership of the new data.
    QGuiApplication::clipboard()->setMimeData(filesMimeData(urls, text));
}

void SystemClipboard::setText(const QString &text) { QGuiApplication::clipboard()->setText(text); }

void RecordingClipboard::setFiles(const QList<QUrl> &newUrls, const QString &newText)
{
    urls = newUrls;
    text = newText;
    ++writes;
}

void RecordingClipboard::setText(const QString &newText)
{
    // After setText() no URLs are left, just as the system clipboard then holds only text.
    urls.clear();
    text = newText;
    ++writes;
}

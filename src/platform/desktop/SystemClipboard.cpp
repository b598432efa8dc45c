/*
 * Puts files or plain text on the application's clipboard; the clipboard takes ownership of the
 * MIME data it is given.
 */
#include "SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void SystemClipboard::setFiles(const QList<QUrl> &urls, const QString &text)
{
    QGuiApplication::clipboard()->setMimeData(filesMimeData(urls, text));
}

void SystemClipboard::setText(const QString &text) { QGuiApplication::clipboard()->setText(text); }

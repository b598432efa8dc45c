/*
 * Gives the Clipboard interface a fallback that keeps nothing, and builds the MIME data for a copy
 * of files.
 */
#include "Clipboard.h"

#include <QMimeData>

namespace {

class NoClipboard final : public Clipboard
{
public:
    void setFiles(const QList<QUrl> &, const QString &) override { }
    void setText(const QString &) override { }
};

} // namespace

Clipboard &Clipboard::none()
{
    static NoClipboard none;
    return none;
}

QMimeData *Clipboard::filesMimeData(const QList<QUrl> &urls, const QString &text)
{
    auto *data = new QMimeData;
    data->setUrls(urls);
    data->setText(text);
    QByteArray copied("copy");
    // Each encoded URL goes on its own line after "copy"; an empty list leaves just "copy".
    for (const QUrl &url : urls)
        copied += '\n' + url.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    return data;
}

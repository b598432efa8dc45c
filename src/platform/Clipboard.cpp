#include "Clipboard.h"

#include <QMimeData>

namespace {

class NoClipboard final : public Clipboard
{
public:
    void setFiles(const QList<QUrl> &, const QString &) override { }
    void setText(const QString &) override { }
};

NoClipboard &noClipboard()
{
    static NoClipboard none;
    return none;
}

Clipboard *g_current = nullptr;

} // namespace

Clipboard &Clipboard::current() { return g_current ? *g_current : noClipboard(); }

void Clipboard::setCurrent(Clipboard *clipboard) { g_current = clipboard == &noClipboard() ? nullptr : clipboard; }

QMimeData *Clipboard::filesMimeData(const QList<QUrl> &urls, const QString &text)
{
    auto *data = new QMimeData;
    data->setUrls(urls);
    data->setText(text);
    QByteArray copied("copy");
    for (const QUrl &url : urls)
        copied += '\n' + url.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    return data;
}

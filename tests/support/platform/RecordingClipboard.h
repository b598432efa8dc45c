#pragma once

#include "Clipboard.h"

// A clipboard for tests: remembers what was put on it last.
class RecordingClipboard final : public Clipboard
{
public:
    void setFiles(const QList<QUrl> &newUrls, const QString &newText) override
    {
        urls = newUrls;
        text = newText;
        ++writes;
    }
    void setText(const QString &newText) override
    {
        urls.clear();
        text = newText;
        ++writes;
    }

    QList<QUrl> urls; // empty after setText()
    QString text;
    int writes = 0;
};

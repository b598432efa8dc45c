#pragma once

#include "Clipboard.h"

// The clipboard of the desktop session (QGuiApplication's).
class SystemClipboard final : public Clipboard
{
public:
    void setFiles(const QList<QUrl> &urls, const QString &text) override;
    void setText(const QString &text) override;
};

#pragma once

#include "CompanionAppDelegate.h"

class HiddenSharesWatch;
class TextTagsWatch;
class TreeMonitor;

// What start-up starts in the program: the settings synchronisation, the Favorites folder, the
// tree's roots, the model's watchers (owned by the caller, kept past this object), the crash
// reporter and the desktop's URL handler.
class AppStartupServices final : public CompanionAppDelegate::Services
{
public:
    AppStartupServices(TreeMonitor &treeMonitor, HiddenSharesWatch &hiddenShares, TextTagsWatch &textTags)
        : m_treeMonitor(treeMonitor)
        , m_hiddenShares(hiddenShares)
        , m_textTags(textTags)
    {
    }

    void startPreferencesSync() override;
    void createFavoritesFolder() override;
    void buildCompanionRoots() override;
    std::optional<QString> startTreeMonitor() override;
    void observeNetHistory() override;
    void startTagQuery() override;
    void startCrashReporter(const CrashReporterOptions &options) override;
    void openUrl(const QUrl &url, const std::function<void(bool)> &done) override;

private:
    TreeMonitor &m_treeMonitor;
    HiddenSharesWatch &m_hiddenShares;
    TextTagsWatch &m_textTags;
};

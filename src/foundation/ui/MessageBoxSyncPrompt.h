#pragma once

#include "PreferencesSync.h"

// The first-sync question as an application-modal message box: "Pull from Synced Folder",
// "Push to Synced Folder" and "Cancel", in that order. Closing it any other way cancels.
class MessageBoxSyncPrompt : public SyncDirectionPrompt
{
public:
    Choice askFirstSyncDirection() override;
};

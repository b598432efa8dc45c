#pragma once

// A snapshot of the 15 section switches, each holding the setting of the same name read with
// its default. The tree view compares two copies to decide what to reload.
struct PreferencesCopy
{
    bool showFavorites = true;
    bool showHome = true;
    bool showHD = true;
    bool showED = true;
    bool showND = true;
    bool showRemote = true;
    bool showICloud = true;
    bool showCS = true;
    bool showRecents = true;
    bool showTags = true;
    bool showTextTags = false;
    bool showRatings = false;
    bool showSearches = false;
    bool showTrash = false;
    bool showIDevices = true;

    bool operator==(const PreferencesCopy &) const = default;
};

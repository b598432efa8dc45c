#pragma once

#include "DirItem.h"

#include <QUrl>

// Fills the roots of the shared tree once, at start-up (main thread, blocking): Home (made by the
// tree, loaded here), one root per mounted volume that can be shown (in the mount table's order),
// iCloud Drive when its folder is writable, Cloud Storage when its folder can be listed, and
// Favorites (first) when the Favorites folder can be listed; then marks the tree populated.
// Before it lists the volumes it starts following the mount table, so that no volume mounted
// meanwhile is missed.
void buildCompanionRoots();

// The root node of one mounted volume, attached to nothing, or null when the volume is not to be
// shown: not live, not a volume, neither browsable nor in a place where user volumes are mounted,
// unreadable, a dead network mount, or a share the remembered network locations hide. Any thread;
// for a network volume it may wait up to 2 seconds for the dead-mount probe and as long again for
// the readability check.
DirItemPtr companionVolumeNode(const QUrl &volumeURL);

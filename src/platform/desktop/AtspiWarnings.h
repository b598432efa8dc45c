#pragma once

// The accessibility library writes its messages through GLib's log, in the domain "dbind". One
// of its warnings comes with every GTK 4 dialog: it asks each application for its elements in
// one call ("GetItems" on /org/a11y/atspi/cache), which GTK 4 does not answer, and then reads
// them one by one as it does for any application. That warning goes to the debug log; every other
// message of the library is handled as GLib handles it. Call once, before the library is set up.
void routeAccessibilityLibraryWarnings();

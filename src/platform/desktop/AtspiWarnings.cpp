/*
 * Installs a GLib log handler for the accessibility library's domain: messages naming GetItems go
 * to the debug log, and every other message passes on to GLib's default handler.
 */
#include "AtspiWarnings.h"

#include "DebugLog.h"

#include <QString>

#include <glib.h>

#include <cstring>

namespace {

void handleLibraryMessage(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
    if (message && std::strstr(message, "GetItems")) {
        TN_DEBUG(QStringLiteral("[Accessibility] ") + QString::fromUtf8(message));
        return;
    }
    g_log_default_handler(domain, level, message, nullptr);
}

} // namespace

void routeAccessibilityLibraryWarnings()
{
    g_log_set_handler("dbind", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      handleLibraryMessage, nullptr);
}

/*
 * Turns the build-time macros into the values BuildSettings hands out; each is fixed when the
 * program is compiled.
 */
#include "BuildSettings.h"

QString BuildSettings::version() { return QStringLiteral(TROVEL_VERSION); }

QUrl BuildSettings::appcastUrl() { return QUrl(QStringLiteral(TROVEL_APPCAST_URL)); }

QString BuildSettings::reportDataSourceName() { return QStringLiteral(TROVEL_REPORT_DSN); }

QString BuildSettings::siteUrl() { return QStringLiteral(TROVEL_SITE_URL); }

QString BuildSettings::forumUrl() { return QStringLiteral(TROVEL_FORUM_URL); }

#pragma once

#include <QString>
#include <QUrl>

// Addresses fixed when the program is built (CMake cache variables of the same names, see
// src/app/CMakeLists.txt). They belong to whoever operates the services they name.
namespace BuildSettings {

QString version();              // the project's version
QUrl appcastUrl();              // TROVEL_APPCAST_URL: the update feed; empty: no update checks
QString reportDataSourceName(); // TROVEL_REPORT_DSN: where reports go; empty: kept locally only
QString siteUrl();              // TROVEL_SITE_URL: the maker's web site, base of the help links
QString forumUrl();             // TROVEL_FORUM_URL: the discussion forum

} // namespace BuildSettings

// The browser profile every window shares: named and persistent, so localStorage, IndexedDB and
// the HTTP cache survive a restart, and kept inside the application data folder.
//
// Both paths are made absolute. Qt accepts a relative one, but then every page that touches
// sessionStorage spins at 100 % CPU for ever, and the router of the web application does so when
// it is imported.
#pragma once

#include <QWebEngineProfile>

#include <filesystem>

class QWebEngineUrlSchemeHandler;

namespace dariv {

inline constexpr char kWebProfileName[] = "dariv";

// A profile named "dariv" storing under <app_data_dir>/webview and caching under
// <app_data_dir>/webview-cache, with `assets` answering our scheme. The caller owns the profile
// and must delete every page that uses it first.
QWebEngineProfile* create_web_profile(const std::filesystem::path& app_data_dir,
                                      QWebEngineUrlSchemeHandler* assets, QObject* parent = nullptr);

}  // namespace dariv

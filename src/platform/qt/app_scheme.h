// Our own URL scheme. Every page of the web application is served from dariv://localhost/, an
// origin of its own that no web site can share: the host trusts exactly this origin, and only
// pages on it get the bridge.
#pragma once

#include <QString>
#include <QUrl>

namespace dariv {

inline constexpr char kAppScheme[] = "dariv";
inline constexpr char kAppHost[] = "localhost";

// Declares the scheme to Qt WebEngine; only possible before the QApplication exists. The scheme is
// secure (pages get a secure context, which WebCrypto needs), local (web sites can neither load nor
// navigate to it) and CORS-enabled (module scripts are fetched in CORS mode).
void register_app_scheme();

// True for a URL of our origin exactly: scheme dariv, host localhost, no port and no user info.
// blob:, about: and anything else count as other origins.
bool is_app_origin(const QUrl& url);

// dariv://localhost/<page>, for a page path relative to the web root, with its query and fragment
// when it has them ("index.html?thread=t1").
QUrl app_url(const QString& page);

}  // namespace dariv

// "plugin:updater|…": the program's own updates.
//
//   check                {headers?: [[name, value]…]} → null, or {version, currentVersion, body, date}
//                        (the headers only over https or to this machine, never across a redirect to http)
//                        for a release newer than this one, which the service then remembers
//   download_and_install {} → null, after the remembered release has been installed
//
// The release manifest at the configured endpoint is JSON:
//   {"version": "1.32.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of the .minisig file>"}}}
//
// The package is downloaded into memory and its minisign signature checked against the public key
// the program was built with before a single byte of it is written anywhere; a package that does
// not verify is dropped. Neither the endpoint nor the key can be named by a page.
//
// Installing on Linux: the program updates itself only when it runs as a single-file bundle (the
// bundle's runtime names it in $APPIMAGE). The verified package is written beside the bundle and
// renamed over it, so a failure leaves the old one whole; the new one runs at the next start (the
// web application restarts the program through the process service). A program installed by the
// system's package manager is updated by that package manager, and install says so. Nothing
// downloaded is ever run by the updater itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/manifest.h"
#include "platform/services/plugins.h"

namespace dariv {

// Checks `data` against a minisign signature file (its text) and a minisign public-key file (its
// text): key id, the signature over the data (plain or BLAKE2b-prehashed), and the global
// signature over the trusted comment.
Status verify_minisign(std::string_view data, std::string_view signature_file, std::string_view public_key_file);

// -1, 0 or 1 as semantic version `a` is older than, equal to or newer than `b` (pre-releases
// before their release; build metadata ignored). Texts that are not versions compare as equal.
int compare_versions(std::string_view a, std::string_view b);

// Whether the caller's check headers (the cloud account's bearer token) may be sent to `url`: over
// https, or to this machine (127.0.0.1, localhost, [::1]). An endpoint in clear elsewhere is asked
// without them, and a redirect never takes them onto http.
bool may_carry_caller_headers(const std::string& url);

// The build's settings, with the endpoint named in $DARIV_UPDATER_ENDPOINT (when set and not empty)
// in place of the build's: a test run or a company mirror points the check at its own feed. The
// key stays the build's, so such an endpoint can announce a release but never get one installed
// that the build's key did not sign.
UpdaterSettings updater_settings_from_environment(UpdaterSettings built);

Plugin updater_plugin(UpdaterSettings settings, std::string current_version);

}  // namespace dariv

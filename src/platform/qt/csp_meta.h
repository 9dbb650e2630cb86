// The content-security policy of our HTML documents.
//
// Qt 6.4's scheme handler cannot set response headers, so the policy travels inside the document:
// a <meta http-equiv="Content-Security-Policy"> right after <head>, before any script the document
// holds, which is where Chromium starts enforcing it. Inline scripts (a <script> element without
// src) would be blocked by script-src 'self'; the build may emit a few, so each one's SHA-256 is
// added to script-src as 'sha256-<base64>'. Any script the document gains later (an injected
// element, eval, a javascript: URL) matches no hash and stays blocked.
#pragma once

#include <QByteArray>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dariv {

// The source expression 'sha256-<base64>' of each inline script in `html`, in document order and
// without duplicates. The hash is taken over the script's text exactly as written between the
// start and end tags, which is what Chromium hashes. Scripts inside comments are not scripts.
std::vector<std::string> inline_script_hashes(std::string_view html);

// `policy` with `sources` appended to its script-src directive. Without script-src, default-src
// governs scripts, so a script-src copying it is added; a policy with neither does not restrict
// scripts and is returned as it is, and so is a script-src of 'none', which must stay closed.
// Directives are rejoined with "; ".
std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string>& sources);

// The HTML document with the policy (inline scripts' hashes added) in a meta element inserted
// right after the <head> start tag; without one, after <html>, after the doctype, or at the very
// start, in that order. The policy is escaped for a double-quoted attribute. Each of `named`
// follows it as <meta name="first" content="second">, escaped the same way: settings of this run
// that a page reads before any of its scripts could ask the host.
QByteArray with_csp_meta(const QByteArray& html, std::string_view policy,
                         const std::vector<std::pair<std::string, std::string>>& named = {});

}  // namespace dariv

#include "platform/services/capability.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <boost/url/parse.hpp>

#include "platform/services/known_folders.h"

namespace dariv {

bool glob_match(std::string_view glob, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, no recursion on hostile labels.
  std::size_t g = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      mark = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g, ++t;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

const std::vector<std::string>& capability_windows() {
  static const std::vector<std::string> kWindows = {"main", "splashscreen", "compose-*", "thread-*"};
  return kWindows;
}

bool window_allowed(std::string_view label) {
  return std::any_of(capability_windows().begin(), capability_windows().end(),
                     [&](const std::string& glob) { return glob_match(glob, label); });
}

namespace {

std::filesystem::path canonical_or_self(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

bool is_within(const std::filesystem::path& p, const ScopeRoot& root) {
  auto [pi, ri] = std::mismatch(p.begin(), p.end(), root.path.begin(), root.path.end());
  if (ri != root.path.end()) {
    // "/a/b/" iterates with a trailing empty element; a root written that way still matches.
    if (!(std::next(ri) == root.path.end() && ri->empty())) return false;
  }
  if (pi == p.end()) return root.includes_itself;
  return true;
}

}  // namespace

namespace {

std::mutex g_picked_mutex;
std::vector<std::filesystem::path> g_picked;  // canonical, under g_picked_mutex

}  // namespace

void record_picked_path(const std::filesystem::path& path) {
  if (!path.is_absolute()) return;
  auto canonical = canonical_or_self(path);
  std::lock_guard lock(g_picked_mutex);
  if (std::find(g_picked.begin(), g_picked.end(), canonical) == g_picked.end()) g_picked.push_back(canonical);
}

void forget_picked_paths() {
  std::lock_guard lock(g_picked_mutex);
  g_picked.clear();
}

std::vector<ScopeRoot> file_scope(const std::filesystem::path& app_data_dir) {
  std::vector<ScopeRoot> scope;
  scope.push_back({canonical_or_self(app_data_dir), true});
  auto loaded = loaded_scope();
  if (loaded->temp) scope.push_back({*loaded->temp, true});
  if (loaded->attachments) scope.push_back({*loaded->attachments, true});
  if (loaded->home) scope.push_back({*loaded->home, false});
  for (const auto& dir : loaded->user_folders) scope.push_back({dir, false});
  // What the user picked in a dialog is read where it lies, on another disk too.
  for (const auto& root : write_scope(app_data_dir))
    if (std::none_of(scope.begin(), scope.end(), [&](const ScopeRoot& r) { return is_within(root.path, r); }))
      scope.push_back(root);
  return scope;
}

std::vector<ScopeRoot> write_scope(const std::filesystem::path& app_data_dir) {
  std::vector<ScopeRoot> scope;
  scope.push_back({canonical_or_self(app_data_dir), true});
  auto loaded = loaded_scope();
  if (loaded->app_cache) scope.push_back({*loaded->app_cache, true});
  // The program's own copies may be removed again (an account's, when it is removed), wherever the
  // session put the folder; writing new ones stays with write_private_file.
  if (loaded->attachments) scope.push_back({*loaded->attachments, true});
  for (const auto& dir : loaded->writable_folders) scope.push_back({dir, false});
  std::lock_guard lock(g_picked_mutex);
  for (const auto& picked : g_picked) scope.push_back({picked, true});
  return scope;
}

Result<ScopedPath> resolve_in_scope(std::string_view raw, const std::vector<ScopeRoot>& scope) {
  if (raw.empty()) return make_error("empty path");
  if (raw.find('\0') != std::string_view::npos) return make_error("path contains a NUL byte");
  std::filesystem::path p(raw);
  if (!p.is_absolute()) return make_error("path must be absolute: " + std::string(raw));
  for (const auto& part : p)
    if (part == "..") return make_error("path must not contain `..`: " + std::string(raw));
  // A link as the last part whose target does not exist would be followed by a write that
  // creates the target wherever it points; weakly_canonical cannot see through it, so refuse it.
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  if (!ec && std::filesystem::is_symlink(st) && !std::filesystem::exists(p, ec))
    return make_error("forbidden path: " + std::string(raw) + " is a link to nothing");
  std::filesystem::path canonical = std::filesystem::weakly_canonical(p, ec);
  if (ec) return make_error("cannot resolve " + std::string(raw) + ": " + ec.message());
  for (const auto& root : scope)
    if (is_within(canonical, root)) return ScopedPath{canonical, root.path};
  return make_error("forbidden path: " + std::string(raw));
}

Result<std::filesystem::path> check_path(std::string_view raw, const std::vector<ScopeRoot>& scope) {
  auto scoped = resolve_in_scope(raw, scope);
  if (!scoped) return make_error(scoped.error());
  return std::move(scoped->path);
}

Status check_changeable(const std::filesystem::path& canonical) {
  // Changing user-dirs.dirs (or moving the folder that holds it) would move the user folders, and
  // with them the scope, at the next start.
  for (const auto& file : loaded_scope()->scope_files)
    if (is_within(file, ScopeRoot{canonical, true}))
      return make_error("forbidden path: " + canonical.string() + " defines the file scope");
  return ok_status();
}

namespace {

// Refusals name the scheme only: a URL may carry a token in its query, and error texts end up in
// the web application's logs.
Result<std::string> scheme_of(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u) return make_error("invalid URL");
  std::string scheme(u->scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

}  // namespace

Status check_fetch_url(std::string_view url) {
  auto scheme = scheme_of(url);
  if (!scheme) return make_error(scheme.error());
  if (*scheme != "http" && *scheme != "https") return make_error("url not allowed by the scope: scheme `" + *scheme + "`");
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u->has_authority() || u->host().empty()) return make_error("invalid URL: no host");
  return ok_status();
}

Status check_opener_url(std::string_view url) {
  auto scheme = scheme_of(url);
  if (!scheme) return make_error(scheme.error());
  if (*scheme == "mailto" || *scheme == "tel") return ok_status();
  if (*scheme == "http" || *scheme == "https") return check_fetch_url(url);
  return make_error("url not allowed by the scope: scheme `" + *scheme + "`");
}

}  // namespace dariv

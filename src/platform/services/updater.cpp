/*
 * Finds, verifies and installs a newer release of the program. `check` asks the endpoints in turn
 * for a JSON manifest, picks the entry for this machine and, when its version is higher than the
 * running one, keeps the release in `pending_`; `download_and_install` starts from that, so it
 * needs an earlier `check` that found one. The package stays in memory until verify_minisign
 * accepts it, and install_bundle then swaps it in for the current bundle. Both commands run on
 * worker threads and share one UpdaterService, whose mutex guards the pending release but is not
 * held during a transfer.
 */
#include "platform/services/updater.h"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>

#include "db/db_commands.h"
#include "db/db_service.h"
#include "lib/base64.h"
#include "lib/logging.h"
#include "platform/services/capability.h"
#include "platform/services/http_plugin.h"

namespace dariv {
namespace {

// Drops empty lines and a trailing carriage return, so the fixed line indexes in verify_minisign
// count lines with text in them.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

constexpr std::size_t kKeyIdBytes = 8;

}  // namespace

// Takes the decoded text of both files. Two checks must pass with the same key: one over the data,
// one that ties the trusted comment to that signature.
Status verify_minisign(std::string_view data, std::string_view signature_file, std::string_view public_key_file) {
  // sodium_init returns 1 when the library is already set up, so a negative result alone is a
  // failure.
  if (sodium_init() < 0) return make_error("cannot start the signature check");
  // Public key: "untrusted comment: …" and base64 of "Ed" ‖ key id ‖ Ed25519 key.
  auto key_lines = lines_of(public_key_file);
  if (key_lines.size() < 2) return make_error("invalid update key");
  auto key = decode_base64(key_lines[1]);
  // The exact size, 2 + 8 + 32 = 42 bytes, is what makes the fixed offsets used for `pk` below
  // valid; the signature is held to 2 + 8 + 64 = 74 bytes for the same reason.
  if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || key->substr(0, 2) != "Ed")
    return make_error("invalid update key");
  // Signature: untrusted comment, base64 of algorithm ‖ key id ‖ signature, "trusted comment: …",
  // base64 of the global signature over signature ‖ trusted comment.
  auto sig_lines = lines_of(signature_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (sig_lines.size() < 4 || sig_lines[2].rfind(kTrusted, 0) != 0) return make_error("invalid signature");
  auto sig = decode_base64(sig_lines[1]);
  auto global = decode_base64(sig_lines[3]);
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return make_error("invalid signature");
  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return make_error("unsupported signature algorithm");
  // The key id only gives a clearer error for a wrong key; the proof is the signature check
  // further down.
  if (sig->compare(2, kKeyIdBytes, *key, 2, kKeyIdBytes) != 0)
    return make_error("the package was signed with another key");
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 2 + kKeyIdBytes);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 2 + kKeyIdBytes);
  std::string message(data);
  if (alg == "ED") {  // the signature covers the BLAKE2b-512 digest of the data
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  pk) != 0)
    return make_error("signature verification failed");
  // The global signature covers the 64 raw signature bytes, without algorithm and key id, followed
  // by the comment text without its prefix.
  std::string trusted = std::string(reinterpret_cast<const char*>(signature), crypto_sign_BYTES) +
                        sig_lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(), pk) != 0)
    return make_error("signature verification failed (trusted comment)");
  return ok_status();
}

namespace {

struct Version {
  std::vector<unsigned long long> core;
  std::string pre;
};

// For "v1.4.0-rc.2+7" the result is core {1, 4, 0} and pre "rc.2". The build part is cut off
// before the dash is looked for, because it may contain a dash itself, as in "1.0.0+a-b".
// std::stoull throws on a number too large for its type, which worker_plugin turns into an error
// reply.
std::optional<Version> parse_version(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  if (!is_semver(std::string(v))) return std::nullopt;
  v = v.substr(0, v.find('+'));
  Version out;
  auto dash = v.find('-');
  if (dash != std::string_view::npos) out.pre = std::string(v.substr(dash + 1)), v = v.substr(0, dash);
  std::size_t start = 0;
  while (start <= v.size()) {
    auto dot = v.find('.', start);
    out.core.push_back(std::stoull(std::string(v.substr(start, dot - start))));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

// Returns -1, 0 or 1. A version that cannot be parsed compares as equal, which `check` reads as no
// update.
int compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return 0;
  // Vectors compare number by number, so 1.10.0 ranks above 1.9.3.
  if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
  if (va->pre == vb->pre) return 0;
  // A release ranks above its own pre-releases: 1.0.0 is newer than 1.0.0-rc.1.
  if (va->pre.empty()) return 1;
  if (vb->pre.empty()) return -1;
  // Dot-separated identifiers: numeric ones by value and before alphanumeric ones.
  std::istringstream sa(va->pre), sb(vb->pre);
  std::string pa, pb;
  while (true) {
    // Both sides advance on every pass to stay in step. "rc.2" against "rc.10" ties on "rc" and
    // then gives -1 by value; "rc" against "rc.1" runs out first and also gives -1.
    bool ha = static_cast<bool>(std::getline(sa, pa, '.')), hb = static_cast<bool>(std::getline(sb, pb, '.'));
    if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);
    bool na = pa.find_first_not_of("0123456789") == std::string::npos;
    bool nb = pb.find_first_not_of("0123456789") == std::string::npos;
    if (na && nb) {
      auto x = std::stoull(pa), y = std::stoull(pb);
      if (x != y) return x < y ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (pa != pb) {
      return pa < pb ? -1 : 1;
    }
  }
}

namespace {

// A whole answer in memory; the update manifest and the package are both small enough, and the
// package must be complete before its signature can be checked anyway.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxPackageBytes = std::size_t(1) << 30;

struct Sink {
  std::string data;
  std::size_t limit;
  static size_t write(char* p, size_t size, size_t n, void* self) {
    auto* s = static_cast<Sink*>(self);
    // Returning less than the chunk's size makes libcurl abort the transfer. With a limit of
    // 1048576 and 1048000 bytes held, a chunk of 576 still fits and one of 577 is refused.
    if (s->data.size() + size * n > s->limit) return 0;
    s->data.append(p, size * n);
    return size * n;
  }
};

}  // namespace

// Decides on the parsed host, not on the text of the address, so a port does not matter and a
// longer name that merely begins with "localhost" does not match. An address that cannot be parsed
// gets no headers.
bool may_carry_caller_headers(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK || !text) return std::string();
    std::string out(text);
    curl_free(text);
    return out;
  };
  const std::string scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST);
  return scheme == "https" || host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

namespace {

// Returns the whole body or an error, never a partial body. A non-empty `headers` also narrows the
// redirects that are followed.
Result<std::string> http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                             std::size_t limit) {
  if (auto ok = check_fetch_url(url); !ok) return make_error(ok.error());
  static std::once_flag init;
  // Worker threads may arrive here together, and the global set-up must be done once before the
  // first handle is made.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return make_error("cannot create an HTTP client");
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink{{}, limit};
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The caller's headers carry the cloud account's bearer token: a redirect may not take them
  // (or the request they belong to) onto plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, headers.empty() ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // libcurl is built with a fixed bundle path; OpenSSL's usual override of the system store
  // applies here as it does to the other TLS clients of the host.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // There is no limit on the total time, so a large package may take long; a transfer below 1 byte
  // per second for 60 seconds is given up.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // Makes a status of 400 or above an error, so that an error page is not taken for a manifest or
  // a package.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Sink::write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(h);
  // libcurl does not copy the list, so it can be freed only after the transfer.
  curl_slist_free_all(list);
  if (code != CURLE_OK) return make_error(errbuf[0] ? errbuf : curl_easy_strerror(code));
  return std::move(sink.data);
}

// The key of this machine in the manifest's `platforms`, such as "linux-x86_64".
std::string platform_key() {
  struct utsname u {};
  ::uname(&u);
  return std::string("linux-") + u.machine;
}

struct Release {
  std::string version, notes, date, url, signature;
};

// Expects a package that has passed verify_minisign. APPIMAGE is set by the AppImage runtime to
// the bundle's path; without an absolute path there, there is no file to replace.
Status install_bundle(const std::string& package) {
  const char* bundle = std::getenv("APPIMAGE");
  if (!bundle || !*bundle || bundle[0] != '/')
    return make_error("this installation is updated by the system's package manager");
  std::filesystem::path target(bundle);
  std::filesystem::path tmp = target;
  // The new file lies in the same folder as the old one because rename cannot cross file systems.
  tmp += ".update";
  // O_TRUNC reuses a file left by an interrupted update, and O_NOFOLLOW refuses a link in its
  // place.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return make_error("cannot write the update beside " + target.string() + ": " + std::strerror(errno));
  std::string_view rest = package;
  // write may take fewer bytes than offered, so the rest is offered again until nothing is left.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return make_error(std::string("cannot write the update: ") + std::strerror(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The mode given to open is reduced by the umask and ignored for an existing file, hence fchmod.
  // fsync comes before the rename so that a crash does not leave the bundle's name on incomplete
  // data.
  bool synced = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return make_error("cannot replace " + target.string() + ": " + std::strerror(err));
  }
  return ok_status();
}

class UpdaterService {
 public:
  UpdaterService(UpdaterSettings settings, std::string current)
      : settings_(std::move(settings)), current_(std::move(current)) {}

  // The first endpoint that answers decides: a failed fetch moves on to the next, but a bad
  // manifest ends the check. A null result means nothing newer was found, and leaves a release
  // kept by an earlier check in place.
  CommandResult check(const Json& args) {
    auto header_list = header_list_arg(args);
    if (!header_list) return make_error(header_list.error());
    const HeaderList& headers = *header_list;
    if (settings_.endpoints.empty()) return make_error("no update endpoint configured");
    std::string last_error;
    static const HeaderList kNone;
    for (const auto& endpoint : settings_.endpoints) {
      // Caller headers go only where TLS protects them (or to this machine); an endpoint in clear
      // is still asked, without them.
      auto text = http_get(endpoint, may_carry_caller_headers(endpoint) ? headers : kNone, kMaxManifestBytes);
      if (!text) {
        last_error = text.error();
        continue;
      }
      auto release = parse_release(*text);
      if (!release) return make_error(release.error());
      if (compare_versions(release->version, current_) <= 0) return OrderedJson(nullptr);
      std::lock_guard lock(mutex_);
      pending_ = *release;
      return OrderedJson{{"version", release->version},
                         {"currentVersion", current_},
                         {"body", release->notes.empty() ? OrderedJson(nullptr) : OrderedJson(release->notes)},
                         {"date", release->date.empty() ? OrderedJson(nullptr) : OrderedJson(release->date)}};
    }
    return make_error("could not fetch the update manifest: " + last_error);
  }

  CommandResult download_and_install(AppContext& ctx) {
    std::optional<Release> release;
    {
      // Works on a copy, so a `check` running meanwhile can replace `pending_` without waiting for
      // the download or changing what is installed.
      std::lock_guard lock(mutex_);
      release = pending_;
    }
    if (!release) return make_error("No update available");
    auto log = logging::get("brelmo");
    // The headers given to `check` are not sent here, since the package's address comes from the
    // manifest.
    auto package = http_get(release->url, {}, kMaxPackageBytes);
    if (!package) return make_error("download failed: " + package.error());
    // The key and the signature are each a whole minisign file in base64; verify_minisign decodes
    // the base64 line inside it again.
    auto key_file = decode_base64(settings_.public_key);
    if (settings_.public_key.empty() || !key_file) return make_error("no valid update key configured");
    auto sig_file = decode_base64(release->signature);
    if (!sig_file) return make_error("invalid signature");
    if (auto ok = verify_minisign(*package, *sig_file, *key_file); !ok) {
      log->error("update {} refused: {}", release->version, ok.error());
      return make_error(ok.error());
    }
    // The database file is about to be left by this version: fold the write-ahead log into it
    // first, so the next version opens a whole file. A failure does not stop the update.
    if (db::DbService* database = ctx.database(); database && database->state()) {
      auto done = db::db_wal_checkpoint(*database->state());
      if (!done) log->warn("update {}: WAL checkpoint before installing failed: {}", release->version, done.error());
    }
    if (auto ok = install_bundle(*package); !ok) return make_error(ok.error());
    log->info("update {} installed", release->version);
    return OrderedJson(nullptr);
  }

 private:
  // Missing or non-string fields read as empty text; that is accepted for notes and date, while
  // version, url and signature are then refused.
  Result<Release> parse_release(const std::string& text) {
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return make_error("invalid update manifest: not a JSON object");
    Release r;
    auto str = [&](const Json& obj, const char* key) {
      auto it = obj.find(key);
      return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    r.version = str(doc, "version");
    if (!parse_version(r.version)) return make_error("invalid update manifest: bad version");
    r.notes = str(doc, "notes");
    r.date = str(doc, "pub_date");
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return make_error("invalid update manifest: no platforms");
    auto entry = platforms->find(platform_key());
    if (entry == platforms->end() || !entry->is_object())
      return make_error("the update manifest has no package for " + platform_key());
    r.url = str(*entry, "url");
    r.signature = str(*entry, "signature");
    if (r.url.empty() || r.signature.empty()) return make_error("invalid update manifest: no url or signature");
    return r;
  }

  UpdaterSettings settings_;
  std::string current_;
  std::mutex mutex_;
  // Empty until a `check` finds a newer release; read and written under `mutex_`.
  std::optional<Release> pending_;
};

}  // namespace

// A non-empty variable replaces the whole endpoint list with one address. The public key stays the
// built-in one, so packages offered there must still be signed with it.
UpdaterSettings updater_settings_from_environment(UpdaterSettings built) {
  if (const char* endpoint = std::getenv("DARIV_UPDATER_ENDPOINT"); endpoint && *endpoint)
    built.endpoints = {endpoint};
  return built;
}

// The handler has to be copyable while the service holds a mutex, so the lambda shares it by
// pointer; that also keeps the pending release alive between the two commands.
Plugin updater_plugin(UpdaterSettings settings, std::string current_version) {
  auto service = std::make_shared<UpdaterService>(settings, std::move(current_version));
  OrderedJson shown{{"endpoints", settings.endpoints}, {"pubkey", settings.public_key}};
  return worker_plugin("updater", std::move(shown),
                       [service](const std::string& command, const Call& call, AppContext& ctx) -> CommandResult {
                         if (command == "check") return service->check(call.args);
                         if (command == "download_and_install") return service->download_and_install(ctx);
                         return make_error("unknown updater command " + command);
                       });
}

}  // namespace dariv

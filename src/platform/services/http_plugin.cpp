#include "platform/services/http_plugin.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/base64.h"
#include "lib/logging.h"
#include "platform/services/capability.h"

namespace dariv {

Result<HeaderList> header_list_arg(const Json& args) {
  HeaderList headers;
  auto h = args.find("headers");
  if (h == args.end() || h->is_null()) return headers;
  if (!h->is_array()) return make_error("headers must be a list of [name, value] pairs");
  for (const auto& pair : *h) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return make_error("headers must be a list of [name, value] pairs");
    std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      return make_error("invalid header");
    headers.emplace_back(std::move(name), std::move(value));
  }
  return headers;
}

namespace {

using Headers = HeaderList;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  long connect_timeout_ms = 0;
  long max_redirections = 20;
  long timeout_ms = 0;  // the whole transfer; 0: none
  long idle_timeout_ms = kIdleTimeoutMs;
};

// A positive number of milliseconds under `key`, or nothing when the caller left it out.
Result<std::optional<long>> millis_arg(const Json& args, const char* key) {
  auto t = args.find(key);
  if (t == args.end() || t->is_null()) return std::optional<long>();
  if (!t->is_number_unsigned() || t->get<std::uint64_t>() == 0 || t->get<std::uint64_t>() > 86'400'000)
    return make_error(std::string(key) + " must be a number of milliseconds");
  return std::optional<long>(static_cast<long>(t->get<std::uint64_t>()));
}

Result<Request> request_of(const Json& args) {
  Request r;
  auto url = string_arg(args, "url");
  if (!url) return make_error(url.error());
  if (auto ok = check_fetch_url(*url); !ok) return make_error(ok.error());
  r.url = *url;
  if (auto m = string_arg(args, "method")) r.method = *m;
  for (char c : r.method)
    if (!std::isalpha(static_cast<unsigned char>(c))) return make_error("invalid method");
  auto headers = header_list_arg(args);
  if (!headers) return make_error(headers.error());
  r.headers = std::move(*headers);
  if (auto b = args.find("body"); b != args.end() && !b->is_null()) {
    if (!b->is_string()) return make_error("body must be base64 text");
    auto bytes = decode_base64(b->get<std::string>());
    if (!bytes) return make_error("invalid body: " + bytes.error());
    r.body = std::move(*bytes);
  }
  if (auto t = args.find("connectTimeout"); t != args.end() && !t->is_null()) {
    if (!t->is_number_unsigned()) return make_error("connectTimeout must be a number of milliseconds");
    r.connect_timeout_ms = static_cast<long>(t->get<std::uint64_t>());
  }
  auto timeout = millis_arg(args, "timeout");
  if (!timeout) return make_error(timeout.error());
  r.timeout_ms = timeout->value_or(0);
  auto idle = millis_arg(args, "idleTimeout");
  if (!idle) return make_error(idle.error());
  r.idle_timeout_ms = idle->value_or(kIdleTimeoutMs);
  if (auto m = args.find("maxRedirections"); m != args.end() && !m->is_null()) {
    if (!m->is_number_integer() || m->get<std::int64_t>() < 0 || m->get<std::int64_t>() > 1000)
      return make_error("maxRedirections must be a number of redirects");
    r.max_redirections = static_cast<long>(m->get<std::int64_t>());
  }
  return r;
}

// The part of a URL that may be logged: scheme and host.
std::string loggable(const std::string& url) {
  CURLU* u = curl_url();
  std::string out = "(url)";
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
      out = std::string(scheme) + "://" + host;
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

constexpr std::string_view kCancelled = "request cancelled";

class Transfer {
 public:
  explicit Transfer(Request request) : request_(std::move(request)) {}

  // The transfer thread's work: the whole request, start to end.
  void run();

  void wait_head(Responder reply) {
    std::unique_lock lock(mutex_);
    if (head_ || finished_) {
      CommandResult r = head_ ? CommandResult(*head_) : CommandResult(make_error(error_));
      lock.unlock();
      reply(std::move(r));
      return;
    }
    head_waiter_ = std::move(reply);
  }

  void read_body(Responder reply) {
    std::unique_lock lock(mutex_);
    std::string chunk;
    if (!chunks_.empty()) {
      chunk = std::move(chunks_.front());
      chunks_.pop_front();
      cv_.notify_all();
    } else if (!pending_.empty()) {
      chunk = pending_.substr(0, kChunkBytes);
      pending_.erase(0, chunk.size());
    } else if (finished_) {
      CommandResult r = error_.empty() ? CommandResult(OrderedJson(nullptr)) : CommandResult(make_error(error_));
      lock.unlock();
      reply(std::move(r));
      return;
    } else {
      body_waiter_ = std::move(reply);
      return;
    }
    lock.unlock();
    reply(OrderedJson{{"data", encode_base64(chunk)}});
  }

  void cancel() {
    cancelled_ = true;
    std::optional<Responder> head, body;
    {
      std::lock_guard lock(mutex_);
      chunks_.clear();
      pending_.clear();
      head.swap(head_waiter_);
      body.swap(body_waiter_);
      cv_.notify_all();
    }
    if (head) (*head)(make_error(std::string(kCancelled)));
    if (body) (*body)(make_error(std::string(kCancelled)));
  }

  bool finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  static size_t on_header(char* data, size_t size, size_t n, void* self);
  static size_t on_body(char* data, size_t size, size_t n, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  void head_ready();
  // Adds body bytes; hands them to a waiting reader or queues a full chunk (`flush`: whatever
  // there is), waiting while the queue is full. False once cancelled.
  bool take(std::string_view data, bool flush);

  // Bytes came or went: the server is not silent.
  void active() { last_activity_ = std::chrono::steady_clock::now(); }

  Request request_;
  CURL* curl_ = nullptr;
  // The transfer thread's own: when bytes last moved, how many had, and whether the idle limit
  // ended the transfer.
  std::chrono::steady_clock::time_point last_activity_;
  curl_off_t seen_down_ = 0, seen_up_ = 0;
  bool went_idle_ = false;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  Headers response_headers_;  // of the latest response; a redirect or 100 Continue starts over
  std::string status_text_;
  std::optional<OrderedJson> head_;
  std::optional<Responder> head_waiter_;
  std::deque<std::string> chunks_;
  std::optional<Responder> body_waiter_;
  std::string pending_;  // curl hands over small pieces; they are gathered up to kChunkBytes
  bool finished_ = false;
  std::string error_;
};

size_t Transfer::on_header(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  t->active();
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response_headers_.clear();
    auto sp = line.find(' ');
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    t->status_text_ = sp2 == std::string_view::npos ? "" : std::string(line.substr(sp2 + 1));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->response_headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

void Transfer::head_ready() {
  std::optional<Responder> waiter;
  {
    std::lock_guard lock(mutex_);
    if (head_) return;
    long status = 0;
    char* effective = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &effective);
    OrderedJson headers = OrderedJson::array();
    for (const auto& [name, value] : response_headers_) headers.push_back(OrderedJson::array({name, value}));
    head_ = OrderedJson{{"status", status},
                        {"statusText", status_text_},
                        {"url", effective ? std::string(effective) : request_.url},
                        {"headers", std::move(headers)}};
    waiter.swap(head_waiter_);
  }
  if (waiter) (*waiter)(*head_);
}

bool Transfer::take(std::string_view data, bool flush) {
  std::unique_lock lock(mutex_);
  pending_.append(data);
  while (!pending_.empty() && !cancelled_) {
    // A waiting reader gets what there is at once (a model server streams small events);
    // otherwise pieces are gathered up to a chunk. No piece is ever larger than a chunk.
    if (body_waiter_) {
      std::optional<Responder> waiter;
      waiter.swap(body_waiter_);
      std::string chunk = pending_.substr(0, kChunkBytes);
      pending_.erase(0, chunk.size());
      lock.unlock();
      (*waiter)(OrderedJson{{"data", encode_base64(chunk)}});
      lock.lock();
      continue;
    }
    if (!flush && pending_.size() < kChunkBytes) break;
    if (chunks_.size() >= kMaxQueuedChunks) {
      // The wait lets the reader in: once the queue is empty it takes straight from pending_, so
      // what is left there is looked at again rather than queued as it was (an empty piece).
      cv_.wait(lock, [&] { return cancelled_ || chunks_.size() < kMaxQueuedChunks; });
      continue;
    }
    chunks_.push_back(pending_.substr(0, kChunkBytes));
    pending_.erase(0, chunks_.back().size());
  }
  return !cancelled_;
}

size_t Transfer::on_body(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  if (t->cancelled_) return 0;
  t->head_ready();
  const bool taken = t->take(std::string_view(data, size * n), false);
  // The time spent waiting for the page to read is the page's, not the server's.
  t->active();
  return taken ? size * n : 0;
}

// Called about once a second while the transfer lives, whether bytes move or not. The idle limit is
// kept here rather than with curl's low-speed limit: curl would count the time the body is held
// back for a page that does not read as the server's slowness.
int Transfer::on_progress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(self);
  if (t->cancelled_) return 1;
  if (down != t->seen_down_ || up != t->seen_up_) {
    t->seen_down_ = down, t->seen_up_ = up;
    t->active();
    return 0;
  }
  if (std::chrono::steady_clock::now() - t->last_activity_ < std::chrono::milliseconds(t->request_.idle_timeout_ms))
    return 0;
  t->went_idle_ = true;
  return 1;
}

void Transfer::run() {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_ = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request_.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  CURLcode code = CURLE_FAILED_INIT;
  if (curl_) {
    CURL* h = curl_;
    curl_easy_setopt(h, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Only the web's schemes, on the first request and on every redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A followed redirect keeps a custom Authorization (or Cookie) header only while scheme, host
    // and port stay the same: libcurl drops it otherwise, as CURLOPT_UNRESTRICTED_AUTH is left off.
    // With no redirect allowed, the redirect itself is the answer, its Location header intact.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request_.max_redirections > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request_.max_redirections);
    // libcurl is built with a fixed bundle path; OpenSSL's usual override of the system store
    // applies here as it does to the other TLS clients of the host.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (request_.connect_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request_.connect_timeout_ms);
    if (request_.timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request_.timeout_ms);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (request_.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request_.method != "GET" || request_.body) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }
    if (request_.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request_.body->data());
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    active();
    code = curl_easy_perform(h);
  }
  curl_slist_free_all(headers);

  std::string error;
  if (cancelled_) error = kCancelled;
  else if (went_idle_) error = "the server sent nothing for " + std::to_string(request_.idle_timeout_ms) + " ms";
  else if (code != CURLE_OK) error = errbuf[0] ? errbuf : curl_easy_strerror(code);
  auto log = logging::get("brelmo::http");
  if (error.empty()) {
    head_ready();  // a response without a body
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    log->info("fetch {} {} -> {}", request_.method, loggable(request_.url), status);
  } else {
    log->warn("fetch {} {} failed: {}", request_.method, loggable(request_.url), logging::escape_control(error));
  }
  if (error.empty()) take({}, true);

  std::optional<Responder> head, body;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = error;
    if (!error.empty()) chunks_.clear(), pending_.clear();
    head.swap(head_waiter_);
    if (chunks_.empty() && pending_.empty()) body.swap(body_waiter_);
  }
  if (head) (*head)(make_error(error));
  if (body) (*body)(error.empty() ? CommandResult(OrderedJson(nullptr)) : CommandResult(make_error(error)));
  curl_ = nullptr;
}

// The transfers in flight, by id. A transfer leaves the table when its body has been read to the
// end (or to its error) or when it is cancelled; its thread holds it until it has finished.
//
// The threads are joined, not left to end on their own: a thread still on its way out when the
// process ends has not yet freed what OpenSSL keeps per thread, and the leak check at exit fails.
class HttpService {
 public:
  ~HttpService() {
    std::list<Worker> workers;
    {
      std::lock_guard lock(mutex_);
      for (auto& [rid, t] : transfers_) t->cancel();
      workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
  }

  CommandResult start(const Json& args) {
    auto request = request_of(args);
    if (!request) return make_error(request.error());
    auto transfer = std::make_shared<Transfer>(std::move(*request));
    std::list<Worker> ended;
    std::uint64_t rid = 0;
    {
      std::lock_guard lock(mutex_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (*it->done) ended.splice(ended.end(), workers_, it);
        it = next;
      }
      rid = next_rid_++;
      transfers_.emplace(rid, transfer);
      auto done = std::make_shared<bool>(false);
      workers_.push_back(Worker{std::thread([this, transfer, done] {
                                  transfer->run();
                                  std::lock_guard lock(mutex_);
                                  *done = true;
                                }),
                                done});
    }
    // What is left of an ended thread is its way out; it takes no lock.
    for (auto& w : ended) w.thread.join();
    return OrderedJson(rid);
  }

  std::shared_ptr<Transfer> find(const Json& args, bool forget) {
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_unsigned()) return nullptr;
    std::lock_guard lock(mutex_);
    auto found = transfers_.find(it->get<std::uint64_t>());
    if (found == transfers_.end()) return nullptr;
    auto t = found->second;
    if (forget) transfers_.erase(found);
    return t;
  }

  void forget_if_finished(const Json& args) {
    auto t = find(args, false);
    if (t && t->finished()) find(args, true);
  }

 private:
  struct Worker {
    std::thread thread;
    // Set under the lock as the thread's work ends.
    std::shared_ptr<bool> done;
  };

  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Transfer>> transfers_;
  std::list<Worker> workers_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace

Plugin http_plugin() {
  auto service = std::make_shared<HttpService>();
  Plugin p{"http", OrderedJson::object(), nullptr};
  p.handle = [service](const std::string& command, Call call, AppContext&) {
    if (command == "fetch") return call.reply(service->start(call.args));
    if (command != "fetch_send" && command != "fetch_read_body" && command != "fetch_cancel")
      return call.reply(make_error("unknown http command " + command));
    auto transfer = service->find(call.args, command == "fetch_cancel");
    if (!transfer) return call.reply(make_error("unknown request id"));
    if (command == "fetch_cancel") {
      transfer->cancel();
      return call.reply(OrderedJson(nullptr));
    }
    if (command == "fetch_send") return transfer->wait_head(std::move(call.reply));
    // The last read (end or error) also drops the transfer from the table.
    Json args = call.args;
    Responder reply = call.reply;
    std::weak_ptr<HttpService> weak = service;
    transfer->read_body(Responder([weak, args, reply](CommandResult r) {
      if (!r || r->is_null())
        if (auto s = weak.lock()) s->forget_if_finished(args);
      reply(std::move(r));
    }));
  };
  return p;
}

}  // namespace dariv

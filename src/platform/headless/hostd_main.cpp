// dariv-hostd: the host's dispatcher and services without windows, driven over JSON lines.
//
//   request  {"id":1,"cmd":"db_execute_batch","args":{…}}      (optional "window": caller label)
//   reply    {"id":1,"ok":true,"result":…} | {"id":1,"ok":false,"error":"text"}
//   event    {"event":"name","payload":…}
//
// Synchronous commands run on the reading thread, one at a time, like on the desktop host's event
// loop; tasks answer from the worker pool whenever they finish. At the end of input the host waits
// for every outstanding answer before it exits.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <memory>
#include <string_view>

#include "db/db_service.h"
#include "lib/allocator.h"
#include "lib/app_context.h"
#include "lib/dispatcher.h"
#include "lib/manifest.h"
#include "lib/paths.h"
#include "lib/task_runtime.h"
#include "platform/services/plugins.h"

namespace dariv {
namespace {

// The request lines of standard input, read in large blocks into one buffer that keeps its size
// from request to request: a send carries a whole message with its attachments on one line of tens
// of megabytes, and a line is scanned for its end only once.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {
#ifdef F_SETPIPE_SZ
    // From a pipe, as the tests and scripts drive the host: fewer, larger reads per request.
    (void)::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kReadBytes));
#endif
  }

  // The next line without its '\n', valid until the next call; a last line without one counts.
  // Nothing at the end of the input (or when it cannot be read).
  std::optional<std::string_view> next() {
    for (;;) {
      std::size_t unscanned = end_ - begin_ - scanned_;
      const void* lf = unscanned > 0 ? std::memchr(buf_.get() + begin_ + scanned_, '\n', unscanned) : nullptr;
      if (lf) {
        std::size_t at = static_cast<const char*>(lf) - buf_.get();
        std::string_view line(buf_.get() + begin_, at - begin_);
        begin_ = at + 1;
        scanned_ = 0;
        return line;
      }
      scanned_ = end_ - begin_;
      if (eof_) {
        if (begin_ == end_) return std::nullopt;
        std::string_view line(buf_.get() + begin_, end_ - begin_);
        begin_ = end_;
        scanned_ = 0;
        return line;
      }
      fill();
    }
  }

 private:
  static constexpr std::size_t kReadBytes = 1 << 20;

  void fill() {
    if (begin_ > 0) {  // what is left of the buffer is the start of the next line
      std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (size_ - end_ < kReadBytes) {
      std::size_t size = std::max(size_ * 2, end_ + kReadBytes);
      auto bigger = std::make_unique_for_overwrite<char[]>(size);
      if (end_ > 0) std::memcpy(bigger.get(), buf_.get(), end_);
      buf_ = std::move(bigger);
      size_ = size;
    }
    ssize_t n = ::read(fd_, buf_.get() + end_, size_ - end_);
    if (n > 0) end_ += static_cast<std::size_t>(n);
    else if (n == 0 || errno != EINTR) eof_ = true;
  }

  int fd_;
  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;
  std::size_t begin_ = 0, end_ = 0;  // the unread bytes
  std::size_t scanned_ = 0;          // of those, the first ones known to hold no '\n'
  bool eof_ = false;
};

class LineWriter {
 public:
  void write(const OrderedJson& line) {
    std::string text = dump_json(line);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  // {"id":…,"ok":true,"result":…}, the result's text written as it stands: an answer of whole
  // messages runs to megabytes, and is neither parsed nor copied into the line.
  void write_result(const OrderedJson& id, const OrderedJson& result) {
    const std::string head = "{\"id\":" + dump_json(id) + ",\"ok\":true,\"result\":";
    std::string dumped;
    std::string_view text;
    if (const auto* bytes = json_text_of(result))
      text = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    else
      text = dumped = dump_json(result);
    std::lock_guard lock(mutex_);
    std::fwrite(head.data(), 1, head.size(), stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fwrite("}\n", 1, 2, stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class HeadlessContext final : public AppContext {
 public:
  HeadlessContext(std::filesystem::path data_dir, LineWriter& out, PluginRegistry plugins)
      : data_dir_(std::move(data_dir)), out_(out), plugins_(std::move(plugins)), db_(db::DbService::open(data_dir_)) {}

  std::filesystem::path app_data_dir() const override { return data_dir_; }
  TaskRuntime& runtime() override { return runtime_; }
  PluginRegistry& plugins() override { return plugins_; }
  HostWindow* window(std::string_view) override { return nullptr; }
  void emit(std::string_view event, const OrderedJson& payload) override {
    out_.write(OrderedJson{{"event", event}, {"payload", payload}});
  }
  void exit(int code) override {
    exit_code_ = code;
    exit_requested_ = true;
  }
  db::DbService* database() override { return db_.get(); }

  bool exit_requested() const { return exit_requested_; }
  int exit_code() const { return exit_code_; }

 private:
  std::filesystem::path data_dir_;
  LineWriter& out_;
  PluginRegistry plugins_;
  // Before the runtime: read calls on the worker pool use it, so the pool must stop first.
  std::unique_ptr<db::DbService> db_;
  TaskRuntime runtime_;
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
};

class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

int usage() {
  std::fprintf(stderr, "usage: dariv-hostd [--data-dir DIR]\n");
  return 2;
}

}  // namespace
}  // namespace dariv

int main(int argc, char** argv) {
  using namespace dariv;
  keep_freed_buffers();
  auto manifest = generate_app_manifest();
  if (!manifest) {
    std::fprintf(stderr, "dariv-hostd: the application manifest failed during its creation: %s\n",
                 manifest.error().c_str());
    return 101;
  }
  std::filesystem::path data_dir = default_app_data_dir(manifest->identifier);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) {
      data_dir = std::filesystem::absolute(argv[++i]);
    } else {
      return usage();
    }
  }
  if (!ensure_private_dir(data_dir)) {
    std::fprintf(stderr, "dariv-hostd: cannot create the data folder %s\n", data_dir.c_str());
    return 1;
  }

#ifdef F_SETPIPE_SZ
  // Into a pipe as well: an answer of a few hundred rows is larger than a pipe holds by default,
  // and the thread that wrote it would wait for the reader to drain the first part.
  (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
  // One write for a whole answer: through the default buffer of a few kilobytes, a read answer of a
  // few hundred rows left in three writes, and the reader woke for the first few kilobytes alone.
  // Larger answers still go out as they are written.
  static char out_buffer[1 << 20];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  LineWriter out;
  Outstanding outstanding;
  int exit_code = 0;
  {
    HeadlessContext ctx(data_dir, out, default_plugins(manifest->sql_preload.front()));
    LineReader requests(STDIN_FILENO);
    while (!ctx.exit_requested()) {
      auto next = requests.next();
      if (!next) break;
      std::string_view line = *next;
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      auto request = parse_args_json(line);
      if (!request || !request->is_object()) {
        out.write(OrderedJson{{"id", nullptr}, {"ok", false},
                              {"error", request ? std::string("invalid request: not a JSON object")
                                                : "invalid request: " + request.error()}});
        continue;
      }
      OrderedJson id = to_ordered(request->value("id", Json()));
      auto cmd = request->find("cmd");
      if (cmd == request->end() || !cmd->is_string()) {
        out.write(OrderedJson{{"id", id}, {"ok", false}, {"error", "invalid request: missing \"cmd\""}});
        continue;
      }
      auto window = request->find("window");
      std::string label =
          window != request->end() && window->is_string() ? window->get<std::string>() : "main";
      outstanding.add();
      Responder reply([&out, &outstanding, id](CommandResult r) {
        if (r) out.write_result(id, *r);
        else out.write(OrderedJson{{"id", id}, {"ok", false}, {"error", r.error()}});
        outstanding.done();
      });
      // Moved, not copied: a batch call's arguments can run to megabytes.
      Json args = Json::object();
      if (auto a = request->find("args"); a != request->end()) args = std::move(*a);
      route_call(Call{cmd->get<std::string>(), std::move(args),
                      CallerInfo{std::move(label)}, std::move(reply)},
                 ctx);
    }
    outstanding.wait_all();
    exit_code = ctx.exit_code();
  }
  return exit_code;
}

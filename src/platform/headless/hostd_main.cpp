// dariv-hostd: the host's dispatcher and services without windows, driven over JSON lines.
//
//   request  {"id":1,"cmd":"db_execute_batch","args":{…}}      (optional "window": caller label)
//   reply    {"id":1,"ok":true,"result":…} | {"id":1,"ok":false,"error":"text"}
//   event    {"event":"name","payload":…}
//
// Synchronous commands run on the reading thread, one at a time, like on the desktop host's event
// loop; tasks answer from the worker pool whenever they finish. At the end of input the host waits
// for every outstanding answer before it exits.

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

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

class LineWriter {
 public:
  void write(const OrderedJson& line) {
    std::string text = dump_json(line);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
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
  // Requests are read through std::cin only; tied to C stdio it reads a byte at a time, which
  // dominated the cost of a large batch call.
  std::ios::sync_with_stdio(false);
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

  LineWriter out;
  Outstanding outstanding;
  int exit_code = 0;
  {
    HeadlessContext ctx(data_dir, out, default_plugins(manifest->sql_preload.front()));
    std::string line;
    while (!ctx.exit_requested() && std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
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
        if (r) out.write(OrderedJson{{"id", id}, {"ok", true}, {"result", std::move(*r)}});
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

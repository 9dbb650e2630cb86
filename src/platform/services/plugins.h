// The host's plugin services, reached by the web application as "plugin:<name>|<command>".
//
// They are registered in a fixed order with single-instance hand-over first, so that a second
// launch is handed over before any other service starts. Each service carries the settings the
// program gives it; a service that is not built yet answers every call with "not implemented".
// After the fourteen come the host's own core services (app, path, event, window), which a
// desktop host of this kind always has.
//
// Every call passes the window gate of the capability (capability.h) before it reaches a service:
// a window whose label matches none of the capability's globs is answered with
// "<call> not allowed in window `<label>`" and nothing runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.h"

namespace dariv {

struct Plugin {
  std::string name;
  OrderedJson settings;  // what the program configures for it (empty object: defaults)
  // Answers the call (exactly once) for `command`, the part after the "|".
  std::function<void(const std::string& command, Call call, AppContext& ctx)> handle;
};

class PluginRegistry {
 public:
  void add(Plugin plugin);
  // Puts `plugin` in the place of the one of the same name (a host's own body for a service the
  // portable core only names), or adds it when there is none.
  void replace(Plugin plugin);
  const std::vector<Plugin>& plugins() const { return plugins_; }
  const Plugin* find(std::string_view name) const;

  // Routes "plugin:<name>|<command>". Answers "plugin {} not found" for an unknown name and
  // "invalid plugin command {}" for a name without the "|" separator.
  void dispatch(Call call, AppContext& ctx) const;

 private:
  std::vector<Plugin> plugins_;
};

// A service registered by name whose body is still to come.
Plugin stub_plugin(std::string name, OrderedJson settings = OrderedJson::object());

// A service whose commands run on the worker pool, off the event loop. `body` answers with its
// result; an exception becomes "<name> <command> failed: <what>".
using PluginBody = std::function<CommandResult(const std::string& command, const Call& call, AppContext& ctx)>;
// Where a worker plugin's commands run: the runtime's shared pool, or its database read threads.
enum class WorkerThreads { pool, local_reads };
Plugin worker_plugin(std::string name, OrderedJson settings, PluginBody body,
                     WorkerThreads threads = WorkerThreads::pool);

// The argument `key` of a call as text; "missing the argument `key`" when absent or not a string.
Result<std::string> string_arg(const Json& args, std::string_view key);

// The fourteen services in registration order, each with the program's settings. `sql_preload` is
// the database the SQL service opens at start ("sqlite:dariv.db"). Reads the known folders
// (load_known_folders), which fixes the file scope for as long as the host runs.
PluginRegistry default_plugins(std::string_view sql_preload);

}  // namespace dariv

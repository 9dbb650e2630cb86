#include "platform/services/plugins.h"

#include <boost/asio/post.hpp>

#include "lib/task_runtime.h"
#include "lib/launch_args.h"
#include "platform/services/autostart.h"
#include "platform/services/capability.h"
#include "platform/services/fs_plugin.h"
#include "platform/services/http_plugin.h"
#include "platform/services/info_plugins.h"
#include "platform/services/known_folders.h"
#include "platform/services/sql_plugin.h"
#include "platform/services/updater.h"

namespace dariv {

void PluginRegistry::add(Plugin plugin) { plugins_.push_back(std::move(plugin)); }

void PluginRegistry::replace(Plugin plugin) {
  for (auto& p : plugins_)
    if (p.name == plugin.name) {
      p = std::move(plugin);
      return;
    }
  add(std::move(plugin));
}

const Plugin* PluginRegistry::find(std::string_view name) const {
  for (const auto& p : plugins_)
    if (p.name == name) return &p;
  return nullptr;
}

void PluginRegistry::dispatch(Call call, AppContext& ctx) const {
  constexpr std::string_view kPrefix = "plugin:";
  std::string_view rest = std::string_view(call.name).substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    call.reply(make_error("invalid plugin command " + call.name));
    return;
  }
  // The capability's window gate, before anything else: a window it does not name learns nothing,
  // not even which services exist.
  if (!window_allowed(call.caller.window_label)) {
    call.reply(make_error(call.name + " not allowed in window `" + call.caller.window_label + "`"));
    return;
  }
  const Plugin* plugin = find(rest.substr(0, bar));
  if (!plugin) {
    call.reply(make_error("plugin " + std::string(rest.substr(0, bar)) + " not found"));
    return;
  }
  std::string command(rest.substr(bar + 1));
  plugin->handle(command, std::move(call), ctx);
}

Plugin stub_plugin(std::string name, OrderedJson settings) {
  Plugin p{std::move(name), std::move(settings), nullptr};
  p.handle = [](const std::string&, Call call, AppContext&) {
    call.reply(make_error("not implemented: " + call.name));
  };
  return p;
}

Plugin worker_plugin(std::string name, OrderedJson settings, PluginBody body, WorkerThreads threads) {
  Plugin p{name, std::move(settings), nullptr};
  p.handle = [name, body = std::move(body), threads](const std::string& command, Call call, AppContext& ctx) {
    auto job = [name, body, command, call = std::move(call), ctx = &ctx]() mutable {
      CommandResult result = make_error("");
      try {
        result = body(command, call, *ctx);
      } catch (const std::exception& ex) {
        result = make_error(name + " " + command + " failed: " + ex.what());
      }
      call.reply(std::move(result));
    };
    if (threads == WorkerThreads::local_reads)
      ctx.runtime().local_reads().post(std::move(job));
    else
      boost::asio::post(ctx.runtime().executor(), std::move(job));
  };
  return p;
}

Result<std::string> string_arg(const Json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (it == args.end() || !it->is_string()) return make_error("missing the argument `" + std::string(key) + "`");
  return it->get<std::string>();
}

PluginRegistry default_plugins(std::string_view sql_preload) {
  // The file scope is fixed here, as the host starts: nothing a page writes later can move it.
  load_known_folders();
  PluginRegistry r;
  r.add(stub_plugin("single-instance"));
  // The host never switches autostart itself; the web application does, and the entry it writes
  // starts the program with exactly this one argument.
  r.add(autostart_plugin("com.zentaquor.app", current_program_path()));
  r.add(deep_link_plugin(process_arguments()));
  // No shortcuts of the host's own: the web application registers its own.
  r.add(stub_plugin("global-shortcut", {{"shortcuts", OrderedJson::array()}}));
  r.add(sql_plugin({{"preload", OrderedJson::array({std::string(sql_preload)})},
                   {"migrations", OrderedJson::array()}}));
  r.add(stub_plugin("notification"));
  // Links the page opens in a new window (or with Ctrl/Shift) go to the system's browser or mailer.
  r.add(stub_plugin("opener", {{"open_js_links_on_click", true},
                               {"schemes", OrderedJson::array({"http:", "https:", "mailto:", "tel:"})}}));
  r.add(stub_plugin("dialog"));
  r.add(fs_plugin());
  r.add(http_plugin());
  if (auto manifest = generate_app_manifest()) r.add(updater_plugin(updater_settings_from_environment(manifest->updater), manifest->version));
  else r.add(stub_plugin("updater"));
  r.add(stub_plugin("process"));
  r.add(os_plugin());
  r.add(stub_plugin("clipboard"));
  r.add(stub_plugin("print"));
  // The host's own core services.
  r.add(app_plugin());
  r.add(path_plugin());
  r.add(event_plugin());
  return r;
}

}  // namespace dariv

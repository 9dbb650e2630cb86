#include "platform/services/plugins.h"

#include "platform/services/sql_plugin.h"

namespace dariv {

void PluginRegistry::add(Plugin plugin) { plugins_.push_back(std::move(plugin)); }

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

PluginRegistry default_plugins(std::string_view sql_preload) {
  PluginRegistry r;
  r.add(stub_plugin("single-instance"));
  // The host never switches autostart itself; the web application does, and the entry it writes
  // starts the program with exactly this one argument.
  r.add(stub_plugin("autostart", {{"args", OrderedJson::array({"--hidden"})}}));
  r.add(stub_plugin("deep-link", {{"schemes", OrderedJson::array({"mailto"})}}));
  // No shortcuts of the host's own: the web application registers its own.
  r.add(stub_plugin("global-shortcut", {{"shortcuts", OrderedJson::array()}}));
  r.add(sql_plugin({{"preload", OrderedJson::array({std::string(sql_preload)})},
                   {"migrations", OrderedJson::array()}}));
  r.add(stub_plugin("notification"));
  // Links the page opens in a new window (or with Ctrl/Shift) go to the system's browser or mailer.
  r.add(stub_plugin("opener", {{"open_js_links_on_click", true},
                               {"schemes", OrderedJson::array({"http:", "https:", "mailto:", "tel:"})}}));
  r.add(stub_plugin("dialog"));
  r.add(stub_plugin("fs"));
  r.add(stub_plugin("http"));
  r.add(stub_plugin("updater"));
  r.add(stub_plugin("process"));
  r.add(stub_plugin("os"));
  r.add(stub_plugin("clipboard"));
  return r;
}

}  // namespace dariv

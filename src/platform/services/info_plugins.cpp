/*
 * Builds four plugins, each a name and a handler that answers by command name. A handler refuses
 * an unknown command first, then checks its arguments, and every path through it replies exactly
 * once, errors included. The handlers keep no changing state: folders and environment are looked
 * up on each call, while the application's details are fixed when its plugin is built. Event calls
 * alone act on the outside, through the context they are given.
 */
#include "platform/services/info_plugins.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>

#include "lib/manifest.h"
#include "platform/services/known_folders.h"

namespace dariv {

std::string bcp47_of_posix_locale(std::string_view posix) {
  // Cuts the encoding and modifier, so "de_DE@euro" gives "de_DE" and then "de-DE". With neither
  // present the whole name is kept; ".UTF-8" leaves nothing and falls to the default below.
  posix = posix.substr(0, posix.find_first_of(".@"));
  if (posix.empty() || posix == "C" || posix == "POSIX") return "en-US";
  std::string tag(posix);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

Plugin path_plugin() {
  Plugin p{"path", OrderedJson::object(), nullptr};
  p.handle = [](const std::string& command, Call call, AppContext& ctx) {
    if (command != "resolve_directory") return call.reply(make_error("unknown path command " + command));
    auto name = string_arg(call.args, "directory");
    if (!name) return call.reply(make_error(name.error()));
    // Empty also for a valid name such as "download" when HOME is unset or not absolute. A path
    // that is found may not exist yet.
    auto dir = known_folder(*name, ctx.app_data_dir());
    if (!dir) return call.reply(make_error("unknown folder `" + *name + "`"));
    call.reply(OrderedJson(dir->string()));
  };
  return p;
}

Plugin os_plugin() {
  Plugin p{"os", OrderedJson::object(), nullptr};
  p.handle = [](const std::string& command, Call call, AppContext&) {
    if (command != "info") return call.reply(make_error("unknown os command " + command));
    struct utsname u {};
    ::uname(&u);
    // The locale the user runs the program in, by the usual precedence of the C library.
    std::string locale = "C";
    // The first non-empty variable wins, and an empty one counts as unset: LC_ALL="" with
    // LANG=sv_SE.UTF-8 gives "sv-SE", but LC_ALL=C gives "en-US" whatever LANG says.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
      if (const char* v = std::getenv(var); v && *v) {
        locale = v;
        break;
      }
    call.reply(OrderedJson{{"platform", "linux"},
                           {"family", "unix"},
                           {"type", "linux"},
                           {"arch", std::string(u.machine)},
                           {"version", std::string(u.release)},
                           {"locale", bcp47_of_posix_locale(locale)},
                           {"exeExtension", ""}});
  };
  return p;
}

Plugin app_plugin() {
  OrderedJson info = OrderedJson::object();
  // Without a manifest the object stays empty, and `info` answers {} rather than an error.
  if (auto m = generate_app_manifest())
    info = OrderedJson{{"name", m->product_name}, {"version", m->version}, {"identifier", m->identifier}};
  Plugin p{"app", OrderedJson::object(), nullptr};
  p.handle = [info](const std::string& command, Call call, AppContext&) {
    if (command != "info") return call.reply(make_error("unknown app command " + command));
    call.reply(info);
  };
  return p;
}

Plugin event_plugin() {
  Plugin p{"event", OrderedJson::object(), nullptr};
  p.handle = [](const std::string& command, Call call, AppContext& ctx) {
    if (command != "emit" && command != "emit_to") return call.reply(make_error("unknown event command " + command));
    auto event = string_arg(call.args, "event");
    if (!event) return call.reply(make_error(event.error()));
    // Host events carry fixed names the host itself gives; a page may not pose as the host.
    static const std::vector<std::string_view> kHostEvents = {"single-instance-args", "tray-check-mail",
                                                              "notification-action", "global-shortcut",
                                                              "deep-link://new-url", "dariv://spell-menu"};
    // Checked before the two commands part, so neither emit nor emit_to can carry a host name. The
    // match is exact, case included.
    if (std::find(kHostEvents.begin(), kHostEvents.end(), *event) != kHostEvents.end())
      return call.reply(make_error("event " + *event + " is sent by the host only"));
    // A payload left out is sent as null.
    OrderedJson payload = to_ordered(call.args.value("payload", Json()));
    if (command == "emit") {
      ctx.emit(*event, payload);
    } else {
      auto target = string_arg(call.args, "target");
      if (!target) return call.reply(make_error(target.error()));
      ctx.emit_to(*target, *event, payload);
    }
    call.reply(OrderedJson(nullptr));
  };
  return p;
}

}  // namespace dariv

/*
 * Turns shortcut texts such as "Ctrl+Shift+K" into key grabs on the X server and reports their
 * presses and releases to the window "main" as "global-shortcut" events. parse_shortcut reads the
 * text into a modifier mask and a keysym name; KeyGrabs finds the key code, grabs it on the root
 * window and then watches Qt's native events for it. Grabs are kept under the exact text they were
 * registered with, and removal and lookup need that same text. The plugin's handler owns the one
 * KeyGrabs object and maps commands to its methods.
 */
#include "platform/qt/services/global_shortcut_service.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// Xlib's macros of these names would rewrite our own types below.
#undef Status
#undef Bool
#undef None

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace dariv {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Gives the spelling XStringToKeysym expects: "K" becomes "k", "PageUp" becomes "Prior", and "f05"
// becomes "F5". A name outside the table, "F25" included, gives nullopt.
std::optional<std::string> keysym_name(std::string_view key) {
  if (key.size() == 1) {
    // The cast matters: std::isalnum is undefined for negative values, which a plain char can hold
    // for bytes beyond ASCII.
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
  }
  const std::string k = lower(key);
  if (k.size() >= 2 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), ::isdigit)) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  static const std::map<std::string, std::string> kNamed = {
      {"space", "space"},    {"enter", "Return"},  {"return", "Return"}, {"tab", "Tab"},
      {"escape", "Escape"},  {"esc", "Escape"},     {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},  {"home", "Home"},      {"end", "End"},       {"pageup", "Prior"},
      {"pagedown", "Next"},  {"up", "Up"},          {"down", "Down"},     {"left", "Left"},
      {"right", "Right"},    {",", "comma"},        {".", "period"},      {"-", "minus"},
      {"=", "equal"},        {"/", "slash"},        {";", "semicolon"},   {"'", "apostrophe"}};
  auto it = kNamed.find(k);
  if (it == kNamed.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Exactly one part must be a key, and the modifiers may stand in any order. "Ctrl+Shift+K" gives
// ControlMask | ShiftMask with key "k"; "Ctrl+Shift" has no key and "A+B" has two, so both give
// nullopt.
std::optional<ParsedShortcut> parse_shortcut(std::string_view shortcut) {
  ParsedShortcut out;
  bool have_key = false;
  std::size_t start = 0;
  // With <= an empty last part is still examined: "Ctrl+" leaves start at 5, equal to the size,
  // and the empty part is then refused as a key.
  while (start <= shortcut.size()) {
    auto plus = shortcut.find('+', start);
    std::string_view part = shortcut.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // "Ctrl++" names the plus key: an empty part followed by the end.
    if (part.empty() && plus != std::string_view::npos && plus + 1 == shortcut.size()) part = "+", plus = std::string_view::npos;
    const std::string p = lower(part);
    // The combined names mean Control here, while a bare "cmd" or "command" means the Super key
    // below.
    if (p == "cmdorctrl" || p == "commandorcontrol" || p == "ctrl" || p == "control") {
      out.modifiers |= ControlMask;
    } else if (p == "shift") {
      out.modifiers |= ShiftMask;
    } else if (p == "alt" || p == "option") {
      out.modifiers |= Mod1Mask;
    } else if (p == "super" || p == "meta" || p == "cmd" || p == "command") {
      out.modifiers |= Mod4Mask;
    } else {
      auto key = part == "+" ? std::optional<std::string>("plus") : keysym_name(part);
      if (!key || have_key) return std::nullopt;
      out.key = *key;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::nullopt;
  return out;
}

namespace {

// Caps Lock and Num Lock change the modifier state but not what the user means.
constexpr unsigned kIgnoredMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Holds the active grabs and the combination pressed now. Grabs belong to the X connection, and
// the event filter must be removed before the object goes, so the destructor undoes both; the
// application object must still exist then.
class KeyGrabs final : public QAbstractNativeEventFilter {
 public:
  explicit KeyGrabs(AppContext& ctx) : ctx_(ctx) {}

  ~KeyGrabs() override {
    if (installed_) QCoreApplication::instance()->removeNativeEventFilter(this);
    for (auto& [name, grab] : grabs_) ungrab(grab);
  }

  // A shortcut is recorded only after the X server has accepted its grabs, so a failed call leaves
  // grabs_ as it was. Registering the same text again succeeds without a new grab, which lets a
  // reloaded page repeat its registrations.
  Status add(const std::string& shortcut) {
    // Null when Qt does not run on X11, under its Wayland platform for example.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11) {
      return make_error("global shortcuts are not supported in this session (" +
                        (qGuiApp ? QGuiApplication::platformName().toStdString() : std::string("no display")) + ")");
    }
    auto parsed = parse_shortcut(shortcut);
    if (!parsed) return make_error("invalid shortcut " + shortcut);
    if (grabs_.count(shortcut)) return ok_status();
    display_ = x11->display();
    conn_ = x11->connection();
    KeySym sym = XStringToKeysym(parsed->key.c_str());
    // Two lookups can fail: the name may be no keysym, or no key of the current layout may produce
    // it. Both end as code 0, which is not a valid key code.
    xcb_keycode_t code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (!code) return make_error("the key of " + shortcut + " is not on this keyboard");
    Grab grab{parsed->modifiers, code};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    // Every grab goes out before the first answer is awaited: one round trip to the X server, not
    // one per lock-key variant, on the start-up path of every page load.
    std::vector<xcb_void_cookie_t> cookies;
    // X matches the modifiers of a grab exactly, so Ctrl+K needs four grabs: alone, with Caps
    // Lock, with Num Lock and with both.
    for (unsigned extra : kIgnoredMasks)
      cookies.push_back(xcb_grab_key_checked(conn_, 1, root, static_cast<uint16_t>(grab.modifiers | extra), code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool taken = false;
    for (auto cookie : cookies) {
      // The loop goes on after a failure so that each request's outcome is collected. An error is
      // allocated by xcb and belongs to the caller, hence the free.
      if (xcb_generic_error_t* error = xcb_request_check(conn_, cookie)) {
        taken = true;
        free(error);
      }
    }
    if (taken) {
      // Some of the four variants may have been granted; they are released so that no half-taken
      // shortcut stays behind.
      ungrab(grab);
      return make_error("the shortcut " + shortcut + " is already taken by another program");
    }
    grabs_[shortcut] = grab;
    // Installed with the first successful grab and kept until destruction, even when the shortcuts
    // are all removed.
    if (!installed_) {
      QCoreApplication::instance()->installNativeEventFilter(this);
      installed_ = true;
    }
    return ok_status();
  }

  void remove(const std::string& shortcut) {
    auto it = grabs_.find(shortcut);
    if (it == grabs_.end()) return;
    ungrab(it->second);
    grabs_.erase(it);
  }

  void remove_all() {
    for (auto& [name, grab] : grabs_) ungrab(grab);
    grabs_.clear();
  }

  bool has(const std::string& shortcut) const { return grabs_.count(shortcut) != 0; }

  // Returning true ends the event's handling here; false lets Qt treat it as usual.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    // The message has the xcb event layout only under this type name, so the cast below depends on
    // this test.
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client and is not part of the event's kind.
    const uint8_t kind = event->response_type & ~0x80;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    // xcb gives key releases the same structure as key presses, so one cast serves both.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // The release belongs to the press before it, whatever modifiers are still held by then
    // (they are often let go first).
    if (kind == XCB_KEY_RELEASE) {
      if (!down_ || down_->second != key->detail) return false;
      ctx_.emit_to("main", "global-shortcut", OrderedJson{{"shortcut", down_->first}, {"state", "Released"}});
      down_.reset();
      return true;
    }
    // Drops the lock keys and mouse buttons from the state: Ctrl+K with Num Lock on arrives as
    // ControlMask | Mod2Mask and compares as ControlMask.
    const unsigned state = key->state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (const auto& [name, grab] : grabs_)
      if (grab.keycode == key->detail && grab.modifiers == state) {
        down_.emplace(name, grab.keycode);
        ctx_.emit_to("main", "global-shortcut", OrderedJson{{"shortcut", name}, {"state", "Pressed"}});
        return true;
      }
    return false;
  }

 private:
  struct Grab {
    unsigned modifiers;
    xcb_keycode_t keycode;
  };

  // Releases the same four variants that add requested. There is no connection until add has got
  // past its checks, and so nothing to release.
  void ungrab(const Grab& grab) {
    if (!conn_) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    for (unsigned extra : kIgnoredMasks)
      xcb_ungrab_key(conn_, grab.keycode, root, static_cast<uint16_t>(grab.modifiers | extra));
    // Nothing waits for an answer to these requests, so without the flush they could stay in the
    // output buffer.
    xcb_flush(conn_);
  }

  AppContext& ctx_;
  Display* display_ = nullptr;
  xcb_connection_t* conn_ = nullptr;
  std::map<std::string, Grab> grabs_;
  std::optional<std::pair<std::string, xcb_keycode_t>> down_;  // the combination held now
  bool installed_ = false;
};

}  // namespace

Plugin global_shortcut_plugin(AppContext& ctx) {
  // Shared because std::function needs a copyable handler; the grabs end when the last copy of the
  // handler goes.
  auto grabs = std::make_shared<KeyGrabs>(ctx);
  Plugin p{"global-shortcut", {{"shortcuts", OrderedJson::array()}}, nullptr};
  p.handle = [grabs](const std::string& command, Call call, AppContext&) {
    // Handled before the argument is read, since this command names no shortcut.
    if (command == "unregister_all") {
      grabs->remove_all();
      return call.reply(OrderedJson(nullptr));
    }
    auto shortcut = string_arg(call.args, "shortcut");
    if (!shortcut) return call.reply(make_error(shortcut.error()));
    if (command == "register") {
      auto ok = grabs->add(*shortcut);
      return call.reply(ok ? CommandResult(OrderedJson(nullptr)) : CommandResult(make_error(ok.error())));
    }
    if (command == "unregister") {
      grabs->remove(*shortcut);
      return call.reply(OrderedJson(nullptr));
    }
    if (command == "is_registered") return call.reply(OrderedJson(grabs->has(*shortcut)));
    call.reply(make_error("unknown global-shortcut command " + command));
  };
  return p;
}

}  // namespace dariv

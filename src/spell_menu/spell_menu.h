// The main window's spell menu, the part without Qt: the payload of "dariv://spell-menu", the walk
// that fills it from a menu tree, the menu tree the web view would show (Qt hands over no item list,
// so it is made here from what the request says), and the one pending menu the page answers with
// `spell_menu_select`.
//
// Handshake: a right-click in editable content holds a menu here and emits its payload to the
// window labelled "main"; the page draws its own menu and answers exactly once with one of the
// payload's ids or -1. The answer is taken only from "main" and only for the menu pending then; a
// newer right-click replaces an older menu, which then runs nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace dariv::spell {

inline constexpr std::string_view kSpellMenuEvent = "dariv://spell-menu";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr int kMaxMenuDepth = 3;

// The item kinds of a native context menu, numbered as the page's contract expects.
enum class MenuItemKind : int { command = 0, check_box = 1, radio = 2, separator = 3, submenu = 4 };

// One item of a native menu tree; a field that could not be read is nullopt.
struct NativeMenuItem {
  bool fetched = true;  // false: the item itself could not be read
  std::optional<int> kind;
  std::optional<std::string> name;
  std::optional<std::int32_t> command_id;
  std::optional<std::string> label;
  std::optional<std::vector<NativeMenuItem>> children;
};

struct SpellMenuItem {
  std::int32_t id = 0;
  std::string label;
};

struct SpellMenuPayload {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::vector<SpellMenuItem> suggestions;
  std::optional<std::int32_t> add_to_dictionary;
  std::optional<std::int32_t> cut;
  std::optional<std::int32_t> copy;
  std::optional<std::int32_t> paste;
  std::vector<std::string> debug_items;

  // Keys always present and in this order; an absent id is null.
  OrderedJson to_json() const;
};

// Walks `items` at `depth` into the payload: a debug line per item visited ("  " per level, then
// name|kind|id), suggestions with a label, the last id of each clipboard name, submenus to depth 3.
void collect_menu_items(const std::vector<NativeMenuItem>& items, SpellMenuPayload& payload, int depth = 0);

// What the view offers for a right-click in editable content.
struct EditOffer {
  std::vector<std::string> suggestions;  // empty unless the word is misspelt
  bool add_to_dictionary = false;
  bool can_cut = false;
  bool can_copy = false;
  bool can_paste = false;
};

// The native menu for that offer, with stable ids: suggestions first, then add, then the clipboard.
std::vector<NativeMenuItem> native_menu(const EditOffer& offer);

// What a chosen id makes the web view do.
enum class MenuAction { replace_word, add_to_dictionary, cut, copy, paste };

struct ChosenAction {
  MenuAction action;
  std::string text;  // the suggestion for replace_word, the word for add_to_dictionary
  std::vector<std::string> langs;
};

struct PendingMenu {
  std::string word;  // the misspelt word, empty when none
  std::vector<std::string> langs;
  SpellMenuPayload payload;
};

// The action of `command_id` in `menu`; nullopt for -1 and every id the menu does not hold.
std::optional<ChosenAction> resolve(const PendingMenu& menu, std::int32_t command_id);

// Runs a chosen action on the main window's current page (installed by the desktop host).
using MenuExecutor = std::function<void(const ChosenAction&)>;

// The process's one pending menu, behind a mutex.
class PendingSlot {
 public:
  static PendingSlot& instance();
  // Holds `menu`; an older one is dismissed (true when there was one).
  bool hold(PendingMenu menu);
  std::optional<PendingMenu> take();
  bool pending() const;

  void set_executor(MenuExecutor executor);
  // `spell_menu_select`: from "main" only; takes the pending menu and runs the action of
  // `command_id` when the menu holds it. On the UI thread, where the synchronous commands run.
  void complete(std::string_view caller_label, std::int32_t command_id);

 private:
  mutable std::mutex mutex_;
  std::optional<PendingMenu> pending_;
  MenuExecutor executor_;
};

}  // namespace dariv::spell

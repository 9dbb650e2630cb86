// Placeholders of the spell checker's and GPU recovery's commands: they decode their arguments as the
// real bodies will, then answer "not implemented: <name>".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.h"

namespace dariv::commands {
namespace {

using Text = std::string;
using Texts = std::vector<std::string>;

template <typename... A>
SyncBody sync_stub(std::array<std::string_view, sizeof...(A)> keys) {
  return bind_sync<A...>(keys, [](Invocation& inv, auto&&...) { return not_implemented(inv); });
}

}  // namespace

void add_placeholder_commands(CommandList& table) {
  table.push_back(sync("spell_suggest", sync_stub<Text, Texts>({"word", "langs"})));
  table.push_back(sync("spell_add_word", sync_stub<Text, Texts>({"word", "langs"})));
  table.push_back(sync("spell_menu_select", sync_stub<std::int32_t>({"commandId"})));
  table.push_back(sync("report_gpu_context_lost", sync_stub<>({})));
}

}  // namespace dariv::commands

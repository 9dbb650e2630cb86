// The spell checker's commands and GPU recovery's report of a lost WebGL context.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.h"
#include "gpu_recovery/gpu_recovery.h"
#include "spell_menu/spell_check.h"
#include "spell_menu/spell_menu.h"

namespace dariv::commands {
namespace {

using Text = std::string;
using Texts = std::vector<std::string>;

}  // namespace

void add_placeholder_commands(CommandList& table) {
  table.push_back(blocking_sync("spell_suggest", bind_sync<Text, Texts>({"word", "langs"}, [](Invocation&, Text word, Texts langs) {
                         return CommandResult(OrderedJson(spell::spell_suggest(word, langs)));
                       })));
  table.push_back(blocking_sync("spell_add_word", bind_sync<Text, Texts>({"word", "langs"}, [](Invocation&, Text word, Texts langs) {
                         return CommandResult(OrderedJson(spell::spell_add_word(word, langs)));
                       })));
  table.push_back(sync("spell_menu_select", bind_sync<std::int32_t>({"commandId"}, [](Invocation& inv, std::int32_t id) {
                         spell::PendingSlot::instance().complete(inv.caller.window_label, id);
                         return CommandResult(OrderedJson(nullptr));
                       })));
  // Answers null at once, before the recovery has done anything and also when it was in flight.
  table.push_back(sync("report_gpu_context_lost", bind_sync<>({}, [](Invocation&) {
                         report_gpu_context_lost();
                         return CommandResult(OrderedJson(nullptr));
                       })));
}

}  // namespace dariv::commands

// The logging facade: one spdlog logger per target ("brelmo", "brelmo::db", …). Until the setup step
// configures the sinks, loggers write nowhere, so early start-up stays silent.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace dariv::logging {

// The logger of `target`, created on first use with the sinks configured so far.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Replaces the sinks of every present and future logger (setup step, tests).
void set_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level);

// Makes text from outside safe for one log line: control characters, CR and LF included, become
// \xNN escapes, so a page cannot forge extra lines.
std::string escape_control(std::string_view text);

}  // namespace dariv::logging

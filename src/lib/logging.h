// The logging facade: one spdlog logger per target ("brelmo", "brelmo::db", …). Until the setup step
// configures the sinks, loggers write nowhere, so early start-up stays silent.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "lib/result.h"

#include <spdlog/spdlog.h>

namespace dariv::logging {

// The logger of `target`, created on first use with the sinks configured so far.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Replaces the sinks of every present and future logger (setup step, tests).
void set_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level);

// Keeps `target` at `level` or above whatever the global level is (set_sinks does not undo it).
void set_target_level(std::string_view target, spdlog::level::level_enum level);

// The log target of the SQL service's statement logger (executed and slow statements).
inline constexpr std::string_view kSqlStatementTarget = "brelmo::sql";

// The program's logging: level info, the SQL statement logger at warning and above, one file
// `dariv.log` in `log_dir` (created readable by the user alone) rotated at 5,000,000 bytes with
// five rotated files kept. Lines are flushed as they are written, so a crash loses none.
Status configure_logging(const std::filesystem::path& log_dir);

// The sink behind `configure_logging`: `dariv.log` in `dir`; once it would pass `max_bytes` it is
// renamed `dariv_<YYYYMMDD-HHMMSS>.log` (local time) and a new one begun, keeping the newest
// `max_files` of those. Names sort by age: a rotation within the same second as the last takes the
// next second, so the support package's "newest is last in name order" holds. Throws
// spdlog::spdlog_ex when the file cannot be opened.
spdlog::sink_ptr make_log_file_sink(const std::filesystem::path& dir, std::size_t max_bytes, std::size_t max_files);

// Makes text from outside safe for one log line: control characters, CR and LF included, become
// \xNN escapes, so a page cannot forge extra lines.
std::string escape_control(std::string_view text);

// Every URL in `text` cut to its scheme, host (and port) and path: a query or fragment may carry a
// token or an authorisation code, a user name a password. A URL ends at white space, a quote or an
// angle bracket. For text that is not ours to choose, such as the web view's console messages.
std::string cut_urls(std::string_view text);

}  // namespace dariv::logging

/*
 * Keeps one mutex-guarded table of named spdlog loggers and points them at the same sinks, whether
 * a logger was made before or after the sinks were set. configure_logging creates the folder,
 * opens the file sink and passes it to set_sinks, which updates the existing loggers and gives the
 * IMAP library a factory that leads back to get. The file sink counts bytes itself and rotates by
 * renaming; the local time in each rotated name is parsed back to find the newest stamp and the
 * files to delete. The text helpers at the end are applied by callers, not by the sink.
 */
#include "lib/logging.h"

#include "log.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include "lib/paths.h"

namespace dariv::logging {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  spdlog::level::level_enum level = spdlog::level::info;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  std::unordered_map<std::string, spdlog::level::level_enum> target_levels;

  // Called with `mutex` held. The stricter level wins: under a global info, a target set to warn
  // logs at warn, while one set to debug stays at info. Lines below info are not flushed at once.
  void apply_level(const std::string& name, spdlog::logger& logger) const {
    auto it = target_levels.find(name);
    logger.set_level(it == target_levels.end() ? level : std::max(level, it->second));
    logger.flush_on(spdlog::level::info);
  }
};

// A function-local static is built on the first call, so a logger can be asked for even while
// other globals are still being initialised.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(std::string(target));
  if (it != r.loggers.end()) return it->second;
  // The logger takes its own copy of the sink list, empty before set-up; set_sinks later replaces
  // that copy.
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
  r.apply_level(std::string(target), *logger);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.sinks = std::move(sinks);
    r.level = level;
    for (auto& [name, logger] : r.loggers) {
      // Changed in place, so a logger pointer that a caller already keeps writes to the new sinks
      // too.
      logger->sinks() = r.sinks;
      r.apply_level(name, *logger);
    }
  }
  // The IMAP library's targets ("corvane::imap_stream") write where the host's do. Installed
  // outside our lock: the library calls the factory under its own lock, which then takes ours.
  corvane::log::set_logger_factory([](std::string_view target) { return get(target); });
}

void set_target_level(std::string_view target, spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.target_levels[std::string(target)] = level;
  // With no such logger yet the level is only remembered, and get applies it on creation.
  if (auto it = r.loggers.find(std::string(target)); it != r.loggers.end()) r.apply_level(it->first, *it->second);
}

namespace {

constexpr std::string_view kRotatedPrefix = "dariv_";
constexpr std::string_view kLogSuffix = ".log";
// "YYYYMMDD-HHMMSS"
constexpr std::size_t kStampLength = 15;

// The time a rotated file's name carries, or -1 for a name that is not one of ours.
std::time_t stamp_of(const std::string& name) {
  // 6 + 15 + 4 = 25 characters; the live "dariv.log" fails this test, so it is neither counted nor
  // deleted as a rotated file.
  if (name.size() != kRotatedPrefix.size() + kStampLength + kLogSuffix.size() || !name.starts_with(kRotatedPrefix) ||
      !name.ends_with(kLogSuffix))
    return -1;
  std::tm tm{};
  int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
  // The field widths split digits that have no separator: "20240309-070502" reads as 2024, 3, 9,
  // 7, 5, 2.
  if (std::sscanf(name.c_str() + kRotatedPrefix.size(), "%4d%2d%2d-%2d%2d%2d", &year, &mon, &day, &hour, &min, &sec) != 6)
    return -1;
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // A negative value lets mktime work out whether daylight saving time applies, since the name
  // does not say.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string rotated_name(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return std::string(kRotatedPrefix) + buf + std::string(kLogSuffix);
}

class TimeStampedRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  TimeStampedRotatingSink(std::filesystem::path dir, std::size_t max_bytes, std::size_t max_files)
      : dir_(std::move(dir)), max_bytes_(max_bytes), max_files_(max_files) {
    // Takes up the newest stamp left by earlier runs, so the first rotation of this run is named
    // after it.
    for (const auto& name : rotated_names()) last_stamp_ = std::max(last_stamp_, stamp_of(name));
    // `false` appends to an existing file instead of emptying it, so the byte count has to start
    // at its present length.
    file_.open((dir_ / "dariv.log").string(), false);
    size_ = file_.size();
  }

 protected:
  // base_sink calls this and flush_ with its mutex held, so the size, the stamp and the file need
  // no lock of their own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // Tested before writing: at 90 bytes of 100, a 20-byte line rotates first and the new file
    // starts at 20. A line longer than the limit still goes whole into an empty file, as rotating
    // an empty one would gain nothing.
    if (size_ > 0 && size_ + formatted.size() > max_bytes_) rotate();
    file_.write(formatted);
    size_ += formatted.size();
  }

  void flush_() override { file_.flush(); }

 private:
  std::vector<std::string> rotated_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      auto name = entry.path().filename().string();
      if (stamp_of(name) >= 0) names.push_back(name);
    }
    // Fixed-width, zero-padded stamps make name order the same as stamp order.
    std::sort(names.begin(), names.end());
    return names;
  }

  void rotate() {
    file_.close();
    // Two rotations in one second would share a name, and the rename would replace the earlier
    // file. With a last stamp of 1000, a clock at 1000, or set back to 990, gives 1001.
    auto stamp = std::max(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), last_stamp_ + 1);
    last_stamp_ = stamp;
    std::error_code ec;
    std::filesystem::rename(dir_ / "dariv.log", dir_ / rotated_name(stamp), ec);
    // A file that cannot be renamed is started afresh rather than growing without bound.
    file_.open((dir_ / "dariv.log").string(), ec.value() != 0);
    size_ = 0;
    auto names = rotated_names();
    // Oldest names come first: of 7 with 5 kept, indexes 0 and 1 go. The size test comes before
    // the subtraction, which is unsigned and would wrap with fewer files than the limit.
    for (std::size_t i = 0; names.size() > max_files_ && i < names.size() - max_files_; ++i)
      std::filesystem::remove(dir_ / names[i], ec);
  }

  std::filesystem::path dir_;
  std::size_t max_bytes_;
  std::size_t max_files_;
  std::size_t size_ = 0;
  std::time_t last_stamp_ = -1;
  spdlog::details::file_helper file_;
};

}  // namespace

spdlog::sink_ptr make_log_file_sink(const std::filesystem::path& dir, std::size_t max_bytes, std::size_t max_files) {
  return std::make_shared<TimeStampedRotatingSink>(dir, max_bytes, max_files);
}

Status configure_logging(const std::filesystem::path& log_dir) {
  if (!ensure_private_dir(log_dir)) return make_error("cannot create the log folder " + log_dir.string());
  spdlog::sink_ptr sink;
  try {
    sink = make_log_file_sink(log_dir, 5'000'000, 5);
  } catch (const spdlog::spdlog_ex& e) {
    return make_error(std::string("cannot open the log file: ") + e.what());
  }
  set_target_level(kSqlStatementTarget, spdlog::level::warn);
  set_sinks({sink}, spdlog::level::info);
  return ok_status();
}

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, because bytes of UTF-8 text above 0x7f could be negative as plain char and would
  // then be escaped as control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      // Room for a backslash, "x", two hex digits and the closing NUL.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

bool scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Where a URL written into running text ends: white space, a quote or an angle bracket.
bool ends_url(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '<' ||
         c == '>';
}

}  // namespace

std::string cut_urls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Input before this offset is done with, either copied to `out` or dropped on purpose.
  std::size_t copied = 0;
  for (std::size_t sep = text.find("://"); sep != std::string_view::npos; sep = text.find("://", sep + 1)) {
    if (sep < copied) continue;
    // Steps back over scheme characters, then forward to the first letter, as a scheme must start
    // with one: "2http" counts as "http". `start` only decides whether there is a scheme; it does
    // not affect what is copied.
    std::size_t start = sep;
    while (start > copied && scheme_char(text[start - 1])) --start;
    while (start < sep && !std::isalpha(static_cast<unsigned char>(text[start]))) ++start;
    if (start == sep) continue;  // no scheme before it
    std::size_t end = sep + 3;
    while (end < text.size() && !ends_url(text[end])) ++end;
    std::string_view rest = text.substr(sep + 3, end - sep - 3);
    // Cut before looking for "/" or "@", so that neither is picked up from inside a query. For
    // "u:p@host:80/a?k=1" this leaves "u:p@host:80/a", of which "host:80" and "/a" are written.
    std::string_view before_query = rest.substr(0, rest.find_first_of("?#"));
    std::size_t authority_end = std::min(before_query.find('/'), before_query.size());
    std::string_view authority = before_query.substr(0, authority_end);
    // The last "@" counts, so a password that contains one is dropped whole: "a:b@c@host" leaves
    // "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.append(text.substr(copied, sep + 3 - copied));
    out.append(authority);
    out.append(before_query.substr(authority_end));
    copied = end;
    // The loop searches from sep + 1, so the next search begins exactly at `end`.
    sep = end == 0 ? 0 : end - 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace dariv::logging

#include "lib/logging.h"

#include "log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace dariv::logging {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  spdlog::level::level_enum level = spdlog::level::info;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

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
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
  logger->set_level(r.level);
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
      logger->sinks() = r.sinks;
      logger->set_level(level);
    }
  }
  // The IMAP library's targets ("corvane::imap_stream") write where the host's do. Installed
  // outside our lock: the library calls the factory under its own lock, which then takes ours.
  corvane::log::set_logger_factory([](std::string_view target) { return get(target); });
}

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace dariv::logging

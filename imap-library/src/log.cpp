/*
 * Hands out loggers by target name, from an installed factory or else a mutex-guarded table of
 * silent ones.
 */
#include "log.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace corvane::log {
namespace {

std::mutex g_mutex;
LoggerFactory g_factory;
std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> g_silent;

}  // namespace

void set_logger_factory(LoggerFactory factory) {
  std::lock_guard lock(g_mutex);
  g_factory = std::move(factory);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  std::lock_guard lock(g_mutex);
  // Called with the non-recursive mutex held, so a factory must not call back into `get`.
  if (g_factory) return g_factory(target);
  // A new target starts as a null entry, filled once below.
  auto& logger = g_silent[std::string(target)];
  if (!logger) {
    logger = std::make_shared<spdlog::logger>(std::string(target));
    logger->set_level(spdlog::level::off);
  }
  return logger;
}

}  // namespace corvane::log

// The library's loggers. A host that has its own logging routes the library's targets into it with
// `set_logger_factory`; otherwise each target gets a silent spdlog logger of its own.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace corvane::log {

using LoggerFactory = std::function<std::shared_ptr<spdlog::logger>(std::string_view target)>;

void set_logger_factory(LoggerFactory factory);

// The logger of `target` ("corvane::imap_stream"), asked of the factory on every call so that a
// factory installed later takes effect.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace corvane::log

// Captures the host's log lines for the life of the object (every logger, present and future).
#pragma once

#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "lib/logging.h"

namespace dariv::test {

class LogCapture {
 public:
  explicit LogCapture(const std::string& pattern = "%l %n %v",
                      spdlog::level::level_enum level = spdlog::level::info) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern(pattern);
    logging::set_sinks({sink}, level);
  }
  ~LogCapture() { logging::set_sinks({}, spdlog::level::info); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out_.str(); }
  bool has(const std::string& line) const { return text().find(line) != std::string::npos; }

 private:
  std::ostringstream out_;
};

}  // namespace dariv::test

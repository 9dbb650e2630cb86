// Writes JSON text straight into one growing buffer, for results too large to build as a JSON value
// first: a chunk of whole messages would otherwise be copied into a value, then serialised from it.
//
// The text is byte for byte what `dump_json` writes for the same value (compact, UTF-8 kept, strings
// escaped the same way, invalid UTF-8 replaced by U+FFFD), so a reader cannot tell the two apart.
// Keys and values are written in call order; the writer places the commas, and the caller keeps
// objects and arrays balanced.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace dariv {

class JsonWriter {
 public:
  // `expected_bytes`: a guess of the whole text's length, so that the buffer seldom grows.
  explicit JsonWriter(std::size_t expected_bytes = 0);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(bool b);
  void value(std::int64_t n);
  void value(std::uint64_t n);
  void value(std::uint32_t n) { value(static_cast<std::uint64_t>(n)); }
  void value(double d);
  void null();
  template <typename T>
  void value(const std::optional<T>& v) {
    if (v) value(*v);
    else null();
  }
  // A value another writer wrote, taken as it stands: a large answer's parts can be written on
  // several threads and joined here.
  void json(std::string_view text);

  // The finished text, as a command result (see `json_text_result`).
  OrderedJson take_result();
  // The text written so far, taken out of the writer (for `json`).
  std::vector<std::uint8_t> take_text() { return std::move(buf_); }

 private:
  void separate();
  void open(char bracket);
  void close(char bracket);
  template <typename Integer>
  void number(Integer n);
  void append(const char* data, std::size_t size);
  void put(char c) { buf_.push_back(static_cast<std::uint8_t>(c)); }
  void string(std::string_view text);

  std::vector<std::uint8_t> buf_;
  bool need_comma_ = false;
};

}  // namespace dariv

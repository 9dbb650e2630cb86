// Decoding of command arguments from JSON, with the JSON reader's wording ("invalid type: …,
// expected u32", "missing field `host`", "invalid length 5, expected …").
//
// Messages never quote a string value: a mistyped password or token must not end up in an error
// text that the web application logs. Numbers and booleans are quoted, as they carry no secrets and
// make range errors readable.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/json.h"

namespace dariv::decode {

// "string", "integer `-1`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// Decoder<T>::decode(json) -> Result<T>. Records specialise it beside their definition.
template <typename T, typename Enable = void>
struct Decoder;

template <>
struct Decoder<std::string> {
  static Result<std::string> decode(const Json& v) {
    if (!v.is_string()) return make_error(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Decoder<bool> {
  static Result<bool> decode(const Json& v) {
    if (!v.is_boolean()) return make_error(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <typename T>
struct Decoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> decode(const Json& v) {
    constexpr auto name = integer_name<T>();
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return make_error(invalid_value(v, name));
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
          return make_error(invalid_value(v, name));
      } else {
        if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
          return make_error(invalid_value(v, name));
      }
      return static_cast<T>(n);
    }
    return make_error(invalid_type(v, name));
  }
};

// Optional values: JSON null (or, at the argument level, an absent key) is "no value".
template <typename T>
struct Decoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Decoder<T>::decode(v);
    if (!inner) return make_error(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <typename T>
struct Decoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const Json& v) {
    if (!v.is_array()) return make_error(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = Decoder<T>::decode(element);
      if (!item) return make_error(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// Reads a record given either as a JSON object (fields by name, unknown keys ignored, a key given
// twice refused) or as a JSON array holding the fields in order. Field decoding goes through the
// accessors below; `finish()` reports the first missing required field in field order.
class RecordReader {
 public:
  // `fields` in declaration order; an array may hold from `min_elements` to fields.size() values.
  RecordReader(const Json& value, std::string_view struct_name,
               std::span<const std::string_view> fields, std::size_t min_elements);

  // The shape check: type, array length, duplicate keys. Call first.
  Status start() const;

  // Decodes field `index` into `out` when present. A missing field is remembered for finish()
  // unless `required` is false.
  template <typename T>
  Status field(std::size_t index, T& out, bool required = true) {
    const Json* v = find(index);
    if (!v) {
      if (required && !first_missing_) first_missing_ = index;
      return ok_status();
    }
    auto decoded = Decoder<T>::decode(*v);
    if (!decoded) return make_error(decoded.error());
    out = std::move(*decoded);
    return ok_status();
  }

  Status finish() const;

 private:
  const Json* find(std::size_t index) const;

  const Json& value_;
  std::string_view struct_name_;
  std::span<const std::string_view> fields_;
  std::size_t min_elements_;
  std::optional<std::size_t> first_missing_;
};

}  // namespace dariv::decode

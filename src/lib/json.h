// JSON types shared by the dispatcher, the records and the transports.
//
// Arguments arrive as `Json` (keys kept in a sorted map: the batch path relies on object parameters
// being written back with their keys in ascending order). Results are `OrderedJson`, because every
// result record has a fixed key order that the web application's tests and logs rely on.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace dariv {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Marker member added to an object that held the same key twice. JSON objects lose duplicates when
// parsed into a map, but some records must refuse them, so the parser remembers them here.
inline constexpr std::string_view kDuplicateKeysMember = "\x01duplicate-keys";

// Parses a JSON text of command arguments, recording duplicate keys under kDuplicateKeysMember of
// the object that held them (later occurrences win, as with any JSON reader). Errors carry the
// reader's message and never the text itself.
Result<Json> parse_args_json(std::string_view text);

// The same value with its keys in the order a map gives them.
OrderedJson to_ordered(const Json& value);

// A command's whole result given as the JSON text it stands for, written by a `JsonWriter`: large
// answers skip the JSON value. `dump_json` and the transports write the text as it stands; nested
// in another value it would be written as bytes, so only a command's result may be one.
OrderedJson json_text_result(std::vector<std::uint8_t> text);

// The text of such a result; null for any other value.
const std::vector<std::uint8_t>* json_text_of(const OrderedJson& value);

// Serialises a result for a transport. Invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_json(const OrderedJson& value);
std::string dump_json(const Json& value);

}  // namespace dariv

// JSON values to SQLite values and back, shared by the batch write path and the read service.
//
//   null → NULL · true/false → INTEGER 1/0 · integer in the signed 64-bit range → INTEGER ·
//   unsigned integer above it → REAL (nearest double) · other numbers → REAL · string → TEXT ·
//   array or object → TEXT, its compact JSON with object keys in ascending byte order.
//
// Rows come back as JSON objects keyed by column name: INTEGER and REAL as numbers, TEXT as a
// string, NULL as null, BLOB as an array of byte values.
#pragma once

#include <sqlite3.h>

#include "lib/json.h"

namespace dariv::db {

// Binds `value` to parameter `index` (1-based); returns SQLite's result code.
int bind_json(sqlite3_stmt* stmt, int index, const Json& value);

// The current row of `stmt` as an object keyed by column name; a later column of the same name
// wins, as in any JSON object.
OrderedJson row_to_json(sqlite3_stmt* stmt);

// Cuts `text` to at most `max_bytes`, ending on a whole UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace dariv::db

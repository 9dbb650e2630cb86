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

#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/json_writer.h"

namespace dariv::db {

// Binds `value` to parameter `index` (1-based); returns SQLite's result code. A string is bound in
// place, not copied (it may be a whole message body): `value` must stay as it is until the
// statement's bindings are cleared, which a `Connection::Lease` does when it resets the statement.
int bind_json(sqlite3_stmt* stmt, int index, const Json& value);

// A statement's rows as the JSON text of an array of objects keyed by column name; a later column
// of the same name wins, in the place of the first, as in any JSON object. The rows go straight
// into the text: a page's read of a few hundred rows spent more on building them as JSON values,
// serialising and freeing those than on the text itself.
class RowsWriter {
 public:
  RowsWriter();
  // Writes the current row of `stmt`; every row must come from one run of the same statement.
  void add(sqlite3_stmt* stmt);
  // The array of rows written, as a command result (see `json_text_result`).
  OrderedJson take_result();

 private:
  JsonWriter out_;
  // The object's members: each name once, in order of first appearance, with the column whose
  // value it holds. Read from the first row, when the statement's columns are settled.
  std::vector<std::pair<std::string, int>> members_;
  bool planned_ = false;
};

// Cuts `text` to at most `max_bytes`, ending on a whole UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace dariv::db

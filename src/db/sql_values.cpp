/*
 * Carries values both ways between JSON and SQLite: JSON is bound to statement parameters, and
 * result rows are streamed as the text of one array, opened by the constructor and closed by
 * take_result. The trip is not symmetric: true is stored as 1 and read back as a number, and a
 * stored array or object reads back as a string. A separate helper shortens text without splitting
 * a UTF-8 character.
 */
#include "db/sql_values.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace dariv::db {

int bind_json(sqlite3_stmt* stmt, int index, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return sqlite3_bind_null(stmt, index);
    case Json::value_t::boolean:
      return sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // SQLite integers are signed 64-bit: 9223372036854775807 stays exact, while
      // 9223372036854775808 does not fit and goes in as a double.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
      return sqlite3_bind_double(stmt, index, static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return sqlite3_bind_double(stmt, index, value.get<double>());
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    default: {
      // Json keeps object keys in a sorted map, so the text has them in ascending byte order.
      std::string text = dump_json(value);
      // The text is a local that dies on return, so SQLite must take its own copy.
      return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

RowsWriter::RowsWriter() { out_.begin_array(); }

void RowsWriter::add(sqlite3_stmt* stmt) {
  if (!planned_) {
    planned_ = true;
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      std::string key = name ? name : "";
      auto same = std::find_if(members_.begin(), members_.end(), [&](const auto& m) { return m.first == key; });
      // For columns a, b, a the members become a→2, b→1: the last column gives the value, the
      // first one the place.
      if (same != members_.end()) same->second = i;
      else members_.emplace_back(std::move(key), i);
    }
  }
  out_.begin_object();
  for (const auto& [key, i] : members_) {
    out_.key(key);
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        out_.value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
        break;
      case SQLITE_FLOAT:
        out_.value(sqlite3_column_double(stmt, i));
        break;
      case SQLITE_TEXT: {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        out_.value(std::string_view(p ? p : "", p ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) : 0));
        break;
      }
      case SQLITE_BLOB: {
        // An empty blob may come back as a null pointer; its length of 0 keeps the loop from
        // reading it.
        auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
        const int len = sqlite3_column_bytes(stmt, i);
        out_.begin_array();
        for (int k = 0; k < len; ++k) out_.value(static_cast<std::uint64_t>(p[k]));
        out_.end_array();
        break;
      }
      default:
        out_.null();
    }
  }
  out_.end_object();
}

OrderedJson RowsWriter::take_result() {
  out_.end_array();
  return out_.take_result();
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The text is longer than max_bytes here, so text[end] is readable. With "aé" (61 C3 A9) and a
  // limit of 2, text[2] is a continuation byte, end falls to 1, and "a" is returned.
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that crosses the limit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace dariv::db

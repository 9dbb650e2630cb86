// The records of the batch write path: one statement with its positional parameters ($1 … $n), and
// the answer of a whole batch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/decode.h"

namespace dariv {

struct BatchStatement {
  std::string sql;
  std::vector<Json> params;  // bound by position; converted to SQLite values when executed
};

struct BatchResult {
  std::uint64_t rows_affected = 0;
  std::uint64_t elapsed_ms = 0;
};

inline void to_json(OrderedJson& j, const BatchResult& v) {
  j = OrderedJson{{"rows_affected", v.rows_affected}, {"elapsed_ms", v.elapsed_ms}};
}

namespace decode {
template <>
struct Decoder<Json> {
  static Result<Json> decode(const Json& v) { return v; }
};
template <>
struct Decoder<BatchStatement> {
  static Result<BatchStatement> decode(const Json& v);
};
}  // namespace decode

}  // namespace dariv

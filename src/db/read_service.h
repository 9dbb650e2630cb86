// The read service of the web application: a small pool of connections of its own on `dariv.db`,
// beside the host's write connection. Readers in WAL mode never wait for the writer, so a window
// keeps reading while a long batch runs.
//
// `$N` in a query binds the N-th value, whatever the order in the text (unlike the batch path,
// which binds by first occurrence). Only `$N` and `?` placeholders are accepted.
//
// The web application tunes "its connection" once with PRAGMAs (cache size, memory map, …). Behind
// it stand several pooled connections, so a per-connection setting that one of them ran is
// remembered and run on every other pooled connection before its next use, and on each new one:
// otherwise a read's speed would depend on which connection happened to serve it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/connection.h"
#include "lib/json.h"

namespace dariv::db {

inline constexpr std::size_t kReadConnections = 4;

class ReadService {
 public:
  explicit ReadService(std::string db_path, std::size_t max_connections = kReadConnections)
      : db_path_(std::move(db_path)), max_(max_connections) {}

  // Rows as objects keyed by column name. Only statements that read: "select takes read-only
  // statements only" for any other.
  Result<OrderedJson> select(const std::string& query, const Json& values);
  // [rowsAffected, lastInsertId]
  Result<OrderedJson> execute(const std::string& query, const Json& values);
  // Closes the idle connections (a later call opens new ones).
  void close();

  std::size_t open_connections();

 private:
  struct Pooled {
    std::unique_ptr<Connection> conn;
    std::uint64_t settings_seen = 0;  // the newest setting's number it has run
  };

  Result<Pooled> take();
  void give_back(Pooled pooled);
  void remember_setting(const std::string& query, Pooled& ran_it);
  template <typename F>
  Result<OrderedJson> with_statement(const std::string& query, const Json& values, F&& run);

  const std::string db_path_;
  const std::size_t max_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Pooled> idle_;
  std::size_t open_ = 0;
  struct Setting {
    std::string name;
    std::string sql;
    std::uint64_t number;  // increasing: a connection runs those above the last it has seen
  };
  // One entry per setting, its newest text, in the order of their numbers.
  std::vector<Setting> settings_;
  std::uint64_t last_setting_ = 0;
};

}  // namespace dariv::db

// "plugin:sql|…": the web application's read road to its database.
//
//   load    {db}                  → db       (only "sqlite:dariv.db": the application's own database
//                                             in the data folder; no other file can be named)
//   select  {db, query, values?}  → [ {column: value, …}, … ]
//   execute {db, query, values?}  → [rowsAffected, lastInsertId]
//   close   {db?}                 → true
//
// Calls run on the worker pool, off the event loop, on the read service's own connections, which
// exist only after the host's start-up open of the database succeeded.
#pragma once

#include "platform/services/plugins.h"

namespace dariv {

inline constexpr std::string_view kSqlConnectionString = "sqlite:dariv.db";

Plugin sql_plugin(OrderedJson settings);

}  // namespace dariv

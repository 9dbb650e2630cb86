/*
 * Turns the start-up open into a service that is returned even on failure: either the state and a
 * read service on the same path, or the error text with both pointers null.
 */
#include "db/db_service.h"

#include "lib/logging.h"

namespace dariv::db {

std::unique_ptr<DbService> DbService::open(const std::filesystem::path& data_dir) {
  std::unique_ptr<DbService> service(new DbService());
  const std::string path = (data_dir / "dariv.db").string();
  OpenOutcome outcome = open_db_with_recovery(path);
  if (outcome.ok()) {
    service->state_ = std::move(outcome.state);
    service->state_->note_opened_file(path);
    service->reads_ = std::make_unique<ReadService>(path);
  } else {
    service->open_error_ = outcome.error;
    logging::get("brelmo::db")->error("Database open failed: {}", outcome.error);
  }
  return service;
}

}  // namespace dariv::db

#include "lib/task_runtime.h"

#include "imap/client/session_pool.h"

#include <algorithm>
#include <thread>

namespace dariv {

static unsigned pool_size(unsigned requested) {
  if (requested != 0) return requested;
  return std::max(2u, std::thread::hardware_concurrency());
}

TaskRuntime::TaskRuntime(unsigned threads) : pool_(pool_size(threads)) {}

TaskRuntime::~TaskRuntime() {
  pool_.stop();
  pool_.join();
  // Pooled IMAP sessions hold sockets of this runtime; the pool itself lives until exit.
  imap::imap_session_pool().close_all();
}

}  // namespace dariv

#include "lib/task_runtime.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace dariv {
namespace {

struct StopHooks {
  std::mutex mutex;
  std::vector<std::function<void()>> hooks;
};

// Never destroyed: a runtime may stop during static destruction, after a function-local registry
// would have gone.
StopHooks& stop_hooks() {
  static StopHooks* hooks = new StopHooks;
  return *hooks;
}

unsigned pool_size(unsigned requested) {
  if (requested != 0) return requested;
  return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

void at_task_runtime_stop(std::function<void()> hook) {
  StopHooks& registry = stop_hooks();
  std::lock_guard lock(registry.mutex);
  registry.hooks.push_back(std::move(hook));
}

TaskRuntime::TaskRuntime(unsigned threads)
    : pool_(pool_size(threads)), blocking_(pool_.get_executor()), local_reads_(kLocalReadThreads) {}

TaskRuntime::~TaskRuntime() {
  pool_.stop();
  pool_.join();
  std::vector<std::function<void()>> hooks;
  {
    StopHooks& registry = stop_hooks();
    std::lock_guard lock(registry.mutex);
    hooks = registry.hooks;
  }
  for (auto& hook : hooks) hook();
}

}  // namespace dariv

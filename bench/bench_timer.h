// Wall time of one run of a benchmark body.
#pragma once

#include <chrono>

namespace dariv::bench {

template <typename F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace dariv::bench

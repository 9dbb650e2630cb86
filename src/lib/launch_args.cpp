#include "lib/launch_args.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace dariv {

bool has_hidden_flag_in(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--hidden"; });
}

std::vector<std::string> process_arguments() {
  // /proc/self/cmdline holds the arguments as the kernel received them, NUL-separated, without any
  // decoding, so a non-UTF-8 argument simply fails to equal anything.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

bool has_hidden_flag() {
  auto args = process_arguments();
  return has_hidden_flag_in(args);
}

}  // namespace dariv

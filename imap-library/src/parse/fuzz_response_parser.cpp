// libFuzzer target: the parser reads bytes from the network, so any input must end in a response,
// "incomplete" or a failure: never a crash, a read outside the input or a response of zero bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "parse/response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> buf(data, data + size);
  std::size_t at = 0;
  while (at < buf.size()) {
    auto out = corvane::parse::parse_response(buf.data() + at, buf.size() - at);
    if (out.state != corvane::parse::ParseOutcome::State::Complete) break;
    if (out.consumed == 0 || out.consumed > buf.size() - at) std::abort();
    (void)corvane::parse::describe(out.response);
    at += out.consumed;
  }
  return 0;
}

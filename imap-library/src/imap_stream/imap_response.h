// One parsed response together with the read block it was parsed from. The parsed fields are views
// into the block, so the two live and die together; moving the response keeps the views valid
// because the block's storage moves with it.
#pragma once

#include <utility>
#include <vector>

#include "parse/response.h"

namespace corvane {

class ImapResponse {
 public:
  ImapResponse(std::vector<char> block, parse::Response parsed)
      : block_(std::move(block)), parsed_(std::move(parsed)) {}
  ImapResponse(ImapResponse&&) noexcept = default;
  ImapResponse& operator=(ImapResponse&&) noexcept = default;
  ImapResponse(const ImapResponse&) = delete;
  ImapResponse& operator=(const ImapResponse&) = delete;

  const parse::Response& parsed() const { return parsed_; }
  const std::vector<char>& block() const { return block_; }

 private:
  std::vector<char> block_;
  parse::Response parsed_;
};

}  // namespace corvane

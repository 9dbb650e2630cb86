// The message side of a send: decoding the IPC's base64url text, taking the envelope from the
// header, and preparing the bytes that DATA carries.
//
// The message is never rebuilt: the only change to the transmitted bytes is the removal of the Bcc
// field (with its folded lines), so signatures and the sender's exact formatting survive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base64.h"
#include "lib/result.h"

namespace dariv::smtp {

struct Envelope {
  std::string from;             // reverse path
  std::vector<std::string> to;  // To, then Cc, then Bcc, as they stand, duplicates kept
};

// URL-safe alphabet only, no padding, no white space, zero trailing bits; the error is the reason.
using ::dariv::decode_base64url;
using ::dariv::decode_base64url_in_place;

// The failure texts are the command's own ("No From address found in email", …).
Result<Envelope> extract_envelope(std::string_view message);

// The message without its Bcc field(s); every other byte unchanged. Done in the message's own
// buffer: a moved-in message of many megabytes is neither copied nor held twice.
std::string strip_bcc(std::string message);

// The DATA payload: lines ended by CR LF, a leading '.' doubled, then the end-of-data line.
std::string dot_stuff(std::string_view message);

// The same payload in pieces of about `size` bytes each, so that a large message goes out through
// one small buffer instead of a transformed copy of the whole.
class DotStuffer {
 public:
  explicit DotStuffer(std::string_view message) : rest_(message) {}
  // Replaces `out` with the next piece; false when the payload, end-of-data line included, is done.
  bool next(std::string& out, std::size_t size);

 private:
  std::string_view rest_;
  bool line_start_ = true;
  bool after_cr_ = false;  // the last byte taken was CR (a line may be split between pieces)
  bool finished_ = false;
};

bool has_non_ascii(std::string_view bytes);

// Parses one addr-spec (local@domain); the error names what is wrong with it.
Status check_address(std::string_view address);

}  // namespace dariv::smtp

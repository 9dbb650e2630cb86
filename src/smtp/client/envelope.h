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

// The failure texts are the command's own ("No From address found in email", …).
Result<Envelope> extract_envelope(std::string_view message);

// The message without its Bcc field(s); every other byte unchanged.
std::string strip_bcc(std::string_view message);

// The DATA payload: lines ended by CR LF, a leading '.' doubled, then the end-of-data line.
std::string dot_stuff(std::string_view message);

bool has_non_ascii(std::string_view bytes);

// Parses one addr-spec (local@domain); the error names what is wrong with it.
Status check_address(std::string_view address);

}  // namespace dariv::smtp

// The commands that fetch one whole message by its UID: parsed, as source text, or one part of it.
// Each selects the folder and fetches with BODY.PEEK[], so a message read here stays unread on the
// server. The part is found by parsing the whole message locally with the same numbering that gave
// the attachment its `part_id`, never by asking the server for BODY[section].
//
// A server may slip an unsolicited FETCH for another message into the answer (a flag changed by a
// second client), so the record taken is the one carrying the requested UID; only an answer in which
// no record carries a UID at all falls back to its first record.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "imap/client/records.h"
#include "lib/result.h"

namespace dariv::imap {

// UID FETCH (UID FLAGS BODY.PEEK[]). `raw_size` is the length of the bytes fetched; the date falls
// back to 0, never to the arrival time. "Message UID {} not found in {}" when the folder holds no
// such message (or the server refused the fetch); "UID FETCH for UID {} failed: connection lost" (the
// I/O error in brackets after it, if there was one) when the connection ended before the message came, as for the two commands below.
boost::asio::awaitable<Result<ImapMessage>> imap_fetch_message_body(ImapConfig config, std::string folder,
                                                                   std::uint32_t uid);

// UID FETCH BODY.PEEK[]: the source as UTF-8 text, each ill-formed sequence replaced by U+FFFD,
// line ends as the server sent them.
boost::asio::awaitable<Result<std::string>> imap_fetch_raw_message(ImapConfig config, std::string folder,
                                                                  std::uint32_t uid);

// Standard base64 of part `part_id`: its transfer encoding undone and its charset left alone (an
// attached file is handed on as the sender's bytes); an attached message as its source bytes.
// "No response for UID {}", "Section {} not found in message UID {}", among others.
boost::asio::awaitable<Result<std::string>> imap_fetch_attachment(ImapConfig config, std::string folder,
                                                                  std::uint32_t uid, std::string part_id);

}  // namespace dariv::imap

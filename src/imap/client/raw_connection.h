// A hand-driven IMAP connection for the roads that must not depend on the protocol library's parser:
// the fetch fallback and the diagnostic transcript. The dialogue uses fixed tags ("a0" STARTTLS,
// "a1" login, "a2" SELECT, "a3" UID FETCH, "a4" LOGOUT) and reads the server's answers as lines
// through a buffer of 8192 bytes, message literals straight into a buffer of their announced size.
//
// Every read has a limit of its own; when it passes, the connection is left mid-dialogue and must
// be dropped, never reused. The parsers below take one response line as read and are pure: they
// look for a value where a well-behaved server puts it and give none (or empty text) otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "imap/client/records.h"
#include "imap/client/step_limit.h"
#include "imap_stream/response_stream.h"
#include "lib/result.h"

namespace dariv::imap {

// One FETCH response that carried a UID and a message literal.
struct RawFetchedMessage {
  std::uint32_t uid = 0;
  bool is_read = false;
  bool is_starred = false;
  bool is_draft = false;
  std::optional<std::int64_t> internal_date;
  std::string bytes;
};

// The largest literal the raw road accepts; the protocol library holds one response to the same
// bound, and a size beyond it from a broken or hostile server must not decide what we allocate.
inline constexpr std::uint64_t kRawLiteralLimit = 512ull * 1024 * 1024;

// The limit of the raw road's long reads (a FETCH line, a literal, the rest of a FETCH response):
// the 60 s of a whole connection, shortened with it by tests.
inline Millis raw_long_read_limit() { return imap_limits().connection; }

// The error of a write that the stream accepted nothing of.
inline constexpr const char* kRawWriteZero = "failed to write whole buffer";

// One read: the data, or the text of why it failed. No error and no data: the server closed.
struct RawRead {
  std::optional<std::string> error;
  std::string data;
};

class RawConnection {
 public:
  // Opens the transport as `security` says ("tls", "starttls" or "none", compared exactly), each
  // step under the step limit. Fails with the step's own text; an unknown mode fails before any
  // network activity.
  static boost::asio::awaitable<Result<RawConnection>> open(const ImapConfig& config);

  // After STARTTLS the greeting was consumed in the clear and is not read again.
  bool greeting_consumed() const { return greeting_consumed_; }

  // Up to and including "\n"; at the end of the stream whatever came before it (possibly nothing).
  // A line that is not UTF-8 fails with "stream did not contain valid UTF-8".
  boost::asio::awaitable<RawRead> read_line();
  // Exactly `size` bytes; an end of the stream before them is an error.
  boost::asio::awaitable<RawRead> read_exact(std::size_t size);
  // Reads and forgets exactly `size` bytes, without holding them.
  boost::asio::awaitable<RawRead> discard(std::uint64_t size);
  // One read of at most `size` bytes, buffered bytes first; an empty `data` means closed.
  boost::asio::awaitable<RawRead> read_some(std::size_t size);
  // The whole text, or the error's text (a write that accepts nothing fails too); when `limit`
  // passes first, "timed out after {n}s".
  boost::asio::awaitable<std::optional<std::string>> write_within(Millis limit, std::string_view bytes);

 private:
  RawConnection(std::shared_ptr<boost::asio::ssl::context> context, std::unique_ptr<corvane::ByteStream> stream,
                bool greeting_consumed);
  boost::asio::awaitable<std::optional<std::string>> fill();
  boost::asio::awaitable<std::optional<std::string>> write_all(std::string_view bytes);
  std::string_view buffered() const { return {buffer_->data() + begin_, end_ - begin_}; }

  // Declared first so that it outlives the TLS stream made from it.
  std::shared_ptr<boost::asio::ssl::context> context_;
  std::unique_ptr<corvane::ByteStream> stream_;
  std::unique_ptr<std::array<char, 8192>> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool greeting_consumed_ = false;
};

// The three commands of a hand-driven dialogue: the login ("a1", see below), "a2 SELECT {quoted
// folder}" and "a3 UID FETCH {uid_set} ({fetch_items})". Built before any connection is made, so
// that input which cannot go onto a command line is refused without network activity: a folder,
// user name or password holding CR or LF (the library's validate text) and a UID set that is not
// an IMAP sequence set ("Invalid UID set: {} (an IMAP sequence set such as 1:* or 100:200)").
struct RawCommands {
  std::string login;
  std::string select;
  std::string fetch;
};
Result<RawCommands> raw_commands(const ImapConfig& config, const std::string& folder, const std::string& uid_set,
                                 std::string_view fetch_items);

// The login command with tag "a1": AUTHENTICATE XOAUTH2 with the initial response inline when
// `auth_method` is "oauth2", LOGIN with both arguments quoted otherwise. A user name or password
// holding CR or LF fails with the library's validate text, so nothing is sent.
Result<std::string> raw_login_command(const ImapConfig& config);

// Sends `command` and reads its answer line by line, each line under the step limit, up to the
// line that starts with "{tag} OK" (answered with every line read) or "{tag} NO"/"{tag} BAD"
// ("{tag} failed: {line}"). With `answer_continuation` one continuation request is answered with an
// empty line, as a refused XOAUTH2 token is reported that way before its tagged NO.
boost::asio::awaitable<Result<std::string>> raw_send_command(RawConnection& connection, const std::string& command,
                                                             const std::string& tag,
                                                             bool answer_continuation = false);

// The folder status of a SELECT answer: EXISTS, UIDVALIDITY and UNSEEN as found (0 when not; the
// last line that gives one counts), `uidnext` 0 and no modification sequence.
ImapFolderStatus raw_select_status(std::string_view response);

// Whether `text` is an IMAP sequence set ("1:*", "4,7:9"): it goes onto a command line unquoted,
// so anything else could change or add a command.
bool is_imap_sequence_set(std::string_view text);

// The number after the first "UID " (so never UIDVALIDITY), or none.
std::optional<std::uint32_t> raw_parse_uid(std::string_view line);
// The size of the literal "{n}" that ends the line (white space after it allowed), or none.
std::optional<std::uint64_t> raw_literal_size(std::string_view line);
// INTERNALDATE "dd-Mon-yyyy hh:mm:ss +zzzz" as UNIX seconds, or none. The fields are not range
// checked (day 40 counts on); years before 1970 count backwards.
std::optional<std::int64_t> raw_parse_internal_date(std::string_view line);
// The text inside the first "FLAGS (" and the ")" after it; empty when there is none.
std::string raw_flags_text(std::string_view line);
// The number of "* {n} {keyword}" (trimmed), or none.
std::optional<std::uint32_t> raw_untagged_count(std::string_view line, std::string_view keyword);
// The number of the response code "[{key} {n}]", or none.
std::optional<std::uint32_t> raw_response_code_value(std::string_view line, std::string_view key);

}  // namespace dariv::imap

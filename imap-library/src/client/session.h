// The command layer: a connection with its tag counter, the logged-in session with its channel for
// responses nobody asked for, sending a tagged command and waiting for its completion, LOGIN, and
// the quoting of string arguments.
//
// A session serves one command at a time; nothing here locks. The unsolicited channel is the one
// piece safe across threads: the library only ever offers to it (never waits), so a full channel
// drops the message instead of stalling a command.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "imap_stream/response_stream.h"
#include "types/error.h"
#include "types/records.h"

namespace corvane {

struct UnsolicitedResponse {
  enum class Kind { Status, Recent, Exists, Expunge, Other };
  Kind kind = Kind::Other;
  std::string mailbox;                                                       // Status
  std::vector<std::pair<parse::StatusAttrKind, std::uint64_t>> attributes;  // Status
  std::uint32_t number = 0;                                                  // Recent, Exists, Expunge
  std::optional<ImapResponse> response;                                      // Other
};

inline constexpr std::size_t kUnsolicitedCapacity = 100;

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::deque<UnsolicitedResponse> queue;
  std::size_t capacity = kUnsolicitedCapacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::uint64_t offered = 0;  // every message ever offered, dropped ones included
};
}  // namespace detail

// The sending end; copies share the channel, and releasing the last one closes it.
class UnsolicitedSender {
 public:
  explicit UnsolicitedSender(std::shared_ptr<detail::ChannelState> state);
  UnsolicitedSender(const UnsolicitedSender& other);
  UnsolicitedSender& operator=(const UnsolicitedSender&) = delete;
  UnsolicitedSender(UnsolicitedSender&& other) noexcept;
  UnsolicitedSender& operator=(UnsolicitedSender&& other) noexcept;
  ~UnsolicitedSender();

  // Never waits: false when the channel is full or its receiver is gone (the message is dropped).
  bool try_send(UnsolicitedResponse message) const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

class UnsolicitedReceiver {
 public:
  explicit UnsolicitedReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  UnsolicitedReceiver(UnsolicitedReceiver&&) noexcept = default;
  UnsolicitedReceiver& operator=(UnsolicitedReceiver&&) noexcept = default;
  ~UnsolicitedReceiver();

  std::optional<UnsolicitedResponse> try_receive();
  std::size_t size() const;
  // How many messages were ever offered to the channel, those dropped because it was full
  // included: a client can tell from it whether the server said anything unasked since a point.
  std::uint64_t offered() const;
  // True once every sender is gone and the queue is empty.
  bool closed() const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<UnsolicitedSender, UnsolicitedReceiver> make_unsolicited_channel(std::size_t capacity = kUnsolicitedCapacity);

class ImapConnection {
 public:
  explicit ImapConnection(std::unique_ptr<ByteStream> inner) : stream(std::move(inner)) {}
  ImapConnection(ImapConnection&&) noexcept = default;
  ImapConnection& operator=(ImapConnection&&) noexcept = default;

  ResponseStream stream;
  std::uint64_t tag_counter = 0;
};

// Wraps a connected byte stream; reads nothing (the greeting, where unread, becomes the first response).
ImapConnection new_imap_connection(std::unique_ptr<ByteStream> inner);
template <typename Stream>
  requires(!std::is_convertible_v<Stream, std::unique_ptr<ByteStream>>)
ImapConnection new_imap_connection(Stream stream) {
  return new_imap_connection(std::make_unique<AsioByteStream<Stream>>(std::move(stream)));
}

// What a client learnt of the mailbox its session has selected, and at which point of the dialogue
// it last knew that to be current. The library never reads or changes it; it lives on the session
// only so that it travels with the connection (through a pool, say).
struct KnownMailbox {
  std::string name;
  MailboxInfo info;
  std::uint64_t tag_counter = 0;  // the connection's tag counter then
  std::uint64_t offered = 0;      // the unsolicited channel's `offered()` then
};

class ImapSession {
 public:
  explicit ImapSession(ImapConnection connection);
  ImapSession(ImapSession&&) noexcept = default;
  ImapSession& operator=(ImapSession&&) noexcept = default;

  ImapConnection connection;
  UnsolicitedSender unsolicited_tx;
  UnsolicitedReceiver unsolicited_rx;
  std::optional<KnownMailbox> known_mailbox;

 private:
  ImapSession(ImapConnection connection, std::shared_ptr<detail::ChannelState> channel);
};

ImapSession new_imap_session(ImapConnection connection);

// "A" and the counter modulo 10000 in four digits: A0001 first, A0000 after A9999.
std::string next_command_tag(ImapConnection& connection);

asio::awaitable<Result<std::string>> send_command(ImapConnection& connection, std::string_view command);
asio::awaitable<Result<std::string>> send_command(ImapSession& session, std::string_view command);

// Reads up to the OK completion of `tag`. A NO, BAD, PREAUTH or BYE completion of any tag ends the
// wait with its error, because a stale failure means the dialogue is no longer where we think.
asio::awaitable<Outcome> wait_for_completion(ImapConnection& connection, std::string_view tag,
                                             const UnsolicitedSender* channel);

Outcome check_completion_status(const parse::Response& response);

// "code: None, info: Some(\"text\")": the inner text of a NO or BAD error.
std::string render_completion(const parse::Response& response);

void route_unsolicited(ImapResponse response, const UnsolicitedSender& channel);

asio::awaitable<Outcome> run_command_checked(ImapConnection& connection, std::string_view command);
asio::awaitable<Outcome> run_command_checked(ImapSession& session, std::string_view command);

// LOGIN with both arguments quoted; a user name or password holding CR or LF fails before anything
// is sent. The untagged responses during login are dropped.
asio::awaitable<Result<ImapSession>> run_login(ImapConnection connection, std::string_view user,
                                               std::string_view password);

// The text as an IMAP quoted string; CR or LF cannot be quoted and give a validate error.
Result<std::string> quote_imap_string(std::string_view text);

}  // namespace corvane

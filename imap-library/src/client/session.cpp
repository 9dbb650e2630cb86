/*
 * Carries the tagged command dialogue over a connection and the channel that collects responses no
 * command asked for. `send_command` writes a line under a fresh tag, and `wait_for_completion`
 * reads until that tag's completion, passing other responses to `route_unsolicited`, which offers
 * them to the channel. Both channel ends share one `ChannelState` whose mutex guards its queue,
 * counts and receiver flag. Login consumes a bare connection and gives back a session that owns it
 * together with both channel ends.
 */
#include "client/session.h"

#include <cstdio>

namespace corvane {

// `state` must not be null. The count goes up under the lock because other senders may be changing
// it from their own threads.
UnsolicitedSender::UnsolicitedSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// Copying needs a source that still has its state; a sender that was moved from has none to lock.
UnsolicitedSender::UnsolicitedSender(const UnsolicitedSender& other) : state_(other.state_) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// The count stays as it is, since one sender replaces another. The source is left without state,
// which its destructor checks for.
UnsolicitedSender::UnsolicitedSender(UnsolicitedSender&& other) noexcept : state_(std::move(other.state_)) {}

UnsolicitedSender& UnsolicitedSender::operator=(UnsolicitedSender&& other) noexcept {
  if (this != &other) {
    // The old channel loses this sender before the pointer is replaced. The inner block releases
    // the lock first, because the assignment may free the state and its mutex with it.
    if (state_) {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

// The lock is released at the end of the body, before the member `state_` is destroyed, so the
// mutex is not freed while held.
UnsolicitedSender::~UnsolicitedSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->senders;
}

bool UnsolicitedSender::try_send(UnsolicitedResponse message) const {
  std::lock_guard lock(state_->mutex);
  // Counted before the check, so that dropped messages show in `offered()` too. With a capacity of
  // 100, the 101st unread message is refused but still counted.
  ++state_->offered;
  if (!state_->receiver_alive || state_->queue.size() >= state_->capacity) return false;
  state_->queue.push_back(std::move(message));
  return true;
}

// Marking the receiver as gone makes later sends fail, and clearing the queue frees the waiting
// responses even while senders keep the state alive. A receiver that was moved from has nothing to
// close.
UnsolicitedReceiver::~UnsolicitedReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->queue.clear();
}

// Takes the oldest message first and returns nothing at once when the queue is empty, without
// waiting for a sender.
std::optional<UnsolicitedResponse> UnsolicitedReceiver::try_receive() {
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  UnsolicitedResponse m = std::move(state_->queue.front());
  state_->queue.pop_front();
  return m;
}

std::size_t UnsolicitedReceiver::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

std::uint64_t UnsolicitedReceiver::offered() const {
  std::lock_guard lock(state_->mutex);
  return state_->offered;
}

// A session holds a sender of its own, so a receiver moved out of it reports closed only after
// that sender is gone too and the queue has been drained.
bool UnsolicitedReceiver::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->senders == 0 && state_->queue.empty();
}

std::pair<UnsolicitedSender, UnsolicitedReceiver> make_unsolicited_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState>();
  // Set before either end exists, so no other thread can see the state yet and no lock is needed.
  state->capacity = capacity;
  return {UnsolicitedSender(state), UnsolicitedReceiver(state)};
}

ImapConnection new_imap_connection(std::unique_ptr<ByteStream> inner) { return ImapConnection(std::move(inner)); }

ImapSession::ImapSession(ImapConnection c) : ImapSession(std::move(c), std::make_shared<detail::ChannelState>()) {}

// Both ends are built from the same state; with separate ones, the receiver would never see what
// the sender offers.
ImapSession::ImapSession(ImapConnection c, std::shared_ptr<detail::ChannelState> channel)
    : connection(std::move(c)), unsolicited_tx(channel), unsolicited_rx(channel) {}

ImapSession new_imap_session(ImapConnection connection) { return ImapSession(std::move(connection)); }

std::string next_command_tag(ImapConnection& connection) {
  // The counter itself does not wrap, only the printed tag does: 10001 gives A0001 again. The text
  // takes 6 bytes with its terminator, so it fits the buffer.
  ++connection.tag_counter;
  char buf[8];
  std::snprintf(buf, sizeof buf, "A%04u", static_cast<unsigned>(connection.tag_counter % 10000));
  return buf;
}

asio::awaitable<Result<std::string>> send_command(ImapConnection& connection, std::string_view command) {
  std::string tag = next_command_tag(connection);
  // Returns as soon as the line is written. The caller must keep the tag, as it is the only way to
  // recognise the completion.
  if (auto e = co_await connection.stream.write_command_line(tag, command)) co_return ImapError::from_io(std::move(*e));
  co_return tag;
}

asio::awaitable<Result<std::string>> send_command(ImapSession& session, std::string_view command) {
  co_return co_await send_command(session.connection, command);
}

namespace {
const char* status_debug_name(parse::Status s) {
  switch (s) {
    case parse::Status::Ok: return "Ok";
    case parse::Status::No: return "No";
    case parse::Status::Bad: return "Bad";
    case parse::Status::PreAuth: return "PreAuth";
    case parse::Status::Bye: return "Bye";
  }
  return "?";
}

std::string code_debug(const parse::Response& r) {
  return r.code ? "Some(" + parse::render_code(*r.code) + ")" : "None";
}
std::string text_debug(const parse::Response& r) {
  return r.text ? "Some(" + parse::debug_quote(*r.text) + ")" : "None";
}
}  // namespace

std::string render_completion(const parse::Response& r) {
  return "code: " + code_debug(r) + ", info: " + text_debug(r);
}

Outcome check_completion_status(const parse::Response& r) {
  switch (r.status) {
    case parse::Status::Ok: return Unit{};
    case parse::Status::No: return ImapError::of(ImapError::Kind::No, render_completion(r));
    case parse::Status::Bad: return ImapError::of(ImapError::Kind::Bad, render_completion(r));
    // These two become I/O errors rather than refusals, with a text such as "status: Bye, code:
    // None, information: None".
    case parse::Status::PreAuth:
    case parse::Status::Bye:
      return ImapError::from_io(IoError::other(std::string("status: ") + status_debug_name(r.status) +
                                               ", code: " + code_debug(r) + ", information: " + text_debug(r)));
  }
  return Unit{};
}

// Takes the response over and turns it into a channel message. Counts and mailbox status are
// copied into plain fields, while other kinds keep the whole response for the receiver to inspect.
void route_unsolicited(ImapResponse response, const UnsolicitedSender& channel) {
  UnsolicitedResponse m;
  const parse::Response& r = response.parsed();
  switch (r.kind) {
    case parse::Kind::MailboxStatus:
      m.kind = UnsolicitedResponse::Kind::Status;
      m.mailbox = std::string(r.mailbox);
      for (const auto& a : r.status_attrs) m.attributes.emplace_back(a.kind, a.value);
      break;
    case parse::Kind::Recent:
      m.kind = UnsolicitedResponse::Kind::Recent;
      m.number = r.number;
      break;
    case parse::Kind::Exists:
      m.kind = UnsolicitedResponse::Kind::Exists;
      m.number = r.number;
      break;
    case parse::Kind::Expunge:
      m.kind = UnsolicitedResponse::Kind::Expunge;
      m.number = r.number;
      break;
    default:
      m.kind = UnsolicitedResponse::Kind::Other;
      m.response.emplace(std::move(response));
      break;
  }
  // The result is ignored on purpose of the channel's rule that a full queue costs a message and
  // not the running command.
  channel.try_send(std::move(m));
}

asio::awaitable<Outcome> wait_for_completion(ImapConnection& connection, std::string_view tag,
                                             const UnsolicitedSender* channel) {
  while (true) {
    NextResponse next = co_await connection.stream.next_response();
    if (std::holds_alternative<EndOfStream>(next)) co_return ImapError::of(ImapError::Kind::ConnectionLost);
    if (auto* e = std::get_if<IoError>(&next)) co_return ImapError::from_io(std::move(*e));
    ImapResponse& response = std::get<ImapResponse>(next);
    const parse::Response& r = response.parsed();
    if (r.kind == parse::Kind::Tagged) {
      Outcome status = check_completion_status(r);
      // The status is checked before the tag, so a failure under another tag ends the wait too. An
      // OK under another tag falls through to the channel, and the loop goes on.
      if (!status) co_return status;
      if (r.tag == tag) co_return Unit{};
    }
    if (channel) route_unsolicited(std::move(response), *channel);
  }
}

asio::awaitable<Outcome> run_command_checked(ImapConnection& connection, std::string_view command) {
  auto tag = co_await send_command(connection, command);
  if (!tag) co_return tag.take_error();
  // A bare connection has no channel, so responses before the completion are dropped.
  co_return co_await wait_for_completion(connection, *tag, nullptr);
}

asio::awaitable<Outcome> run_command_checked(ImapSession& session, std::string_view command) {
  auto tag = co_await send_command(session.connection, command);
  if (!tag) co_return tag.take_error();
  UnsolicitedSender channel = session.unsolicited_tx;
  co_return co_await wait_for_completion(session.connection, *tag, &channel);
}

// The connection is taken by value, so a failed login destroys it and the caller has to connect
// anew.
asio::awaitable<Result<ImapSession>> run_login(ImapConnection connection, std::string_view user,
                                               std::string_view password) {
  auto quoted_user = quote_imap_string(user);
  if (!quoted_user) co_return quoted_user.take_error();
  auto quoted_password = quote_imap_string(password);
  if (!quoted_password) co_return quoted_password.take_error();
  Outcome done = co_await run_command_checked(connection, "LOGIN " + *quoted_user + " " + *quoted_password);
  if (!done) co_return done.take_error();
  // The tag counter moves along with the connection: if LOGIN was A0001, the session's first
  // command is A0002.
  co_return new_imap_session(std::move(connection));
}

// Backslashes and double quotes get a backslash in front, so the five characters a"b\c become the
// nine characters "a\"b\\c". An unescaped quote would end the string early and leave the rest to
// be read as further arguments.
Result<std::string> quote_imap_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  if (out.find('\n') != std::string::npos) return ImapError::validate('\n');
  if (out.find('\r') != std::string::npos) return ImapError::validate('\r');
  return out;
}

}  // namespace corvane

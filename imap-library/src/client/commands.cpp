/*
 * Runs IMAP commands on a session by writing one tagged line and then reading responses until the
 * completion with that tag. A response read on the way is either part of the answer or handed to
 * the session's unsolicited channel, apart from a few that SELECT drops. Commands with a small
 * answer read up to the completion themselves or leave that to `run_command_checked`, while those
 * with many items return a `ResponseItems` that reads on demand. They share the session's one
 * response stream, so an answer has to be read to its end before another command starts.
 */
#include "client/commands.h"

namespace corvane {
namespace {

// The pointer argument only picks the overload for the stream's item type and is not read. The
// response kind alone decides: a FETCH about a message the command did not name is still an item
// of an open FETCH or STORE stream.
bool wanted(const parse::Response& r, FetchRecord*) { return r.kind == parse::Kind::Fetch; }
bool wanted(const parse::Response& r, FolderName*) { return r.kind == parse::Kind::List; }
bool wanted(const parse::Response& r, std::uint32_t*) { return r.kind == parse::Kind::Expunge; }

// Pairs with `wanted`, which has to accept the response first. The records take the response over,
// while an expunge item is just its number.
FetchRecord make_item(ImapResponse&& r, FetchRecord*) { return FetchRecord(std::move(r)); }
FolderName make_item(ImapResponse&& r, FolderName*) { return FolderName(std::move(r)); }
std::uint32_t make_item(ImapResponse&& r, std::uint32_t*) { return r.parsed().number; }

// A completion carrying another tag is not ours; the callers pass it on instead of ending their
// wait.
bool is_own_completion(const parse::Response& r, std::string_view tag) {
  return r.kind == parse::Kind::Tagged && r.tag == tag;
}

// The command is taken by value so that the coroutine's own frame keeps the text alive while the
// write is suspended.
template <typename T>
asio::awaitable<Result<ResponseItems<T>>> start_items(ImapSession& session, std::string command,
                                                       bool fail_on_refusal) {
  auto tag = co_await send_command(session, command);
  if (!tag) co_return tag.take_error();
  // The stream keeps a pointer to `session`, so the session must neither move nor be destroyed
  // while items are still being read.
  co_return ResponseItems<T>(session, std::move(*tag), fail_on_refusal);
}

// Copies response codes into the selection's fields: a UIDNEXT code with 512 sets `uid_next` to
// 512. Codes without a field here are ignored, and a field whose code does not come keeps its
// default.
void apply_code(MailboxInfo& info, const parse::ResponseCode& code) {
  switch (code.kind) {
    case parse::CodeKind::HighestModSeq: info.highest_modseq = code.number; break;
    case parse::CodeKind::UidNext: info.uid_next = static_cast<std::uint32_t>(code.number); break;
    case parse::CodeKind::UidValidity: info.uid_validity = static_cast<std::uint32_t>(code.number); break;
    case parse::CodeKind::Unseen: info.unseen = static_cast<std::uint32_t>(code.number); break;
    case parse::CodeKind::PermanentFlags:
      for (auto f : code.list) info.permanent_flags.push_back(parse_flag(std::string(f)));
      break;
    default: break;
  }
}

}  // namespace

// Reads past unwanted responses until it has an item, the completion or a failure. `done_` is set
// on each ending path, so a call after the end yields nothing without touching the connection;
// reading again there could wait for a response that does not come.
template <typename T>
asio::awaitable<std::optional<Result<T>>> ResponseItems<T>::next() {
  while (!done_) {
    NextResponse next = co_await session_->connection.stream.next_response();
    // A server that closes before its completion has not answered in full: a reader that simply
    // ended would pass the part that came for the whole answer.
    if (std::holds_alternative<EndOfStream>(next)) {
      done_ = true;
      co_return Result<T>(ImapError::of(ImapError::Kind::ConnectionLost));
    }
    if (auto* e = std::get_if<IoError>(&next)) {
      done_ = true;
      co_return Result<T>(ImapError::from_io(std::move(*e)));
    }
    // Both other outcomes have returned above; `std::get` would throw if the variant held one of
    // them.
    ImapResponse& response = std::get<ImapResponse>(next);
    const parse::Response& r = response.parsed();
    if (is_own_completion(r, tag_)) {
      done_ = true;
      completion_ = r.status;
      if (r.status == parse::Status::No || r.status == parse::Status::Bad) {
        completion_error_ = check_completion_status(r).take_error();
        // A copy is returned so that `completion_error()` still has the refusal. For a refused UID
        // STORE this call gives the error item, and the next finds `done_` set and gives nothing.
        // For UID FETCH the flag is false, so this call already gives nothing.
        if (fail_on_refusal_) co_return Result<T>(*completion_error_);
      }
      co_return std::nullopt;
    }
    // The kind is tested before the response is moved; `r` describes that same response and must
    // not be used afterwards.
    if (wanted(r, static_cast<T*>(nullptr))) co_return Result<T>(make_item(std::move(response), static_cast<T*>(nullptr)));
    route_unsolicited(std::move(response), session_->unsolicited_tx);
  }
  co_return std::nullopt;
}

// `next()` is defined in this source file, so other translation units can link only to the item
// types instantiated here. A new item type needs a line here and its own `wanted` and `make_item`
// overloads.
template class ResponseItems<FetchRecord>;
template class ResponseItems<FolderName>;
template class ResponseItems<std::uint32_t>;

namespace {

// SELECT and its answer. FETCH and VANISHED responses belong to the answer when `keep_changes`
// (a selection with QRESYNC reports its changes that way); otherwise they are unsolicited.
asio::awaitable<Result<SelectChanges>> select_answer(ImapSession& session, std::string_view mailbox,
                                                     std::string_view parameters, bool keep_changes) {
  auto quoted = quote_imap_string(mailbox);
  if (!quoted) co_return quoted.take_error();
  std::string command = "SELECT " + *quoted;
  if (!parameters.empty()) command.append(" ").append(parameters);
  // The quoted name can hold no CR or LF by now, so this check is for `parameters`, which are
  // appended as given. INBOX with (CONDSTORE) becomes SELECT "INBOX" (CONDSTORE); a line break in
  // the parameters would end the command early and start another.
  if (command.find_first_of("\r\n") != std::string::npos) co_return ImapError::validate('\n');
  auto tag = co_await send_command(session, command);
  if (!tag) co_return tag.take_error();
  SelectChanges out;
  MailboxInfo& info = out.info;
  while (true) {
    NextResponse next = co_await session.connection.stream.next_response();
    if (std::holds_alternative<EndOfStream>(next)) co_return ImapError::of(ImapError::Kind::ConnectionLost);
    if (auto* e = std::get_if<IoError>(&next)) co_return ImapError::from_io(std::move(*e));
    ImapResponse& response = std::get<ImapResponse>(next);
    const parse::Response& r = response.parsed();
    switch (r.kind) {
      case parse::Kind::UntaggedStatus:
        if (r.status != parse::Status::Ok) co_return check_completion_status(r).take_error();
        // Facts such as UIDVALIDITY and UIDNEXT come as codes on separate untagged OK lines, so
        // `info` fills up over several rounds of the loop.
        if (r.code) apply_code(info, *r.code);
        break;
      case parse::Kind::Exists: info.exists = r.number; break;
      case parse::Kind::Recent: info.recent = r.number; break;
      case parse::Kind::Flags:
        for (auto f : r.flags) info.flags.push_back(parse_flag(std::string(f)));
        break;
      // Dropped rather than passed to the unsolicited channel, unlike the kinds in the default
      // case.
      case parse::Kind::List:
      case parse::Kind::Search:
        break;
      case parse::Kind::Fetch:
      case parse::Kind::Vanished:
        if (!keep_changes) {
          route_unsolicited(std::move(response), session.unsolicited_tx);
        } else if (r.kind == parse::Kind::Fetch) {
          out.fetched.emplace_back(std::move(response));
        } else {
          // The UID set is copied into a string of its own, because the response it came from is
          // gone after this round.
          out.vanished.emplace_back(r.uid_set);
        }
        break;
      case parse::Kind::Tagged:
        if (r.tag == *tag) {
          Outcome status = check_completion_status(r);
          if (!status) co_return status.take_error();
          // Only an OK completion hands out `out`. The error returns drop what had been gathered,
          // so a caller never sees a half-filled selection.
          co_return out;
        }
        route_unsolicited(std::move(response), session.unsolicited_tx);
        break;
      default:
        route_unsolicited(std::move(response), session.unsolicited_tx);
        break;
    }
  }
}

}  // namespace

asio::awaitable<Result<MailboxInfo>> run_select(ImapSession& session, std::string_view mailbox) {
  // With `keep_changes` false, FETCH and VANISHED go to the channel and both change lists stay
  // empty, so returning `info` alone loses nothing.
  auto selected = co_await select_answer(session, mailbox, {}, false);
  if (!selected) co_return selected.take_error();
  co_return std::move(selected->info);
}

asio::awaitable<Result<SelectChanges>> run_select_with(ImapSession& session, std::string_view mailbox,
                                                       std::string_view parameters) {
  co_return co_await select_answer(session, mailbox, parameters, true);
}

// `items` goes out unquoted, so the caller supplies the parentheses: INBOX with (MESSAGES UNSEEN)
// becomes STATUS "INBOX" (MESSAGES UNSEEN). `mailbox` is still compared with responses after the
// send, so its text must stay valid for the whole operation.
asio::awaitable<Result<MailboxInfo>> run_status(ImapSession& session, std::string_view mailbox,
                                                std::string_view items) {
  auto quoted = quote_imap_string(mailbox);
  if (!quoted) co_return quoted.take_error();
  auto tag = co_await send_command(session, "STATUS " + *quoted + " " + std::string(items));
  if (!tag) co_return tag.take_error();
  MailboxInfo info;
  while (true) {
    NextResponse next = co_await session.connection.stream.next_response();
    if (std::holds_alternative<EndOfStream>(next)) co_return ImapError::of(ImapError::Kind::ConnectionLost);
    if (auto* e = std::get_if<IoError>(&next)) co_return ImapError::from_io(std::move(*e));
    ImapResponse& response = std::get<ImapResponse>(next);
    const parse::Response& r = response.parsed();
    // The name is compared in its unquoted form, and a STATUS for another mailbox goes to the
    // channel. The loop goes on after a match, because the completion still has to be read.
    if (r.kind == parse::Kind::MailboxStatus && r.mailbox == mailbox) {
      for (const auto& a : r.status_attrs) {
        // Only HIGHESTMODSEQ is 64 bits wide; any other value past 32 bits would be cut down to some
        // unrelated number, so it counts as not reported.
        if (a.kind != parse::StatusAttrKind::HighestModSeq && a.value > UINT32_MAX) continue;
        // For the 32-bit fields nothing is lost by now: 4294967295 passes, while 4294967296 was
        // skipped above rather than stored as 0. HIGHESTMODSEQ takes `a.value` and not this copy.
        auto v32 = static_cast<std::uint32_t>(a.value);
        switch (a.kind) {
          case parse::StatusAttrKind::HighestModSeq: info.highest_modseq = a.value; break;
          case parse::StatusAttrKind::Messages: info.exists = v32; break;
          case parse::StatusAttrKind::Recent: info.recent = v32; break;
          case parse::StatusAttrKind::UidNext: info.uid_next = v32; break;
          case parse::StatusAttrKind::UidValidity: info.uid_validity = v32; break;
          case parse::StatusAttrKind::Unseen: info.unseen = v32; break;
          case parse::StatusAttrKind::Other: break;
        }
      }
    } else if (is_own_completion(r, *tag)) {
      Outcome status = check_completion_status(r);
      if (!status) co_return status.take_error();
      co_return info;
    } else {
      route_unsolicited(std::move(response), session.unsolicited_tx);
    }
  }
}

asio::awaitable<Result<std::unordered_set<std::uint32_t>>> run_uid_search(ImapSession& session,
                                                                          std::string_view criteria) {
  auto tag = co_await send_command(session, "UID SEARCH " + std::string(criteria));
  if (!tag) co_return tag.take_error();
  std::unordered_set<std::uint32_t> uids;
  while (true) {
    NextResponse next = co_await session.connection.stream.next_response();
    if (std::holds_alternative<EndOfStream>(next)) co_return ImapError::of(ImapError::Kind::ConnectionLost);
    if (auto* e = std::get_if<IoError>(&next)) co_return ImapError::from_io(std::move(*e));
    ImapResponse& response = std::get<ImapResponse>(next);
    const parse::Response& r = response.parsed();
    if (is_own_completion(r, *tag)) co_return uids;
    // Several SEARCH responses merge and repeats collapse: 3 5 followed by 5 8 gives 3, 5 and 8,
    // in no particular order.
    if (r.kind == parse::Kind::Search) uids.insert(r.search.begin(), r.search.end());
    else route_unsolicited(std::move(response), session.unsolicited_tx);
  }
}

// Success here means only that the command was written. A refusal ends this stream without an
// error item, so a caller that must tell it from an empty answer checks `completion_error()` after
// the last item.
asio::awaitable<Result<FetchStream>> run_uid_fetch(ImapSession& session, std::string_view uid_set,
                                                   std::string_view items) {
  co_return co_await start_items<FetchRecord>(
      session, "UID FETCH " + std::string(uid_set) + " " + std::string(items), false);
}

asio::awaitable<Result<FetchStream>> run_uid_store(ImapSession& session, std::string_view uid_set,
                                                   std::string_view query) {
  // A refusal shows up only when the stream is read, so a caller that stops before the end does
  // not learn of it.
  co_return co_await start_items<FetchRecord>(
      session, "UID STORE " + std::string(uid_set) + " " + std::string(query), true);
}

// Only the mailbox name is quoted; the UID set goes out as given. A name that cannot be quoted
// fails before anything is sent, which leaves the session ready for another command.
asio::awaitable<Outcome> run_uid_copy(ImapSession& session, std::string_view uid_set, std::string_view mailbox) {
  auto quoted = quote_imap_string(mailbox);
  if (!quoted) co_return quoted.take_error();
  co_return co_await run_command_checked(session, "UID COPY " + std::string(uid_set) + " " + *quoted);
}

// EXPUNGE responses that arrive during the move reach the caller through the unsolicited channel,
// not through the result.
asio::awaitable<Outcome> run_uid_move(ImapSession& session, std::string_view uid_set, std::string_view mailbox) {
  auto quoted = quote_imap_string(mailbox);
  if (!quoted) co_return quoted.take_error();
  co_return co_await run_command_checked(session, "UID MOVE " + std::string(uid_set) + " " + *quoted);
}

// Sends in two steps: a command line announcing the message's size, then the message once the
// server asks for it. `flags` and `internal_date` are added as given, so the caller brings their
// parentheses and quotes.
asio::awaitable<Outcome> run_append(ImapSession& session, std::string_view mailbox,
                                    std::optional<std::string_view> flags,
                                    std::optional<std::string_view> internal_date, std::string_view message) {
  auto quoted = quote_imap_string(mailbox);
  if (!quoted) co_return quoted.take_error();
  std::string command = "APPEND " + *quoted;
  if (flags) command.append(" ").append(*flags);
  if (internal_date) command.append(" ").append(*internal_date);
  // The count is in bytes and must match what is written below: a 310-byte message is announced as
  // {310}. The line break after the message is not counted, as it ends the command line.
  command += " {" + std::to_string(message.size()) + "}";
  auto tag = co_await send_command(session, command);
  if (!tag) co_return tag.take_error();

  // Wait for the server's go-ahead before sending the literal. Untagged responses may come first
  // (an EXISTS of another client's delivery); they are not an answer to us.
  while (true) {
    NextResponse next = co_await session.connection.stream.next_response();
    if (std::holds_alternative<EndOfStream>(next)) co_return ImapError::of(ImapError::Kind::Append);
    if (auto* e = std::get_if<IoError>(&next)) co_return ImapError::from_io(std::move(*e));
    ImapResponse& response = std::get<ImapResponse>(next);
    const parse::Response& r = response.parsed();
    if (r.kind == parse::Kind::Continuation) break;
    // A completion instead of the go-ahead means the literal is not wanted; if it were sent
    // anyway, its lines could be read as commands.
    if (r.kind == parse::Kind::Tagged) co_return ImapError::of(ImapError::Kind::Append);
    route_unsolicited(std::move(response), session.unsolicited_tx);
  }

  auto& stream = session.connection.stream;
  if (auto e = co_await stream.write_all(message)) co_return ImapError::from_io(std::move(*e));
  if (auto e = co_await stream.write_all("\r\n")) co_return ImapError::from_io(std::move(*e));
  // Flushed before waiting, since bytes left in a buffer would have the server wait for the
  // message and us for the server.
  if (auto e = co_await stream.flush()) co_return ImapError::from_io(std::move(*e));
  UnsolicitedSender channel = session.unsolicited_tx;
  co_return co_await wait_for_completion(session.connection, *tag, &channel);
}

asio::awaitable<Outcome> run_create(ImapSession& session, std::string_view mailbox) {
  auto quoted = quote_imap_string(mailbox);
  if (!quoted) co_return quoted.take_error();
  co_return co_await run_command_checked(session, "CREATE " + *quoted);
}

asio::awaitable<Result<ListStream>> run_list(ImapSession& session, std::optional<std::string_view> reference,
                                             std::optional<std::string_view> pattern) {
  // The reference is quoted like every other name, so a CR or LF in it cannot start a second command.
  auto quoted = quote_imap_string(reference.value_or(""));
  if (!quoted) co_return quoted.take_error();
  // Unlike the reference, the pattern goes out as given, so the caller quotes it where needed. A
  // missing pattern is sent as a pair of quotes, because LIST takes two arguments.
  std::string command = "LIST " + *quoted + " " + (pattern ? std::string(*pattern) : std::string("\"\""));
  co_return co_await start_items<FolderName>(session, std::move(command), false);
}

// The items are message sequence numbers, and each removal shifts the later messages down by one.
// Removing messages 3 and 4 can therefore arrive as 3 and 3, so apply the numbers in the order
// read.
asio::awaitable<Result<ExpungeStream>> run_expunge(ImapSession& session) {
  co_return co_await start_items<std::uint32_t>(session, "EXPUNGE", true);
}

// Reads the stream to its end, which frees the session for the next command. An error is kept as
// the last entry: two removals followed by a lost connection give three entries.
asio::awaitable<std::vector<Result<std::uint32_t>>> parse_expunge_responses(ExpungeStream& stream) {
  std::vector<Result<std::uint32_t>> items;
  while (auto item = co_await stream.next()) items.push_back(std::move(*item));
  co_return items;
}

// Our own completion counts as success whatever its status, since any answer shows that the
// connection is alive. A completion with another tag goes to the channel, even a failed one, where
// `wait_for_completion` would stop with its error.
asio::awaitable<Outcome> run_noop(ImapSession& session) {
  auto tag = co_await send_command(session, "NOOP");
  if (!tag) co_return tag.take_error();
  while (true) {
    NextResponse next = co_await session.connection.stream.next_response();
    if (std::holds_alternative<EndOfStream>(next)) co_return ImapError::of(ImapError::Kind::ConnectionLost);
    if (auto* e = std::get_if<IoError>(&next)) co_return ImapError::from_io(std::move(*e));
    ImapResponse& response = std::get<ImapResponse>(next);
    if (is_own_completion(response.parsed(), *tag)) co_return Unit{};
    route_unsolicited(std::move(response), session.unsolicited_tx);
  }
}

// The server's untagged BYE is not a tagged completion, so it goes to the unsolicited channel and
// the wait goes on to the tagged OK.
asio::awaitable<Outcome> run_logout(ImapSession& session) { co_return co_await run_command_checked(session, "LOGOUT"); }

}  // namespace corvane

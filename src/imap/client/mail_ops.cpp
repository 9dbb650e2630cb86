/*
 * Runs the IMAP commands that fetch, flag, delete and move messages, plus a folder count and the
 * capability query, on a session the caller has opened. Nothing here selects a folder, so UID sets
 * refer to whatever the session has selected. The fetches share one sender that passes every
 * record, failed ones included, to a sink; stores and expunges read their answers to the end and
 * report the first error. Deleting marks messages and then expunges them, and a move the server
 * refuses becomes a copy followed by that delete. Only deleting and moving set time limits; around
 * the other calls that is the caller's job.
 */
#include "imap/client/mail_ops.h"

#include <algorithm>

#include "imap/client/connect.h"
#include "imap/client/step_limit.h"
#include "lib/logging.h"

namespace dariv::imap {

namespace asio = boost::asio;
using asio::awaitable;
using corvane::ImapError;
using corvane::ImapSession;

namespace {

// Texts that travel unquoted on a command line (UID sets, store queries): a line break in one would
// end the command early and let the rest be read as a second one.
std::optional<ImapError> unsafe_line_text(std::string_view text) {
  // The error names the character found. Line feed is looked for first, so "1:5\r\n" is reported
  // for its '\n'.
  if (text.find('\n') != std::string_view::npos) return ImapError::validate('\n');
  if (text.find('\r') != std::string_view::npos) return ImapError::validate('\r');
  return std::nullopt;
}

// An ok status means only that the command was sent and its items were read to the end. Errors of
// single records go to `each` as items, so a caller has to look at those too. `failure` is the
// full text prefix, ending in "failed: ".
awaitable<Status> fetch_each(ImapSession& session, std::string_view uid_set, std::string_view items,
                             const std::string& failure, const FetchItemSink& each) {
  if (auto bad = unsafe_line_text(uid_set)) co_return make_error(failure + bad->to_string());
  auto stream = co_await corvane::run_uid_fetch(session, uid_set, items);
  if (!stream) co_return make_error(failure + stream.error().to_string());
  while (auto item = co_await stream->next()) each(std::move(*item));
  co_return ok_status();
}

// Collects what fetch_each delivers. The views and `failure` may refer to temporaries of the
// calling expression, so the result has to be awaited in that same expression, as the callers
// below do.
awaitable<Result<FetchItems>> fetch(ImapSession& session, std::string_view uid_set, std::string_view items,
                                    const std::string& failure) {
  FetchItems out;
  // The sink writes to `out` by reference, which holds because the fetch is awaited to its end
  // before `out` is used or returned.
  auto done = co_await fetch_each(session, uid_set, items, failure,
                                  [&](corvane::Result<corvane::FetchRecord>&& item) { out.push_back(std::move(item)); });
  if (!done) co_return make_error(done.error());
  co_return out;
}

// PEEK reads the whole message without setting \Seen; a plain BODY[] would mark each fetched
// message as read.
constexpr std::string_view kMessageItems = "(UID FLAGS INTERNALDATE BODY.PEEK[])";

std::string message_batch_failure(std::string_view folder, std::string_view uid_set) {
  return "UID FETCH " + std::string(folder) + " uids=" + std::string(uid_set) + " failed: ";
}

// Reads a stream of answers to its end, keeping only the first error.
template <typename T>
awaitable<std::optional<ImapError>> drain(corvane::ResponseItems<T>& stream) {
  std::optional<ImapError> first;
  // Reading goes on after an error until the stream itself ends, so answers still to come are not
  // left for the next command on the session.
  while (auto item = co_await stream.next())
    if (!*item && !first) first = item->error();
  co_return first;
}

// The sizes must be compared first: std::equal reads as many characters from `b` as `a` has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because std::tolower is undefined for negative values, which a
           // plain char above 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Appends to `out` without clearing it. Empty pieces are skipped, so leading or doubled spaces do
// no harm: " A B" gives nothing at position 0, then "A" at 1 and "B" at 3.
void add_capability_words(std::string_view line, std::vector<std::string>& out) {
  std::size_t p = 0;
  while (p < line.size()) {
    std::size_t e = line.find(' ', p);
    if (e == std::string_view::npos) e = line.size();
    if (e > p) out.emplace_back(line.substr(p, e - p));
    p = e + 1;
  }
}

// With NO or BAD the server has answered the command, so another one can follow on the same
// session. Other kinds give no such assurance.
bool refused(const ImapError& e) { return e.kind == ImapError::Kind::No || e.kind == ImapError::Kind::Bad; }

}  // namespace

bool has_error_items(const FetchItems& items) {
  return std::any_of(items.begin(), items.end(), [](const auto& item) { return !item.ok(); });
}

// The text of the first item whose error means the connection is gone; none for an empty list or
// when the only errors concern single records. It lets a caller tell a cut-off answer from a
// complete one with bad records in it.
std::optional<std::string> lost_connection_text(const FetchItems& items) {
  for (const auto& item : items) {
    if (item) continue;
    if (item.error().kind == ImapError::Kind::ConnectionLost) return item.error().to_string();
    // An answer the library could not read ends its items too, but the connection itself is fine:
    // that stays a per-record problem of the callers.
    const ImapError& e = item.error();
    if (e.kind == ImapError::Kind::Io && e.io.kind != corvane::IoError::Kind::Other)
      return "connection lost (" + e.to_string() + ")";
  }
  return std::nullopt;
}

// `folder` serves the failure text only; the fetch acts on the folder the session has selected.
awaitable<Result<FetchItems>> fetch_uid_flags(ImapSession& session, std::string_view folder, std::string_view uid_set) {
  co_return co_await fetch(session, uid_set, "(UID FLAGS)", "UID FETCH FLAGS " + std::string(folder) + " failed: ");
}

// The modifier travels behind the item list in the same string: modseq 42 gives "(UID FLAGS)
// (CHANGEDSINCE 42)". It belongs to CONDSTORE, so the caller has to know that the server supports
// it.
awaitable<Result<FetchItems>> fetch_uid_flags_since(ImapSession& session, std::string_view folder,
                                                    std::string_view uid_set, std::uint64_t modseq) {
  co_return co_await fetch(session, uid_set, "(UID FLAGS) (CHANGEDSINCE " + std::to_string(modseq) + ")",
                           "UID FETCH FLAGS " + std::string(folder) + " failed: ");
}

awaitable<Result<FetchItems>> fetch_message_batch(ImapSession& session, std::string_view folder,
                                                  std::string_view uid_set) {
  co_return co_await fetch(session, uid_set, kMessageItems, message_batch_failure(folder, uid_set));
}

// Same items and failure text as fetch_message_batch, but each record is handed over as it
// arrives, so a batch of large messages need not be held in memory at once.
awaitable<Status> fetch_message_batch_each(ImapSession& session, std::string_view folder, std::string_view uid_set,
                                           const FetchItemSink& each) {
  co_return co_await fetch_each(session, uid_set, kMessageItems, message_batch_failure(folder, uid_set), each);
}

awaitable<Result<FetchItems>> fetch_attachment_source(ImapSession& session, std::string_view uid_set) {
  co_return co_await fetch(session, uid_set, "BODY.PEEK[]", "UID FETCH attachment failed: ");
}

awaitable<Result<FetchItems>> fetch_raw_source(ImapSession& session, std::string_view uid_set) {
  co_return co_await fetch(session, uid_set, "BODY.PEEK[]", "UID FETCH failed: ");
}

awaitable<Result<FetchItems>> fetch_body_with_flags(ImapSession& session, std::string_view uid_set) {
  co_return co_await fetch(session, uid_set, "(UID FLAGS BODY.PEEK[])", "UID FETCH failed: ");
}

// `query` is the rest of the command line, action and flag list together, such as "+FLAGS
// (\Seen)". Both texts are checked before anything is sent.
awaitable<Status> store_uid_flags(ImapSession& session, std::string_view uid_set, std::string_view query) {
  const std::string failure = "UID STORE failed: ";
  if (auto bad = unsafe_line_text(uid_set)) co_return make_error(failure + bad->to_string());
  if (auto bad = unsafe_line_text(query)) co_return make_error(failure + bad->to_string());
  auto tag = co_await corvane::send_command(session, "UID STORE " + std::string(uid_set) + " " + std::string(query));
  if (!tag) co_return make_error(failure + tag.error().to_string());
  // The last argument makes a refusal arrive as an error item, as in the folder listing, so drain
  // reports a NO or BAD along with read errors.
  corvane::FetchStream stream(session, std::move(*tag), true);
  if (auto e = co_await drain(stream)) co_return make_error(failure + e->to_string());
  co_return ok_status();
}

// Only sets the flag; the messages stay in the folder until an expunge.
awaitable<Status> mark_uids_deleted(ImapSession& session, std::string_view uid_set) {
  const std::string failure = "UID STORE +Deleted failed: ";
  if (auto bad = unsafe_line_text(uid_set)) co_return make_error(failure + bad->to_string());
  auto stream = co_await corvane::run_uid_store(session, uid_set, "+FLAGS (\\Deleted)");
  if (!stream) co_return make_error(failure + stream.error().to_string());
  if (auto e = co_await drain(*stream)) co_return make_error(failure + e->to_string());
  co_return ok_status();
}

awaitable<Status> expunge_mailbox(ImapSession& session) {
  auto stream = co_await corvane::run_expunge(session);
  if (!stream) co_return make_error("EXPUNGE failed: " + stream.error().to_string());
  if (auto e = co_await drain(*stream)) co_return make_error("EXPUNGE failed: " + e->to_string());
  co_return ok_status();
}

// Asks for the capabilities on each call, which costs one more exchange, and the caller's limit
// covers both commands.
awaitable<Status> expunge_uids(ImapSession& session, std::string_view uid_set) {
  if (auto bad = unsafe_line_text(uid_set)) co_return make_error("EXPUNGE failed: " + bad->to_string());
  auto uidplus = co_await server_has_capability(session, "UIDPLUS");
  if (!uidplus) co_return make_error("EXPUNGE failed: " + uidplus.error().to_string());
  // UID EXPUNGE exists only with UIDPLUS. The plain EXPUNGE used otherwise takes no set and covers
  // all messages flagged \Deleted in the selected folder.
  if (!*uidplus) co_return co_await expunge_mailbox(session);
  auto tag = co_await corvane::send_command(session, "UID EXPUNGE " + std::string(uid_set));
  if (!tag) co_return make_error("EXPUNGE failed: " + tag.error().to_string());
  corvane::ExpungeStream stream(session, std::move(*tag), true);
  if (auto e = co_await drain(stream)) co_return make_error("EXPUNGE failed: " + e->to_string());
  co_return ok_status();
}

// Counts every LIST entry, whatever its attributes. A listing that breaks off or is refused gives
// an error, never a partial count.
awaitable<Result<std::uint32_t>> count_folders(ImapSession& session) {
  auto stream = co_await corvane::run_list(session, std::string_view(), "*");
  if (!stream) co_return make_error("LIST failed: " + stream.error().to_string());
  std::uint32_t count = 0;
  while (auto item = co_await stream->next()) {
    // An error item is the last one: the connection failed half-way and the count is not the account's.
    if (!*item) co_return make_error("LIST failed: " + item->error().to_string());
    ++count;
  }
  // A refused LIST ends the listing as quietly as an empty one; counted, it would pass for an account
  // without folders.
  if (const auto& refused = stream->completion_error()) co_return make_error("LIST failed: " + refused->to_string());
  co_return count;
}

// Reads responses until the completion of its own tag. Words can come from the untagged CAPABILITY
// line and from the completion's response code, so the list may hold duplicates, which a
// membership test does not mind.
awaitable<corvane::Result<std::vector<std::string>>> server_capabilities(ImapSession& session) {
  auto tag = co_await corvane::send_command(session, "CAPABILITY");
  if (!tag) co_return tag.take_error();
  std::vector<std::string> words;
  while (true) {
    corvane::NextResponse next = co_await session.connection.stream.next_response();
    if (std::holds_alternative<corvane::EndOfStream>(next)) co_return ImapError::of(ImapError::Kind::ConnectionLost);
    if (auto* e = std::get_if<corvane::IoError>(&next)) co_return ImapError::from_io(std::move(*e));
    corvane::ImapResponse& response = std::get<corvane::ImapResponse>(next);
    const corvane::parse::Response& r = response.parsed();
    if (r.kind == corvane::parse::Kind::Other && iequals(r.name, "CAPABILITY")) {
      // The parser keeps only the word; the capabilities are the rest of the line in the block.
      const char* begin = r.name.data() + r.name.size();
      const char* end = response.block().data() + response.block().size();
      std::string_view rest(begin, static_cast<std::size_t>(end - begin));
      // For "* CAPABILITY IMAP4rev1 IDLE\r\n" the rest is " IMAP4rev1 IDLE\r\n"; it is cut at the
      // '\r' and split into two words. They are copied, as the block does not outlive this round.
      add_capability_words(rest.substr(0, rest.find_first_of("\r\n")), words);
    } else if (r.kind == corvane::parse::Kind::Tagged && r.tag == *tag) {
      // Gathered before the status is checked, but a refusal returns the error and drops the
      // words.
      if (r.code && r.code->kind == corvane::parse::CodeKind::Capabilities)
        for (auto c : r.code->list) words.emplace_back(c);
      auto status = corvane::check_completion_status(r);
      if (!status) co_return status.take_error();
      co_return words;
    } else {
      // Whatever is not ours, such as news about the folder, is passed on rather than lost. `r`
      // refers to the response, so it must not be used after this move.
      corvane::route_unsolicited(std::move(response), session.unsolicited_tx);
    }
  }
}

// Compares whole words without regard to case: "uidplus" matches "UIDPLUS", a longer word that
// merely contains it does not.
bool names_capability(const std::vector<std::string>& capabilities, std::string_view capability) {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const std::string& c) { return iequals(c, capability); });
}

awaitable<corvane::Result<bool>> server_has_capability(ImapSession& session, std::string_view capability) {
  auto words = co_await server_capabilities(session);
  if (!words) co_return words.take_error();
  co_return names_capability(*words, capability);
}

// Each of the two steps has its own limit, so the whole may take twice `step`. `within` gives an
// empty optional on a time-out and the command's own result otherwise, hence two checks per step.
// If the expunge fails, the messages are still there, flagged \Deleted.
awaitable<Status> delete_uids(ImapSession& session, std::string_view uid_set) {
  const Millis step = imap_limits().step;
  auto deleted = co_await within(step, mark_uids_deleted(session, uid_set));
  if (!deleted) co_return make_error(timed_out_text("UID STORE +Deleted", step));
  if (!*deleted) co_return make_error(deleted->error());
  auto expunged = co_await within(step, expunge_uids(session, uid_set));
  if (!expunged) co_return make_error(timed_out_text("EXPUNGE", step));
  if (!*expunged) co_return make_error(expunged->error());
  co_return ok_status();
}

// Tries MOVE if asked to, then COPY, then CREATE and one more COPY. The originals are deleted only
// after a copy succeeded, so a failure before that leaves them in place; a failed delete is
// reported although the copies already exist.
awaitable<Status> move_messages(ImapSession& session, std::string_view uid_set, std::string_view destination,
                                bool try_move) {
  const Millis step = imap_limits().step;
  if (auto bad = unsafe_line_text(uid_set)) co_return make_error("UID MOVE failed: " + bad->to_string());

  if (try_move) {
    auto moved = co_await within(step, corvane::run_uid_move(session, uid_set, destination));
    // A time-out does not lead to a COPY: the server may still carry out the MOVE, and a copy on
    // top could leave the messages there twice.
    if (!moved) co_return make_error(timed_out_text("UID MOVE", step));
    // MOVE takes the messages out of the source folder itself, so no delete follows.
    if (*moved) co_return ok_status();
    // Only a server that says no to MOVE (it lacks the extension, or refuses this one) gets a COPY;
    // a broken connection is reported as it is.
    if (!refused(moved->error())) co_return make_error("UID MOVE failed: " + moved->error().to_string());
  }

  auto copied = co_await within(step, corvane::run_uid_copy(session, uid_set, destination));
  if (!copied) co_return make_error(timed_out_text("UID COPY", step));
  if (!*copied) {
    const ImapError& e = copied->error();
    // Creating the folder helps only against a refusal; any other error ends the move here.
    if (!refused(e)) co_return make_error("UID COPY failed: " + e.to_string());
    logging::get(kLogTarget)->info("[imap] UID COPY to '{}' failed ({}); creating mailbox and retrying",
                                   logging::escape_control(destination), e.to_string());
    auto created = co_await within(step, corvane::run_create(session, destination));
    // Only a time-out of CREATE stops the move. A refusal, for instance because the folder already
    // exists, is left to the second COPY to settle.
    if (!created) co_return make_error(timed_out_text("CREATE", step));
    auto retried = co_await within(step, corvane::run_uid_copy(session, uid_set, destination));
    if (!retried)
      co_return make_error("UID COPY (retry) timed out after " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(step).count()) + "s");
    if (!*retried)
      co_return make_error("UID COPY failed after creating '" + std::string(destination) +
                           "': " + retried->error().to_string());
  }

  co_return co_await delete_uids(session, uid_set);
}

}  // namespace dariv::imap

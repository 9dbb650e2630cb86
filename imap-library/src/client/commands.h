// The operations run on a logged-in session, one IMAP command each. Responses an operation does not
// want go to the session's unsolicited channel. Time limits belong to the callers.
//
// UID FETCH, UID STORE, LIST and EXPUNGE return a stream of items: the command has been sent when
// the operation returns, and each `next()` reads one more response. Read a stream to its end before
// the next command on the same session, or the next command meets the leftovers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/session.h"
#include "types/records.h"

namespace corvane {

template <typename T>
class ResponseItems {
 public:
  ResponseItems(ImapSession& session, std::string tag, bool fail_on_refusal)
      : session_(&session), tag_(std::move(tag)), fail_on_refusal_(fail_on_refusal) {}

  // The next item, an error as the last item, or nothing once the command's completion has been
  // read. A connection that ends before the completion ends the items with "connection lost".
  asio::awaitable<std::optional<Result<T>>> next();

  // The status of the command's own completion once it has been read.
  std::optional<parse::Status> completion_status() const { return completion_; }
  // The completion's NO or BAD as an error, once read. A stream that ends quietly on a refusal still
  // lets its caller tell a refused command from an empty answer, with the server's words.
  const std::optional<ImapError>& completion_error() const { return completion_error_; }

 private:
  ImapSession* session_;
  std::string tag_;
  bool fail_on_refusal_;
  bool done_ = false;
  std::optional<parse::Status> completion_;
  std::optional<ImapError> completion_error_;
};

using FetchStream = ResponseItems<FetchRecord>;
using ListStream = ResponseItems<FolderName>;
using ExpungeStream = ResponseItems<std::uint32_t>;

asio::awaitable<Result<MailboxInfo>> run_select(ImapSession& session, std::string_view mailbox);
// SELECT with parameters after the name ("(CONDSTORE)", "(QRESYNC (…))"); unlike `run_select`, the
// FETCH and VANISHED responses the selection carries are the answer's own and come back with it.
struct SelectChanges {
  MailboxInfo info;
  std::vector<FetchRecord> fetched;
  // Each VANISHED response's UID set as the server wrote it.
  std::vector<std::string> vanished;
};
asio::awaitable<Result<SelectChanges>> run_select_with(ImapSession& session, std::string_view mailbox,
                                                       std::string_view parameters);
asio::awaitable<Result<MailboxInfo>> run_status(ImapSession& session, std::string_view mailbox,
                                                std::string_view items);
asio::awaitable<Result<std::unordered_set<std::uint32_t>>> run_uid_search(ImapSession& session,
                                                                          std::string_view criteria);
asio::awaitable<Result<FetchStream>> run_uid_fetch(ImapSession& session, std::string_view uid_set,
                                                   std::string_view items);
// A NO or BAD completion is the stream's last item, as an error: a refused flag change must not
// look like success.
asio::awaitable<Result<FetchStream>> run_uid_store(ImapSession& session, std::string_view uid_set,
                                                   std::string_view query);
asio::awaitable<Outcome> run_uid_copy(ImapSession& session, std::string_view uid_set, std::string_view mailbox);
asio::awaitable<Outcome> run_uid_move(ImapSession& session, std::string_view uid_set, std::string_view mailbox);
asio::awaitable<Outcome> run_append(ImapSession& session, std::string_view mailbox,
                                    std::optional<std::string_view> flags,
                                    std::optional<std::string_view> internal_date, std::string_view message);
asio::awaitable<Outcome> run_create(ImapSession& session, std::string_view mailbox);
asio::awaitable<Result<ListStream>> run_list(ImapSession& session, std::optional<std::string_view> reference,
                                             std::optional<std::string_view> pattern);
// Like UID STORE, a refused EXPUNGE ends the stream with an error item.
asio::awaitable<Result<ExpungeStream>> run_expunge(ImapSession& session);
asio::awaitable<std::vector<Result<std::uint32_t>>> parse_expunge_responses(ExpungeStream& stream);
// The pool's probe: the end of the stream is `ConnectionLost`, so a dead pooled session is found here
// and not by the command that borrows it.
asio::awaitable<Outcome> run_noop(ImapSession& session);
asio::awaitable<Outcome> run_logout(ImapSession& session);

}  // namespace corvane

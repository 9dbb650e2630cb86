// The small operations a command body runs on the session it holds: each sends one IMAP command,
// reads its answer to the end and returns a plain result or one error text. They hold no timer; the
// command bodies bound them (except `move_messages`, whose fallback path times each of its steps).
//
// Fetches return every item in arrival order, fetch records and error items alike; a body that
// meets an error item should not hand its session back (see `has_error_items`). Store and expunge
// fail when their answer held an error, a NO or BAD completion included: a refused change must not
// look like success.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/commands.h"
#include "lib/result.h"

namespace dariv::imap {

using FetchItems = std::vector<corvane::Result<corvane::FetchRecord>>;

bool has_error_items(const FetchItems& items);

// When the connection ended before the answer's completion (closed, or a read or write failure on
// it), the text to report it by: "connection lost", followed by the I/O error in brackets for the
// latter. A response the library could not parse is not a lost connection.
// The records before it are not the whole answer, and an answer cut short must not pass for a
// short one. None when the answer came to its end.
std::optional<std::string> lost_connection_text(const FetchItems& items);

// UID FETCH set (UID FLAGS); "UID FETCH FLAGS {folder} failed: {}".
boost::asio::awaitable<Result<FetchItems>> fetch_uid_flags(corvane::ImapSession& session, std::string_view folder,
                                                          std::string_view uid_set);
// UID FETCH set (UID FLAGS) (CHANGEDSINCE modseq): only the messages changed since; the same text.
boost::asio::awaitable<Result<FetchItems>> fetch_uid_flags_since(corvane::ImapSession& session, std::string_view folder,
                                                                std::string_view uid_set, std::uint64_t modseq);
// UID FETCH set (UID FLAGS INTERNALDATE BODY.PEEK[]); "UID FETCH {folder} uids={set} failed: {}".
boost::asio::awaitable<Result<FetchItems>> fetch_message_batch(corvane::ImapSession& session, std::string_view folder,
                                                              std::string_view uid_set);
// The same, handing each item to `each` as it arrives instead of collecting them, so that a caller
// can work on one message while the server still sends the next.
using FetchItemSink = std::function<void(corvane::Result<corvane::FetchRecord>&&)>;
boost::asio::awaitable<Status> fetch_message_batch_each(corvane::ImapSession& session, std::string_view folder,
                                                        std::string_view uid_set, const FetchItemSink& each);
// UID FETCH uid BODY.PEEK[]; "UID FETCH attachment failed: {}".
boost::asio::awaitable<Result<FetchItems>> fetch_attachment_source(corvane::ImapSession& session, std::string_view uid_set);
// UID FETCH uid BODY.PEEK[]; "UID FETCH failed: {}".
boost::asio::awaitable<Result<FetchItems>> fetch_raw_source(corvane::ImapSession& session, std::string_view uid_set);
// UID FETCH uid (UID FLAGS BODY.PEEK[]); "UID FETCH failed: {}".
boost::asio::awaitable<Result<FetchItems>> fetch_body_with_flags(corvane::ImapSession& session, std::string_view uid_set);

// UID STORE set +FLAGS (\Deleted); "UID STORE +Deleted failed: {}".
boost::asio::awaitable<Status> mark_uids_deleted(corvane::ImapSession& session, std::string_view uid_set);
// EXPUNGE; "EXPUNGE failed: {}".
boost::asio::awaitable<Status> expunge_mailbox(corvane::ImapSession& session);
// UID EXPUNGE of the set when the server announces UIDPLUS, so that messages another client marked
// deleted stay; plain EXPUNGE otherwise. "EXPUNGE failed: {}".
boost::asio::awaitable<Status> expunge_uids(corvane::ImapSession& session, std::string_view uid_set);
// "UID STORE {set} {query}"; "UID STORE failed: {}".
boost::asio::awaitable<Status> store_uid_flags(corvane::ImapSession& session, std::string_view uid_set,
                                               std::string_view query);
// LIST "" *: the number of folder entries; "LIST failed: {}" also when the server refused the LIST
// (NO or BAD) or the connection ended before its completion.
boost::asio::awaitable<Result<std::uint32_t>> count_folders(corvane::ImapSession& session);

// The words of CAPABILITY and of the code of its completion, as the server wrote them.
boost::asio::awaitable<corvane::Result<std::vector<std::string>>> server_capabilities(corvane::ImapSession& session);
// Whether the list names `capability`, compared case-insensitively.
bool names_capability(const std::vector<std::string>& capabilities, std::string_view capability);

// Whether CAPABILITY (or the code of its completion) names `capability`, compared case-insensitively.
boost::asio::awaitable<corvane::Result<bool>> server_has_capability(corvane::ImapSession& session,
                                                                    std::string_view capability);

// Marks the UIDs \Deleted and expunges them (`mark_uids_deleted`, `expunge_uids`), each under the
// step limit: "UID STORE +Deleted timed out after …" or "EXPUNGE timed out after …".
boost::asio::awaitable<Status> delete_uids(corvane::ImapSession& session, std::string_view uid_set);

// UID MOVE, each step under the step limit. Only a NO or BAD answer to MOVE falls back to UID COPY
// (creating the destination and copying once more when the copy is refused), then marks the
// originals deleted and expunges them. A MOVE that times out is not followed by a COPY: the server
// may still carry it out, and a copy on top would duplicate the messages. With `try_move` false
// (a server that does not announce MOVE) the copy road is taken at once.
boost::asio::awaitable<Status> move_messages(corvane::ImapSession& session, std::string_view uid_set,
                                             std::string_view destination, bool try_move = true);

}  // namespace dariv::imap

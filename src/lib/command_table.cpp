// The 44 commands of the web application: their names, argument keys and types, and whether they
// run synchronously on the event-loop thread or as a task on the worker pool.
//
// Bodies that other modules have not provided yet still decode their arguments, so a malformed
// call is refused the same way now as later, and then answer "not implemented: <name>".

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/batch_statement.h"
#include "db/db_commands.h"
#include "db/db_service.h"
#include "imap/client/delta_check.h"
#include "imap/client/fetch_commands.h"
#include "imap/client/change_commands.h"
#include "imap/client/flag_commands.h"
#include "imap/client/folder_commands.h"
#include "imap/client/message_commands.h"
#include "imap/client/raw_diagnostic.h"
#include "imap/client/records.h"
#include "imap/client/sync_commands.h"
#include "imap/client/uid_search_commands.h"
#include "lib/command_binding.h"
#include "lib/shell_commands.h"
#include "oauth/callback_server.h"
#include "oauth/token_client.h"
#include "smtp/client/smtp_commands.h"
#include "smtp/client/smtp_config.h"

namespace dariv {
namespace {

using Text = std::string;
using OptText = std::optional<std::string>;
using Uids = std::vector<std::uint32_t>;
using Texts = std::vector<std::string>;
using boost::asio::awaitable;

// Takes the name from the invocation, so one body can serve any command. The name is copied into
// the message, and the error outlives the view it was read from.
CommandResult not_implemented(const Invocation& inv) {
  return make_error("not implemented: " + std::string(inv.command));
}

// For commands that have nothing to return: success becomes JSON null, so the caller still gets an
// answer, and a failed status passes its error text on unchanged.
CommandResult null_result(Status s) {
  if (!s) return make_error(s.error());
  return OrderedJson(nullptr);
}

// The argument types have to be spelled out at the call, since the keys give away neither their
// number nor their types. The array has one place per type: a surplus key does not compile, but a
// forgotten one does, leaving an empty name that is then looked up in the call.
template <typename... A>
SyncBody sync_stub(std::array<std::string_view, sizeof...(A)> keys) {
  // The generic parameter pack takes decoded arguments of any number and type and ignores them.
  // Decoding has already happened in bind_sync by then, so a bad argument is reported before this
  // answer is reached.
  return bind_sync<A...>(keys, [](Invocation& inv, auto&&...) { return not_implemented(inv); });
}

template <typename... A>
TaskBody task_stub(std::array<std::string_view, sizeof...(A)> keys) {
  return bind_task<A...>(keys, [](Invocation inv, auto...) -> awaitable<CommandResult> {
    co_return not_implemented(inv);
  });
}

// Leaves the task empty, which is how is_task_command tells the two kinds apart, and both thread
// flags at false, so the body runs on the calling thread.
CommandSpec sync(std::string_view name, SyncBody body) { return {name, std::move(body), nullptr}; }
// The last value fills on_db_thread by position. CommandSpec has another bool right after it, so
// reordering those two fields would still compile and would send these commands to a different
// thread.
CommandSpec db_sync(std::string_view name, SyncBody body) { return {name, std::move(body), nullptr, true}; }

// The state of the start-up open, or why there is none.
Result<db::DbState*> db_state(const Invocation& inv) {
  // The two failures share the prefix "DB not open: " but stay distinct: a host without a database
  // service, and a service whose open failed and that kept the reason. On success the pointer
  // inside the result is never null, so callers may write **state, once for the result and once
  // for the pointer. It is borrowed, not owned.
  db::DbService* service = inv.app->database();
  if (!service) return make_error("DB not open: this host has no database");
  if (!service->state()) return make_error("DB not open: " + service->open_error());
  return service->state();
}

// Runs the body only when there is an open database; otherwise the reason from db_state becomes
// the command's error. The body has to return a Result whose value converts to JSON. It is called
// before this function returns, so it may capture the caller's locals by reference.
template <typename T>
CommandResult with_db_state(const Invocation& inv, T&& body) {
  auto state = db_state(inv);
  if (!state) return make_error(state.error());
  return to_command_result(body(**state));
}
// Counterpart of sync with the synchronous body left empty. The task bodies below take their
// parameters by value because they are coroutines: bind_task's decoded tuple is gone once the body
// has returned its awaitable, and a reference into it would dangle at the first resumption. They
// also capture nothing, as captures would live in the closure and not in the coroutine's frame.
CommandSpec task(std::string_view name, TaskBody body) { return {name, nullptr, std::move(body)}; }

// Each row states its arguments three times, as types, as keys and as the body's parameters, and
// these are matched by position alone. Keys are compared exactly, so they must be spelled as the
// web application sends them. Names must be unique, because find_command stops at the first match
// and a second row of the same name could not be reached. The order of the rows is also the order
// of command_names.
std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> t;
  // Synchronous: local work only (windows, secret wrapping, the database file, the spell checker).
  t.push_back(sync("force_reload", bind_sync<>({}, [](Invocation& inv) {
                     // The window label comes from the invocation and not from an argument, so the
                     // call cannot name a window itself.
                     return null_result(force_reload(*inv.app, inv.caller.window_label));
                   })));
  t.push_back(sync("open_devtools", bind_sync<>({}, [](Invocation& inv) { return null_result(open_devtools(*inv.app)); })));
  t.push_back(sync("dpapi_protect", bind_sync<Text>({"plaintextB64"}, [](Invocation& inv, Text plaintext) {
                     // The binding only requires a string here. The Base64 text is handed on as it
                     // came, so undoing the encoding and reporting a bad one are left to the
                     // function called.
                     return to_command_result(dpapi_protect(*inv.app, plaintext));
                   })));
  t.push_back(sync("dpapi_unprotect", bind_sync<Text>({"ciphertextB64"}, [](Invocation& inv, Text ciphertext) {
                     return to_command_result(dpapi_unprotect(*inv.app, ciphertext));
                   })));
  t.push_back(sync("set_tray_tooltip", bind_sync<Text>({"tooltip"}, [](Invocation& inv, Text tooltip) {
                     return null_result(set_tray_tooltip(*inv.app, tooltip));
                   })));
  t.push_back(sync("close_splashscreen", bind_sync<>({}, [](Invocation& inv) {
                     return null_result(close_splashscreen(*inv.app));
                   })));
  t.push_back(sync("log_frontend_event",
                   bind_sync<Text, Text>({"level", "message"}, [](Invocation&, Text level, Text message) {
                     // Both arguments are plain text, so the compiler would not notice if "level"
                     // and "message" changed places in the keys but not in the parameters.
                     return null_result(log_frontend_event(level, message));
                   })));
  t.push_back(db_sync("db_is_stranded", bind_sync<>({}, [](Invocation& inv) -> CommandResult {
                        auto state = db_state(inv);
                        // Without an open database the answer is false, not an error. The && also
                        // guards the dereference: **state is evaluated only when db_state
                        // succeeded.
                        return OrderedJson(state && db::db_is_stranded(**state));
                      })));
  t.push_back(db_sync("db_recheck_stranded", bind_sync<>({}, [](Invocation& inv) -> CommandResult {
                        auto state = db_state(inv);
                        // Same rule as db_is_stranded: no open database means false, and the check
                        // itself is not run. This one is also given the data folder.
                        return OrderedJson(state && db::db_recheck_stranded(**state, inv.app->app_data_dir()));
                      })));
  t.push_back(db_sync("db_take_recovery_flag", bind_sync<>({}, [](Invocation& inv) -> CommandResult {
                        // Needs the data folder only and does not ask db_state, so it answers even
                        // when the database could not be opened. It still runs on the database
                        // thread, which keeps it in call order with the other database commands.
                        return OrderedJson(db::db_take_recovery_flag(inv.app->app_data_dir()));
                      })));
  t.push_back(db_sync("db_maintenance", bind_sync<>({}, [](Invocation& inv) {
                        // Unlike the two stranded checks, this reports a closed database as an
                        // error, since there is no meaningful answer to give without one.
                        return with_db_state(inv, [](db::DbState& s) { return db::db_maintenance(s); });
                      })));
  t.push_back(db_sync("db_wal_checkpoint", bind_sync<>({}, [](Invocation& inv) {
                        return with_db_state(inv, [](db::DbState& s) { return db::db_wal_checkpoint(s); });
                      })));
  t.push_back(db_sync("db_execute_batch",
                      bind_sync<std::vector<BatchStatement>>(
                          {"statements"}, [](Invocation& inv, std::vector<BatchStatement> statements) {
                            // The whole list is decoded before this point, so a call whose
                            // statements do not decode is refused before any of them runs.
                            // Capturing by reference is enough, because with_db_state finishes the
                            // batch while the vector is still alive in this body.
                            return with_db_state(
                                inv, [&](db::DbState& s) { return db::db_execute_batch(s, statements); });
                          })));
  t.push_back(db_sync("db_set_account_sentinel",
                      bind_sync<std::int64_t>({"count"}, [](Invocation& inv, std::int64_t count) {
                        // Works on the data folder and not on the open database, so a failed open
                        // does not stop it. Only success or an error comes back, hence
                        // null_result.
                        return null_result(db::db_set_account_sentinel(inv.app->app_data_dir(), count));
                      })));
  t.push_back(sync("spell_suggest", sync_stub<Text, Texts>({"word", "langs"})));
  t.push_back(sync("spell_add_word", sync_stub<Text, Texts>({"word", "langs"})));
  t.push_back(sync("spell_menu_select", sync_stub<std::int32_t>({"commandId"})));
  t.push_back(sync("report_gpu_context_lost", sync_stub<>({})));

  // Tasks: everything that talks to a network server.
  t.push_back(task("imap_fetch_messages",
                   bind_task<ImapConfig, Text, Uids>({"config", "folder", "uids"},
                                                     [](Invocation, ImapConfig config, Text folder, Uids uids)
                                                         -> awaitable<CommandResult> {
                                                       // The pattern of most rows below: the arguments
                                                       // belong to this coroutine's frame and are moved on
                                                       // into the operation, whose awaited result becomes
                                                       // JSON or an error text. Each IMAP row takes its
                                                       // config as the first argument, so a call carries
                                                       // its own connection details instead of referring to
                                                       // an earlier call.
                                                       co_return to_command_result(co_await imap::imap_fetch_messages(
                                                           std::move(config), std::move(folder), std::move(uids)));
                                                     })));
  t.push_back(task("imap_delta_check", bind_task<ImapConfig, std::vector<DeltaCheckRequest>>(
                                           {"config", "folders"},
                                           [](Invocation, ImapConfig config,
                                              std::vector<DeltaCheckRequest> folders) -> awaitable<CommandResult> {
                                             // Takes a list of requests under a single config, so
                                             // many folders can be checked with one command
                                             // instead of one call for each.
                                             co_return to_command_result(co_await imap::imap_delta_check(
                                                 std::move(config), std::move(folders)));
                                           })));
  t.push_back(task("imap_raw_fetch_diagnostic",
                   bind_task<ImapConfig, Text, Text>(
                       {"config", "folder", "uidRange"},
                       [](Invocation, ImapConfig config, Text folder, Text range) -> awaitable<CommandResult> {
                         // The range travels as text and is not parsed here, so a malformed one is
                         // not caught by the argument decoding.
                         co_return to_command_result(co_await imap::imap_raw_fetch_diagnostic(
                             std::move(config), std::move(folder), std::move(range)));
                       })));
  t.push_back(task("imap_sync_folder",
                   bind_task<ImapConfig, Text, std::uint32_t, OptText>(
                       {"config", "folder", "batchSize", "sinceDate"},
                       [](Invocation, ImapConfig config, Text folder, std::uint32_t batch_size,
                          OptText since_date) -> awaitable<CommandResult> {
                         // Of the four keys only "sinceDate" may be left out: take_arg then stores
                         // an empty optional and the body runs. A call without "batchSize" is
                         // rejected instead, with an error that names that key, and no connection
                         // is opened.
                         co_return to_command_result(co_await imap::imap_sync_folder(
                             std::move(config), std::move(folder), batch_size, std::move(since_date)));
                       })));
  t.push_back(task("imap_search_folder",
                   bind_task<ImapConfig, Text, OptText>(
                       {"config", "folder", "sinceDate"},
                       [](Invocation, ImapConfig config, Text folder, OptText since_date) -> awaitable<CommandResult> {
                         // A missing "sinceDate" arrives as an empty optional and not as an empty
                         // string, so the search can tell "no date given" from a date that is
                         // blank.
                         co_return to_command_result(co_await imap::imap_search_folder(
                             std::move(config), std::move(folder), std::move(since_date)));
                       })));
  t.push_back(task("imap_test_connection",
                   bind_task<ImapConfig>({"config"}, [](Invocation, ImapConfig config) -> awaitable<CommandResult> {
                     co_return to_command_result(co_await imap::imap_test_connection(std::move(config)));
                   })));
  t.push_back(task("imap_list_folders",
                   bind_task<ImapConfig>({"config"}, [](Invocation, ImapConfig config) -> awaitable<CommandResult> {
                     co_return to_command_result(co_await imap::imap_list_folders(std::move(config)));
                   })));
  t.push_back(task("imap_create_folder",
                   bind_task<ImapConfig, Text>({"config", "fullPath"},
                                               [](Invocation, ImapConfig config, Text path) -> awaitable<CommandResult> {
                                                 // The key is "fullPath" here, not the "folder" of
                                                 // the neighbouring rows. A call that sends "folder"
                                                 // is refused for the missing key.
                                                 co_return to_command_result(
                                                     co_await imap::imap_create_folder(std::move(config), std::move(path)));
                                               })));
  t.push_back(task("imap_get_folder_status",
                   bind_task<ImapConfig, Text>({"config", "folder"},
                                               [](Invocation, ImapConfig config, Text folder) -> awaitable<CommandResult> {
                                                 co_return to_command_result(co_await imap::imap_get_folder_status(
                                                     std::move(config), std::move(folder)));
                                               })));
  t.push_back(task("imap_fetch_new_uids",
                   bind_task<ImapConfig, Text, std::uint32_t>(
                       {"config", "folder", "sinceUid"},
                       [](Invocation, ImapConfig config, Text folder, std::uint32_t since) -> awaitable<CommandResult> {
                         co_return to_command_result(
                             co_await imap::imap_fetch_new_uids(std::move(config), std::move(folder), since));
                       })));
  t.push_back(task("imap_search_all_uids",
                   bind_task<ImapConfig, Text>({"config", "folder"},
                                               [](Invocation, ImapConfig config, Text folder) -> awaitable<CommandResult> {
                                                 co_return to_command_result(co_await imap::imap_search_all_uids(
                                                     std::move(config), std::move(folder)));
                                               })));
  t.push_back(task("imap_fetch_message_body",
                   bind_task<ImapConfig, Text, std::uint32_t>(
                       {"config", "folder", "uid"},
                       [](Invocation, ImapConfig config, Text folder, std::uint32_t uid) -> awaitable<CommandResult> {
                         // This row and the next have the same keys and types, so only the
                         // function called sets them apart, and the compiler would accept either
                         // one in both places.
                         co_return to_command_result(
                             co_await imap::imap_fetch_message_body(std::move(config), std::move(folder), uid));
                       })));
  t.push_back(task("imap_fetch_raw_message",
                   bind_task<ImapConfig, Text, std::uint32_t>(
                       {"config", "folder", "uid"},
                       [](Invocation, ImapConfig config, Text folder, std::uint32_t uid) -> awaitable<CommandResult> {
                         co_return to_command_result(
                             co_await imap::imap_fetch_raw_message(std::move(config), std::move(folder), uid));
                       })));
  t.push_back(task("imap_fetch_attachment",
                   bind_task<ImapConfig, Text, std::uint32_t, Text>(
                       {"config", "folder", "uid", "partId"},
                       [](Invocation, ImapConfig config, Text folder, std::uint32_t uid,
                          Text part_id) -> awaitable<CommandResult> {
                         co_return to_command_result(co_await imap::imap_fetch_attachment(
                             std::move(config), std::move(folder), uid, std::move(part_id)));
                       })));
  t.push_back(task("imap_fetch_flags",
                   bind_task<ImapConfig, Text, Uids>(
                       {"config", "folder", "uids"},
                       [](Invocation, ImapConfig config, Text folder, Uids uids) -> awaitable<CommandResult> {
                         co_return to_command_result(
                             co_await imap::imap_fetch_flags(std::move(config), std::move(folder), std::move(uids)));
                       })));
  t.push_back(task("imap_set_flags",
                   bind_task<ImapConfig, Text, Uids, Texts, bool>(
                       {"config", "folder", "uids", "flags", "add"},
                       [](Invocation, ImapConfig config, Text folder, Uids uids, Texts flags,
                          bool add) -> awaitable<CommandResult> {
                         // One command covers both directions, with "add" passed through to choose
                         // between them. The key is required: a call that omits it is refused
                         // instead of falling back to a default direction.
                         co_return to_command_result(co_await imap::imap_set_flags(
                             std::move(config), std::move(folder), std::move(uids), std::move(flags), add));
                       })));
  t.push_back(task("imap_move_messages",
                   bind_task<ImapConfig, Text, Uids, Text>(
                       {"config", "folder", "uids", "destination"},
                       [](Invocation, ImapConfig config, Text folder, Uids uids,
                          Text destination) -> awaitable<CommandResult> {
                         // Source and destination are both plain text. Their order in the keys,
                         // the parameters and this call has to agree, or messages would be moved
                         // the wrong way without a compile error.
                         co_return to_command_result(co_await imap::imap_move_messages(
                             std::move(config), std::move(folder), std::move(uids), std::move(destination)));
                       })));
  t.push_back(task("imap_delete_messages",
                   bind_task<ImapConfig, Text, Uids>(
                       {"config", "folder", "uids"},
                       [](Invocation, ImapConfig config, Text folder, Uids uids) -> awaitable<CommandResult> {
                         co_return to_command_result(co_await imap::imap_delete_messages(
                             std::move(config), std::move(folder), std::move(uids)));
                       })));
  t.push_back(task("imap_append_message",
                   bind_task<ImapConfig, Text, OptText, Text>(
                       {"config", "folder", "flags", "rawMessage"},
                       [](Invocation, ImapConfig config, Text folder, OptText flags,
                          Text raw) -> awaitable<CommandResult> {
                         // "flags" is one optional text here, while imap_set_flags takes a list.
                         // The raw message is never copied on its way: take_arg moves the string
                         // out of the call's JSON, bind_task moves it into this body, and the body
                         // moves it on. Taking it as a const reference to the JSON or dropping a
                         // move would duplicate a message of many megabytes.
                         co_return to_command_result(co_await imap::imap_append_message(
                             std::move(config), std::move(folder), std::move(flags), std::move(raw)));
                       })));
  t.push_back(task("smtp_test_connection",
                   bind_task<SmtpConfig>({"config"}, [](Invocation, SmtpConfig config) -> awaitable<CommandResult> {
                     co_return to_command_result(co_await smtp_test_connection(std::move(config)));
                   })));
  t.push_back(task("smtp_send_email",
                   bind_task<SmtpConfig, Text>({"config", "rawEmail"},
                                               [](Invocation, SmtpConfig config, Text raw) -> awaitable<CommandResult> {
                                                 // The raw mail is moved through as in
                                                 // imap_append_message, so a large attachment is not
                                                 // held twice on the way to the operation.
                                                 co_return to_command_result(
                                                     co_await smtp_send_email(std::move(config), std::move(raw)));
                                               })));
  t.push_back(task("oauth_bind_server",
                   bind_task<std::uint16_t, Text>({"preferredPort", "state"},
                                                  [](Invocation, std::uint16_t port, Text state) -> awaitable<CommandResult> {
                                                    // First half of a two-step sign-in: this call binds,
                                                    // and oauth_wait_result is a separate command. The
                                                    // table keeps nothing between the two calls.
                                                    co_return to_command_result(
                                                        co_await oauth::oauth_bind_server(port, std::move(state)));
                                                  })));
  t.push_back(task("oauth_wait_result",
                   bind_task<std::uint32_t>({"serverId"}, [](Invocation, std::uint32_t id) -> awaitable<CommandResult> {
                     // The id is all this call brings along, so the port and the state given at
                     // binding time have to be found through it.
                     co_return to_command_result(co_await oauth::oauth_wait_result(id));
                   })));
  t.push_back(task("start_oauth_server",
                   bind_task<std::uint16_t, Text>({"port", "state"},
                                                  [](Invocation, std::uint16_t port, Text state) -> awaitable<CommandResult> {
                                                    // The one-call variant: it takes the port and the
                                                    // state together and needs no server id. Its key is
                                                    // "port", whereas oauth_bind_server expects
                                                    // "preferredPort".
                                                    co_return to_command_result(
                                                        co_await oauth::start_oauth_server(port, std::move(state)));
                                                  })));
  // The token calls block in libcurl; they run on a worker of the pool like every task.
  t.push_back(task("oauth_exchange_token",
                   bind_task<Text, Text, Text, Text, OptText, OptText, OptText>(
                       {"tokenUrl", "code", "clientId", "redirectUri", "codeVerifier", "clientSecret", "scope"},
                       [](Invocation, Text url, Text code, Text client_id, Text redirect_uri, OptText verifier,
                          OptText secret, OptText scope) -> awaitable<CommandResult> {
                         // There is no co_await because the call returns its result directly. The
                         // braces fill the request by position, and the first four values are all
                         // plain text, so the keys, the parameters and the request's fields must
                         // stay in the same order. The last three may be missing from the call and
                         // then arrive as empty optionals.
                         co_return to_command_result(oauth::oauth_exchange_token(
                             {std::move(url), std::move(code), std::move(client_id), std::move(redirect_uri),
                              std::move(verifier), std::move(secret), std::move(scope)}));
                       })));
  t.push_back(task("oauth_refresh_token",
                   bind_task<Text, Text, Text, OptText, OptText>(
                       {"tokenUrl", "refreshToken", "clientId", "clientSecret", "scope"},
                       [](Invocation, Text url, Text refresh, Text client_id, OptText secret,
                          OptText scope) -> awaitable<CommandResult> {
                         // Filled by position as in the exchange, but with a shorter list: the
                         // refresh token takes the place of the code, and there is neither a
                         // redirect address nor a verifier.
                         co_return to_command_result(oauth::oauth_refresh_token(
                             {std::move(url), std::move(refresh), std::move(client_id), std::move(secret),
                              std::move(scope)}));
                       })));
  return t;
}

// Built on the first call and not changed afterwards. C++ guarantees that concurrent first calls
// build it only once, so later readers need no lock. find_command hands out pointers into this
// vector, so it must not grow or be replaced while the program runs.
const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> t = build_table();
  return t;
}

}  // namespace

// An exact, case-sensitive comparison row by row, which is cheap enough for a table this small.
// The pointer refers to the static table: callers may keep it but must not delete it, and must
// check for null, the answer for an unknown name.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : table())
    if (spec.name == name) return &spec;
  return nullptr;
}

// The span needs the names side by side in memory, while the table holds them inside its rows, so
// they are collected once into a static vector of their own. That vector also has to outlive the
// call, because a span owns nothing.
std::span<const std::string_view> command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const auto& spec : table()) n.push_back(spec.name);
    return n;
  }();
  return names;
}

// An unknown name gives false, just like a synchronous command. A caller that has to tell these
// two apart must ask find_command.
bool is_task_command(std::string_view name) {
  const CommandSpec* spec = find_command(name);
  return spec && spec->task;
}

}  // namespace dariv

/*
 * Checks the path of a call from its name and JSON arguments to its single answer. A name is
 * looked up in the command table or, in the plugin form, in the plugin registry; the arguments are
 * then decoded, and only if that succeeds does the command body run. The tests tell these stages
 * apart by the error text that comes back, so the exact wording is part of what is checked. The
 * Responder tests cover the rule beneath it all, that a call gets one answer even when nobody
 * gives it one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fake_host.h"
#include "lib/dispatcher.h"

using namespace dariv;
using dariv::test::call;
using dariv::test::FakeHost;

namespace {

// A config that decodes without error, so a test can spoil one key of it, or put a bad argument
// beside it, and know which of them is reported.
const Json kConfig = {{"host", "imap.example.org"}, {"port", 993},       {"security", "tls"},
                      {"username", "u"},            {"password", "p"},   {"auth_method", "password"}};
// For calls that reach a command body: nothing listens on port 1, so the body fails at once.
const Json kUnreachable = {{"host", "127.0.0.1"}, {"port", 1},          {"security", "none"},
                           {"username", "u"},     {"password", "p"},    {"auth_method", "password"}};
// Only the start of the connect error is fixed here. The reason after it comes from the system, so
// the tests compare this text as a prefix.
const std::string kUnreachableText = "TCP connect to 127.0.0.1:1 failed: ";

// Both lists follow the order of the command table, these 18 names first and then the 27 task
// commands. A new command has to be entered at the same position here as in the table, and the
// total of 45 below changes with it.
const std::vector<std::string> kSync = {
    "force_reload", "open_devtools", "dpapi_protect", "dpapi_unprotect", "set_tray_tooltip",
    "close_splashscreen", "log_frontend_event", "db_is_stranded", "db_recheck_stranded",
    "db_take_recovery_flag", "db_maintenance", "db_wal_checkpoint", "db_execute_batch",
    "db_set_account_sentinel", "spell_suggest", "spell_add_word", "spell_menu_select",
    "report_gpu_context_lost"};
const std::vector<std::string> kTasks = {
    "imap_fetch_messages", "imap_delta_check", "imap_folder_changes", "imap_raw_fetch_diagnostic", "imap_sync_folder",
    "imap_search_folder", "imap_test_connection", "imap_list_folders", "imap_create_folder",
    "imap_get_folder_status", "imap_fetch_new_uids", "imap_search_all_uids", "imap_fetch_message_body",
    "imap_fetch_raw_message", "imap_fetch_attachment", "imap_fetch_flags", "imap_set_flags",
    "imap_move_messages", "imap_delete_messages", "imap_append_message", "smtp_test_connection",
    "smtp_send_email", "oauth_bind_server", "oauth_wait_result", "start_oauth_server",
    "oauth_exchange_token", "oauth_refresh_token"};

// A success is wrapped in <ok: …> so that it cannot pass for an error text. A null result reads as
// "<ok: null>".
std::string error_of(const CommandResult& r) { return r.ok() ? "<ok: " + dump_json(*r) + ">" : r.error(); }

}  // namespace

TEST(Dispatcher, TableHoldsExactlyTheFortyFiveCommandsInOrder) {
  auto names = command_names();
  std::vector<std::string> expected = kSync;
  expected.insert(expected.end(), kTasks.begin(), kTasks.end());
  ASSERT_EQ(names.size(), 45u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), expected);
  for (const auto& n : kSync) EXPECT_FALSE(is_task_command(n)) << n;
  for (const auto& n : kTasks) EXPECT_TRUE(is_task_command(n)) << n;
}

TEST(Dispatcher, EveryNameIsAcceptedAndAnsweredOnce) {
  FakeHost host;
  for (auto name : command_names()) {
    test::Replies replies;
    // The return value says that the name was known, not that the command worked. With empty
    // arguments many of these calls end in a missing key error, and that counts as an answer too.
    bool accepted = app_invoke_handler(Call{std::string(name), Json::object(), {"main"}, replies.responder(0)}, host);
    EXPECT_TRUE(accepted) << name;
    ASSERT_TRUE(replies.wait_for(1)) << name;
    EXPECT_EQ(replies.answers().size(), 1u) << name;
  }
}

TEST(Dispatcher, NamesMatchExactlyOrAreNotFound) {
  FakeHost host;
  // The variants differ from a real name by a space, by case, by a line break or by being cut
  // short, so trimming, case folding or prefix matching in the lookup would show up here. The
  // error repeats the name unchanged, including its spaces.
  for (std::string name : {"imap_list_folders ", "IMAP_LIST_FOLDERS", " imap_list_folders", "imap_list",
                           "imap_list_folders\n", "", "nope", "plugin_fs"}) {
    test::Replies replies;
    EXPECT_FALSE(app_invoke_handler(Call{name, Json::object(), {"main"}, replies.responder(0)}, host)) << name;
    EXPECT_EQ(error_of(call(host, name, Json::object())), "Command " + name + " not found");
  }
}

TEST(Dispatcher, ArgumentErrorsUseTheInvalidArgsTemplate) {
  FakeHost host;
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  };
  // The base is taken by value, so uids_base stays without sinceUid and can serve as the missing
  // key case itself.
  auto with = [](Json base, const std::string& key, Json value) {
    base[key] = std::move(value);
    return base;
  };
  const Json uids_base = {{"config", kConfig}, {"folder", "INBOX"}};
  // The large integers lie one past the end of their type: 4294967296 is 2^32 for u32, 2147483648
  // is 2^31 for i32, and 65536 is 2^16 for u16. A bad element inside an array is reported under
  // the name of the whole argument, as with -2 in `uids`.
  const std::vector<Case> cases = {
      {"imap_fetch_new_uids", with(uids_base, "sinceUid", -1),
       "invalid args `sinceUid` for command `imap_fetch_new_uids`: invalid value: integer `-1`, expected u32"},
      {"imap_fetch_new_uids", with(uids_base, "sinceUid", 4294967296LL),
       "invalid args `sinceUid` for command `imap_fetch_new_uids`: invalid value: integer `4294967296`, expected u32"},
      {"imap_fetch_new_uids", with(uids_base, "sinceUid", 1.5),
       "invalid args `sinceUid` for command `imap_fetch_new_uids`: invalid type: floating point `1.5`, expected u32"},
      {"imap_fetch_new_uids", uids_base,
       "invalid args `sinceUid` for command `imap_fetch_new_uids`: command imap_fetch_new_uids missing required key sinceUid"},
      {"imap_list_folders", Json::object(),
       "invalid args `config` for command `imap_list_folders`: command imap_list_folders missing required key config"},
      {"log_frontend_event", {{"level", "info"}},
       "invalid args `message` for command `log_frontend_event`: command log_frontend_event missing required key message"},
      {"log_frontend_event", {{"level", 3}, {"message", "m"}},
       "invalid args `level` for command `log_frontend_event`: invalid type: integer `3`, expected a string"},
      {"spell_menu_select", {{"commandId", 2147483648LL}},
       "invalid args `commandId` for command `spell_menu_select`: invalid value: integer `2147483648`, expected i32"},
      {"oauth_bind_server", {{"preferredPort", 65536}, {"state", "s"}},
       "invalid args `preferredPort` for command `oauth_bind_server`: invalid value: integer `65536`, expected u16"},
      {"imap_set_flags", {{"config", kConfig}, {"folder", "INBOX"}, {"uids", {1, -2}}, {"flags", {"\\Seen"}}, {"add", true}},
       "invalid args `uids` for command `imap_set_flags`: invalid value: integer `-2`, expected u32"},
      {"imap_set_flags", {{"config", kConfig}, {"folder", "INBOX"}, {"uids", {1}}, {"flags", {"\\Seen"}}, {"add", "yes"}},
       "invalid args `add` for command `imap_set_flags`: invalid type: string, expected a boolean"},
      {"db_execute_batch", {{"statements", {{{"sql", "SELECT 1"}}}}},
       "invalid args `statements` for command `db_execute_batch`: missing field `params`"},
      // The first bad key in argument order is the one named.
      {"imap_fetch_attachment", {{"config", kConfig}, {"folder", 7}, {"uid", -1}},
       "invalid args `folder` for command `imap_fetch_attachment`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(host, c.command, c.args)), c.expected) << c.command << " " << c.args;
}

TEST(Dispatcher, WellFormedCallsReachTheBody) {
  FakeHost host;
  struct Case {
    std::string command;
    Json args;
  };
  // These values sit just inside the limits that the previous test oversteps, such as 4294967295
  // for a u32, along with the negative numbers that signed arguments accept. Leaving out `flags`
  // and passing it as null must both decode.
  const std::vector<Case> cases = {
      {"db_set_account_sentinel", {{"count", -3}}},  // signed: a negative count is taken
      {"db_set_account_sentinel", {{"count", 9223372036854775807LL}}},
      {"imap_fetch_new_uids", {{"config", kUnreachable}, {"folder", "INBOX"}, {"sinceUid", 4294967295LL}}},
      {"imap_fetch_new_uids", {{"config", kUnreachable}, {"folder", "INBOX"}, {"sinceUid", 0}}},
      // Keys the command does not name are ignored.
      {"imap_list_folders", {{"config", kUnreachable}, {"displayName", "Work"}, {"extra", {1, 2}}}},
      {"spell_menu_select", {{"commandId", -1}}},
      {"imap_append_message", {{"config", kUnreachable}, {"folder", "Sent"}, {"rawMessage", "AAAA"}}},
      {"imap_append_message", {{"config", kUnreachable}, {"folder", "Sent"}, {"flags", nullptr}, {"rawMessage", "AAAA"}}},
      {"oauth_refresh_token", {{"tokenUrl", "http://127.0.0.1/t"}, {"refreshToken", "r"}, {"clientId", "c"}}},
  };
  // Reaching the body is shown by the answer being the body's own, either its result or its own
  // failure, and not an "invalid args" text.
  for (const auto& c : cases) {
    // The sentinel's body is real: in a host without a data folder it reaches the folder check.
    const std::string expected = c.command == "db_set_account_sentinel" ? "app_data_dir: no application data folder"
                                 : c.command == "spell_menu_select"     ? "<ok: null>"
                                                                        : "not implemented: " + c.command;
    auto error = error_of(call(host, c.command, c.args));
    // The token call's body is real too: nothing listens there, so the request itself fails.
    if (c.command == "oauth_refresh_token") EXPECT_EQ(error.rfind("Token refresh request failed: ", 0), 0u) << error;
    // The IMAP bodies are real: they get as far as connecting to a port where nothing listens.
    else if (c.command.rfind("imap_", 0) == 0) EXPECT_EQ(error.rfind(kUnreachableText, 0), 0u) << error;
    else EXPECT_EQ(error, expected) << c.args;
  }
}

TEST(Dispatcher, AbsentAndNullOptionalTextBehaveTheSame) {
  FakeHost host;
  Json base = {{"config", kConfig}, {"folder", "INBOX"}};
  Json with_null = base;
  with_null["sinceDate"] = nullptr;
  // The two answers are compared with each other instead of with a fixed text, so the test does
  // not depend on how the command ends once its arguments are decoded.
  EXPECT_EQ(error_of(call(host, "imap_search_folder", base)), error_of(call(host, "imap_search_folder", with_null)));
  Json wrong = base;
  // Null stands for an absent value, but that leniency goes no further: a number is still refused
  // where text is expected.
  wrong["sinceDate"] = 20240101;
  EXPECT_EQ(error_of(call(host, "imap_search_folder", wrong)),
            "invalid args `sinceDate` for command `imap_search_folder`: invalid type: integer `20240101`, expected a string");
}

// Integers are quoted in these errors, as in "integer `-1`", but for text only the type is named.
// A password put under the wrong key would otherwise end up in the error that goes back to the
// page.
TEST(Dispatcher, ErrorsNeverQuoteStringValues) {
  FakeHost host;
  const std::string secret = "hunter2-very-secret";
  Json config = kConfig;
  config["port"] = secret;
  Json args = {{"config", config}};
  EXPECT_EQ(error_of(call(host, "imap_list_folders", args)),
            "invalid args `config` for command `imap_list_folders`: invalid type: string, expected u16");
  config = kConfig;
  // A string nested in an array must stay out of the error as well, so the outer value is reported
  // only as a sequence.
  config["password"] = Json::array({secret});
  std::string text = error_of(call(host, "smtp_test_connection", Json{{"config", config}}));
  EXPECT_EQ(text, "invalid args `config` for command `smtp_test_connection`: invalid type: sequence, expected a string");
  EXPECT_EQ(text.find(secret), std::string::npos);
  // A config given as an array with the password in the wrong place.
  text = error_of(call(host, "imap_list_folders", Json{{"config", {"h", secret, "tls", "u", "p", "password"}}}));
  // The wording is left open here; what matters is that the secret is not in it.
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST(Dispatcher, ConcurrentTaskCallsEachGetTheirOwnAnswer) {
  FakeHost host;
  test::Replies replies;
  const int n = 16;
  // The call number doubles as the reply id, and its parity fixes the outcome: call 3 sends uid -3
  // and fails to decode, call 4 sends uid 4 and fails to connect. Each answer can then be checked
  // whatever order they arrive in.
  for (int i = 0; i < n; ++i) {
    Json args = {{"config", kUnreachable}, {"folder", "INBOX"}, {"uids", {i}}};
    if (i % 2) args["uids"] = {-i};  // half fail decoding, half reach the body
    route_call(Call{"imap_fetch_messages", args, {"main"}, replies.responder(i)}, host);
  }
  ASSERT_TRUE(replies.wait_for(n));
  auto answers = replies.answers();
  ASSERT_EQ(answers.size(), static_cast<size_t>(n));
  std::set<int> ids;
  for (const auto& [id, result] : answers) {
    ids.insert(id);
    ASSERT_FALSE(result.ok());
    if (id % 2) EXPECT_NE(result.error().find("invalid args `uids`"), std::string::npos) << result.error();
    else EXPECT_EQ(result.error().rfind(kUnreachableText, 0), 0u) << result.error();
  }
  // With 16 answers and 16 different ids, no call was answered twice and none was left out.
  EXPECT_EQ(ids.size(), static_cast<size_t>(n));
}

TEST(Dispatcher, ArgumentsThatAreNotAnObjectReadAsEmpty) {
  FakeHost host;
  EXPECT_EQ(error_of(call(host, "close_splashscreen", nullptr)), "<ok: null>");
  // The array holds the right values in the right order, yet `level` is reported missing, because
  // elements are not matched to arguments by position.
  EXPECT_EQ(error_of(call(host, "log_frontend_event", Json::array({"info", "m"}))),
            "invalid args `level` for command `log_frontend_event`: command log_frontend_event missing required key level");
}

TEST(Responder, AnswersExactlyOnce) {
  int calls = 0;
  std::string last;
  {
    // The inner scope destroys both responders before the count is read, so an extra answer given
    // on destruction would be caught as well.
    Responder r([&](CommandResult res) {
      ++calls;
      last = res.ok() ? "ok" : res.error();
    });
    // Copies share one answered state. The answer given through the copy counts for `r` too, so
    // the second answer is discarded and r.answered() is true.
    Responder copy = r;
    copy(make_error("first"));
    r(OrderedJson(1));
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, "first");

  // Nothing calls this responder, so the one answer comes from its destruction at the end of the
  // braces. It is an error, which is why the callback may read res.error() without checking ok()
  // first.
  calls = 0;
  { Responder dropped([&](CommandResult res) { ++calls; last = res.error(); }); }
  EXPECT_EQ(calls, 1) << "a call dropped unanswered is rejected, so the page never waits for ever";
  EXPECT_EQ(last, "the command ended without an answer");
}

TEST(Plugins, RegisteredInOrderWithSingleInstanceFirst) {
  auto registry = default_plugins("sqlite:dariv.db");
  std::vector<std::string> names;
  for (const auto& p : registry.plugins()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "autostart", "deep-link", "global-shortcut", "sql",
                                             "notification", "opener", "dialog", "fs", "http", "updater", "process",
                                             "os", "clipboard", "print", "app", "path", "event"}));
  EXPECT_EQ(registry.find("autostart")->settings["args"], OrderedJson::array({"--hidden"}));
  // The preload entry is the connection string handed to default_plugins above, not a constant of
  // the registry.
  EXPECT_EQ(registry.find("sql")->settings["preload"], OrderedJson::array({"sqlite:dariv.db"}));
  EXPECT_EQ(registry.find("global-shortcut")->settings["shortcuts"], OrderedJson::array());
  EXPECT_EQ(registry.find("deep-link")->settings["schemes"], OrderedJson::array({"mailto"}));
}

TEST(Plugins, CallsAreRoutedByName) {
  FakeHost host;
  struct Case {
    std::string name;
    std::string expected;
  };
  // The text after "plugin:" is split at the bar into plugin and command, and each stage has its
  // own error: no bar at all, a plugin that is not registered, a registered plugin without an
  // implementation for the call, and an unknown command of a working one. An empty plugin name is
  // looked up like any other, which leaves two spaces in "plugin  not found".
  for (const auto& c : std::vector<Case>{
           {"plugin:fs|nope", "unknown fs command nope"},
           {"plugin:single-instance|x", "not implemented: plugin:single-instance|x"},
           {"plugin:nosuch|x", "plugin nosuch not found"},
           {"plugin:fs", "invalid plugin command plugin:fs"},
           {"plugin:|x", "plugin  not found"},
       })
    EXPECT_EQ(error_of(call(host, c.name, Json::object())), c.expected) << c.name;
}

/*
 * Checks how JSON arguments become typed requests and how results become JSON again. On the way
 * in, parse_args_json builds a tree that also records repeated keys, and a Decoder turns that tree
 * into a struct or an exact error text. On the way out, records convert to OrderedJson, whose key
 * order is part of the expected text, and dump_json writes it. Fetch and sync results have a
 * second route through answer_text, which is held to the same bytes. The expected strings are
 * literal, so a change in wording, field order or null handling shows up here.
 */
#include <gtest/gtest.h>

#include "db/batch_statement.h"
#include "imap/client/records.h"
#include "oauth/records.h"
#include "smtp/client/smtp_config.h"

using namespace dariv;

namespace {

// A valid configuration without the optional accept_invalid_certs. Callers get a fresh value, so a
// test can change or erase one member without touching the others.
Json config_object() {
  return {{"host", "imap.example.org"}, {"port", 993},      {"security", "tls"},
          {"username", "user"},         {"password", "pw"}, {"auth_method", "password"}};
}

// Folds success into the marker "<ok>", so a single string comparison covers both outcomes and a
// value that decodes by mistake shows up as a mismatch.
template <typename T>
std::string decode_error(const Json& v) {
  auto r = decode::Decoder<T>::decode(v);
  return r.ok() ? "<ok>" : r.error();
}

// Returns the keys in stored order. OrderedJson keeps insertion order, which is what makes
// comparing the list with a fixed sequence meaningful.
std::vector<std::string> keys_of(const OrderedJson& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace

TEST(ImapConfig, DecodesTheObjectForm) {
  auto c = decode::Decoder<ImapConfig>::decode(config_object());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->host, "imap.example.org");
  EXPECT_EQ(c->port, 993);
  EXPECT_EQ(c->auth_method, "password");
  EXPECT_FALSE(c->accept_invalid_certs);

  // The flag was absent above and decoded as false; here it is given, next to a key the struct
  // does not know.
  Json with_flag = config_object();
  with_flag["accept_invalid_certs"] = true;
  with_flag["display_name"] = "Work";  // ignored
  auto d = decode::Decoder<ImapConfig>::decode(with_flag);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_TRUE(d->accept_invalid_certs);
}

TEST(ImapConfig, DecodesTheArrayForm) {
  // The array form is positional: host, port, security, username, password, auth_method. None of
  // the elements is itself a pair, so the JSON library builds an array from this list and not an
  // object.
  Json six = {"h", 143, "none", "u", "p", "oauth2"};
  auto c = decode::Decoder<ImapConfig>::decode(six);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->security, "none");
  EXPECT_EQ(c->auth_method, "oauth2");
  EXPECT_FALSE(c->accept_invalid_certs);
  // The optional flag is the seventh element, so both six and seven elements are accepted.
  Json seven = six;
  seven.push_back(true);
  EXPECT_TRUE(decode::Decoder<ImapConfig>::decode(seven)->accept_invalid_certs);
}

TEST(ImapConfig, RejectsMalformedValues) {
  // Both helpers edit their own copy of the valid object, so a case differs from it only in the
  // key it names.
  auto with = [](const std::string& key, Json value) {
    Json c = config_object();
    c[key] = std::move(value);
    return c;
  };
  auto without = [](const std::string& key) {
    Json c = config_object();
    c.erase(key);
    return c;
  };
  // Key names are case sensitive: "Host" counts as an unknown key and is ignored, which leaves
  // `host` missing.
  Json renamed = without("host");
  renamed["Host"] = "imap.example.org";
  // With two fields missing, the error names the first in field order, not the first one erased.
  Json two_missing = without("username");
  two_missing.erase("host");
  struct Case {
    Json value;
    std::string expected;
  };
  // An optional flag may be left out but may not be null. Ports must fit 0 to 65535, so 70000 and
  // -1 are invalid values, while "993" is an invalid type. Integers are quoted in the message but
  // strings are not, which keeps a password out of the error text. Five elements are too few and
  // the message speaks of 7, although six would do; eight gets a different message.
  const std::vector<Case> cases = {
      {with("accept_invalid_certs", nullptr), "invalid type: null, expected a boolean"},
      {with("accept_invalid_certs", "true"), "invalid type: string, expected a boolean"},
      {with("port", 70000), "invalid value: integer `70000`, expected u16"},
      {with("port", -1), "invalid value: integer `-1`, expected u16"},
      {with("port", "993"), "invalid type: string, expected u16"},
      {renamed, "missing field `host`"},
      {two_missing, "missing field `host`"},
      {without("auth_method"), "missing field `auth_method`"},
      {Json::array({"h", 1, "tls", "u", "p"}), "invalid length 5, expected struct ImapConfig with 7 elements"},
      {Json::array({"h", 1, "tls", "u", "p", "password", false, "x"}), "invalid length 8, expected fewer elements in array"},
      {"imap.example.org", "invalid type: string, expected struct ImapConfig"},
      {nullptr, "invalid type: null, expected struct ImapConfig"},
      {42, "invalid type: integer `42`, expected struct ImapConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<ImapConfig>(c.value), c.expected) << c.value;
  // Control case: the helper with an acceptable port decodes, so the errors above come from the
  // values and not from the helper.
  EXPECT_EQ(decode_error<ImapConfig>(with("port", 993)), "<ok>");
}

// Both configurations accept the same object; only the struct name in the error text differs.
TEST(SmtpConfig, UsesTheSameRulesUnderItsOwnName) {
  auto c = decode::Decoder<SmtpConfig>::decode(config_object());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->port, 993);
  EXPECT_EQ(decode_error<SmtpConfig>(Json::array()), "invalid length 0, expected struct SmtpConfig with 7 elements");
  EXPECT_EQ(decode_error<SmtpConfig>(true), "invalid type: boolean `true`, expected struct SmtpConfig");
}

TEST(FolderChanges, RequestDecodesAndAnswerKeepsEveryKey) {
  // 18446744073709551615 is 2^64-1, above the signed 64-bit range, so modseq has to be read as an
  // unsigned number from end to end.
  auto d = decode::Decoder<FolderChangesRequest>::decode(
      Json{{"folder", "INBOX"}, {"uidvalidity", 7}, {"last_uid", 10}, {"modseq", 18446744073709551615ULL}, {"present", true}});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, (FolderChangesRequest{"INBOX", 7, 10, 18446744073709551615ULL, true}));
  // `present` has no default, unlike accept_invalid_certs above: leaving it out is an error, even
  // though it is a boolean too.
  EXPECT_EQ(decode_error<FolderChangesRequest>(Json{{"folder", "INBOX"}, {"uidvalidity", 7}, {"last_uid", 10}, {"modseq", 1}}),
            "missing field `present`");
  EXPECT_EQ(decode_error<FolderChangesRequest>(Json{{"folder", "INBOX"}, {"uidvalidity", 7}, {"last_uid", 10}, {"modseq", -1}, {"present", false}}),
            "invalid value: integer `-1`, expected u64");

  // Absent lists are written as null and their keys stay in the object, so a reader can tell "not
  // reported" from an empty list.
  FolderChanges none{"Sent", 3, true, 0, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(OrderedJson(none).dump(),
            R"({"folder":"Sent","uidvalidity":3,"uidvalidity_changed":true,"highest_modseq":0,"changed":null,"vanished":null,"present":null})");
  // Here two of the lists are given and the third is still null, which shows that they are
  // independent of one another.
  FolderChanges some{"INBOX", 3, false, 99, std::vector<ImapMessageFlags>{{4, true, false}}, std::vector<std::uint32_t>{2}, std::nullopt};
  EXPECT_EQ(OrderedJson(some).dump(),
            R"({"folder":"INBOX","uidvalidity":3,"uidvalidity_changed":false,"highest_modseq":99,)"
            R"("changed":[{"uid":4,"is_read":true,"is_starred":false}],"vanished":[2],"present":null})");
}

TEST(DeltaCheckRequest, DecodesBothFormsAndChecksRanges) {
  // Zero is an ordinary value for uidvalidity, not a sign that the field is missing.
  auto d = decode::Decoder<DeltaCheckRequest>::decode(Json{{"folder", "INBOX"}, {"last_uid", 10}, {"uidvalidity", 0}});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, (DeltaCheckRequest{"INBOX", 10, 0}));
  // The array order is folder, last_uid, uidvalidity. 4294967295 is 2^32-1, the largest value that
  // fits; the case with 4294967296 below is one too many and must be refused rather than wrap to
  // 0.
  auto a = decode::Decoder<DeltaCheckRequest>::decode(Json::array({"Sent", 4294967295LL, 7}));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, (DeltaCheckRequest{"Sent", 4294967295u, 7}));

  struct Case {
    Json value;
    std::string expected;
  };
  // All three fields are required, so exactly three elements are accepted. Too few and too many
  // give different messages, as they do for the configurations.
  for (const auto& c : std::vector<Case>{
           {Json{{"folder", "INBOX"}, {"last_uid", 10}}, "missing field `uidvalidity`"},
           {Json{{"folder", "INBOX"}, {"last_uid", 4294967296LL}, {"uidvalidity", 1}},
            "invalid value: integer `4294967296`, expected u32"},
           {Json::array({"INBOX", 1}), "invalid length 2, expected struct DeltaCheckRequest with 3 elements"},
           {Json::array({"INBOX", 1, 2, 3}), "invalid length 4, expected fewer elements in array"},
           {"INBOX", "invalid type: string, expected struct DeltaCheckRequest"},
       })
    EXPECT_EQ(decode_error<DeltaCheckRequest>(c.value), c.expected) << c.value;
}

TEST(BatchStatement, DecodesObjectAndPairForms) {
  // The inner braces {1, "x"} make a JSON array because they do not hold key and value pairs.
  // Parameters keep their JSON types, so a number and a string can stand side by side.
  auto s = decode::Decoder<BatchStatement>::decode(
      Json{{"sql", "INSERT INTO t VALUES ($1, $2)"}, {"params", {1, "x"}}, {"note", "ignored"}});
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->sql, "INSERT INTO t VALUES ($1, $2)");
  ASSERT_EQ(s->params.size(), 2u);
  EXPECT_EQ(s->params[1], "x");
  // The pair form is statement first, parameters second. An empty parameter list is valid, but a
  // missing one is not.
  auto p = decode::Decoder<BatchStatement>::decode(Json::array({"DELETE FROM t", Json::array()}));
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->params.empty());
}

TEST(BatchStatement, RejectsMalformedStatements) {
  // The statement has to go through parse_args_json, because a JSON object built in code cannot
  // hold the same key twice. Taking the last value silently would turn this SELECT into the DROP,
  // so the decoder refuses the repeat.
  auto dup = parse_args_json(R"({"sql":"SELECT 1","params":[],"sql":"DROP TABLE t"})");
  ASSERT_TRUE(dup.ok());
  struct Case {
    Json value;
    std::string expected;
  };
  // In the map case, the double braces around "a" and 1 make the object {"a":1}, not an array; a
  // single pair of braces would make a two-element array and the case would decode.
  for (const auto& c : std::vector<Case>{
           {*dup, "duplicate field `sql`"},
           {Json{{"sql", "SELECT 1"}}, "missing field `params`"},
           {Json{{"params", Json::array()}}, "missing field `sql`"},
           {Json{{"sql", "SELECT 1"}, {"params", {{"a", 1}}}}, "invalid type: map, expected a sequence"},
           {Json{{"sql", 1}, {"params", Json::array()}}, "invalid type: integer `1`, expected a string"},
           {Json::array({"SELECT 1"}), "invalid length 1, expected struct BatchStatement with 2 elements"},
           {Json::array({"SELECT 1", Json::array(), 3}), "invalid length 3, expected fewer elements in array"},
           {"SELECT 1", "invalid type: string, expected struct BatchStatement"},
       })
    EXPECT_EQ(decode_error<BatchStatement>(c.value), c.expected) << c.value;
}

TEST(ArgsJson, RemembersDuplicateKeysAndNeverQuotesTheText) {
  // Repeats are recorded in the object where they occur, one entry for each occurrence after the
  // first: x twice gives ["x"], y three times gives ["y","y"]. The outer object has no repeats and
  // so gets no extra member.
  auto nested = parse_args_json(R"({"a":{"x":1,"x":2},"b":[{"y":1,"y":1,"y":3}]})");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ((*nested)["a"]["x"], 2) << "the last occurrence wins, as with any JSON reader";
  EXPECT_EQ((*nested)["a"][std::string(kDuplicateKeysMember)], Json::array({"x"}));
  EXPECT_EQ((*nested)["b"][0][std::string(kDuplicateKeysMember)], Json::array({"y", "y"}));
  EXPECT_FALSE(nested->contains(std::string(kDuplicateKeysMember)));

  // The value lacks its quotes, so parsing fails inside it. The arguments can hold passwords, so
  // the error may say where parsing failed but must not include the text read there. A result of 0
  // from rfind means the message starts with the fixed prefix.
  auto bad = parse_args_json(R"({"password": secretvalue})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().find("secret"), std::string::npos) << bad.error();
  EXPECT_EQ(bad.error().rfind("invalid JSON: ", 0), 0u) << bad.error();

  // These are the ends of the unsigned and signed 64-bit ranges. Both must stay integers, since a
  // double cannot hold every integer of that size exactly.
  auto big = parse_args_json(R"({"n": 18446744073709551615, "m": -9223372036854775808})");
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_TRUE((*big)["n"].is_number_unsigned());
  EXPECT_TRUE((*big)["m"].is_number_integer());
}

// Strings of many kilobytes (a message with its attachments, in base64) take a faster road
// through the reader than short ones; the tree and every error must not tell them apart.
TEST(ArgsJson, LongStringsReadAsAnyOtherString) {
  // Two long strings of different lengths, 200 KiB and a little over 70 KiB. The second ends in
  // other characters than its filler, so a lost or shifted tail would show in the comparison.
  const std::string a(200 * 1024, 'A');
  const std::string b = std::string(70 * 1024, 'b') + "-_09";
  // Builds the reference answer with the JSON library's own parser. Its error message goes on to
  // quote the input after "; last read", so the text is cut there; if that phrase is absent, find
  // returns npos and the whole message is kept.
  auto expected = [](const std::string& text) -> Result<Json> {
    try {
      return Json::parse(text);
    } catch (const Json::parse_error& ex) {
      std::string what = ex.what();
      return make_error("invalid JSON: " + what.substr(0, what.find("; last read")));
    }
  };
  // The long string appears as a value, a key, an array item and a whole document. Other cases
  // place an escaped quote, an escape sequence or a UTF-8 character right after the run. The
  // failing ones have a syntax error after the string, trailing text, a raw control byte, a cut
  // UTF-8 sequence or no closing quote; the last input ends in an escaped quote, which must not
  // count as the closing one.
  for (const std::string& text : {
           R"({"config":{"host":"h","port":25},"rawEmail":")" + a + R"("})",
           R"({")" + a + R"(":1,"k":")" + b + R"(","n":[")" + b + R"(","x",")" + a + R"(",2.5,null]})",
           "\"" + a + "\"",
           R"({"q":")" + a + R"(\"still inside","after":1})",
           R"({"e":")" + a + R"(\n\u00e5","u":")" + b + "\xC3\xA5" + R"("})",
           R"({"a":")" + a + R"(", oops})",
           R"({"a":")" + a + R"("} trailing)",
           R"({"a":")" + a + "\x01" + R"("})",
           R"({"a":")" + a + "\xC3" + R"(","b":")" + b + R"("})",
           R"({"a":")" + a,
           R"({"a":")" + a + R"(\")",
       }) {
    auto got = parse_args_json(text);
    auto want = expected(text);
    // Only the first 40 characters are printed, as the inputs run to hundreds of kilobytes. The
    // conditional reads the error from the side that failed.
    ASSERT_EQ(got.ok(), want.ok()) << text.substr(0, 40) << (got.ok() ? want.error() : got.error());
    // The error texts include the position, so this also proves that long strings are counted
    // correctly in the column.
    if (want.ok()) EXPECT_TRUE(*got == *want) << text.substr(0, 40);
    else EXPECT_EQ(got.error(), want.error());
  }

  // Tested apart from the loop because the library's parser does not record repeated keys, so
  // there is no reference tree to compare with. The later value wins here too.
  auto dup = parse_args_json(R"({"k":")" + a + R"(","k":")" + b + R"("})");
  ASSERT_TRUE(dup.ok()) << dup.error();
  EXPECT_EQ((*dup)["k"], b);
  EXPECT_EQ((*dup)[std::string(kDuplicateKeysMember)], Json::array({"k"}));
}

TEST(ResultRecords, KeepFieldOrderAndWriteNulls) {
  // Only uid and folder are set, so what follows shows how the defaults are written: absent texts
  // as null, but the attachment list as an empty array.
  ImapMessage bare;
  bare.uid = 7;
  bare.folder = "INBOX";
  OrderedJson m = bare;
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{
                            "uid", "folder", "message_id", "in_reply_to", "references", "from_address", "from_name",
                            "to_addresses", "cc_addresses", "bcc_addresses", "reply_to", "subject", "date", "is_read",
                            "is_starred", "is_draft", "body_html", "body_text", "snippet", "raw_size",
                            "list_unsubscribe", "list_unsubscribe_post", "auth_results", "attachments"}));
  EXPECT_TRUE(m["subject"].is_null());
  EXPECT_TRUE(m["body_html"].is_null());
  EXPECT_TRUE(m["body_text"].is_null());
  EXPECT_EQ(m["attachments"], OrderedJson::array());

  // The values are, in order, uidvalidity, uidnext, exists, unseen and highest_modseq.
  ImapFolderStatus status{12, 40, 3, 1, std::nullopt};
  EXPECT_EQ(dump_json(OrderedJson(status)),
            R"({"uidvalidity":12,"uidnext":40,"exists":3,"unseen":1,"highest_modseq":null})");
  status.highest_modseq = 18446744073709551615ull;
  EXPECT_EQ(OrderedJson(status)["highest_modseq"].get<std::uint64_t>(), 18446744073709551615ull);

  struct Case {
    OrderedJson value;
    std::string expected;
  };
  // Added only after the empty list was checked above; the fetch and sync records further down
  // copy `bare` with this attachment in it.
  bare.attachments.push_back({"2", "a.pdf", "application/pdf", 10, std::nullopt, false});
  // Empty braces stand for defaults: an empty uid list is written as [], and a default folder
  // status as zeros with a null highest_modseq.
  for (const auto& c : std::vector<Case>{
           {ImapFolder{"Work/Q1", "Work.Q1", "Q1", ".", std::nullopt, 4, 2},
            R"({"path":"Work/Q1","raw_path":"Work.Q1","name":"Q1","delimiter":".","special_use":null,"exists":4,"unseen":2})"},
           {ImapAttachment{"1.2", "x.png", "image/png", 5, "<c@x>", true},
            R"({"part_id":"1.2","filename":"x.png","mime_type":"image/png","size":5,"content_id":"<c@x>","is_inline":true})"},
           {ImapMessageFlags{9, true, false}, R"({"uid":9,"is_read":true,"is_starred":false})"},
           {DeltaCheckResult{"INBOX", 5, {}, true},
            R"({"folder":"INBOX","uidvalidity":5,"new_uids":[],"uidvalidity_changed":true})"},
           {SearchFolderResult{{1, 2}, {}},
            R"({"uids":[1,2],"folder_status":{"uidvalidity":0,"uidnext":0,"exists":0,"unseen":0,"highest_modseq":null}})"},
           {SmtpResult{true, "Email sent successfully"}, R"({"success":true,"message":"Email sent successfully"})"},
           {BatchResult{3, 12}, R"({"rows_affected":3,"elapsed_ms":12})"},
           {OAuthServerInfo{1, 8080}, R"({"server_id":1,"port":8080})"},
           {TokenExchangeResult{"at", std::nullopt, 3600, "Bearer", "mail", std::nullopt},
            R"({"access_token":"at","refresh_token":null,"expires_in":3600,"token_type":"Bearer","scope":"mail","id_token":null})"},
       })
    EXPECT_EQ(dump_json(c.value), c.expected);

  // The nested records must convert as well, so the check reaches through the message down to its
  // attachment.
  OrderedJson fetched = FetchMessagesResult{{bare}, status};
  EXPECT_EQ(keys_of(fetched), (std::vector<std::string>{"messages", "folder_status"}));
  EXPECT_EQ(fetched["messages"][0]["attachments"][0]["part_id"], "2");
  OrderedJson synced = SyncFolderResult{{7}, {bare}, status};
  EXPECT_EQ(keys_of(synced), (std::vector<std::string>{"uids", "messages", "folder_status"}));
}

TEST(ResultRecords, InvalidUtf8IsReplacedNotThrown) {
  ImapMessage m;
  // A lone 0xE9 opens a three-byte UTF-8 sequence that does not follow. The JSON library's default
  // dump throws on such bytes; dump_json has to put U+FFFD (EF BF BD) in their place, so one badly
  // encoded mail cannot fail the whole answer.
  m.subject = std::string("caf\xe9", 4);
  std::string text = dump_json(OrderedJson(m));
  EXPECT_NE(text.find("caf\xef\xbf\xbd"), std::string::npos);
}

// The answers written straight as text must read exactly as the JSON value of the same result
// would: the web application parses them, and its tests compare them byte for byte.
TEST(ResultRecords, AnswerTextIsTheDumpOfTheJsonValue) {
  // The texts aim at places where scanning eight bytes at a time could go wrong: escapes and
  // multi-byte sequences at or across a word edge, and malformed UTF-8. The control characters
  // need an explicit length, because their first byte is NUL and would otherwise end the string at
  // once.
  const std::vector<std::string> texts = {
      "",
      "plain ascii, longer than one word of eight bytes",
      "line\r\nbreaks\tand \"quotes\" and \\ back\\slashes/",
      std::string("\x00\x01\x07\x08\x0b\x0c\x1f\x7f", 8) + "controls around the word edge",
      "1234567\"",            // the quote is the word's last byte
      "12345678\n",           // the escape starts the second word
      "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xa7 \xe4\xb8\xad\xe6\x96\x87 mixed in ascii runs",
      "1234567\xc3\xa9",      // a sequence that straddles two words
      std::string("caf\xe9", 4),   // Latin-1 byte: replaced
      "cut \xe2\x80",         // a sequence cut short by the end
      "\xc0\xaf overlong",    // overlong forms
      "\xed\xa0\x80 surrogate",
      "\xf4\x90\x80\x80 past U+10FFFF",
      "\x80\xbf lone continuation bytes",
      "\xef\xbf\xbd already a replacement",
  };
  // Puts the same text into several fields at different offsets. Doubling it in body_text starts
  // the second copy wherever the first ends, so a sequence cut at the end of the text is there
  // followed by more bytes, and "<p>" shifts it by three. The negative date, the largest 32-bit
  // size and a content id both given and absent cover the other kinds of value.
  auto message = [](const std::string& text, std::uint32_t uid) {
    ImapMessage m;
    m.uid = uid;
    m.folder = text.empty() ? "INBOX" : "Arch\xc3\xadve/" + text;
    m.subject = text;
    m.body_text = text + text;
    m.body_html = "<p>" + text + "</p>";
    m.date = -86400;
    m.is_starred = true;
    m.raw_size = 4294967295u;
    m.attachments.push_back({"2.1", text, "application/pdf", 77, text, true});
    m.attachments.push_back({"3", "b", "image/png", 0, std::nullopt, false});
    return m;
  };
  FetchMessagesResult fetched;
  fetched.folder_status = {1, 2, 3, 4, 18446744073709551615ull};
  // Messages are compared one at a time first, so the traced index names the text that differs;
  // they are also collected for one large answer.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    FetchMessagesResult one{{message(texts[i], static_cast<std::uint32_t>(i))}, {7, 8, 9, 0, std::nullopt}};
    EXPECT_EQ(dump_json(answer_text(one)), dump_json(OrderedJson(one)));
    fetched.messages.push_back(message(texts[i], static_cast<std::uint32_t>(i)));
  }
  // With many messages in one answer, the separators between them are checked too.
  EXPECT_EQ(dump_json(answer_text(fetched)), dump_json(OrderedJson(fetched)));
  // Every field absent, and an empty answer.
  ImapMessage bare;
  FetchMessagesResult sparse{{bare}, {}};
  EXPECT_EQ(dump_json(answer_text(sparse)), dump_json(OrderedJson(sparse)));
  EXPECT_EQ(dump_json(answer_text(FetchMessagesResult{})), dump_json(OrderedJson(FetchMessagesResult{})));

  // The sync answer adds a uid list before the messages. Its uids need not match the messages for
  // this comparison.
  SyncFolderResult synced{{1, 2, 4294967295u}, fetched.messages, fetched.folder_status};
  EXPECT_EQ(dump_json(answer_text(synced)), dump_json(OrderedJson(synced)));
  EXPECT_EQ(dump_json(answer_text(SyncFolderResult{})), dump_json(OrderedJson(SyncFolderResult{})));
  // The text is a result of its own kind, which only the transports unwrap.
  EXPECT_NE(json_text_of(answer_text(sparse)), nullptr);
  // An ordinary JSON value yields null here even when it would dump to the same text, so the kind
  // of result decides and not its content.
  EXPECT_EQ(json_text_of(OrderedJson(sparse)), nullptr);
}

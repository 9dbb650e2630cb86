// The parsed form of one IMAP server response. Every text field is a view into the bytes the parser
// was given (message literals included); the caller keeps those bytes alive as long as the response.
// The parser depends on nothing but the standard library, so the fuzz target and the benchmark can
// build it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::parse {

enum class Status { Ok, No, Bad, PreAuth, Bye };

// Response codes the library reads or renders; anything else is `Other` with its raw atom and text.
enum class CodeKind {
  Alert,
  BadCharset,
  Capabilities,
  HighestModSeq,
  Parse,
  PermanentFlags,
  ReadOnly,
  ReadWrite,
  TryCreate,
  UidNext,
  UidValidity,
  Unseen,
  AppendUid,
  CopyUid,
  UidNotSticky,
  MetadataLongEntries,
  MetadataMaxSize,
  MetadataTooMany,
  MetadataNoPrivate,
  Other,
};

struct ResponseCode {
  CodeKind kind = CodeKind::Other;
  std::uint64_t number = 0;                // HIGHESTMODSEQ, UIDNEXT, UIDVALIDITY, UNSEEN, METADATA sizes;
                                           // the UIDVALIDITY of APPENDUID and COPYUID
  std::vector<std::string_view> list;      // CAPABILITY, PERMANENTFLAGS, BADCHARSET
  std::string_view set1, set2;             // APPENDUID uid set; COPYUID source and destination sets
  std::string_view atom;                   // `Other`: the code's name
  std::optional<std::string_view> text;    // `Other`: what follows the name inside the brackets
};

enum class StatusAttrKind { HighestModSeq, Messages, Recent, UidNext, UidValidity, Unseen, Other };

struct StatusAttr {
  StatusAttrKind kind = StatusAttrKind::Other;
  std::string_view name;
  std::uint64_t value = 0;
};

enum class FetchAttrKind {
  Uid,
  Flags,
  InternalDate,
  Rfc822Size,
  ModSeq,
  Rfc822,
  Rfc822Header,
  Rfc822Text,
  BodySection,  // BODY[section]<origin>
  Envelope,     // skipped, not decoded
  BodyStructure,  // BODY or BODYSTRUCTURE; skipped, not decoded
  Other,          // any other item, skipped
};

struct FetchAttr {
  FetchAttrKind kind = FetchAttrKind::Other;
  std::string_view name;                // the item name as sent
  std::uint64_t number = 0;             // UID, RFC822.SIZE, MODSEQ
  std::vector<std::string_view> flags;  // FLAGS
  std::string_view section;             // BODY[...]: the text between the brackets
  std::optional<std::uint32_t> origin;  // BODY[...]<origin>
  std::optional<std::string_view> data; // nstring items (absent for NIL), INTERNALDATE text
};

enum class Kind {
  Tagged,          // tag, status, code, text
  UntaggedStatus,  // status, code, text
  Continuation,    // text
  Expunge,         // number
  Exists,          // number
  Recent,          // number
  Fetch,           // number, fetch
  Flags,           // flags
  List,            // list_attributes, delimiter, mailbox
  Search,          // search, search_modseq
  MailboxStatus,   // mailbox, status_attrs
  Vanished,        // vanished_earlier, uid_set
  Other,           // name: the word after "* " (or the number's keyword)
};

struct Response {
  Kind kind = Kind::Other;
  std::string_view tag;
  Status status = Status::Ok;
  std::optional<ResponseCode> code;
  std::optional<std::string_view> text;
  std::uint32_t number = 0;
  std::vector<FetchAttr> fetch;
  std::vector<std::string_view> flags;
  std::vector<std::string_view> list_attributes;
  std::optional<std::string_view> delimiter;
  std::string_view mailbox;
  std::vector<std::uint32_t> search;
  std::optional<std::uint64_t> search_modseq;
  std::vector<StatusAttr> status_attrs;
  std::string_view name;
  // VANISHED: whether it reports expunges from before the command ("(EARLIER)") and the UIDs as the
  // server wrote them ("3:5,9").
  bool vanished_earlier = false;
  std::string_view uid_set;
};

struct ParseError {
  std::size_t offset = 0;
  std::string reason;
};

struct ParseOutcome {
  enum class State { Complete, Incomplete, Failed } state = State::Failed;
  Response response;          // Complete
  std::size_t consumed = 0;   // Complete: bytes of the response, its CR LF included
  std::size_t needed = 0;     // Incomplete: at least this many more bytes; 0 when unknown
  ParseError error;           // Failed
};

// Parses one response from the start of `input`. The bytes are writable because a quoted string
// holding backslash escapes is unescaped in place once the whole response has parsed, so that every
// field is a plain view; nothing is written for an incomplete or failed parse, and nothing outside
// the response's own bytes is ever touched.
ParseOutcome parse_response(char* input, std::size_t size);

// "ParseError { offset: 12, reason: \"number expected\" }": the diagnostic rendering of a failure.
std::string render_parse_error(const ParseError& error);

// The diagnostic rendering of a response code: "TryCreate", "UidValidity(3857529045)",
// "PermanentFlags([\"\\\\Seen\"])", "Other(\"XYZ\", Some(\"abc\"))".
std::string render_code(const ResponseCode& code);

// A text as a double-quoted string with backslash escapes for quotes, backslashes and control
// characters; bytes that are not valid UTF-8 become U+FFFD.
std::string debug_quote(std::string_view text);

// One line that describes every field of a response; the tests compare parses with it.
std::string describe(const Response& response);

}  // namespace corvane::parse

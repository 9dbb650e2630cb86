// The library's error type and the value-or-error result its operations return. The texts are shown
// to the user inside the host's messages and the web application looks for words in them
// ("connection lost", "io: "), so they are fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/system/error_code.hpp>

namespace corvane {

// An I/O failure of the connection or one made by the stream or session. `code` is set for errors of
// the byte stream itself; `message` is the displayed text either way.
struct IoError {
  enum class Kind { UnexpectedEof, Other, WriteZero, System };
  Kind kind = Kind::Other;
  std::string message;
  boost::system::error_code code;

  static IoError other(std::string text) { return {Kind::Other, std::move(text), {}}; }
  static IoError system(const boost::system::error_code& ec) { return {Kind::System, ec.message(), ec}; }
};

// A base64 decoding failure, rendered inside the authentication parse error.
struct Base64Error {
  enum class Kind { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind = Kind::InvalidPadding;
  std::size_t offset = 0;  // InvalidByte, InvalidLastSymbol; the length for InvalidLength
  std::uint8_t byte = 0;
};

// A UTF-8 decoding failure: how many bytes were valid and the length of the bad sequence, if known.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
};

struct ImapParseError {
  enum class Kind { StatusResponse, Unexpected, Authentication, DataNotUtf8, ExpectedResponseNotFound };
  Kind kind = Kind::Unexpected;
  std::string text;
  std::vector<std::uint8_t> bytes;  // StatusResponse, DataNotUtf8
  std::optional<Base64Error> base64;
  Utf8Error utf8;

  std::string to_string() const;
};

struct ImapError {
  enum class Kind { Io, Bad, No, ConnectionLost, Parse, Validate, Append };
  Kind kind = Kind::Io;
  IoError io;             // Io
  std::string detail;     // Bad, No: the rendered completion
  ImapParseError parse;   // Parse
  char invalid_char = 0;  // Validate: the carriage return or line feed that was refused

  static ImapError from_io(IoError e) {
    ImapError x;
    x.kind = Kind::Io;
    x.io = std::move(e);
    return x;
  }
  static ImapError of(Kind k, std::string detail = {}) {
    ImapError x;
    x.kind = k;
    x.detail = std::move(detail);
    return x;
  }
  static ImapError validate(char c) {
    ImapError x;
    x.kind = Kind::Validate;
    x.invalid_char = c;
    return x;
  }

  std::string to_string() const;
};

struct Unit {};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(ImapError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& value() const& { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const ImapError& error() const { return std::get<1>(state_); }
  ImapError&& take_error() { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, ImapError> state_;
};

using Outcome = Result<Unit>;

}  // namespace corvane
